// The crypto engine's glue module. Importing it starts nothing: `load()` fetches and
// starts the engine on first need and every caller shares that one start
// (glue/engine.ts, `loadOnce`, says why there is no top-level await).
import { loadOnce } from "../glue/engine.js";
import { createCrypto } from "./wrapper.js";

export * from "./wrapper.js";

export const load = loadOnce(new URL("./ferngrove_crypto.wasm", import.meta.url), createCrypto);
