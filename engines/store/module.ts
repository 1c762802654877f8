// The record store engine as its importers see it: one function per
// operation the loaded module exports, and nothing for one it lacks, so an
// area can check up front that every operation it needs is there. Booleans
// cross as 1 and 0; everything else as the glue passes it.
import type { Arg, Engine } from "../glue/engine.js";

export type StoreArg = Arg | boolean;
export type StoreOperation = (...args: StoreArg[]) => unknown;
export type StoreModule = Readonly<Record<string, StoreOperation | undefined>>;

export const STORE_LABEL = "@ferngrove/store-wasm";

export function createStoreModule(engine: Pick<Engine, "call" | "operations">): StoreModule {
  const module: Record<string, StoreOperation> = {};
  for (const op of engine.operations()) {
    module[op] = (...args: StoreArg[]) =>
      engine.call(op, ...args.map((a) => (typeof a === "boolean" ? (a ? 1 : 0) : a)));
  }
  return Object.freeze(module);
}
