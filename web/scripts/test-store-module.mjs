// "@ferngrove/store-wasm" for the front end's tests (vitest.config.ts): the
// engine loaded once with the module, as the page's bundle loads it.
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";
import { loadTestStore } from "./test-store.mjs";

export const STORE_LABEL = "@ferngrove/store-wasm";
export const store = await loadTestStore();
export default store;
// The archive reader and writer objects over a loaded module.
export const { createArchiveClasses } = await import(pathToFileURL(join(enginesDist(), "store", "module.js")).href);
