// "@ferngrove/merge-wasm" for the front end's tests (test-engine.mjs).
import { testEngine } from "./test-engine.mjs";

const { module, engine } = await testEngine("merge");
export const { MERGE_LABEL, createMergeModule, frameUpdates } = module;
export const merge = createMergeModule(engine);
export default merge;
// The page's index module starts its engine on the first `load()`; here it
// is already started.
export const load = () => Promise.resolve(merge);
