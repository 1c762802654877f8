// node run-node.mjs <engines dist> <crypto_vectors.wasm>
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { run } from "./suite.mjs";

const [dist, vectorsPath] = process.argv.slice(2);
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const wrapper = await import(pathToFileURL(join(dist, "crypto", "wrapper.js")).href);
const { createCrypto } = wrapper;
const wasmBytes = new Uint8Array(readFileSync(join(dist, "crypto", "ferngrove_crypto.wasm")));
const engine = await glue.loadEngine(wasmBytes);
const vectors = await glue.loadEngine(new Uint8Array(readFileSync(vectorsPath)));
const storeModule = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const storeBytes = new Uint8Array(readFileSync(join(dist, "store", "ferngrove_store.wasm")));
const store = storeModule.createStoreModule(await glue.loadEngine(storeBytes));

let oracle = null;
try {
  const require = createRequire(import.meta.url);
  oracle = require("libsodium-wrappers-sumo");
  await oracle.ready;
} catch {
  oracle = null;
}

const failed = await run({ name: "node", crypto: createCrypto(engine), engine, vectors, glue, wrapper, wasmBytes, oracle, store, storeModule, storeBytes }, console.log);
process.exit(failed ? 1 : 0);
