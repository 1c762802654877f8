// The reader engine as its importers see it: `ReaderDocument`, a document
// held in the engine's memory (metadata, read and search requests as JSON
// text), and the signing functions where the build has them.
import { EngineObject, type Arg, type Engine, type Restarting } from "../glue/engine.js";

export const READER_LABEL = "ferngrove-reader-wasm";

type Operation = (...args: Arg[]) => unknown;

export interface ReaderDocumentObject {
  metadataJson(): string;
  readJson(request: string): string;
  searchJson(request: string): string;
  free(): void;
}

export interface ReaderModule {
  ReaderDocument: new (format: string, bytes: Uint8Array) => ReaderDocumentObject;
  // Absent from a build without signing.
  flattenSignedPdf?: (original: Uint8Array, request: string) => Uint8Array;
  readSignedPdfAttestation?: (pdf: Uint8Array) => string | null;
  operations: readonly string[];
}

const DOCUMENT_OPERATIONS = [
  "readerDocumentNew", "readerDocumentMetadata", "readerDocumentRead", "readerDocumentSearch", "readerDocumentFree",
] as const;

export function createReaderModule(engine: Pick<Engine, "call" | "operations"> & Partial<Restarting>): ReaderModule {
  const ops = new Set(engine.operations());
  for (const op of DOCUMENT_OPERATIONS)
    if (!ops.has(op)) throw new Error(`Reader engine requires updated reader-WASM: ${op}`);
  const call = (op: string): Operation => (...args: Arg[]) => engine.call(op, ...args);
  const free = call("readerDocumentFree");
  const release = (h: number) => void free(String(h));
  class ReaderDocument extends EngineObject implements ReaderDocumentObject {
    constructor(format: string, bytes: Uint8Array) {
      super(Number(engine.call("readerDocumentNew", format, bytes)), release, { get restarts() { return engine.restarts ?? 0; } });
    }
    private live(): string {
      if (this.handle === 0) throw new Error("Reader document has been disposed");
      return String(this.handle);
    }
    metadataJson(): string {
      return engine.call("readerDocumentMetadata", this.live()) as string;
    }
    readJson(request: string): string {
      return engine.call("readerDocumentRead", this.live(), request) as string;
    }
    searchJson(request: string): string {
      return engine.call("readerDocumentSearch", this.live(), request) as string;
    }
  }
  const module: ReaderModule = { ReaderDocument, operations: [...ops] };
  if (ops.has("flattenSignedPdf"))
    module.flattenSignedPdf = (original, request) => engine.call("flattenSignedPdf", original, request) as Uint8Array;
  if (ops.has("readSignedPdfAttestation"))
    module.readSignedPdfAttestation = (pdf) => (engine.call("readSignedPdfAttestation", pdf) as string | null) ?? null;
  return Object.freeze(module);
}
