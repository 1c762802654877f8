// The assistant engine's glue module: importing it loads and starts the
// engine (top-level await). The front end imports it only through its
// engine handle, on first need.
import { loadEngine } from "../glue/engine.js";
import { createOru } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_oru.wasm", import.meta.url));
export const oru = createOru(engine);
export default oru;
