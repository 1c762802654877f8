// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium: reading 100 feeds of 200 items with the feed reader against
// DOMParser alone on the same documents.
// Usage: node bench/discover/discover.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const rounds = Number(process.argv[3] ?? 15);
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), []);
const { server, origin } = await servePageScript(script, "discover bench");
const chromium = await launchChromium(webDir);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runDiscoverBench === "function");
  const r = await page.evaluate((n) => window.runDiscoverBench(n), rounds);
  const ratios = r.ours.map((o, i) => o / r.bare[i]);
  const q = [...ratios].sort((a, b) => a - b);
  console.log(`feeds: 100 of 200 items (${r.items} items read), ${rounds} rounds`);
  console.log(`parseFeed: median ${median(r.ours).toFixed(1)} ms; DOMParser alone: median ${median(r.bare).toFixed(1)} ms`);
  console.log(`ratio (median of per-round ratios): ${median(ratios).toFixed(2)}× (quartiles ${q[Math.floor(q.length / 4)].toFixed(2)}–${q[Math.floor((3 * q.length) / 4)].toFixed(2)}×); target ≤ 1.5×`);
} finally {
  await chromium.close();
  server.close();
}
