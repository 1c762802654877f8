// The record store engine's handle: every area that needs the engine asks
// it, and all of them share one load under the engine's label.
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadWasm, type WasmHandle } from "./loadWasm";

export const STORE_WASM_LABEL = "@ferngrove/store-wasm";

let handle: WasmHandle<StoreModule> | undefined;

export function storeWasm(): WasmHandle<StoreModule> {
  handle ??= loadWasm(() => import("@ferngrove/store-wasm").then((m) => m.load()), STORE_WASM_LABEL);
  return handle;
}
