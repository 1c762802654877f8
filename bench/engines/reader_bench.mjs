// The reader engine under Node against pdf.js and pdf-lib in the same run,
// on 1,000+ pages joined from the PDFs Debian packages ship (qpdf --pages):
// - open + outline + search (every page's text) against pdf.js getDocument
//   + getOutline + getTextContent of every page; target <= 1.0x;
// - flattenSignedPdf of 64 marks (one PNG) against pdf-lib load + embedPng
//   + drawImage on the same pages + save; target <= 0.5x, and the engine's
//   memory growth for it <= 3x the file.
// node reader_bench.mjs <engines-dist> <engines node_modules>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { args, interleavedAsync, loadAverage, print_, readBytes } from "./common.mjs";
import { base64, solidPng } from "../../engines/reader/tests/fixtures.mjs";

const [dist, nm] = args;
const require = createRequire(join(nm, "x.js"));
Promise.withResolvers ??= function () {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
};
const pdfjs = await import(join(nm, "pdfjs-dist/legacy/build/pdf.mjs"));
const PDFLib = require("pdf-lib");
const glue = await import(`${dist}/glue/engine.js`);
const { createReaderModule } = await import(`${dist}/reader/module.js`);
const wasm = await readBytes(`${dist}/reader/ferngrove_reader.wasm`);
const engine = await glue.loadEngine(wasm);
const reader = createReaderModule(engine);

// ---- the corpus -------------------------------------------------------------
const dir = mkdtempSync(join(tmpdir(), "fg-reader-bench-"));
const sources = ["/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"].filter(existsSync);
if (!sources.length) throw new Error("no package PDFs (libtasn1-doc, shared-mime-info) to join");
const counts = sources.map((f) => Number(execFileSync("qpdf", ["--show-npages", f]).toString().trim()));
const each = Math.ceil(1000 / counts.reduce((a, b) => a + b, 0));
const joined = join(dir, "joined.pdf");
execFileSync("qpdf", ["--empty", "--pages", ...Array.from({ length: each }, () => sources).flat(), "--", joined]);
const file = new Uint8Array(readFileSync(joined));
rmSync(dir, { recursive: true, force: true });
const QUERY = "the";

async function oursOpen() {
  const doc = new reader.ReaderDocument("pdf", file);
  const meta = JSON.parse(doc.metadataJson());
  JSON.parse(doc.readJson(JSON.stringify({ type: "outline", maxEntries: 10000 })));
  const found = JSON.parse(doc.searchJson(JSON.stringify({ query: QUERY, maxResults: 1000 })));
  doc.free();
  return { pages: meta.pageCount, total: found.total };
}
async function theirsOpen() {
  const task = pdfjs.getDocument({ data: file.slice(), isEvalSupported: false, disableFontFace: true, verbosity: 0 });
  const doc = await task.promise;
  await doc.getOutline();
  let total = 0;
  for (let i = 1; i <= doc.numPages; i++) {
    const text = (await (await doc.getPage(i)).getTextContent()).items.map((it) => it.str).join(" ").toLowerCase();
    for (let at = text.indexOf(QUERY); at >= 0; at = text.indexOf(QUERY, at + 1)) total++;
  }
  const pages = doc.numPages;
  await task.destroy();
  return { pages, total };
}

// ---- flattening ---------------------------------------------------------------
const png = solidPng(480, 132, [27, 42, 107, 200]);
const marks = Array.from({ length: 64 }, (_, i) => ({ page: (i * 15) % 1000, x: 60, y: 600, width: 160, height: 44, image: 0 }));
const request = JSON.stringify({ marks, images: [base64(png)] });
const oursFlatten = async () => reader.flattenSignedPdf(file, request).length;
async function theirsFlatten() {
  const doc = await PDFLib.PDFDocument.load(file, { updateMetadata: false, ignoreEncryption: true });
  const image = await doc.embedPng(png);
  for (const m of marks) {
    const page = doc.getPage(m.page);
    page.drawImage(image, { x: m.x, y: page.getHeight() - m.y - m.height, width: m.width, height: m.height });
  }
  return (await doc.save({ useObjectStreams: false })).length;
}

const first = await oursOpen();
const check = await theirsOpen();
print_(`reader corpus: ${first.pages} pages, ${(file.length / 1048576).toFixed(1)} MiB; "${QUERY}" found ${first.total} times by us (${check.total} by pdf.js, counted over its text items)`);

// Memory: a fresh engine's linear memory before and after one flattening
// (the file copied in, the copy made and handed out). On the corpus, whose
// 1,000 pages share their fonts and come to well under a megabyte, what a
// flattening needs besides the two copies weighs as much as the file; so
// the same is measured on a file of scanned pages too: the corpus with 24
// pages carrying a 600 x 600 RGB picture each.
async function withScans() {
  const doc = await PDFLib.PDFDocument.load(file, { updateMetadata: false });
  let seed = 7;
  for (let i = 0; i < 24; i++) {
    const data = new Uint8Array(600 * 600 * 3);
    for (let k = 0; k < data.length; k++) data[k] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    const ref = doc.context.register(doc.context.stream(data, { Type: "XObject", Subtype: "Image", Width: 600, Height: 600, ColorSpace: "DeviceRGB", BitsPerComponent: 8 }));
    const page = doc.getPage(i * 40 + 1);
    const name = page.node.newXObject("Scan", ref);
    page.pushOperators(PDFLib.pushGraphicsState(), PDFLib.concatTransformationMatrix(400, 0, 0, 400, 50, 50), PDFLib.drawObject(name), PDFLib.popGraphicsState());
  }
  return doc.save({ useObjectStreams: false });
}
for (const [label, bytes] of [["the corpus", file], ["the corpus with scans", await withScans()]]) {
  const freshEngine = await glue.loadEngine(wasm);
  const fresh = createReaderModule(freshEngine);
  const before = freshEngine.exports.memory.buffer.byteLength;
  fresh.flattenSignedPdf(bytes, request);
  const grown = freshEngine.exports.memory.buffer.byteLength - before;
  print_(`reader flattenSignedPdf memory, ${label}: the module grew by ${(grown / 1048576).toFixed(1)} MiB for a ${(bytes.length / 1048576).toFixed(1)} MiB file, ` +
    `${(grown / bytes.length).toFixed(2)}x; target <= 3x`);
}
const open = await interleavedAsync({ ours: oursOpen, theirs: theirsOpen }, 5, 1);
print_(`reader (node) open + outline + search, ${first.pages} pages: ${open.ours.toFixed(0)} ms, pdf.js ${open.theirs.toFixed(0)} ms, ` +
  `ratio ${open.ratio("ours", "theirs").toFixed(2)}x (quartiles ${open.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")}); target <= 1.0x`);
const flat = await interleavedAsync({ ours: oursFlatten, theirs: theirsFlatten }, 9, 2);
print_(`reader (node) flattenSignedPdf, 64 marks: ${flat.ours.toFixed(1)} ms, pdf-lib ${flat.theirs.toFixed(1)} ms, ` +
  `ratio ${flat.ratio("ours", "theirs").toFixed(2)}x (quartiles ${flat.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")}); target <= 0.5x`);
print_(`load ${await loadAverage()}`);
