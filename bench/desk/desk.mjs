// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each listing beside its anchor and the ratio.
// Usage: node bench/desk/desk.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"));
const r = await runPageBench(webDir, script, { title: "desk bench", entry: "runDeskBench" });
console.log(`Desk listing of ${r.files} files in ${r.folders} folders; reading them in once (entries and hidden folders): ${r.prepare.toFixed(3)} ms`);
console.log(`  the first title order after a read (collating every title once): ${r.firstTitleOrder.toFixed(3)} ms`);
for (const c of r.cases)
  console.log(`${c.name} (${c.total} match): ${c.ours.toFixed(3)} ms against a bare filter and sort ${c.anchor.toFixed(3)} ms = ` +
    `${(c.ours / c.anchor).toFixed(2)}× (target ≤ 3×, within a 16 ms frame: ${c.ours <= 16 ? "yes" : "no"})`);
