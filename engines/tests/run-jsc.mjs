// jsc -m run-jsc.mjs -- <engines dist> <crypto_vectors.wasm>
// JavaScriptCore's shell has no crypto.getRandomValues; the glue's fallback
// random source is given a non-cryptographic one here, for tests only.
import { run } from "./suite.mjs";

const [dist, vectorsPath] = globalThis.arguments ?? scriptArgs;
const glue = await import(`${dist}/glue/engine.js`);
const wrapper = await import(`${dist}/crypto/wrapper.js`);
const { createCrypto } = wrapper;
const testRandom = (out) => {
  for (let i = 0; i < out.length; i++) out[i] = (Math.random() * 256) | 0;
};
const wasmBytes = new Uint8Array(readFile(`${dist}/crypto/ferngrove_crypto.wasm`, "binary"));
const engine = await glue.loadEngine(wasmBytes, { fallbackRandom: testRandom });
const vectors = await glue.loadEngine(new Uint8Array(readFile(vectorsPath, "binary")), { fallbackRandom: testRandom });
const storeModule = await import(`${dist}/store/module.js`);
const storeBytes = new Uint8Array(readFile(`${dist}/store/ferngrove_store.wasm`, "binary"));
const store = storeModule.createStoreModule(await glue.loadEngine(storeBytes, { fallbackRandom: testRandom }));
const failed = await run({ name: "jsc", crypto: createCrypto(engine), engine, vectors, glue, wrapper, wasmBytes, oracle: null, loadOptions: { fallbackRandom: testRandom }, store, storeModule, storeBytes }, print);
if (failed) throw new Error(`${failed} failed`);
