// "@ferngrove/store-wasm" for the front end's tests (vitest.config.ts): the
// engine loaded once with the module, as the page's bundle loads it.
import { loadTestStore } from "./test-store.mjs";

export const STORE_LABEL = "@ferngrove/store-wasm";
export const store = await loadTestStore();
export default store;
