// The "V2 archives" area: backup archives' content steps and paths, and the
// archive reader and writer objects of the record store engine.
// The archive classes come from the engine's module file, not its glue: a
// value imported from the glue would put it, and the engine it starts, in
// the page's first chunk.
import { createArchiveClasses } from "@ferngrove/store-wasm/module";
import type { ArchiveClasses, StoreModule } from "@ferngrove/store-wasm";
import type { WasmHandle } from "../engines/loadWasm";
import { storeWasm } from "../engines/store";
import { bindOperations, json, missingOperationMessage, parsed, type AreaSpec } from "./adapter";
import type { Rec } from "../model/records";

export const ARCHIVE_OPERATIONS = [
  "v2ArchiveContentInventory", "v2ArchiveContentPlan", "v2ArchiveImportedRecord", "v2ArchiveMediaPath",
  "v2ArchivePayloadPath", "v2ArchiveMemoryLimit",
] as const;

export const ARCHIVES_AREA: AreaSpec<(typeof ARCHIVE_OPERATIONS)[number]> = {
  area: "V2 archives",
  context: "V2 archives require store-WASM",
  operations: ARCHIVE_OPERATIONS,
  plural: true,
};

export interface InventoryItem {
  fileId: string;
  slot: string;
  reference: { id: string; byteLength: number; mediaType: string };
}

export interface ContentPlan {
  records: Record<string, Rec[]>;
  payloads: { payloadId: string; recordId: string; mediaType: string; byteLength: number; content: string }[];
  counts: Record<string, number>;
  excluded: { collection: string; reason: string; records: number }[];
}

export function archivesAdapter(module: StoreModule) {
  const ops = bindOperations(module, ARCHIVES_AREA);
  const classes = createArchiveClasses(module);
  if (!classes) throw new Error(missingOperationMessage(ARCHIVES_AREA, "ArchiveReader"));
  return {
    contentInventory: (records: Record<string, Rec[]>) => parsed<InventoryItem[]>(ops.v2ArchiveContentInventory(json(records))),
    contentPlan: (records: Record<string, Rec[]>, bodies: Record<string, Record<string, string>>) =>
      parsed<ContentPlan>(ops.v2ArchiveContentPlan(json(records), json(bodies))),
    importedRecord: (collection: string, record: Rec, idMap: Record<string, string>) =>
      parsed<Rec>(ops.v2ArchiveImportedRecord(collection, json(record), json(idMap))),
    mediaPath: (recordId: string, mediaType: string) => ops.v2ArchiveMediaPath(recordId, mediaType) as string,
    payloadPath: (payloadId: string) => ops.v2ArchivePayloadPath(payloadId) as string,
    memoryLimit: () => Number(ops.v2ArchiveMemoryLimit()),
    ...(classes as ArchiveClasses),
  };
}
export type ArchivesAdapter = ReturnType<typeof archivesAdapter>;

export async function loadArchives(handle: WasmHandle<StoreModule> = storeWasm()): Promise<ArchivesAdapter> {
  const module = (await handle.whenReady()) ?? handle.require(ARCHIVES_AREA.context);
  return archivesAdapter(module);
}
