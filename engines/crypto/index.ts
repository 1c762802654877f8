// The crypto engine as the page imports it: loaded while this module loads
// (top-level await), so nothing that imports it runs before the engine is
// ready.
import { loadEngine } from "../glue/engine.js";
import { createCrypto } from "./wrapper.js";

export * from "./wrapper.js";

const engine = await loadEngine(new URL("./ferngrove_crypto.wasm", import.meta.url));
export const crypto = createCrypto(engine);
export default crypto;
