// The reader worker's side of its protocol: requests {id, kind, ...} are
// handled strictly one after another, each answered {id, kind, result, protocol}
// or, on failure, {id, kind "error", operation, error, code?, protocol}.
// The worker file of the page wires this to its message port.
import type { ReaderDocumentObject, ReaderModule } from "./module.js";

export const READER_WORKER_PROTOCOL = 1;
// Worker names: the document reader, and the one that signs.
export const READER_WORKER_NAME = "Ferngrove deep-reader";
export const SIGNING_WORKER_NAME = "Ferngrove signed-pdf";

export type ReaderRequest =
  | { id: number; kind: "parse"; format: string; bytes: Uint8Array }
  | { id: number; kind: "read"; request: unknown }
  | { id: number; kind: "search"; request: unknown }
  | { id: number; kind: "flattenSigned"; original: Uint8Array; request: unknown }
  | { id: number; kind: "readAttestation"; pdf: Uint8Array }
  | { id: number; kind: "dispose" };

export interface ReaderAnswer {
  id: number;
  kind: string;
  protocol: number;
  result?: unknown;
  operation?: string;
  error?: string;
  code?: string;
}

export type Post = (answer: ReaderAnswer, transfer?: Transferable[]) => void;

const BRIDGE_FAILED = "Reader WASM bridge failed";
const CANNOT_SIGN = "This build of the Reader engine cannot sign PDFs";

function failure(id: number, operation: string, e: unknown): ReaderAnswer {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  const error = message || BRIDGE_FAILED;
  const answer: ReaderAnswer = { id, kind: "error", operation, error, protocol: READER_WORKER_PROTOCOL };
  const own = e && typeof e === "object" && typeof (e as { code?: unknown }).code === "string"
    ? (e as { code: string }).code : undefined;
  const code = own ?? (/^sign_\w+/.exec(error)?.[0]);
  if (code) answer.code = code;
  return answer;
}

const json = (request: unknown) => (typeof request === "string" ? request : JSON.stringify(request ?? {}));

export function createReaderWorker(load: () => Promise<ReaderModule>, post: Post): (request: ReaderRequest) => Promise<void> {
  let doc: ReaderDocumentObject | null = null;
  let disposed = false;
  let chain: Promise<void> = Promise.resolve();

  const handle = async (r: ReaderRequest): Promise<void> => {
    const answer = (result: unknown, transfer?: Transferable[]) =>
      post({ id: r.id, kind: r.kind, result, protocol: READER_WORKER_PROTOCOL }, transfer);
    switch (r.kind) {
      case "parse": {
        if (disposed) throw new Error("Reader worker has been disposed");
        if (doc) throw new Error("Reader worker already owns a document");
        const engine = await load();
        doc = new engine.ReaderDocument(r.format, r.bytes);
        answer(JSON.parse(doc.metadataJson()));
        return;
      }
      case "read":
      case "search": {
        if (disposed) throw new Error("Reader worker has been disposed");
        if (!doc) throw new Error("Reader document has not been parsed");
        const text = r.kind === "read" ? doc.readJson(json(r.request)) : doc.searchJson(json(r.request));
        answer(JSON.parse(text));
        return;
      }
      case "flattenSigned": {
        const engine = await load();
        if (!engine.flattenSignedPdf) throw new Error(CANNOT_SIGN);
        const out = engine.flattenSignedPdf(r.original, json(r.request));
        answer(out, [out.buffer]);
        return;
      }
      case "readAttestation": {
        const engine = await load();
        if (!engine.readSignedPdfAttestation) throw new Error(CANNOT_SIGN);
        const text = engine.readSignedPdfAttestation(r.pdf);
        answer(text === null ? null : JSON.parse(text));
        return;
      }
      case "dispose": {
        doc?.free();
        doc = null;
        disposed = true;
        return;
      }
      default:
        throw new Error(`Reader worker does not know the request "${(r as { kind: string }).kind}"`);
    }
  };

  return (request) => {
    chain = chain.then(() =>
      handle(request).catch((e: unknown) => post(failure(request.id, request.kind, e))),
    );
    return chain;
  };
}
