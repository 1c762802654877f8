// node chromium.mjs <engines dist>
// The assistant engine in a real Chromium page served from loopback, loaded
// the way the front end loads it (module with top-level await, the engine
// fetched as application/wasm), running the suite's cases there.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { reportChecks } from "../../tests/helpers.mjs";

const dist = process.argv[2];
const engines = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm" };
const page = `<!doctype html><meta charset="utf-8"><title>oru</title><script type="module">
import oru from "/dist/oru/index.js";
import * as glue from "/dist/glue/engine.js";
import { cases } from "/src/oru/tests/suite.mjs";
const engine = await glue.loadEngine("/dist/oru/ferngrove_oru.wasm?suite");
const results = [];
for (const [title, fn] of cases) {
  try { await fn({ oru, engine, name: "chromium" }); results.push([title, null]); }
  catch (e) { results.push([title, String(e && e.stack || e)]); }
}
window.__result = { results, streaming: typeof WebAssembly.instantiateStreaming === "function" };
</script>`;

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://localhost");
  if (url.pathname === "/") return void res.writeHead(200, { "content-type": "text/html" }).end(page);
  const [root, prefix] = url.pathname.startsWith("/dist/") ? [dist, "/dist/"] : [engines, "/src/"];
  const rel = normalize(url.pathname.slice(prefix.length));
  if (!url.pathname.startsWith(prefix) || rel.startsWith("..") || rel.includes("node_modules"))
    return void res.writeHead(404).end();
  try {
    res.writeHead(200, { "content-type": types[extname(rel)] ?? "application/octet-stream" }).end(await readFile(join(root, rel)));
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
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
    ["streaming compilation", r?.streaming === true, r?.streaming],
    ...(r?.results ?? [["cases", "did not run"]]).map(([title, error]) => [title, error === null, error]),
  ];
  failed = reportChecks(checks);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
