// A Reader File's document and annotations as the Reader works with them.

export type DocumentType = "pdf" | "epub" | "mobi";

export interface ReaderDocumentPart {
  mediaId: string;
  documentType: DocumentType;
  position: string | null;
  pages: number | null;
}

export type AnnotationKind = "highlight" | "bookmark" | "signature";

export interface ReaderAnnotation {
  id: string;
  fileId: string;
  kind: AnnotationKind;
  data: Record<string, unknown>;
  createdAt: string;
  updatedAt: string;
}

export interface ReaderService {
  // The File's live annotations, oldest first.
  annotations(fileId: string): Promise<ReaderAnnotation[]>;
  create(fileId: string, input: { id: string; kind: AnnotationKind; data: Record<string, unknown> }): Promise<ReaderAnnotation>;
  // Fields of data merged over the stored ones.
  update(fileId: string, id: string, data: Record<string, unknown>): Promise<ReaderAnnotation>;
  remove(fileId: string, id: string): Promise<void>;
  // Stores the bytes as the File's medium and makes them its document, in
  // one transaction; answers the File's catalog.
  attach(fileId: string, input: { bytes: Uint8Array; documentType: DocumentType; mediaType: string }): Promise<Record<string, unknown>>;
  // A signed copy of the File: a new Reader File of these PDF bytes in the
  // same profile and folder, linked to its source ("signed-copy-of"), all
  // in one transaction; answers the copy's catalog.
  createSignedCopy(sourceId: string, input: { bytes: Uint8Array; title: string; pages?: number | null }): Promise<Record<string, unknown>>;
  // The reading position and page count: a metadata change, so the body
  // is never written again.
  setPosition(fileId: string, position: string, pages?: number | null): Promise<Record<string, unknown>>;
  // The document's bytes, or null when they are not on this device.
  bytes(document: ReaderDocumentPart): Promise<Uint8Array | null>;
}
