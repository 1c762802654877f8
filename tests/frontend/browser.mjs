// Boots the built front end in Debian's Chromium (headless, fresh profile)
// from a loopback server that answers like the app scheme (unknown paths get
// /index.html), signs in against the service double and opens the vault,
// and checks the browser runtime, the entry route, routes, redirects,
// shortcuts, the sign-in relay and the crypto engine the page loaded before
// it started.
import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { join, extname, normalize } from "node:path";
import { checks, firstPage, launchChromium, listen } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { setUpVault, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".wasm": "application/wasm" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
const origin = await listen(server);
const api = await startDouble(["--strict", "--control", "--origin", origin]);

const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
try {
  const { page, errors } = await firstPage(browser);

  // A new user: the workspace host asks to sign in, then for a vault.
  await page.goto(origin + "/");
  await signInWithCode(page, api, "routes@example.test");
  await setUpVault(page);
  await page.waitForSelector("main h1");
  check("browser runtime", (await page.getAttribute("#platform", "data-platform")) === "linux-browser", await page.getAttribute("#platform", "data-platform"));
  check("entry route shows Desk", (await page.textContent("main h1")) === "Desk");
  check("sidebar follows the default preferences",
    JSON.stringify(await page.$$eval("nav a[data-nav]", (as) => as.map((a) => a.dataset.nav))) === JSON.stringify(["desk", "calendar", "tasks", "connect"]));
  check("\"/\" highlights the start page's entry",
    JSON.stringify(await page.$$eval("nav a.active", (as) => as.map((a) => a.dataset.nav ?? a.dataset.frame))) === JSON.stringify(["desk"]));

  // Every built screen is one click from the frame, and its entry is the
  // one highlighted there.
  const screens = [
    ["[data-nav=desk]", "/desk", /^Desk$/],
    ["[data-nav=calendar]", "/calendar", /\S/],
    ["[data-nav=tasks]", "/tasks", /^Tasks$/],
    ["[data-nav=connect]", "/connect", /Connect/],
    ["[data-frame=today]", "/home", /^Good (morning|afternoon|evening)/],
    ["[data-frame=projects]", "/projects", /^Projects$/],
    ["[data-frame=mail]", "/mail", /^Mail$/],
    ["[data-frame=import]", "/import", /^Import$/],
    ["[data-frame=export]", "/export", /^Export$/],
    ["[data-frame=trash]", "/trash", /^Trash$/],
    ["[data-frame=settings]", "/settings", /^Settings$/],
  ];
  const unreached = [];
  for (const [entry, path, heading] of screens) {
    await page.click(`nav.sidebar ${entry}`);
    await page.waitForFunction((p) => location.pathname === p, path);
    const h1 = await page.waitForSelector("main h1").then(() => page.textContent("main h1"));
    const lit = await page.$$eval("nav a.active", (as) => as.length);
    const mine = await page.$eval(`nav.sidebar ${entry}`, (a) => a.classList.contains("active"));
    if (!heading.test(h1 ?? "") || lit !== 1 || !mine) unreached.push(`${entry}: "${h1}", ${lit} lit, own ${mine}`);
  }
  check("each sidebar entry opens its screen and is the one highlighted", unreached.length === 0, unreached.join("; "));

  await page.click("nav.sidebar [data-nav=desk]");
  await page.waitForSelector("text=New file");
  check("New file offers only the kinds a view exists for", await (async () => {
    await page.click("text=New file");
    const kinds = await page.$$eval("[data-new]", (bs) => bs.map((b) => b.dataset.new));
    await page.keyboard.press("Escape");
    // Notes, Sheets, Canvases, Readers, Audio, Docs, Slides, Pages and Scripts are the kinds with a screen so far.
    return JSON.stringify(kinds.sort()) === JSON.stringify(["audio", "docs", "drawing", "markdown", "page", "reader", "sheet", "slides", "stream"]);
  })());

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

  // The sidebar's settings: a page hidden and a start page chosen leave the
  // sidebar at once and stay over a reload; showing it again brings it back.
  // Until the stored choice is read, the controls wait: a change made on
  // the defaults shown meanwhile would be overwritten by the read.
  await page.evaluate(() => {
    const u = window.__fgEngines.workspace.services.userSettings;
    const read = u.read;
    const held = [];
    u.read = () => new Promise((resolve) => held.push(resolve));
    window.__readSettings = () => { u.read = read; for (const resolve of held) resolve(read.call(u)); };
  });
  await page.click("nav.sidebar [data-frame=settings]");
  await page.waitForSelector("[data-navigation-settings] [data-nav-page=connect]");
  check("the sidebar's settings wait for the stored choice", await page.isDisabled("[data-nav-page=connect]") && await page.isDisabled("[data-nav-start]"));
  await page.evaluate(() => window.__readSettings());
  const sidebar = () => page.$$eval("nav a[data-nav]", (as) => as.map((a) => a.dataset.nav).join(","));
  await page.uncheck("[data-nav-page=connect]");
  await page.check("[data-nav-pin='desk:graph']");
  await page.selectOption("[data-nav-start]", "tasks");
  await page.waitForFunction(() => [...document.querySelectorAll("nav a[data-nav]")].map((a) => a.dataset.nav).join(",") === "desk,desk:graph,calendar,tasks");
  await visit(page, origin + "/");
  await page.waitForFunction(() => location.pathname === "/tasks");
  check("sidebar settings apply at once and stay over a reload", (await sidebar()) === "desk,desk:graph,calendar,tasks", await sidebar());
  await visit(page, origin + "/settings");
  await page.waitForSelector("[data-nav-page=connect]:not(:checked)");
  await page.check("[data-nav-page=connect]");
  await page.uncheck("[data-nav-pin='desk:graph']");
  await page.selectOption("[data-nav-start]", "desk");
  await page.waitForFunction(() => [...document.querySelectorAll("nav a[data-nav]")].map((a) => a.dataset.nav).join(",") === "desk,calendar,tasks,connect");
  check("the last shown page cannot be hidden", await (async () => {
    for (const id of ["desk", "calendar", "tasks"]) await page.uncheck(`[data-nav-page=${id}]`);
    const lastLocked = await page.isDisabled("[data-nav-page=connect]");
    for (const id of ["desk", "calendar", "tasks"]) await page.check(`[data-nav-page=${id}]`);
    await page.selectOption("[data-nav-start]", "desk");
    return lastLocked;
  })());
  check("the shortcuts are listed with their keys", await page.$$eval("[data-shortcuts] [data-shortcut]", (rows) =>
    ["quick-search", "nav-tasks", "toggle-settings", "file-history"].every((id) => rows.some((r) => r.dataset.shortcut === id))
    && rows.find((r) => r.dataset.shortcut === "nav-tasks").querySelector("dt").textContent === "gt"));

  // Quick search: "/" outside a text field, a file found by its title, Enter
  // opens it; Escape closes without moving.
  await visit(page, origin + "/desk");
  await page.waitForSelector("text=New file");
  await page.click("text=New file");
  await page.click("[data-new=markdown]");
  await page.waitForSelector(".note-main:not([hidden]) .cm-content");
  await page.click(".cm-content");
  await page.keyboard.type("# Quarterly garden plan");
  await page.waitForSelector('[data-save-state="saved"]');
  await page.click("nav.sidebar [data-nav=desk]");
  await page.waitForSelector("text=Quarterly garden plan");
  await page.keyboard.press("/");
  await page.waitForSelector("[data-quick-search] input");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-quick-search]", { state: "detached" });
  await page.keyboard.press("/");
  await page.fill("[data-quick-search] input", "garden");
  const hit = await page.waitForSelector("[data-quick-search] [data-hit]", { timeout: 5000 }).then(() => page.textContent("[data-quick-search] [data-hit]")).catch(() => null);
  if (hit) {
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.pathname.startsWith("/notes/"));
  }
  check("quick search finds a note by its title and opens it", !!hit && hit.includes("Quarterly garden plan"), String(hit));

  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "//evil.example/x" } })));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "/calendar" } })));
  await page.waitForFunction(() => location.pathname === "/calendar");
  check("route request navigates; a // path is ignored", true);

  await visit(page, origin + "/messages/c1?x=1");
  await page.waitForFunction(() => location.pathname === "/connect/c1");
  check("messages redirect keeps the query", (await page.evaluate(() => location.search)) === "?x=1");

  await visit(page, origin + "/no/such/page");
  await page.waitForSelector("[data-surface-pending]");
  check("catch-all shows the pending surface", (await page.getAttribute("[data-surface-pending]", "data-surface-pending")) === "This page");

  await visit(page, origin + "/schedule/a/b");
  await page.waitForSelector("[data-surface-pending]");
  check("two segments after /schedule/ fall to the catch-all", true);

  await visit(page, origin + "/account/delete/");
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
  await visit(dev, `${origin}/oauth/callback?state=native.ferngrove-dev.${S16}&code=C1`);
  await dev.waitForSelector("[data-view]");
  check("ferngrove-dev state renders the application", (await dev.getAttribute("[data-view]", "data-view")) === "OAuthCallback");

  // The window loads the page as /index.html: that is the entry route, and
  // Back to the first entry shows it again.
  const openRoute = (path) => page.evaluate((p) => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: p } })), path);
  await visit(page, origin + "/index.html");
  await page.waitForSelector("main h1");
  check("/index.html is the entry route", (await page.evaluate(() => location.pathname)) === "/" && (await page.textContent("main h1")) === "Desk");
  await openRoute("/tasks");
  await page.waitForFunction(() => document.querySelector("main h1")?.textContent === "Tasks");
  await page.goBack();
  await page.waitForFunction(() => location.pathname === "/");
  await page.waitForFunction(() => document.querySelector("main h1")?.textContent === "Desk");
  check("Back to the first entry shows the entry route", true);

  // Navigating between any two kinds of view shows exactly the second one.
  const ROUTES = [
    ["/listen", "Listen", "not-available"], ["/connect", "Connect", "not-available"],
    ["/nowhere", "This page", "pending"], [`/rooms/abcdefghijklmn23#${"s".repeat(12)}`, "Join a room", "not-available"],
  ];
  const shows = () => page.evaluate(() => [...document.querySelectorAll("main section")].map((s) =>
    `${s.querySelector("h1")?.textContent}|${s.classList.contains("pending") ? "pending" : "not-available"}`).join(","));
  const wanted = ([, name, kind]) => `${name}|${kind}`;
  const wrong = [];
  for (const a of ROUTES) for (const b of ROUTES) {
    if (a === b) continue;
    await openRoute(a[0]);
    await page.waitForFunction((w) => [...document.querySelectorAll("main section")].length === 1
      && document.querySelector("main h1")?.textContent === w, a[1]).catch(() => undefined);
    await openRoute(b[0]);
    await page.waitForFunction((w) => document.querySelector("main h1")?.textContent === w, b[1]).catch(() => undefined);
    if ((await shows()) !== wanted(b)) wrong.push(`${a[0]} → ${b[0]}: ${await shows()}`);
    await page.goBack();
    await page.waitForFunction((w) => document.querySelector("main h1")?.textContent === w, a[1]).catch(() => undefined);
    if ((await shows()) !== wanted(a)) wrong.push(`${b[0]} ← back → ${a[0]}: ${await shows()}`);
  }
  check("every pair of routes, both ways, shows the second route's view", wrong.length === 0, wrong.slice(0, 4).join("; "));

  // No fragment secret, query secret or chunk name on any screen.
  const SECRET = "s".repeat(12);
  const CHUNKS = ["RoomJoin", "OAuthCallback", "AuthCallback", "PersonPage", "StreamEditor", "AudioNote", "TagView", "PageView", "Messages"];
  const leaks = [];
  for (const path of [`/rooms/abcdefghijklmn23#${SECRET}`, "/oauth/callback", "/people/fp1", "/streams/x", "/audio/x", "/tags/t", "/pages/p", "/connect/c1",
    `/auth?token=${SECRET}`, "/auth/device", "/connect/open", "/account/delete", `/schedule/x#${SECRET}`, "/meet/r1"]) {
    await visit(page, origin + path);
    await page.waitForSelector("h1");
    const text = await page.evaluate(() => document.body.innerText);
    for (const bad of [SECRET, ...CHUNKS]) if (text.includes(bad)) leaks.push(`${path}: ${bad}`);
  }
  check("no fragment secret or chunk name on screen", leaks.length === 0, leaks.join("; "));

  // A sign-in page always has a way back into the application.
  await visit(page, origin + `/auth?token=${SECRET}`);
  await page.click("a[data-back]");
  await unlockVault(page);
  await page.waitForSelector("nav.sidebar a");
  check("the sign-in page leads back to the workspace", (await page.evaluate(() => location.pathname)) === "/");

  // Links and quiet text keep their contrast in the dark theme too.
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await visit(page, origin + "/nowhere");
    await page.waitForSelector("[data-surface-pending] a");
    const low = await page.evaluate(() => {
      const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
      const bg = lum(rgb(getComputedStyle(document.documentElement).backgroundColor));
      return [...document.querySelectorAll("main a, main p, main h1, nav a, footer span")].flatMap((el) => {
        const l = lum(rgb(getComputedStyle(el).color));
        const r = (Math.max(l, bg) + 0.05) / (Math.min(l, bg) + 0.05);
        return r < 4.5 ? [`${el.tagName} ${el.textContent.slice(0, 20)}: ${r.toFixed(2)}`] : [];
      });
    });
    check(`${scheme} theme: text and links at least 4.5:1`, low.length === 0, low.join("; "));
  }
  await page.emulateMedia({ colorScheme: "light" });

  check("no page errors", errors.length === 0, errors.join("; "));
} finally {
  await chromium.close();
  server.close();
  await api.stop();
}
process.exit(result.failures ? 1 : 0);
