// node chromium.mjs <engines dist> <engine> [<test module>.wasm ...]
// Loads the engine in a real Chromium page served from loopback, the way
// the front end imports it: index.js, whose `load()` fetches the engine as
// application/wasm, compiled while streaming, once for every caller. The
// engine's suite (its `pageCases`, else its `cases`; tests/run.mjs) then
// runs in the same page, on an engine loaded from its URL.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { basename, dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { reportChecks } from "./helpers.mjs";

const [dist, name, ...modulePaths] = process.argv.slice(2);
const enginesDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = Object.fromEntries(modulePaths.map((p) => [basename(p, ".wasm"), p]));
const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
const wasmPath = `/dist/${name}/ferngrove_${name}.wasm`;
const page = `<!doctype html><meta charset="utf-8"><title>${name}</title><script type="module">
import * as index from "/dist/${name}/index.js";
import * as glue from "/dist/glue/engine.js";
import * as suite from "/engines/${name}/tests/suite.mjs";
import { runSuite } from "/engines/tests/run.mjs";
// Importing index.js starts nothing; two callers share one start.
const loads = index.load ? [index.load(), index.load()] : [];
const loaded = loads.length ? await loads[0] : undefined;
const sharedLoad = loads.length === 0 || loads[0] === loads[1];
const fetched = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
const bytes = await fetched("${wasmPath}?suite");
const engine = await glue.loadEngine("${wasmPath}?suite");
const modules = {};
for (const m of ${JSON.stringify(Object.keys(modules))}) modules[m] = await fetched("/modules/" + m + ".wasm");
const script = (path) => new Promise((resolve, reject) => {
  const s = Object.assign(document.createElement("script"), { src: "/scripts/" + path, onload: resolve });
  s.onerror = () => reject(new Error("could not load " + path));
  document.head.append(s);
});
const results = [];
await runSuite(suite, { name: "chromium", glue, engine, bytes, modules, index, loaded, script,
  importDist: (p) => import("/dist/" + p) }, (title, error) => results.push([title, error]));
window.__result = { results, sharedLoad };
</script>`;

// Files under a root, by a path that may not climb out of it (nor into
// node_modules, but for the scripts the suites run).
async function serve(res, root, rel, packages = false) {
  rel = normalize(rel);
  if (rel.startsWith("..") || (!packages && rel.includes("node_modules"))) return res.writeHead(404).end();
  try {
    const body = await readFile(join(root, rel));
    res.writeHead(200, { "content-type": types[extname(rel)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
}

let wasmRequests = 0;
const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://localhost");
  const path = url.pathname;
  if (path === "/") return res.writeHead(200, { "content-type": "text/html" }).end(page);
  if (path.startsWith("/engines/") && path.endsWith(".mjs")) return serve(res, enginesDir, path.slice("/engines/".length));
  if (path.startsWith("/scripts/") && path.endsWith(".js")) return serve(res, enginesDir, path.slice("/scripts/".length), true);
  if (path.startsWith("/modules/")) {
    const file = modules[basename(path, ".wasm")];
    if (!file) return res.writeHead(404).end();
    return serve(res, dirname(file), basename(file));
  }
  if (!path.startsWith("/dist/")) return res.writeHead(404).end();
  if (path === wasmPath && url.search === "") wasmRequests++;
  return serve(res, dist, path.slice("/dist/".length));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
let failed = 0;
try {
  const context = await browser.newContext();
  const tab = await context.newPage();
  const errors = [];
  tab.on("pageerror", (e) => errors.push(e.message));
  await tab.goto(`http://127.0.0.1:${port}/`);
  await tab.waitForFunction(() => window.__result !== undefined || false, null, { timeout: 120000 }).catch(() => {});
  const r = await tab.evaluate(() => window.__result);
  const checks = [
    ["page answered", r !== undefined && errors.length === 0, errors.join("; ")],
    ["the module fetched once over HTTP by index.js", wasmRequests === 1, wasmRequests],
    ["every caller of load() shares one start", r?.sharedLoad === true, r?.sharedLoad],
    ...(r?.results ?? [["suite", "did not run"]]).map(([title, error]) => [title, error === null, error]),
  ];
  failed = reportChecks(checks);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
