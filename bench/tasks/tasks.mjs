// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints the task views' time beside the bare filter and sort.
// Usage: node bench/tasks/tasks.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"));
const r = await runPageBench(webDir, script, { title: "tasks bench", entry: "runTasksBench" });
console.log(`task views over 5,000 tasks (${r.rows} rows): ${r.ours.toFixed(3)} ms against a bare filter and sort ${r.bare.toFixed(3)} ms` +
  ` = ${(r.ours / r.bare).toFixed(2)}× (target ≤ 3×, and within a 16 ms frame: ${r.ours <= 16 ? "yes" : "no"})`);
