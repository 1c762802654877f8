// The browser runtime's printing: the pages written into a hidden frame,
// printed on its load event or, when none comes, 350 ms after writing; the
// frame goes once the print dialog returns.
import type { PrintModel } from "./model";
import { escapeHtml } from "./request";

export const NO_PRINT_FRAME = "The browser did not create a print frame.";
export const LOAD_FALLBACK_MS = 350;

export function frameDocument(m: PrintModel): string {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(m.title)}</title>`
    + `<style>${m.pageRule}\n${m.contentStyles}</style></head><body>${m.pagesHtml}</body></html>`;
}

export function printInFrame(m: PrintModel, doc: Document = document): Promise<void> {
  const frame = doc.createElement("iframe");
  frame.title = "Print document";
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  Object.assign(frame.style, { position: "fixed", left: "-10000px", top: "0", width: "0", height: "0", border: "0" });
  doc.body.append(frame);
  const win = frame.contentWindow;
  const written = win?.document;
  if (!win || !written) {
    frame.remove();
    return Promise.reject(new Error(NO_PRINT_FRAME));
  }
  return new Promise<void>((resolve, reject) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try {
        win.focus();
        win.print();
        resolve();
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)));
      } finally {
        // print() returns when the dialog closes; the frame is no longer needed.
        setTimeout(() => frame.remove(), 0);
      }
    };
    frame.addEventListener("load", go, { once: true });
    written.open();
    written.write(frameDocument(m));
    written.close();
    const timer = setTimeout(go, LOAD_FALLBACK_MS);
  });
}
