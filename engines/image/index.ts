// The image engine's glue module: importing it loads and starts the engine
// (top-level await). The front end imports it only through its engine
// handle, on first need.
import { loadEngine } from "../glue/engine.js";
import { createImageModule } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_image.wasm", import.meta.url));
export const image = createImageModule(engine);
export default image;
