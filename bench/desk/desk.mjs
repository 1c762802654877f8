// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each listing beside its anchor and the ratio.
// Usage: node bench/desk/desk.mjs <web-dir>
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
const { server, origin } = await servePageScript(script, "desk bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runDeskBench === "function");
  const r = await page.evaluate(() => window.runDeskBench());
  console.log(`Desk listing of ${r.files} files in ${r.folders} folders; reading them in once (entries and hidden folders): ${r.prepare.toFixed(3)} ms`);
  console.log(`  the first title order after a read (collating every title once): ${r.firstTitleOrder.toFixed(3)} ms`);
  for (const c of r.cases)
    console.log(`${c.name} (${c.total} match): ${c.ours.toFixed(3)} ms against a bare filter and sort ${c.anchor.toFixed(3)} ms = ` +
      `${(c.ours / c.anchor).toFixed(2)}× (target ≤ 3×, within a 16 ms frame: ${c.ours <= 16 ? "yes" : "no"})`);
} finally {
  await chromium.close();
  server.close();
}
