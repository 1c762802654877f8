// Canvas redraw in Chromium against an anchor in the same run: a page of
// 5,000 ink strokes of 50 points each redrawn by the Canvas screen's
// renderer (its kept outlines, layers and per-element state) against a bare
// loop filling the same outlines as precomputed Path2D objects (target
// ≤ 1.5×).
// Usage: node bench/canvas/canvas.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const alias = Object.fromEntries(["roughjs", "perfect-freehand"].map((p) => [p, join(webDir, "node_modules", p)]));
const script = await bundlePage(webDir, join(import.meta.dirname, "entry.ts"), alias, { inline: true });
const r = await runPageBench(webDir, script, { title: "Canvas bench", entry: "canvasBench", viewport: { width: 1400, height: 900 } });
console.log(`strokes: ${r.strokes} of ${r.points} points; rounds: ${r.rounds}`);
console.log(`first draw (outlines worked out): ${r.first.toFixed(1)} ms`);
console.log(`redraw: ${r.ours.toFixed(2)} ms against the bare Path2D loop ${r.anchor.toFixed(2)} ms = ${(r.ours / r.anchor).toFixed(2)}× (per-round median ${r.ratio.toFixed(2)}×)`);
