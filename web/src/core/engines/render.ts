// The render engine's handle: every area that renders or computes documents
// asks it, and all of them share one load under the engine's label.
import type { RenderModule } from "@ferngrove/render-wasm/module";
import { loadWasm, type WasmHandle } from "./loadWasm";

export const RENDER_WASM_LABEL = "ferngrove-render-wasm";

let handle: WasmHandle<RenderModule> | undefined;

export function renderWasm(): WasmHandle<RenderModule> {
  handle ??= loadWasm(() => import("@ferngrove/render-wasm").then((m) => m.load()), RENDER_WASM_LABEL);
  return handle;
}
