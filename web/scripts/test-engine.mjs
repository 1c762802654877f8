// An engine of the build tree for the front end's tests (vitest.config.ts):
// its script side and the engine loaded from disk, because Node's fetch
// cannot read the file: address the engine's own loader uses (the page
// gets the same files through its bundle).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

export async function testEngine(name) {
  const dist = enginesDist();
  const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
  const module = await import(pathToFileURL(join(dist, name, "module.js")).href);
  const engine = await glue.loadEngine(readFileSync(join(dist, name, `ferngrove_${name}.wasm`)));
  return { module, engine };
}
