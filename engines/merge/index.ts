// The merge engine's glue module: importing it loads and starts the engine
// (top-level await). The front end imports it only through its engine
// handle, on first need.
import { loadEngine } from "../glue/engine.js";
import { createMergeModule } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_merge.wasm", import.meta.url));
export const merge = createMergeModule(engine);
export default merge;
