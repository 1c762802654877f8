// Exports saved as page downloads. In the desktop shell the download lands
// in the user's download folder and the shell tells the page, by the event
// "fg://download", where the file went or why it did not land.
import { shellGlobal, type FerngroveGlobal } from "./shell/global";

const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/g;

const MAX_NAME = 180;

// At most MAX_NAME UTF-16 units with the extension kept whole: a long title
// is cut in its stem, between characters, so "….xlsx" stays a workbook.
export function safeExportFilename(name: string): string {
  const cleaned = name
    .replace(FORBIDDEN, "-")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+/, "");
  const dot = cleaned.lastIndexOf(".");
  const ext = dot > 0 && /^\.[A-Za-z0-9]{1,10}$/.test(cleaned.slice(dot)) ? cleaned.slice(dot) : "";
  let stem = ext ? cleaned.slice(0, dot) : cleaned;
  if (stem.length + ext.length > MAX_NAME) {
    let end = Math.max(MAX_NAME - ext.length, 0);
    const last = stem.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    stem = stem.slice(0, end).replace(/[ .]+$/, "");
  }
  return stem === "" ? (ext ? `file${ext}` : "file") : stem + ext;
}

export type ExportData = Blob | { bytes: Uint8Array<ArrayBuffer> | ArrayBuffer; mimeType: string };

// The browser hands the file to its own download manager and says nothing
// more; the desktop shell says where it saved it.
export type SaveResult = { delivered: "download" } | { delivered: "file"; path: string; fileName: string };

export const DOWNLOAD_EVENT = "fg://download";

export interface DownloadNotice {
  url: string;
  state: "finished" | "failed";
  path?: string;
  fileName?: string;
  error?: string;
}

export class SaveFailedError extends Error {
  constructor(readonly reason: string) {
    super(`The file could not be saved: ${reason}`);
    this.name = "SaveFailedError";
  }
}

// Long enough for a backup of the largest size the app writes; a shell
// that never answers must not leave an export waiting for ever.
const DESKTOP_ANSWER_MS = 120_000;

function clickDownload(url: string, filename: string): void {
  const a = document.createElement("a");
  a.href = url;
  a.download = safeExportFilename(filename);
  a.rel = "noopener";
  a.style.display = "none";
  document.body.append(a);
  a.click();
  a.remove();
}

// Waits for the shell's notice of this blob's download.
export async function awaitDesktopDownload(
  shell: Pick<FerngroveGlobal, "event">,
  url: string,
  start: () => void,
  timeoutMs = DESKTOP_ANSWER_MS,
): Promise<SaveResult> {
  let settle!: (notice: DownloadNotice | null) => void;
  const answered = new Promise<DownloadNotice | null>((resolve) => { settle = resolve; });
  const unlisten = await shell.event.listen(DOWNLOAD_EVENT, (e) => {
    const notice = e.payload as DownloadNotice;
    if (notice && notice.url === url) settle(notice);
  });
  const timer = setTimeout(() => settle(null), timeoutMs);
  try {
    start();
    const notice = await answered;
    if (!notice) throw new SaveFailedError("the desktop did not report the download");
    if (notice.state !== "finished" || !notice.path) throw new SaveFailedError(notice.error || "the download failed");
    return { delivered: "file", path: notice.path, fileName: notice.fileName ?? notice.path.split("/").pop() ?? "" };
  } finally {
    clearTimeout(timer);
    unlisten();
  }
}

export async function saveFile(data: ExportData, filename: string): Promise<SaveResult> {
  const blob = data instanceof Blob ? data : new Blob([data.bytes], { type: data.mimeType });
  const url = URL.createObjectURL(blob);
  const shell = shellGlobal();
  if (shell?.event) {
    try {
      return await awaitDesktopDownload(shell, url, () => clickDownload(url, filename));
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  clickDownload(url, filename);
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return { delivered: "download" };
}
