// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each measure beside its anchor and the ratio.
// Usage: node bench/graph/graph.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The page sits outside web/: its own imports resolve to the front end's packages.
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), { "d3-force": join(webDir, "node_modules", "d3-force") });
const { server, origin } = await servePageScript(script, "graph bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runGraphBench === "function");
  const r = await page.evaluate(() => window.runGraphBench());
  const { layout, frame } = r;
  console.log(`layout of 2,000 nodes: ${layout.ours.toFixed(1)} ms against d3-force's ${layout.ticks} ticks ${layout.d3.toFixed(1)} ms = ` +
    `${(layout.d3 / layout.ours).toFixed(2)}× as fast (target ≥ 1.0×)`);
  console.log(`one frame of ${frame.nodes} nodes and ${frame.edges} edges: drawn in full ${frame.ours.toFixed(2)} ms (` +
    `${frame.selected.toFixed(2)} ms with a node selected) against two bare paths ${frame.bare.toFixed(2)} ms = ${(frame.ours / frame.bare).toFixed(2)}×; ` +
    `the view's layer (twice as wide and high) ${frame.layer.toFixed(2)} ms`);
  console.log(`frames from the kept layer (target ≤ 16 ms): panning ${frame.pan.toFixed(2)} ms, hovering ${frame.hover.toFixed(2)} ms, ` +
    `turning the wheel ${frame.stretched.toFixed(2)} ms`);
} finally {
  await chromium.close();
  server.close();
}
