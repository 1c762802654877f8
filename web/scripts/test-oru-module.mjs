// "@ferngrove/oru-wasm" for the front end's tests (vitest.config.ts): the
// build tree's assistant engine, read from disk because Node's fetch cannot
// read file: addresses (the page gets the same files through its bundle).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

const dist = enginesDist();
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const module = await import(pathToFileURL(join(dist, "oru", "module.js")).href);
export const { ORU_LABEL, ORU_NOT_INITIALIZED, createOru } = module;
export const oru = createOru(await glue.loadEngine(readFileSync(join(dist, "oru", "ferngrove_oru.wasm"))));
export default oru;
