// The reader engine through its glue and its worker's protocol: documents
// (metadata, outline, text, search, disposal), the refusals and their texts,
// and, under Node, the engine against pdf.js on the fixtures and the PDFs
// Debian packages ship.
import { eq, throwsWith } from "../../tests/helpers.mjs";
import { SAMPLE, base64, solidPng, textPdf } from "./fixtures.mjs";

export async function prepare({ engine, importDist, require, dist }) {
  const readerModule = await importDist("reader/module.js");
  const worker = await importDist("reader/worker.js");
  let pdfjs;
  if (require) {
    // pdf.js 6 wants Promise.withResolvers, which Node 20 lacks.
    Promise.withResolvers ??= function () {
      let resolve, reject;
      const promise = new Promise((a, b) => { resolve = a; reject = b; });
      return { promise, resolve, reject };
    };
    // Its image decoding wants ArrayBuffer.prototype.transferToFixedLength (Node 21).
    ArrayBuffer.prototype.transferToFixedLength ??= function (length = this.byteLength) {
      const out = new ArrayBuffer(length);
      new Uint8Array(out).set(new Uint8Array(this, 0, Math.min(length, this.byteLength)));
      return out;
    };
    pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  }
  // Under Node, the crypto engine attests signed copies and pdf-lib reads them.
  let crypto, PDFLib;
  if (require && dist) {
    const glue = await importDist("glue/engine.js");
    const wasm = require("node:fs").readFileSync(require("node:path").join(dist, "crypto", "ferngrove_crypto.wasm"));
    crypto = (await importDist("crypto/wrapper.js")).createCrypto(await glue.loadEngine(new Uint8Array(wasm)));
    PDFLib = require("pdf-lib");
  }
  return { reader: readerModule.createReaderModule(engine), worker, pdfjs, crypto, PDFLib, fs: require?.("node:fs"), cp: require?.("node:child_process"), require };
}

const same = (got, want, what) => eq(JSON.stringify(got), JSON.stringify(want), what);
const words = (s) => s.split(/\s+/).filter(Boolean);

function open(reader, bytes = textPdf(SAMPLE)) {
  return new reader.ReaderDocument("pdf", bytes);
}

const documentCases = [
  ["metadata: information dictionary, text strings and dates", ({ reader }) => {
    const doc = open(reader);
    const m = JSON.parse(doc.metadataJson());
    eq(m.pageCount, 3, "pages");
    eq(m.title, "Café — notes", "UTF-16 title");
    eq(m.author, "Reader tests", "author");
    eq(m.creationDate, "2024-02-29T12:30:00.000Z", "date in UTC");
    eq(m.hasOutline, true, "outline");
    eq(m.repaired, false, "not repaired");
    doc.free();
  }],
  ["outline: nesting, named destinations, maxEntries and its range", ({ reader }) => {
    const doc = open(reader);
    const o = JSON.parse(doc.readJson(JSON.stringify({ type: "outline", maxEntries: 50 })));
    same(o.entries.map((e) => [e.title, e.page, e.children.map((c) => [c.title, c.page])]),
      [["Page 1 — start", 0, [["Inside one", 2]]], ["Page 2", 1, []], ["Page 3", 2, []]], "entries");
    eq(o.truncated, false, "whole");
    const cut = JSON.parse(doc.readJson(JSON.stringify({ type: "outline", maxEntries: 2 })));
    eq(cut.count, 2, "two entries");
    eq(cut.truncated, true, "truncated");
    for (const bad of [0, 10001, 1.5, "3", null])
      throwsWith(() => doc.readJson(JSON.stringify({ type: "outline", maxEntries: bad })),
        "Reader outline maxEntries must be between 1 and 10000", `maxEntries ${bad}`);
    doc.free();
  }],
  ["text: words as drawn, kerning kept inside a word, WinAnsi characters", ({ reader }) => {
    const doc = open(reader);
    const t = JSON.parse(doc.readJson(JSON.stringify({ type: "text", from: 0, to: 3 })));
    same(t.pages.map((p) => p.text), [
      "Hello, reader.\nKerning stays one word\n\u201cQuoted\u201d caf\u00e9",
      "Second page\nThe needle is\nhere, on two lines",
      "Third\nneedle again, NEEDLE twice",
    ], "pages");
    throwsWith(() => doc.readJson(JSON.stringify({ type: "text", from: 2, to: 4 })),
      "Reader text request must name pages between 0 and 3", "past the end");
    throwsWith(() => doc.readJson(JSON.stringify({ type: "nope" })), "Reader read request type \"nope\" is not known", "type");
    doc.free();
  }],
  ["search: case folded, across lines, UTF-16 offsets, limits", ({ reader }) => {
    const doc = open(reader);
    const r = JSON.parse(doc.searchJson(JSON.stringify({ query: "needle" })));
    eq(r.total, 3, "three matches");
    same(r.results.map((x) => [x.page, x.index, x.match]), [[1, 16, "needle"], [2, 6, "needle"], [2, 20, "NEEDLE"]], "where");
    const across = JSON.parse(doc.searchJson(JSON.stringify({ query: "needle   is here" })));
    same(across.results.map((x) => [x.page, x.before.slice(-4), x.after.slice(0, 4)]), [[1, "The ", ", on"]], "across a line end");
    const accented = JSON.parse(doc.searchJson(JSON.stringify({ query: "CAFÉ" })));
    same(accented.results.map((x) => [x.page, x.index, x.match]), [[0, 47, "café"]], "Latin folding; index in UTF-16 units");
    const sensitive = JSON.parse(doc.searchJson(JSON.stringify({ query: "NEEDLE", caseSensitive: true })));
    eq(sensitive.total, 1, "case kept");
    const one = JSON.parse(doc.searchJson(JSON.stringify({ query: "needle", maxResults: 1 })));
    same([one.results.length, one.total, one.truncated], [1, 3, true], "limited");
    throwsWith(() => doc.searchJson(JSON.stringify({ query: "x", maxResults: 0 })),
      "Reader search maxResults must be between 1 and 1000", "zero results");
    doc.free();
  }],
  ["refusals: not a PDF, another format, an encrypted file, a freed document", ({ reader }) => {
    throwsWith(() => new reader.ReaderDocument("pdf", new Uint8Array([1, 2, 3])), "This file is not a PDF.", "bytes");
    throwsWith(() => new reader.ReaderDocument("epub", textPdf(SAMPLE)),
      "Reader engine opens PDF documents only (received \"epub\")", "format");
    throwsWith(() => new reader.ReaderDocument("pdf", textPdf({ ...SAMPLE, encrypt: true })),
      "This PDF is password-protected, so it cannot be opened here.", "encrypted");
    const doc = open(reader);
    doc.free();
    throwsWith(() => doc.metadataJson(), "Reader document has been disposed", "after free");
  }],
];

// The worker's answers for a run of requests, with a stand-in module where
// a case needs one the build does not have.
async function exchange(worker, load, requests) {
  const answers = [];
  const handle = worker.createReaderWorker(load, (a) => answers.push(a));
  let last;
  for (const r of requests) last = handle(r);
  await last;
  return answers;
}

const protocolCases = [
  ["worker: read before parse, second parse, after disposal", async ({ reader, worker }) => {
    const load = async () => reader;
    const answers = await exchange(worker, load, [
      { id: 1, kind: "read", request: { type: "pages" } },
      { id: 2, kind: "parse", format: "pdf", bytes: textPdf(SAMPLE) },
      { id: 3, kind: "parse", format: "pdf", bytes: textPdf(SAMPLE) },
      { id: 4, kind: "search", request: { query: "needle" } },
      { id: 5, kind: "dispose" },
      { id: 6, kind: "read", request: { type: "pages" } },
      { id: 7, kind: "parse", format: "pdf", bytes: textPdf(SAMPLE) },
    ]);
    same(answers.map((a) => [a.id, a.kind, a.operation ?? null, a.error ?? null]), [
      [1, "error", "read", "Reader document has not been parsed"],
      [2, "parse", null, null],
      [3, "error", "parse", "Reader worker already owns a document"],
      [4, "search", null, null],
      [6, "error", "read", "Reader worker has been disposed"],
      [7, "error", "parse", "Reader worker has been disposed"],
    ], "answers in order");
    eq(answers[1].result.pageCount, 3, "parse answers with the metadata");
    eq(answers[3].result.total, 3, "search result");
    for (const a of answers) eq(a.protocol, worker.READER_WORKER_PROTOCOL, "protocol on every answer");
  }],
  ["worker: signing without the functions, sign_ codes, a failure without text", async ({ reader, worker }) => {
    const unsigned = { ReaderDocument: reader.ReaderDocument, operations: [] };
    const without = await exchange(worker, async () => unsigned, [
      { id: 1, kind: "flattenSigned", original: new Uint8Array(1), request: {} },
      { id: 2, kind: "readAttestation", pdf: new Uint8Array(1) },
    ]);
    same(without.map((a) => [a.kind, a.operation, a.error]), [
      ["error", "flattenSigned", "This build of the Reader engine cannot sign PDFs"],
      ["error", "readAttestation", "This build of the Reader engine cannot sign PDFs"],
    ], "no signing");
    const refusing = {
      ...reader,
      flattenSignedPdf: () => { throw new Error("sign_mark_out_of_bounds: A signature lies partly outside its page."); },
      readSignedPdfAttestation: () => { throw Object.assign(new Error("no"), { code: "own_code" }); },
    };
    const coded = await exchange(worker, async () => refusing, [
      { id: 1, kind: "flattenSigned", original: new Uint8Array(1), request: {} },
      { id: 2, kind: "readAttestation", pdf: new Uint8Array(1) },
    ]);
    same(coded.map((a) => a.code), ["sign_mark_out_of_bounds", "own_code"], "codes");
    const silent = await exchange(worker, async () => { throw new Error(""); }, [
      { id: 9, kind: "parse", format: "pdf", bytes: new Uint8Array(1) },
    ]);
    same([silent[0].kind, silent[0].error], ["error", "Reader WASM bridge failed"], "bridge text");
  }],
];

// ---- pdf.js as the second reader (Node) -----------------------------------

async function pdfjsView(pdfjs, bytes) {
  const task = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, useSystemFonts: false, disableFontFace: true, verbosity: 0 });
  const doc = await task.promise;
  const pages = [];
  for (let i = 1; i <= doc.numPages; i++) {
    const content = await (await doc.getPage(i)).getTextContent();
    // pdf.js puts the blanks it infers into its items, so they join as they are.
    pages.push(content.items.map((it) => it.str + (it.hasEOL ? "\n" : "")).join(""));
  }
  const outline = [];
  const walk = async (items, depth) => {
    for (const it of items ?? []) {
      let page = -1;
      try {
        const dest = typeof it.dest === "string" ? await doc.getDestination(it.dest) : it.dest;
        if (dest?.[0]) page = typeof dest[0] === "number" ? dest[0] : await doc.getPageIndex(dest[0]);
      } catch { /* a destination pdf.js cannot follow */ }
      outline.push([depth, it.title, page]);
      await walk(it.items, depth + 1);
    }
  };
  await walk(await doc.getOutline(), 0);
  const info = (await doc.getMetadata()).info;
  await task.destroy();
  return { pages, outline, info };
}

function ours(reader, bytes) {
  const doc = new reader.ReaderDocument("pdf", bytes);
  const meta = JSON.parse(doc.metadataJson());
  const text = JSON.parse(doc.readJson(JSON.stringify({ type: "text" }))).pages.map((p) => p.text);
  const outline = [];
  const walk = (entries, depth) => entries.forEach((e) => { outline.push([depth, e.title, e.page]); walk(e.children, depth + 1); });
  walk(JSON.parse(doc.readJson(JSON.stringify({ type: "outline", maxEntries: 10000 }))).entries, 0);
  return { doc, meta, text, outline };
}

// Words of a page matched in order (longest common subsequence) over the
// larger count.
function agreement(a, b) {
  if (!a.length && !b.length) return 1;
  let prev = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const cur = new Array(b.length + 1).fill(0);
    for (let j = 1; j <= b.length; j++) cur[j] = a[i - 1] === b[j - 1] ? prev[j - 1] + 1 : Math.max(prev[j], cur[j - 1]);
    prev = cur;
  }
  return prev[b.length] / Math.max(a.length, b.length);
}

const norm = (s) => s.normalize("NFKC");

const PACKAGE_PDFS = [
  "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
  "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
  "/usr/share/doc/bzip2/manual.pdf.gz",
  "/usr/share/doc/nettle-dev/nettle.pdf.gz",
];

function packagePdfs({ fs, cp }) {
  const out = [];
  for (const path of PACKAGE_PDFS) {
    if (!fs.existsSync(path)) continue;
    const bytes = path.endsWith(".gz") ? cp.execFileSync("gunzip", ["-c", path], { maxBuffer: 1 << 28 }) : fs.readFileSync(path);
    out.push([path, new Uint8Array(bytes)]);
  }
  return out;
}

const pdfjsCases = [
  ["pdf.js: pages, outline, information and words agree", async (env) => {
    const { reader, pdfjs } = env;
    const corpus = [["fixture", textPdf(SAMPLE)], ...packagePdfs(env)];
    if (corpus.length < 2) throw new Error("no package PDF is installed");
    for (const [name, bytes] of corpus) {
      const theirs = await pdfjsView(pdfjs, bytes);
      const mine = ours(reader, bytes);
      eq(mine.meta.pageCount, theirs.pages.length, `${name}: pages`);
      same(mine.outline, theirs.outline, `${name}: outline`);
      eq(mine.meta.title ?? "", theirs.info.Title ?? "", `${name}: title`);
      eq(mine.meta.producer ?? "", theirs.info.Producer ?? "", `${name}: producer`);
      let matched = 0, count = 0;
      theirs.pages.forEach((p, i) => {
        const [x, y] = [words(norm(mine.text[i])), words(norm(p))];
        matched += agreement(x, y) * Math.max(x.length, y.length);
        count += Math.max(x.length, y.length);
      });
      const a = count ? matched / count : 1;
      // pdf.js runs some items together across a wide gap (nettle's
      // "[Function]void") where poppler and this engine put a blank; the
      // poppler comparison in the native suite holds the closer bound.
      if (a < 0.92) throw new Error(`${name}: words agree ${a.toFixed(4)} with pdf.js`);
      // Searching every page finds each word pdf.js shows on it; a sample of them.
      const probe = words(theirs.pages[Math.min(1, theirs.pages.length - 1)]).filter((w) => /^[a-z]{6,}$/i.test(w)).slice(0, 5);
      for (const w of probe) {
        const r = JSON.parse(mine.doc.searchJson(JSON.stringify({ query: w, maxResults: 1000 })));
        const expected = theirs.pages.reduce((n, p) => n + (norm(p).toLowerCase().split(w.toLowerCase()).length - 1), 0);
        if (Math.abs(r.total - expected) > Math.max(1, expected * 0.05))
          throw new Error(`${name}: "${w}" found ${r.total} times, pdf.js text has it ${expected} times`);
      }
      mine.doc.free();
    }
  }],
];

// The glue loads nothing on import; the worker's first call does, once. In
// the page that is a fetch of the module beside index.js (which the runner
// counts); elsewhere the module's bytes are handed over.

// ---- signed copies ----------------------------------------------------------

const RED = base64(solidPng(8, 4, [200, 0, 0, 255]));
const MARKS = [{ page: 0, x: 72, y: 100, width: 80, height: 40, image: 0 }, { page: 2, x: 10, y: 10, width: 80, height: 40, image: 0 }];

const signingCases = [
  ["signing: an update after the original bytes, read again by the engine; no attestation reads as none", ({ reader }) => {
    const original = textPdf(SAMPLE);
    const copy = reader.flattenSignedPdf(original, JSON.stringify({ marks: MARKS, images: [RED] }));
    eq(copy.length > original.length, true, "longer");
    eq(copy.subarray(0, original.length).every((b, i) => b === original[i]), true, "the original is the prefix");
    const again = open(reader, copy);
    const text = JSON.parse(again.readJson(JSON.stringify({ type: "text", from: 0, to: 1 }))).pages[0].text;
    eq(text.startsWith("Hello, reader."), true, "text kept");
    eq(JSON.parse(again.metadataJson()).repaired, false, "its cross-reference chain followed, not rebuilt");
    again.free();
    eq(reader.readSignedPdfAttestation(copy), null, "copy without attestation");
    eq(reader.readSignedPdfAttestation(original), null, "unsigned file");
  }],
  ["signing: refusals reach the page with their code through the worker", async ({ reader, worker }) => {
    const original = textPdf(SAMPLE);
    const ask = (request) => ({ id: 1, kind: "flattenSigned", original, request });
    const cases = [
      [{ marks: [{ ...MARKS[0], page: 3 }], images: [RED] }, "sign_page_out_of_range"],
      [{ marks: [{ ...MARKS[0], x: 600 }], images: [RED] }, "sign_mark_out_of_bounds"],
      [{ marks: Array(65).fill(MARKS[0]), images: [RED] }, "sign_too_many_marks"],
      [{ marks: [MARKS[0]], images: [btoa("not a png")] }, "sign_invalid_png"],
    ];
    for (const [request, code] of cases) {
      const [a] = await exchange(worker, async () => reader, [ask(request)]);
      same([a.kind, a.operation, a.code], ["error", "flattenSigned", code], code);
    }
    const [enc] = await exchange(worker, async () => reader, [{ id: 1, kind: "flattenSigned", original: textPdf({ ...SAMPLE, encrypt: true }), request: { marks: [MARKS[0]], images: [RED] } }]);
    eq(enc.code, "sign_encrypted_pdf", "encrypted");
  }],
];

// Under Node: a real attestation, and the copy as pdf.js and pdf-lib read it.
const signedReaderCases = [
  ["signing: pdf.js and pdf-lib read the copy; its attestation verifies over the original, and not once the prefix changes", async ({ reader, pdfjs, crypto, PDFLib, require }) => {
    const original = textPdf(SAMPLE);
    const sha = (b) => require("node:crypto").createHash("sha256").update(b).digest("hex");
    const keys = crypto.deriveProfileSigningKeypair(new Uint8Array(32).fill(7), "account-1", "human");
    const attestation = crypto.attestSignature({
      fileId: "file-1", contentSha256: sha(original), signedAt: 1765900000000, signer: { name: "Ada Reader" },
      marks: MARKS.map(({ image, ...m }) => ({ ...m, kind: "typed" })),
    }, keys.secretKey);
    const copy = reader.flattenSignedPdf(original, JSON.stringify({ marks: MARKS, images: [RED], attestation: attestation.attestationJson }));

    const task = pdfjs.getDocument({ data: copy.slice(), isEvalSupported: false, disableFontFace: true, verbosity: 0 });
    const doc = await task.promise;
    eq(doc.numPages, 3, "pdf.js pages");
    const ops = await (await doc.getPage(1)).getOperatorList();
    eq(ops.fnArray.some((op) => op === pdfjs.OPS.paintImageXObject || op === pdfjs.OPS.paintInlineImageXObject), true, "pdf.js draws the mark on page 1");
    const text = (await (await doc.getPage(1)).getTextContent()).items.map((i) => i.str).join("");
    eq(text.includes("Hello, reader."), true, "pdf.js text kept");
    // pdf.js lists the attachment (its bytes are checked with pdfdetach in the engine's native suite).
    const files = await doc.getAttachments();
    eq((files instanceof Map ? files.get("signature-attestation.json") : files?.["signature-attestation.json"])?.filename,
      "signature-attestation.json", "pdf.js lists the attestation");
    await task.destroy();

    const lib = await PDFLib.PDFDocument.load(copy, { updateMetadata: false });
    eq(lib.getPageCount(), 3, "pdf-lib pages");
    eq(lib.getPage(0).node.Resources().lookup(PDFLib.PDFName.of("XObject"), PDFLib.PDFDict).has(PDFLib.PDFName.of("FgSig1")), true, "pdf-lib finds the mark's image");

    const found = JSON.parse(reader.readSignedPdfAttestation(copy));
    same([found.originalLength, found.contentSha256], [original.length, sha(original)], "prefix and its digest");
    const check = crypto.verifyAttestation(found.attestationJson, { contentSha256: found.contentSha256, publicKey: keys.publicKey });
    same([check.valid, check.verified?.signer.name], [true, "Ada Reader"], "verified");
    const tampered = copy.slice();
    tampered[original.length - 30] ^= 1;
    const changed = JSON.parse(reader.readSignedPdfAttestation(tampered));
    same(crypto.verifyAttestation(changed.attestationJson, { contentSha256: changed.contentSha256 }).code, "attestation_content_mismatch", "a changed original");
    throwsWith(() => reader.flattenSignedPdf(original, JSON.stringify({ marks: [MARKS[0]], images: [RED], attestation: attestation.attestationJson })),
      "The attestation does not describe these signatures", "attestation for other marks");
  }],
];

const initCases = [
  ["initReaderEngine: one load for every caller, none on import", async ({ index, importDist, bytes }) => {
    const glue = index ?? (await importDist("reader/index.js"));
    const init = index ? {} : { source: bytes };
    const [a, b] = await Promise.all([glue.initReaderEngine(init), glue.initReaderEngine(init)]);
    eq(a, b, "the same module");
    const doc = new a.ReaderDocument("pdf", textPdf(SAMPLE));
    eq(JSON.parse(doc.metadataJson()).pageCount, 3, "works");
    doc.free();
  }],
];

export const cases = (env) => [...initCases, ...documentCases, ...protocolCases, ...signingCases,
  ...(env.pdfjs ? pdfjsCases : []), ...(env.pdfjs && env.crypto ? signedReaderCases : [])];
