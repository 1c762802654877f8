// The record store engine for the front end's tests under Node: the build
// tree's module, read from disk because Node's fetch cannot read file:
// addresses (the page gets the same files through its bundle).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

export async function loadTestStore() {
  const dist = enginesDist();
  const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
  const module = await import(pathToFileURL(join(dist, "store", "module.js")).href);
  return module.createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));
}
