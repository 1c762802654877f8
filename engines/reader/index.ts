// The reader engine's glue. Unlike the other engines' it does not load the
// engine on import: the reader's worker calls `initReaderEngine`, which
// fetches ferngrove_reader.wasm from beside this file and compiles it
// (streaming when the response is application/wasm, else from its bytes).
import { loadEngine, type LoadOptions, type Source } from "../glue/engine.js";
import { createReaderModule, type ReaderModule } from "./module.js";

export * from "./module.js";

export interface ReaderInit extends LoadOptions {
  // The module's bytes or address, in place of the file beside the glue.
  source?: Source;
}

let loading: Promise<ReaderModule> | null = null;

export function initReaderEngine(init: ReaderInit = {}): Promise<ReaderModule> {
  if (!loading) {
    const source = init.source ?? new URL("./ferngrove_reader.wasm", import.meta.url);
    const mine = loadEngine(source, init).then(createReaderModule);
    // A failed load is tried again by the next caller.
    mine.catch(() => {
      if (loading === mine) loading = null;
    });
    loading = mine;
  }
  return loading;
}
