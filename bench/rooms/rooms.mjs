// Builds the benchmark's worker with the front end's own Vite and runs it
// in Debian's Chromium: seal+open of one room frame (100 B, 1,200 B, 20 KB)
// against a bare WebCrypto AES-GCM encrypt+decrypt of the same sizes in the
// same worker. Usage: node bench/rooms/rooms.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const worker = await bundlePage(webDir, join(import.meta.dirname, "worker.ts"), {}, { inline: true });
const page = `window.runRoomsBench = () => new Promise((resolve, reject) => {
  const w = new Worker(URL.createObjectURL(new Blob([${JSON.stringify(worker)}], { type: "text/javascript" })), { type: "module" });
  w.onmessage = (e) => e.data.error ? reject(new Error(e.data.error)) : resolve(e.data.ok);
  w.onerror = (e) => reject(new Error(e.message));
});`;
const rows = await runPageBench(webDir, page, { title: "rooms bench", entry: "runRoomsBench" });
for (const r of rows) {
  console.log(`seal+open of a ${r.size.toLocaleString("en")} B frame in a worker: ${(r.ours * 1000).toFixed(1)} µs against bare AES-GCM ${(r.bare * 1000).toFixed(1)} µs = ${r.ratio.toFixed(2)}× (median of the rounds' ratios; target ≤ 1.2×)`);
  console.log(`  bare AES-GCM with the two frame buffers the format needs: ${(r.buffers * 1000).toFixed(1)} µs = ${r.buffersRatio.toFixed(2)}×`);
}
