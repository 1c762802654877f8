// The image engine's handle: loaded on first use, shared under the engine's
// label. Every call requires the engine first; without it the call fails
// with a text that names the engine and says it must be built, except
// sniffing, which then cannot tell (null).
import type { ImageModule } from "@ferngrove/image-wasm/module";
import { loadWasm, type WasmHandle } from "./loadWasm";

export const IMAGE_WASM_LABEL = "ferngrove-image-wasm";
export const IMAGE_ENGINE_UNAVAILABLE = "The image engine (ferngrove-image-wasm) is not available: build the engines (fg-engines) to read and resize images.";

let handle: WasmHandle<ImageModule> | undefined;

export function imageWasm(): WasmHandle<ImageModule> {
  handle ??= loadWasm(() => import("@ferngrove/image-wasm").then((m) => m.load()), IMAGE_WASM_LABEL);
  return handle;
}

// The loaded engine, or the unavailable text as an error.
export async function requireImageEngine(): Promise<ImageModule> {
  const engine = await imageWasm().whenReady();
  if (!engine) throw new Error(IMAGE_ENGINE_UNAVAILABLE, { cause: imageWasm().failure()?.error });
  return engine;
}

export async function guessImageMime(bytes: Uint8Array): Promise<string | null> {
  const engine = await imageWasm().whenReady();
  return engine?.guessMimeType?.(bytes) ?? null;
}
