// "@ferngrove/oru-wasm" for the front end's tests (test-engine.mjs).
import { testEngine } from "./test-engine.mjs";

const { module, engine } = await testEngine("oru");
export const { ORU_LABEL, ORU_NOT_INITIALIZED, createOru } = module;
export const oru = createOru(engine);
export default oru;
// The page's index module starts its engine on the first `load()`; here it
// is already started.
export const load = () => Promise.resolve(oru);
