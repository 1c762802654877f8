// The page's side of the reader worker over the engine's own worker
// handler, with a document of the test's making in place of the module:
// every way a request can fail reaches the caller as the reader's text.
import { describe, expect, it } from "vitest";
import { createReaderWorker, type ReaderRequest } from "@ferngrove/reader-wasm/worker";
import type { ReaderModule } from "@ferngrove/reader-wasm/module";
import { ReaderClient, ReaderWorkerError } from "./client";

const module = {
  ReaderDocument: class {
    constructor(_format: string, bytes: Uint8Array) {
      if (bytes[0] === 0) throw new Error("This PDF is password-protected, so it cannot be opened here.");
    }
    metadataJson = () => JSON.stringify({ pageCount: 3 });
    readJson = (r: string) => JSON.stringify({ entries: [{ title: "One", page: 0, echo: JSON.parse(r) }] });
    searchJson = () => JSON.stringify({ results: [] });
    free() {}
  },
  flattenSignedPdf: () => { throw new Error("sign_too_many_marks: 65 marks"); },
  operations: [],
} as unknown as ReaderModule;

// A worker in this thread: messages cross as the structured clone would,
// after a turn of the event loop.
class FakeWorker extends EventTarget {
  handle: (r: ReaderRequest) => Promise<void>;
  terminated = false;
  constructor(private answerAs?: (a: Record<string, unknown>) => Record<string, unknown>) {
    super();
    this.handle = createReaderWorker(async () => module, (answer) => {
      const data = this.answerAs ? this.answerAs(answer as never) : answer;
      setTimeout(() => this.dispatchEvent(new MessageEvent("message", { data })), 0);
    });
  }
  postMessage(message: ReaderRequest) {
    if ((message as { bytes?: unknown }).bytes === "uncloneable") throw new DOMException("could not be cloned", "DataCloneError");
    setTimeout(() => void this.handle(structuredClone(message)), 0);
  }
  terminate() { this.terminated = true; }
  crash() {
    const e = new Event("error", { cancelable: true });
    this.dispatchEvent(e);
  }
}

const client = (w = new FakeWorker()) => ({ c: new ReaderClient(() => w as unknown as Worker), w });
const failure = (p: Promise<unknown>) => p.then(() => { throw new Error("resolved"); }, (e: ReaderWorkerError) => [e.message, e.operation, e.code]);

describe("the reader worker's client", () => {
  it("parses, reads the outline and answers requests in turn", async () => {
    const { c } = client();
    const [meta, outline] = await Promise.all([c.parse("pdf", new Uint8Array([1, 2])), c.outline(5)]);
    expect(meta.pageCount).toBe(3);
    expect(outline).toEqual([{ title: "One", page: 0, echo: { type: "outline", maxEntries: 5 } }]);
  });

  it.each([
    ["a read before the parse", async (c: ReaderClient) => c.read({ type: "pages" }), ["Reader document has not been parsed", "read", undefined]],
    ["a second parse", async (c: ReaderClient) => { await c.parse("pdf", new Uint8Array([1])); return c.parse("pdf", new Uint8Array([1])); },
      ["Reader worker already owns a document", "parse", undefined]],
    ["an encrypted file", async (c: ReaderClient) => c.parse("pdf", new Uint8Array([0])),
      ["This PDF is password-protected, so it cannot be opened here.", "parse", undefined]],
    ["a request that cannot be sent", async (c: ReaderClient) => c.parse("pdf", "uncloneable" as never), ["Could not send request to Reader worker", "parse", undefined]],
  ])("fails %s with the worker's text", async (_, run, expected) => {
    const { c } = client();
    expect(await failure(run(c))).toEqual(expected);
  });

  it("gives a signing refusal its code", async () => {
    const { w } = client();
    const c = new ReaderClient(() => w as unknown as Worker);
    const p = (c as unknown as { ask(kind: string, body: object): Promise<unknown> }).ask("flattenSigned", { original: new Uint8Array(1), request: {} });
    expect(await failure(p)).toEqual(["sign_too_many_marks: 65 marks", "flattenSigned", "sign_too_many_marks"]);
  });

  it("cancels what waits when disposed, and refuses what comes after", async () => {
    const { c, w } = client();
    const waiting = failure(c.parse("pdf", new Uint8Array([1])));
    c.dispose();
    expect(await waiting).toEqual(["Reader document preparation was cancelled", "parse", undefined]);
    expect(w.terminated).toBe(true);
    expect(await failure(c.search({ query: "x" }))).toEqual(["Reader document has been disposed", "search", undefined]);
  });

  it("fails what waits when the worker stops", async () => {
    const { c, w } = client();
    const waiting = failure(c.parse("pdf", new Uint8Array([1])));
    w.crash();
    expect(await waiting).toEqual(["Reader worker stopped unexpectedly", "parse", undefined]);
    expect(await failure(c.read({ type: "pages" }))).toEqual(["Reader document has been disposed", "read", undefined]);
  });

  it("refuses an answer of another protocol", async () => {
    const { c } = client(new FakeWorker((a) => ({ ...a, protocol: 2 })));
    expect(await failure(c.parse("pdf", new Uint8Array([1])))).toEqual(["Reader worker protocol mismatch: expected 1, received 2", "parse", undefined]);
  });
});
