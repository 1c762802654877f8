// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each measure beside its anchor and the ratio.
// Usage: node bench/connect/connect.mjs <web-dir>
import { join, resolve } from "node:path";
import { bundlePage, launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), { marked: join(webDir, "node_modules", "marked") });
const { server, origin } = await servePageScript(script, "connect bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runConnectBench === "function");
  const r = await page.evaluate(() => window.runConnectBench());
  console.log(`bubble formatting of 2,000 messages vs marked.parseInline: ${r.ours.toFixed(3)} ms against ${r.anchor.toFixed(3)} ms = ${(r.ours / r.anchor).toFixed(2)}× (target ≤ 1.0×)`);
} finally {
  await chromium.close();
  server.close();
}
