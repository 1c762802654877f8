// node run-chromium.mjs <engines dist>
// The engine in a real Chromium page served from loopback, as the front end
// loads it: index.js with top-level await, the module fetched as
// application/wasm and compiled while streaming; then the suite in the page.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const [dist] = process.argv.slice(2);
const enginesDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
const oracle = join(enginesDir, "node_modules", "@formulajs", "formulajs", "lib", "browser", "formula.min.js");
const page = `<!doctype html><meta charset="utf-8"><title>render</title><script src="/oracle/formula.min.js"></script>
<script type="module">
import render from "/dist/render/index.js";
import * as glue from "/dist/glue/engine.js";
import * as suite from "/engines/render/tests/suite.mjs";
import { runSuite } from "/engines/render/tests/run.mjs";
const engine = await glue.loadEngine("/dist/render/ferngrove_render.wasm?suite");
const results = [];
await runSuite(suite, { name: "chromium", glue, engine, importDist: (p) => import("/dist/" + p), formulajs: window.formulajs },
  (title, error) => results.push([title, error]));
window.__result = { results, letters: render.indexToColLetter(27) };
</script>`;

async function serve(res, root, rel) {
  rel = normalize(rel);
  if (rel.startsWith("..") || rel.includes("node_modules")) return res.writeHead(404).end();
  try {
    res.writeHead(200, { "content-type": types[extname(rel)] ?? "application/octet-stream" }).end(await readFile(join(root, rel)));
  } catch {
    res.writeHead(404).end();
  }
}

const server = createServer((req, res) => {
  const path = new URL(req.url, "http://localhost").pathname;
  if (path === "/") return res.writeHead(200, { "content-type": "text/html" }).end(page);
  if (path.startsWith("/engines/") && path.endsWith(".mjs")) return serve(res, enginesDir, path.slice("/engines/".length));
  if (path === "/oracle/formula.min.js") return serve(res, dirname(oracle), "formula.min.js");
  if (path.startsWith("/dist/")) return serve(res, dist, path.slice("/dist/".length));
  return res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
let failed = 0;
try {
  const tab = await (await browser.newContext()).newPage();
  const errors = [];
  tab.on("pageerror", (e) => errors.push(e.message));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.__result !== undefined, null, { timeout: 60000 }).catch(() => {});
  const r = await tab.evaluate(() => window.__result);
  const checks = [
    ["page answered", r !== undefined && errors.length === 0, errors.join("; ")],
    ["index.js loads the engine at import", r?.letters === "AA", r?.letters],
    ...(r?.results ?? []).map(([title, error]) => [title, error === null, error]),
  ];
  for (const [what, ok, got] of checks) {
    if (!ok) failed++;
    console.log(`${ok ? "ok  " : "FAIL"} chromium: ${what}${ok ? "" : ` (${got})`}`);
  }
  console.log(`${checks.length - failed} passed, ${failed} failed`);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
