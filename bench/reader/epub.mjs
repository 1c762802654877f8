// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium: opening a 10 MB EPUB of 200 chapters with the Reader's parser
// against fflate's unzip and DOMParser of every chapter on the same bytes.
// Usage: node bench/reader/epub.mjs <web-dir>
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The page names fflate, which resolves from web/ (outside it Vite finds
// none): its browser build.
const fflate = join(dirname(createRequire(join(webDir, "package.json")).resolve("fflate")), "../esm/browser.js");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), { fflate });
const r = await runPageBench(webDir, script, { title: "reader epub bench", entry: "runEpubBench" });
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ratios = r.ours.map((o, i) => o / r.bare[i]);
const q = [...ratios].sort((a, b) => a - b);
console.log(`epub: ${(r.bytes / 1048576).toFixed(1)} MiB, ${r.chapters} chapters (${(r.text / 1048576).toFixed(1)} MiB of XHTML), ` +
  `${r.images} images; both read ${r.paragraphs} paragraphs; ${r.ours.length} rounds`);
console.log(`parseEpub: median ${median(r.ours).toFixed(0)} ms; fflate unzipSync + DOMParser of every chapter: median ${median(r.bare).toFixed(0)} ms`);
console.log(`ratio (median of per-round ratios): ${median(ratios).toFixed(2)}× (quartiles ${q[Math.floor(q.length / 4)].toFixed(2)}–${q[Math.floor((3 * q.length) / 4)].toFixed(2)}×); target ≤ 2×`);
console.log(`load ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
