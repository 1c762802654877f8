// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium, or with a WebDriver and the automation copy of the program
// given, in the real window (under xvfb-run); prints each measure beside
// its anchor and the ratio.
// Usage: node bench/graph/graph.mjs <web-dir> [<WebKitWebDriver> <ferngrove-automation>]
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { bundlePage, runPageBench } from "../../tests/frontend/chromium.mjs";

const [web, driverBin, app] = process.argv.slice(2);
const webDir = resolve(web ?? "web");
// The page sits outside web/: its own imports resolve to the front end's packages.
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), { "d3-force": join(webDir, "node_modules", "d3-force") });
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
// The window's page clock counts whole milliseconds.
const ms = (v) => (!driverBin ? `${v.toFixed(2)} ms` : v < 1 ? "< 1 ms" : `${Math.round(v)} ms`);

// The same script run on the window's own page.
async function inWindow() {
  const { appHome } = await import("../../tests/frontend/support/driver.mjs");
  const { startSession } = await import("../../tests/frontend/wd.mjs");
  const place = await appHome("fg-graph-bench-");
  let s;
  try {
    s = await startSession(driverBin, app, place.env);
    await s.exec(`${script}\nreturn true;`);
    return await s.run("return window.runGraphBench();");
  } finally {
    await s?.close();
    await place.close();
  }
}

console.log(`${driverBin ? "in the window" : "in Chromium"}, load ${load()}`);
const { layout, frame } = await (driverBin ? inWindow() : runPageBench(webDir, script, { title: "graph bench", entry: "runGraphBench" }));
console.log(`layout of 2,000 nodes: ${ms(layout.ours)} against d3-force's ${layout.ticks} ticks ${ms(layout.d3)} = ` +
  `${(layout.d3 / layout.ours).toFixed(2)}× as fast (target ≥ 1.0×)`);
console.log(`one frame of ${frame.nodes} nodes and ${frame.edges} edges: drawn in full ${ms(frame.ours)} (` +
  `${ms(frame.selected)} with a node selected) against two bare paths ${ms(frame.bare)} = ${(frame.ours / frame.bare).toFixed(2)}×; ` +
  `the view's layer (twice as wide and high) ${ms(frame.layer)}`);
console.log(`frames from the kept layer (target ≤ 16 ms): panning ${ms(frame.pan)}, hovering ${ms(frame.hover)}, ` +
  `turning the wheel ${ms(frame.stretched)}`);
if (!frame.webgl) console.log("WebGL2: not available in this page");
for (const [form, name] of [["instanced", "instanced quads"], ["bare", "one-pixel GL_LINES and plain triangles"]]) {
  const r = frame.webgl?.[form];
  if (!r) continue;
  // A figure of a drawing that did not happen is no figure.
  const drawn = r.centre.slice(0, 3).some((v) => v !== 15);
  if (!drawn) process.exitCode = 1;
  console.log(`the same frame in WebGL2 as ${name}: in full ${ms(r.full)} against the 2D drawing's ${ms(r.full2d)} ` +
    `measured after it = ${(r.full / r.full2d).toFixed(2)}×; panned (uniforms only) ${ms(r.pan)} (target ≤ 16 ms)` +
    `${drawn ? "" : "; FAILED: nothing drawn at the busiest node"}`);
}
console.log(`load at the end ${load()}`);
