// The page's side of the reader worker: one worker per open document,
// requests numbered and answered in turn. Every way the worker can fail
// reaches the caller as one of the reader's own texts.
import { READER_WORKER_NAME, READER_WORKER_PROTOCOL, SIGNING_WORKER_NAME, type ReaderAnswer } from "@ferngrove/reader-wasm/worker";

export const READER_TEXT = {
  failed: "Reader worker failed",
  stopped: "Reader worker stopped unexpectedly",
  cancelled: "Reader document preparation was cancelled",
  disposed: "Reader document has been disposed",
  send: "Could not send request to Reader worker",
  mismatch: (expected: number, received: unknown) => `Reader worker protocol mismatch: expected ${expected}, received ${String(received)}`,
} as const;

// A failure the worker answered, with its operation and code.
export class ReaderWorkerError extends Error {
  constructor(message: string, readonly operation?: string, readonly code?: string) {
    super(message);
    this.name = "ReaderWorkerError";
  }
}

export interface PdfMetadata {
  pageCount: number;
  title?: string;
  [key: string]: unknown;
}

export interface OutlineEntry {
  title: string;
  // 0-based; -1 when the entry names no page.
  page: number;
  url?: string;
  children: OutlineEntry[];
}

export interface SearchResult {
  page: number;
  before: string;
  match: string;
  after: string;
}

export interface SearchAnswer {
  query: string;
  results: SearchResult[];
  total: number;
  truncated: boolean;
}

interface Pending {
  kind: string;
  resolve(value: unknown): void;
  reject(e: Error): void;
}

export type WorkerFactory = () => Worker;

const makeWorker: WorkerFactory = () =>
  new Worker(new URL("./reader.worker.ts", import.meta.url), { type: "module", name: READER_WORKER_NAME });
// The same worker under its signing name, started for one export.
export const signingWorker: WorkerFactory = () =>
  new Worker(new URL("./reader.worker.ts", import.meta.url), { type: "module", name: SIGNING_WORKER_NAME });

// A mark as the engine flattens it: PDF points from the top left of the
// page's visible box; `image` indexes the request's PNGs (base64).
export interface FlattenMark {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  image: number;
}
export interface FlattenRequest {
  marks: FlattenMark[];
  images: string[];
  // The attestation's JSON text, embedded in the copy.
  attestation?: string;
}
// What a signed copy carries: the attestation's text and the prefix of the
// file it covers, with that prefix's digest.
export interface EmbeddedAttestation {
  attestationJson: string;
  originalLength: number;
  contentSha256: string;
}

export class ReaderClient {
  private worker: Worker | null = null;
  private pending = new Map<number, Pending>();
  private next = 0;
  private disposed = false;

  constructor(private make: WorkerFactory = makeWorker) {}

  parse(format: string, bytes: Uint8Array): Promise<PdfMetadata> {
    return this.ask("parse", { format, bytes }) as Promise<PdfMetadata>;
  }
  read(request: Record<string, unknown>): Promise<unknown> {
    return this.ask("read", { request });
  }
  outline(maxEntries = 2000): Promise<OutlineEntry[]> {
    return this.read({ type: "outline", maxEntries }).then((r) => {
      const v = r as { entries?: OutlineEntry[] } | OutlineEntry[];
      return Array.isArray(v) ? v : v.entries ?? [];
    });
  }
  search(request: { query: string; maxResults?: number; caseSensitive?: boolean; fromPage?: number }): Promise<SearchAnswer> {
    return this.ask("search", { request }) as Promise<SearchAnswer>;
  }

  flattenSigned(original: Uint8Array, request: FlattenRequest): Promise<Uint8Array> {
    return this.ask("flattenSigned", { original, request }) as Promise<Uint8Array>;
  }
  readAttestation(pdf: Uint8Array): Promise<EmbeddedAttestation | null> {
    return this.ask("readAttestation", { pdf }) as Promise<EmbeddedAttestation | null>;
  }

  // Frees the document and ends the worker; what is still waiting is
  // cancelled, and later requests fail.
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.worker) {
      try {
        this.worker.postMessage({ id: ++this.next, kind: "dispose" });
      } catch {
        /* ended below either way */
      }
    }
    this.fail(READER_TEXT.cancelled);
    this.worker?.terminate();
    this.worker = null;
  }

  private start(): Worker {
    if (this.worker) return this.worker;
    const w = this.make();
    w.addEventListener("message", (e: MessageEvent<ReaderAnswer>) => this.answer(e.data));
    w.addEventListener("messageerror", () => this.fail(READER_TEXT.failed));
    w.addEventListener("error", (e) => {
      e.preventDefault();
      // A worker that cannot run any more is dropped; the next request starts none.
      this.fail(READER_TEXT.stopped);
      this.disposed = true;
      w.terminate();
      this.worker = null;
    });
    this.worker = w;
    return w;
  }

  private ask(kind: string, body: Record<string, unknown>): Promise<unknown> {
    if (this.disposed) return Promise.reject(new ReaderWorkerError(READER_TEXT.disposed, kind));
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { kind, resolve, reject });
      try {
        this.start().postMessage({ id, kind, ...body });
      } catch {
        this.pending.delete(id);
        reject(new ReaderWorkerError(READER_TEXT.send, kind));
      }
    });
  }

  private answer(a: ReaderAnswer): void {
    const p = a && typeof a.id === "number" ? this.pending.get(a.id) : undefined;
    if (!p) return;
    this.pending.delete(a.id);
    if (a.protocol !== READER_WORKER_PROTOCOL) {
      p.reject(new ReaderWorkerError(READER_TEXT.mismatch(READER_WORKER_PROTOCOL, a.protocol), p.kind));
      return;
    }
    if (a.kind === "error") p.reject(new ReaderWorkerError(a.error || READER_TEXT.failed, a.operation ?? p.kind, a.code));
    else p.resolve(a.result);
  }

  private fail(text: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(new ReaderWorkerError(text, p.kind));
  }
}
