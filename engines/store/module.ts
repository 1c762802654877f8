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
import { EngineObject, type Arg, type Engine, type Restarting } from "../glue/engine.js";

// The shared binding of an area's operations and the "requires updated
// store-WASM" texts (glue/operations.ts).
export { bindOperations, requiresUpdated, type UpdatedText } from "../glue/operations.js";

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

// The engine behind a module, for the objects made over it (not an
// operation, so not among the module's keys).
const OWNER = Symbol("engine");

export function createStoreModule(engine: Pick<Engine, "call" | "operations"> & Partial<Restarting>): StoreModule {
  const module: Record<string, StoreOperation> = {};
  Object.defineProperty(module, OWNER, { value: { get restarts() { return engine.restarts ?? 0; } } });
  for (const op of engine.operations()) {
    const plans = isPlanOperation(op);
    module[op] = (...args: StoreArg[]) => {
      const r = engine.call(op, ...args.map(toArg));
      return plans && typeof r === "string" ? JSON.parse(r, planValue) : r;
    };
  }
  return Object.freeze(module);
}

// The archive objects over a module's handle operations ("archiveReader…",
// "archiveWriter…"): each holds one engine-side object until `free`. Both
// throw what the engine throws; a freed object refuses further calls.
export interface ArchiveReaderObject {
  manifest(): string;
  read(path: string): Uint8Array;
  free(): void;
}
export interface ArchiveWriterObject {
  put(path: string, bytes: Uint8Array): string;
  finish(): Uint8Array;
  free(): void;
}
export interface ArchiveClasses {
  ArchiveReader: new (bytes: Uint8Array, passphrase?: string | null) => ArchiveReaderObject;
  ArchiveWriter: new (passphrase: string | null | undefined, random: Uint8Array) => ArchiveWriterObject;
}

const ARCHIVE_OPERATIONS = [
  "archiveReaderNew", "archiveReaderManifest", "archiveReaderRead", "archiveReaderFree",
  "archiveWriterNew", "archiveWriterPut", "archiveWriterFinish", "archiveWriterFree",
] as const;

export function createArchiveClasses(module: StoreModule): ArchiveClasses | null {
  if (ARCHIVE_OPERATIONS.some((op) => typeof module[op] !== "function")) return null;
  const op = (name: (typeof ARCHIVE_OPERATIONS)[number]) => module[name] as StoreOperation;
  const release = (free: StoreOperation) => (h: number) => void free(String(h));
  const freeReader = release(op("archiveReaderFree"));
  const freeWriter = release(op("archiveWriterFree"));
  const owner = (module as unknown as Record<symbol, Restarting | undefined>)[OWNER];
  const live = (h: number) => {
    if (h === 0) throw new Error("archive object is already freed");
    return String(h);
  };
  class ArchiveReader extends EngineObject implements ArchiveReaderObject {
    constructor(bytes: Uint8Array, passphrase?: string | null) {
      super(Number(op("archiveReaderNew")(bytes, passphrase ?? null)), freeReader, owner);
    }
    manifest(): string { return op("archiveReaderManifest")(live(this.handle)) as string; }
    read(path: string): Uint8Array { return op("archiveReaderRead")(live(this.handle), path) as Uint8Array; }
  }
  class ArchiveWriter extends EngineObject implements ArchiveWriterObject {
    constructor(passphrase: string | null | undefined, random: Uint8Array) {
      super(Number(op("archiveWriterNew")(passphrase ?? null, random)), freeWriter, owner);
    }
    put(path: string, bytes: Uint8Array): string { return op("archiveWriterPut")(live(this.handle), path, bytes) as string; }
    finish(): Uint8Array { return op("archiveWriterFinish")(live(this.handle)) as Uint8Array; }
  }
  return { ArchiveReader, ArchiveWriter };
}
