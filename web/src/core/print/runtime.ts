// How a print model reaches paper in each runtime: the desktop sends the
// native request (this host refuses it, and there is no fallback to the
// webview's printing); the browser prints a hidden frame; the phone, with
// no print plug-in in this build, saves the document as an .html file.
import type { Runtime } from "../../platform/info";
import { saveFile } from "../../platform/files";
import { sendNativePrint } from "../../platform/printing";
import type { PrintModel } from "./model";
import { nativePrintRequest } from "./request";
import { frameDocument, printInFrame } from "./frame";

// The title as a file name: characters file systems refuse become "-".
export const printFileName = (title: string) => `${title.trim().replace(/[\\/:*?"<>|]/g, "-") || "Doc"}.html`;

export function printerFor(runtime: Runtime): (m: PrintModel) => Promise<void> {
  if (runtime === "desktop") return (m) => sendNativePrint(nativePrintRequest(m));
  if (runtime === "phone") return async (m) => { await saveFile(new Blob([frameDocument(m)], { type: "text/html" }), printFileName(m.title)); };
  return (m) => printInFrame(m);
}
