// "@ferngrove/store-wasm" for the front end's tests (vitest.config.ts): the
// engine loaded once with the module.
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";
import { loadTestStore } from "./test-store.mjs";

export const STORE_LABEL = "@ferngrove/store-wasm";
export const store = await loadTestStore();
export default store;
// The page's index module starts its engine on the first `load()`; here it
// is already started.
export const load = () => Promise.resolve(store);
// The archive reader and writer objects over a loaded module.
export const { createArchiveClasses } = await import(pathToFileURL(join(enginesDist(), "store", "module.js")).href);
