// Builds page.tsx with the front end's own Vite and Solid and runs it in
// Debian's Chromium; prints each Today section's derivation and drawing
// over 5,000 tasks and 1,000 events beside a bare filter of the same
// records, against the 16 ms of one frame.
// Usage: node bench/today/today.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The page sits outside web/: its own imports resolve to the front end's
// packages, Solid to its browser build.
const modules = join(webDir, "node_modules");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.tsx"), [
  { find: /^solid-js$/, replacement: join(modules, "solid-js/dist/solid.js") },
  { find: /^solid-js\/web$/, replacement: join(modules, "solid-js/web/dist/web.js") },
  { find: /^solid-js\/store$/, replacement: join(modules, "solid-js/store/dist/store.js") },
  { find: /^(@codemirror\/[a-z]+|@lezer\/[a-z]+)$/, replacement: join(modules, "$1") },
], { solid: true });
const { server, origin } = await servePageScript(script, "today bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1280, height: 800 });
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  page.on("console", (m) => { if (m.type() === "error") console.log(`console: ${m.text()}`); });
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runTodayBench === "function");
  const r = await page.evaluate(() => window.runTodayBench());
  const row = (name, [ours, bare, rows]) => console.log(`${name}: ${ours.toFixed(3)} ms against ${bare.toFixed(3)} ms = ${(ours / bare).toFixed(2)}×` +
    `${rows !== undefined ? ` (${rows} rows)` : ""}; ${ours <= 16 ? "within" : "OVER"} a 16 ms frame`);
  row("tasks, derived (due, inbox, done, groups, row marks) vs a bare filter", r.derive.tasks);
  row("schedule, derived (day overlap, order, parts) vs a bare overlap filter", r.derive.schedule);
  row("routines, derived (streak, rate, averages, grade, trend, cycle) vs a bare filter", r.derive.routines);
  row("tasks section's first frame (the rows a window holds) vs bare rows of every row it shows", r.draw.tasks);
  row("tasks section with every row it shows (the rest after the first frame) vs the same bare rows", r.draw.tasksAllRows);
  row("tasks section redrawn after one task changed vs bare rows of the same count", r.draw.taskChanged);
  row("schedule section drawn vs bare rows of the same count", r.draw.schedule);
  row("routines section drawn vs bare rows of the same count", r.draw.routines);
} finally {
  await chromium.close();
  server.close();
}
