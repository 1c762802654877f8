// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each measure beside its anchor and the ratio (the median
// of the per-round ratios).
// Usage: node bench/listen/listen.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), {}, { inline: true });
const { peaks, order } = await runPageBench(webDir, script, { title: "listen bench", entry: "runListenBench" });
console.log(`peaks and length of a 10-minute stereo track (${(peaks.bytes / 1e6).toFixed(0)} MB WAV): ${peaks.ours.toFixed(0)} ms against ` +
  `decodeAudioData alone ${peaks.anchor.toFixed(0)} ms = ${peaks.ratio.toFixed(2)}× (target ≤ 1.1×)`);
console.log(`library order of ${order.tracks.toLocaleString("en")} tracks (${order.entries.toLocaleString("en")} entries): ${order.ours.toFixed(1)} ms against ` +
  `one Array.sort on a precomputed key ${order.anchor.toFixed(1)} ms = ${order.ratio.toFixed(2)}× (target ≤ 3×)`);
