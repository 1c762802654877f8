// "@ferngrove/render-wasm" for the front end's tests (test-engine.mjs).
import { testEngine } from "./test-engine.mjs";

const { module, engine } = await testEngine("render");
export const { RENDER_LABEL, createRenderModule } = module;
export const render = createRenderModule(engine);
export default render;
// The page's index module starts its engine on the first `load()`; here it
// is already started.
export const load = () => Promise.resolve(render);
