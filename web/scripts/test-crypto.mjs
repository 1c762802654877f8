// The crypto engine for the front end's tests under Node: the build tree's
// module and wrapper (the page gets the same files through its bundle), read
// from disk because Node's fetch cannot read file: addresses.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

export async function loadTestCrypto() {
  const dist = enginesDist();
  const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
  const wrapper = await import(pathToFileURL(join(dist, "crypto", "wrapper.js")).href);
  return wrapper.createCrypto(await glue.loadEngine(readFileSync(join(dist, "crypto", "ferngrove_crypto.wasm"))));
}
