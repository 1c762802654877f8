// The render engine as its importers see it: one function per operation the
// loaded module exports, and nothing for one it lacks, so the page's
// wrappers can fall back when an operation is missing. Operations take JSON
// text, plain text and numbers and answer text (mostly JSON), numbers or
// nothing, synchronously.
import type { Arg, Engine } from "../glue/engine.js";

export type RenderOperation = (...args: Arg[]) => unknown;
export type RenderModule = Readonly<Record<string, RenderOperation | undefined>>;

export const RENDER_LABEL = "ferngrove-render-wasm";

export function createRenderModule(engine: Pick<Engine, "call" | "operations">): RenderModule {
  const module: Record<string, RenderOperation> = {};
  for (const op of engine.operations()) module[op] = (...args: Arg[]) => engine.call(op, ...args);
  return Object.freeze(module);
}
