// The stream engine's glue module: importing it loads and starts the engine
// (top-level await), so an importer never sees it half-initialised.
import { loadEngine } from "../glue/engine.js";
import { createStreamModule } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_stream.wasm", import.meta.url));
export const stream = createStreamModule(engine);
export default stream;
