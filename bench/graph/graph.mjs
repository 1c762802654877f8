// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each measure beside its anchor and the ratio.
// Usage: node bench/graph/graph.mjs <web-dir>
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { launchChromium, listen } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const bundle = await build({
  configFile: false, root: webDir, logLevel: "warn",
  // The page sits outside web/: its own imports resolve to the front end's packages.
  resolve: { alias: { "d3-force": join(webDir, "node_modules", "d3-force") } },
  build: { write: false, minify: true, lib: { entry: join(import.meta.dirname, "page.ts"), formats: ["es"], fileName: "page" } },
});
const script = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
const server = createServer((req, res) => {
  if (req.url === "/page.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    return res.end(script);
  }
  res.writeHead(200, { "content-type": "text/html" });
  res.end('<!doctype html><title>graph bench</title><script type="module" src="/page.js"></script>');
});
const origin = await listen(server);
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runGraphBench === "function");
  const r = await page.evaluate(() => window.runGraphBench());
  const { layout, frame } = r;
  console.log(`layout of 2,000 nodes: ${layout.ours.toFixed(1)} ms against d3-force's ${layout.ticks} ticks ${layout.d3.toFixed(1)} ms = ` +
    `${(layout.d3 / layout.ours).toFixed(2)}× as fast (target ≥ 1.0×)`);
  console.log(`one frame of ${frame.nodes} nodes and ${frame.edges} edges: ${frame.ours.toFixed(2)} ms (target ≤ 16 ms; ` +
    `${frame.selected.toFixed(2)} ms with a node selected) against two bare paths ${frame.bare.toFixed(2)} ms = ${(frame.ours / frame.bare).toFixed(2)}×`);
} finally {
  await chromium.close();
  server.close();
}
