// The render engine's glue module: importing it loads and starts the engine
// (top-level await), so an importer never sees it half-initialised. The
// front end imports it only through its engine handle, on first need.
import { loadEngine } from "../glue/engine.js";
import { createRenderModule } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_render.wasm", import.meta.url));
export const render = createRenderModule(engine);
export default render;
