// Runs one engine benchmark in a Chromium page, the way the front end runs
// the engines: the benchmark module and its imports served from loopback,
// the engine fetched as application/wasm. In the page the benchmark's
// arguments name served paths: "/dist" (the engines' build output), "/nm"
// (the engines' node_modules) and "/files" (a folder of the caller's).
// node page.mjs <engines-dist> <node_modules> <files dir> <benchmark>.mjs [page arguments...]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../engines/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const [dist, nodeModules, files, bench, ...pageArgs] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const roots = { dist, nm: nodeModules, files, bench: here };
const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
const page = `<!doctype html><meta charset="utf-8"><title>bench</title><script type="module">
const lines = [];
globalThis.benchPage = { args: ${JSON.stringify(pageArgs)}, print: (s) => lines.push(String(s)) };
try {
  await import("/bench/${bench}");
  window.__done = { lines };
} catch (e) {
  window.__done = { lines, error: String(e?.stack ?? e) };
}
</script>`;

const server = createServer(async (req, res) => {
  const path = new URL(req.url, "http://localhost").pathname;
  if (path === "/") return res.writeHead(200, { "content-type": "text/html" }).end(page);
  const [, root, ...rest] = path.split("/");
  const rel = normalize(rest.join("/"));
  if (!roots[root] || rel.startsWith("..")) return res.writeHead(404).end();
  try {
    const body = await readFile(join(roots[root], rel));
    res.writeHead(200, { "content-type": types[extname(rel)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
let error = null;
try {
  const tab = await browser.newPage();
  tab.on("pageerror", (e) => (error ??= e.message));
  console.log(`load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]} (Chromium)`);
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.__done !== undefined, null, { timeout: 600_000, polling: 500 });
  const done = await tab.evaluate(() => window.__done);
  for (const line of done.lines) console.log(line);
  error ??= done.error ?? null;
} finally {
  await browser.close();
  server.close();
}
if (error) {
  console.error(error);
  process.exit(1);
}
