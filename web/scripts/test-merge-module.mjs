// "@ferngrove/merge-wasm" for the front end's tests (vitest.config.ts): the
// build tree's engine, read from disk as test-render-module.mjs reads its.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

const dist = enginesDist();
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const module = await import(pathToFileURL(join(dist, "merge", "module.js")).href);
export const MERGE_LABEL = module.MERGE_LABEL;
export const createMergeModule = module.createMergeModule;
export const merge = module.createMergeModule(await glue.loadEngine(readFileSync(join(dist, "merge", "ferngrove_merge.wasm"))));
export default merge;
