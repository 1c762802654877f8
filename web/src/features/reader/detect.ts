// What kind of document a chosen file is, by its first bytes (a browser's
// MIME type for .mobi is often empty or wrong).
import type { DocumentType } from "../../core/data/reader";

export const MAX_DOCUMENT_BYTES = 200 * 1024 * 1024;

const ascii = (b: Uint8Array, from: number, to: number) => String.fromCharCode(...b.subarray(from, to));

export function detectDocument(bytes: Uint8Array): { documentType: DocumentType; mediaType: string } | null {
  if (ascii(bytes, 0, 1024).includes("%PDF-")) return { documentType: "pdf", mediaType: "application/pdf" };
  if (bytes.length > 30 && ascii(bytes, 0, 4) === "PK\x03\x04") return { documentType: "epub", mediaType: "application/epub+zip" };
  if (bytes.length > 78 && ["BOOKMOBI", "TEXtREAd"].includes(ascii(bytes, 60, 68)))
    return { documentType: "mobi", mediaType: "application/x-mobipocket-ebook" };
  return null;
}
