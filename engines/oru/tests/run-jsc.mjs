// jsc -m run-jsc.mjs -- <engines dist>
// JavaScriptCore's shell has no crypto.getRandomValues; the glue's fallback
// random source is given a non-cryptographic one here, for tests only.
import { run } from "./suite.mjs";

const [dist] = globalThis.arguments ?? scriptArgs;
const glue = await import(`${dist}/glue/engine.js`);
const { createOru } = await import(`${dist}/oru/module.js`);
const testRandom = (out) => {
  for (let i = 0; i < out.length; i++) out[i] = (Math.random() * 256) | 0;
};
const engine = await glue.loadEngine(new Uint8Array(readFile(`${dist}/oru/ferngrove_oru.wasm`, "binary")), { fallbackRandom: testRandom });
const failed = await run({ name: "jsc", oru: createOru(engine), engine }, print);
if (failed) throw new Error(`${failed} failed`);
