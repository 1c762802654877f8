// Size of the built main script, brotli-compressed as the embedded file
// table stores it, against the time to decode it again (what serving the
// script from the table costs), and the browser's first paint of the entry
// route against the same build's bare page load in the same run.
// Usage: node bench/frontend/bundle.mjs <dist> <web-dir>
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { brotliCompressSync, brotliDecompressSync, constants } from "node:zlib";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { createRequire } from "node:module";

const [dist, webDir] = process.argv.slice(2);
const html = readFileSync(join(dist, "index.html"), "utf8");
const main = /src="\/(assets\/index-[^"]+\.js)"/.exec(html)?.[1];
if (!main) throw new Error("index.html names no main script");
const raw = readFileSync(join(dist, main));
const packed = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });

function median(f, n) {
  const t = [];
  for (let i = 0; i < n; i++) { const s = process.hrtime.bigint(); f(); t.push(Number(process.hrtime.bigint() - s) / 1e6); }
  return t.sort((a, b) => a - b)[n >> 1];
}
const decodeMs = median(() => brotliDecompressSync(packed), 200);
const copyMs = median(() => Buffer.from(raw), 200);
console.log(`main script ${raw.length} B, brotli ${packed.length} B (${(packed.length / raw.length * 100).toFixed(1)} %)`);
console.log(`decode ${decodeMs.toFixed(3)} ms, plain copy ${copyMs.toFixed(3)} ms, ratio ${(decodeMs / copyMs).toFixed(1)}x`);

// Chromium: first paint of the entry route against a bare page from the
// same server.
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");
const server = createServer((req, res) => {
  const p = new URL(req.url, "http://x").pathname;
  if (p === "/bare") { res.writeHead(200, { "content-type": "text/html" }); res.end("<p id=x>bare</p>"); return; }
  const files = new Set(readdirSync(join(dist, "assets")).map((f) => "/assets/" + f));
  const file = files.has(p) ? join(dist, p) : join(dist, "index.html");
  res.writeHead(200, { "content-type": file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : file.endsWith(".wasm") ? "application/wasm" : "text/html" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;
// The entry route is the sign-in page before any account: its heading is
// the first screen's. A start that shows none within this fails the run.
const START_DEADLINE_MS = 60_000;
async function coldStart(path, selector) {
  const profile = mkdtempSync(join(tmpdir(), "fg-bench-"));
  const t0 = performance.now();
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  await page.goto(origin + path, { timeout: START_DEADLINE_MS });
  await page.waitForSelector(selector, { timeout: START_DEADLINE_MS });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  const ms = performance.now() - t0;
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
  return ms;
}
const runs = 5;
const app = [], bare = [];
for (let i = 0; i < runs; i++) { bare.push(await coldStart("/bare", "#x")); app.push(await coldStart("/", "body h1")); }
const med = (a) => a.sort((x, y) => x - y)[a.length >> 1];
console.log(`chromium cold start to first paint: entry route ${med(app).toFixed(0)} ms, bare page ${med(bare).toFixed(0)} ms, ratio ${(med(app) / med(bare)).toFixed(2)}`);
server.close();
