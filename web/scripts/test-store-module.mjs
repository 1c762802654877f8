// "@ferngrove/store-wasm" for the front end's tests (vitest.config.ts): the
// build tree's engine read from disk, since Node's fetch cannot read the
// file: address the engine's own loader uses.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

const dist = enginesDist();
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const module = await import(pathToFileURL(join(dist, "store", "module.js")).href);

export const STORE_LABEL = module.STORE_LABEL;
export const store = module.createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));
export default store;
