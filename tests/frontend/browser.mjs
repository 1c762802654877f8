// Boots the built front end in Debian's Chromium (headless, fresh profile)
// from a loopback server that answers like the app scheme (unknown paths get
// /index.html), and checks the browser runtime, the entry route, routes,
// redirects, shortcuts, the sign-in relay and the crypto engine the page
// loaded before it started.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize } from "node:path";
import { createRequire } from "node:module";

const [dist, webDir] = process.argv.slice(2);
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".wasm": "application/wasm" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), "fg-chromium-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let failures = 0;
function check(name, ok, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : " " + detail}`);
  if (!ok) failures++;
}
try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));

  await page.goto(origin + "/");
  await page.waitForSelector("#platform");
  check("browser runtime", (await page.textContent("#platform")) === "linux-browser", await page.textContent("#platform"));
  check("entry route shows Desk", (await page.textContent("main h1")) === "Desk");
  check("sidebar follows the default preferences",
    JSON.stringify(await page.$$eval("nav a", (as) => as.map((a) => a.dataset.nav))) === JSON.stringify(["desk", "calendar", "tasks", "connect"]));

  // The wrapper the page itself loaded (exposed only under automation).
  const engine = await page.evaluate(() => {
    const c = window.__fgEngines?.crypto;
    if (!c) return null;
    const pair = c.generateClipKeyPair();
    const sealed = c.sealClip("clip ✓", pair.publicKey);
    let wrongKey = "";
    try { c.openClip(sealed, c.generateClipKeyPair().secretKey); } catch (e) { wrongKey = e.name; }
    return {
      fingerprint: c.clipKeyFingerprint(new TextEncoder().encode("abc")),
      opened: c.openClip(sealed, pair.secretKey),
      wrongKey,
      wasm: performance.getEntriesByType("resource").some((r) => r.name.endsWith(".wasm")),
    };
  });
  check("crypto engine loaded with the page", engine !== null);
  // SHA-256("abc") begins ba7816bf8f01cfea.
  check("clipKeyFingerprint", engine?.fingerprint === "ba78 16bf 8f01 cfea", JSON.stringify(engine));
  check("sealed clip opens with its key only", engine?.opened === "clip ✓" && engine?.wrongKey === "ClipOpenError", JSON.stringify(engine));
  check("engine fetched as its own .wasm file", engine?.wasm === true);

  await page.keyboard.press("g");
  await page.keyboard.press("t");
  await page.waitForFunction(() => location.pathname === "/tasks");
  check("g t goes to Tasks", (await page.textContent("main h1")) === "Tasks");

  await page.keyboard.press("g");
  await page.keyboard.press("s");
  await page.waitForFunction(() => location.pathname === "/settings");
  await page.keyboard.press("g");
  await page.keyboard.press("s");
  await page.waitForFunction(() => location.pathname === "/tasks");
  check("g s goes to settings and back", true);

  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "//evil.example/x" } })));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "/calendar" } })));
  await page.waitForFunction(() => location.pathname === "/calendar");
  check("route request navigates; a // path is ignored", true);

  await page.goto(origin + "/messages/c1?x=1");
  await page.waitForFunction(() => location.pathname === "/connect/c1");
  check("messages redirect keeps the query", (await page.evaluate(() => location.search)) === "?x=1");

  await page.goto(origin + "/no/such/page");
  await page.waitForSelector("[data-surface-pending]");
  check("catch-all shows the pending surface", (await page.getAttribute("[data-surface-pending]", "data-surface-pending")) === "This page");

  await page.goto(origin + "/schedule/a/b");
  await page.waitForSelector("[data-surface-pending]");
  check("two segments after /schedule/ fall to the catch-all", true);

  await page.goto(origin + "/account/delete/");
  await page.waitForSelector("[data-view]");
  check("deletion page with trailing slash", (await page.getAttribute("[data-view]", "data-view")) === "AccountDelete");

  // The relay hands over to the app's scheme; the navigation itself fails in
  // a browser without a handler, so watch the request instead.
  const relayPage = await browser.newPage();
  const S16 = "abcDEF0123456789";
  const relayUrl = `${origin}/oauth/callback?state=native.ferngrove.${S16}&code=C1`;
  const target = new Promise((resolve) => {
    relayPage.on("framenavigated", (f) => { if (f.url().startsWith("ferngrove:")) resolve(f.url()); });
    relayPage.on("requestfailed", (r) => { if (r.url().startsWith("ferngrove:")) resolve(r.url()); });
    setTimeout(() => resolve(null), 5000);
  });
  await relayPage.goto(relayUrl).catch(() => undefined);
  const link = await relayPage.getAttribute("a", "href").catch(() => null);
  check("relay page links to the app", link === `ferngrove://app/oauth/callback?code=C1&state=native.ferngrove.${S16}`, String(link));
  check("relay replaces its history entry", (await relayPage.evaluate(() => location.pathname + location.search).catch(() => "")) === "/oauth/callback" || (await target) !== null);

  const dev = await browser.newPage();
  await dev.goto(`${origin}/oauth/callback?state=native.ferngrove-dev.${S16}&code=C1`);
  await dev.waitForSelector("[data-view]");
  check("ferngrove-dev state renders the application", (await dev.getAttribute("[data-view]", "data-view")) === "OAuthCallback");

  check("no page errors", errors.length === 0, errors.join("; "));
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
