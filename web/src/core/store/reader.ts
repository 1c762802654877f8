// The "V2 Reader annotations" area: highlights, bookmarks and signature
// marks of a Reader File, checked and shaped by the record store engine.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const READER_OPERATIONS = [
  "v2ReaderAnnotationsCreate", "v2ReaderAnnotationsList", "v2ReaderAnnotationsUpdate",
  "v2ReaderAnnotationsValidateDelete", "v2ReaderAnnotationsValidateParent", "v2ReaderAnnotationsValidateRecord",
] as const;
type Op = (typeof READER_OPERATIONS)[number];

export const READER_AREA: AreaSpec<Op> = {
  area: "V2 Reader annotations",
  context: "V2 Reader annotations require store-WASM",
  operations: READER_OPERATIONS,
  plural: true,
};

export function readerAdapter(ops: Operations<Op>) {
  return {
    create: (file: Rec, input: Rec, now: string) => parsed<Rec>(ops.v2ReaderAnnotationsCreate(json(file), json(input), now)),
    list: (records: Rec[], fileId: string) => parsed<Rec[]>(ops.v2ReaderAnnotationsList(json(records), fileId)),
    update: (file: Rec, existing: Rec, patch: Rec, now: string) =>
      parsed<Rec>(ops.v2ReaderAnnotationsUpdate(json(file), json(existing), json(patch), now)),
    validateDelete: (file: Rec, record: Rec) => void ops.v2ReaderAnnotationsValidateDelete(json(file), json(record)),
    validateParent: (record: Rec, fileId: string, existing: number) =>
      void ops.v2ReaderAnnotationsValidateParent(json(record), fileId, existing),
    validateRecord: (record: Rec, fileId: string) => void ops.v2ReaderAnnotationsValidateRecord(json(record), fileId),
  };
}
export type ReaderAdapter = ReturnType<typeof readerAdapter>;

export const loadReader = async (handle = storeWasm()) => readerAdapter(await loadOperations(handle, READER_AREA));
