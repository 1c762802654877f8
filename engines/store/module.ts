// The record store engine as its importers see it: one function per
// operation the loaded module exports, and nothing for one it lacks, so an
// area can check up front that every operation it needs is there. Booleans
// cross as 1 and 0; everything else as the glue passes it.
//
// The statement layer ("exec…", "query…", pendingMigrations) answers plans
// as script objects. Its record, patch and option arguments may be given as
// objects, which are passed as their JSON text; an integer beyond 2^53 must
// be written into JSON text by the caller, since JSON.stringify cannot. An
// Int parameter whose value a number cannot hold exactly is a BigInt.
import type { Arg, Engine } from "../glue/engine.js";

export type StoreArg = Arg | boolean | object;
export type StoreOperation = (...args: StoreArg[]) => unknown;
export type StoreModule = Readonly<Record<string, StoreOperation | undefined>>;

export const STORE_LABEL = "@ferngrove/store-wasm";

const isPlanOperation = (op: string) => /^(exec|query)[A-Z]/.test(op) || op === "pendingMigrations";

// The module writes an Int too large for a number as its decimal text.
function planValue(this: Record<string, unknown>, key: string, value: unknown): unknown {
  return key === "value" && this.type === "Int" && typeof value === "string" ? BigInt(value) : value;
}

function toArg(a: StoreArg): Arg {
  if (typeof a === "boolean") return a ? 1 : 0;
  if (a !== null && typeof a === "object" && !(a instanceof Uint8Array)) return JSON.stringify(a);
  return a as Arg;
}

export function createStoreModule(engine: Pick<Engine, "call" | "operations">): StoreModule {
  const module: Record<string, StoreOperation> = {};
  for (const op of engine.operations()) {
    const plans = isPlanOperation(op);
    module[op] = (...args: StoreArg[]) => {
      const r = engine.call(op, ...args.map(toArg));
      return plans && typeof r === "string" ? JSON.parse(r, planValue) : r;
    };
  }
  return Object.freeze(module);
}
