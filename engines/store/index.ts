// The record store engine's glue module: importing it loads and starts the
// engine (top-level await), so an importer never sees it half-initialised.
// The front end imports it only through its engine handle, on first need.
import { loadEngine } from "../glue/engine.js";
import { createStoreModule } from "./module.js";

export * from "./module.js";

const engine = await loadEngine(new URL("./ferngrove_store.wasm", import.meta.url));
export const store = createStoreModule(engine);
export default store;
