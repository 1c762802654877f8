// The Reader's data: a Reader File's document (the stored book or PDF, its
// reading position) and its annotations. The reader area's index.ts
// installs the slice; views reach the service as `services.reader`.
import { loadReader, type ReaderAdapter } from "../../store/reader";
import type { DataSlice } from "../../workspace/services";
import { readerService } from "./service";
import type { ReaderService } from "./types";

export { documentOf, COLLISION, SIGNED_COPY_EDGE } from "./service";
export type { AnnotationKind, DocumentType, ReaderAnnotation, ReaderDocumentPart, ReaderService } from "./types";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    reader: ReaderService;
  }
}

export const readerSlice: DataSlice = {
  name: "reader",
  open: ({ files, workspace, store, newId, now, changes }) => {
    let adapter: Promise<ReaderAdapter> | null = null;
    const reader = () => (adapter ??= loadReader().catch((e: unknown) => { adapter = null; throw e; }));
    return readerService({ reader, files, workspace, store, newId, now }, changes);
  },
};
