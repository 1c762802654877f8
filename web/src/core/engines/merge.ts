// The merge engine's handle: loaded on first use (a note saved over a newer
// version), shared by every area under the engine's label.
import type { MergeModule } from "@ferngrove/merge-wasm/module";
import { loadWasm, type WasmHandle } from "./loadWasm";

export const MERGE_WASM_LABEL = "ferngrove-merge-wasm";

let handle: WasmHandle<MergeModule> | undefined;

export function mergeWasm(): WasmHandle<MergeModule> {
  handle ??= loadWasm(() => import("@ferngrove/merge-wasm").then((m) => m.load()), MERGE_WASM_LABEL);
  return handle;
}
