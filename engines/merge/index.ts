// The merge engine's glue module. Importing it starts nothing: `load()` fetches and
// starts the engine on first need and every caller shares that one start
// (glue/engine.ts, `loadOnce`, says why there is no top-level await).
import { loadOnce } from "../glue/engine.js";
import { createMergeModule } from "./module.js";

export * from "./module.js";

export const load = loadOnce(new URL("./ferngrove_merge.wasm", import.meta.url), createMergeModule);
