// The "V2 File merger", "V2 File resolution" and "V2 Folder merger" areas:
// a file's body merged three ways when two copies changed it apart, the
// user's choice for what stayed conflicting, and a folder's two copies.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec } from "./adapter";
import type { PayloadRef, ProducedContent } from "./records";
import type { Rec } from "../model/records";

export const FILE_MERGER_AREA: AreaSpec<"mergeV2File"> = {
  area: "V2 File merger", context: "V2 File merger requires store-WASM", operations: ["mergeV2File"],
};
export const FILE_RESOLUTION_AREA: AreaSpec<"resolveV2File"> = {
  area: "V2 File resolution", context: "V2 File resolution requires store-WASM", operations: ["resolveV2File"],
};
export const FOLDER_MERGER_AREA: AreaSpec<"mergeV2Folder"> = {
  area: "V2 Folder merger", context: "V2 Folder merger requires store-WASM", operations: ["mergeV2Folder"], withoutName: true,
};

export interface FileBody {
  bodyRef: PayloadRef;
  content: string;
}

export interface FileMerge extends ProducedContent {
  hasConflicts: boolean;
}

// One conflicting region of a merged body: where it starts (a line, from
// 0) and both sides as they were.
export interface ConflictRegion {
  line: number;
  local: string;
  remote: string;
}

export type ResolutionChoice = "local" | "remote" | "both";

export async function loadFileMerger(handle = storeWasm()) {
  const ops = await loadOperations(handle, FILE_MERGER_AREA);
  return {
    merge: (input: { file: Rec; base: FileBody | null; local: FileBody; remote: FileBody }) =>
      parsed<FileMerge>(ops.mergeV2File(json(input))),
  };
}
export type FileMerger = Awaited<ReturnType<typeof loadFileMerger>>;

export async function loadFileResolution(handle = storeWasm()) {
  const ops = await loadOperations(handle, FILE_RESOLUTION_AREA);
  return {
    resolve: (file: Rec, content: string, choice: ResolutionChoice) =>
      parsed<{ catalog: Rec; content: string }>(ops.resolveV2File(json({ file, content }), choice)),
  };
}

export async function loadFolderMerger(handle = storeWasm()) {
  const ops = await loadOperations(handle, FOLDER_MERGER_AREA);
  return { merge: (local: Rec, remote: Rec) => parsed<Rec>(ops.mergeV2Folder(json(local), json(remote))) };
}
