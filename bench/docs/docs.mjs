// Docs in Chromium against anchors in the same run: re-pagination after a
// keystroke in a 100-page Doc against reading the same blocks' heights
// without paginating (target ≤ 2× and within a 16 ms frame), and DOCX
// export of the same Doc against the docx Packer writing a prebuilt
// equivalent document (target ≤ 1.3×).
// Usage: node bench/docs/docs.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The entry lives here; its packages are the front end's.
const alias = Object.fromEntries(["@tiptap/core", "docx"].map((p) => [p, join(webDir, "node_modules", p)]));
const script = await bundlePage(webDir, join(import.meta.dirname, "entry.ts"), alias, { inline: true });
const r = await runPageBench(webDir, script, { title: "Docs bench", entry: "docsBench", viewport: { width: 1200, height: 900 } });
console.log(`pages: ${r.pages}, ${r.cut} of them ending inside a paragraph`);
console.log(`re-pagination after a keystroke: ${r.ours.toFixed(2)} ms against reading the heights ${r.anchor.toFixed(2)} ms = ${(r.ours / r.anchor).toFixed(2)}× (frame 16.7 ms)`);
console.log(`DOCX export: ${r.exportMs.toFixed(1)} ms against the Packer of the prebuilt document ${r.packMs.toFixed(1)} ms (medians); median of each round's ratio ${r.ratio.toFixed(2)}×`);
console.log(`  building the docx library's objects alone takes ${r.buildMs.toFixed(1)} ms of it`);
