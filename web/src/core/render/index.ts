// The render engine for the page: one instance over the shared engine
// handle. `initRender` waits for the engine; callers that must not wait use
// `render` at once and get its fallbacks until the engine is there.
import { exposeToAutomation } from "../engines/automation";
import { renderWasm } from "../engines/render";
import { createRender } from "./render";

export * from "./render";
export * from "./diagram";
export { colLetterToIndexLocal, indexToColLetterLocal } from "./columns";

export const render = createRender({ get: () => renderWasm().get() });

export async function initRender(): Promise<boolean> {
  return (await renderWasm().whenReady()) !== undefined;
}

// A test under automation asks the page's own wrappers, once loaded.
exposeToAutomation("render", Object.freeze({ wrappers: render, ready: initRender }));
