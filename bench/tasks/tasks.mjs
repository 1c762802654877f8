// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints the task views' time beside the bare filter and sort.
// Usage: node bench/tasks/tasks.mjs <web-dir>
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const bundle = await build({
  configFile: false, root: webDir, logLevel: "warn",
  build: { write: false, minify: true, lib: { entry: join(import.meta.dirname, "page.ts"), formats: ["es"], fileName: "page" } },
});
const script = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
const { server, origin } = await servePageScript(script, "tasks bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runTasksBench === "function");
  const r = await page.evaluate(() => window.runTasksBench());
  console.log(`task views over 5,000 tasks (${r.rows} rows): ${r.ours.toFixed(3)} ms against a bare filter and sort ${r.bare.toFixed(3)} ms` +
    ` = ${(r.ours / r.bare).toFixed(2)}× (target ≤ 3×, and within a 16 ms frame: ${r.ours <= 16 ? "yes" : "no"})`);
} finally {
  await chromium.close();
  server.close();
}
