// Exports saved as page downloads.
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/g;

export function safeExportFilename(name: string): string {
  const cleaned = name
    .replace(FORBIDDEN, "-")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+/, "")
    .slice(0, 180);
  return cleaned === "" ? "file" : cleaned;
}

export type ExportData = Blob | { bytes: Uint8Array<ArrayBuffer> | ArrayBuffer; mimeType: string };

export async function saveFile(data: ExportData, filename: string): Promise<{ delivered: "download" }> {
  const blob = data instanceof Blob ? data : new Blob([data.bytes], { type: data.mimeType });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = safeExportFilename(filename);
  a.rel = "noopener";
  a.style.display = "none";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return { delivered: "download" };
}
