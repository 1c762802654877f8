// The assistant engine's handle and slot: `initOruWasm` loads it (once, for
// every area of the page, under the engine's label) and fills the slot;
// `oruEngine` reads the slot and fails with the engine's own text until the
// load has completed, so no caller runs on an engine that is not there.
import type { OruEngine } from "@ferngrove/oru-wasm";
import { ORU_LABEL, ORU_NOT_INITIALIZED } from "@ferngrove/oru-wasm/module";
import { loadWasm, type WasmHandle } from "./loadWasm";

export const ORU_WASM_LABEL = ORU_LABEL;
export const ORU_ENGINE_UNAVAILABLE = "Oru needs its engine (ferngrove-oru-wasm), which could not be loaded.";

let handle: WasmHandle<OruEngine> | undefined;
let slot: OruEngine | undefined;

export function oruWasm(): WasmHandle<OruEngine> {
  handle ??= loadWasm(() => import("@ferngrove/oru-wasm").then((m) => m.load()), ORU_WASM_LABEL);
  return handle;
}

export async function initOruWasm(): Promise<OruEngine> {
  const engine = await oruWasm().whenReady();
  if (!engine) throw new Error(ORU_ENGINE_UNAVAILABLE, { cause: oruWasm().failure()?.error });
  slot = engine;
  return engine;
}

export function oruEngine(): OruEngine {
  if (!slot) throw new Error(ORU_NOT_INITIALIZED);
  return slot;
}
