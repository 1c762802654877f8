// The bootstrap of 10,000 records in Debian's Chromium over its own
// IndexedDB (page.ts, built with the front end's Vite), against fetching the
// same bytes (the facts as the double stores them) as one static file over
// loopback in the same run. Usage: node bench/sync/bootstrap.mjs <web-dir>;
// FG_BENCH_PROFILE=<file> writes the page's CPU profile of the measured part.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { bundlePage, launchChromium } from "../../tests/frontend/chromium.mjs";
import { startDouble } from "../../tests/service-double/spawn.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The engines' modules look for their .wasm beside the page's script.
const enginesDist = resolve(process.env.FG_ENGINES_DIST ?? join(webDir, "..", "build", "engines-dist"));
const wasm = { "/ferngrove_crypto.wasm": join(enginesDist, "crypto", "ferngrove_crypto.wasm"), "/ferngrove_store.wasm": join(enginesDist, "store", "ferngrove_store.wasm") };
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), [
  { find: /^@ferngrove\/crypto$/, replacement: join(enginesDist, "crypto", "index.js") },
  { find: /^@ferngrove\/store-wasm$/, replacement: join(enginesDist, "store", "index.js") },
], { inline: true });
let file = "";
const server = createServer((req, res) => {
  if (req.url === "/page.js") { res.writeHead(200, { "content-type": "text/javascript" }); return res.end(script); }
  if (wasm[req.url]) { res.writeHead(200, { "content-type": "application/wasm" }); return res.end(readFileSync(wasm[req.url])); }
  if (req.url === "/bootstrap.json") { res.writeHead(200, { "content-type": "application/json" }); return res.end(file); }
  res.writeHead(200, { "content-type": "text/html" });
  res.end(`<!doctype html><title>sync bench</title><script type="module" src="/page.js"></script>`);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;
const api = await startDouble(["--control", "--origin", origin]);
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  page.on("console", (m) => { if (m.type() === "error") console.log(`console: ${m.text()}`); });
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.syncBench === "object", null, { timeout: 60_000 });
  const email = "boot@x.test";
  await page.evaluate(([u, e]) => window.syncBench.seed(u, e), [api.url, email]);
  const { facts } = await api.control("GET", `sync/log?email=${encodeURIComponent(email)}&collection=tasks`);
  file = JSON.stringify({ changes: facts });
  const cdp = process.env.FG_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) { await cdp.send("Profiler.enable"); await cdp.send("Profiler.start"); }
  const r = await page.evaluate((u) => window.syncBench.measure(u), origin + "/bootstrap.json");
  if (cdp) {
    const { profile } = await cdp.send("Profiler.stop");
    (await import("node:fs")).writeFileSync(process.env.FG_BENCH_PROFILE, JSON.stringify(profile));
  }
  console.log(`bootstrap of ${facts.length} records in Chromium (${(Buffer.byteLength(file) / 1e6).toFixed(1)} MB of facts): one static file ${r.file.toFixed(0)} ms; `
    + `the bootstrap exchange ${r.exchange.toFixed(0)} ms (${r.ratio.exchange.toFixed(1)}x); `
    + `the whole bootstrap into a fresh IndexedDB store ${r.whole.toFixed(0)} ms (${r.ratio.whole.toFixed(1)}x; target <= 3x; ratio of the medians ${(r.whole / r.file).toFixed(1)}x); `
    + `its ${facts.length} rows written bare through the store's adapter ${r.bare.toFixed(0)} ms (${r.ratio.bare.toFixed(1)}x)`);
} finally {
  await chromium.close();
  await api.stop();
  server.close();
}
