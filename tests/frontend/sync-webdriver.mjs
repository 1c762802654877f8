// Workspace sync between the real window and a Chromium profile of the same
// account, through the service double: the window (its automation copy,
// driven by WebKitWebDriver, token mode with a real Secret Service on a
// private bus, its store the native encrypted database) and a browser page
// (IndexedDB) each see what the other wrote within a catch-up tick.
// Usage: node sync-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir>
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { launchChromium } from "./chromium.mjs";

const [driverBin, app, dist, webDir] = process.argv.slice(2);
const place = await appHome("fg-sync-wd-");
const { env } = place;
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { signInWithCode, unlockVault } = await import(new URL("./admit.mjs", import.meta.url));
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "window-sync@example.test";
const PASSPHRASE = "a passphrase for the tests";

const result = checker();
const { check } = result;
const drv = await startDriver(driverBin, env);
let driven;
let chromium;
try {
  driven = await drv.session(app, ["--automation"]);
  const { exec, run: runAsync, until } = driven;
  const js = JSON.stringify;
  const fill = (sel, value) => until(`const e = document.querySelector(${js(sel)});
    if (!e) return null; e.focus(); e.value = ${js(value)}; e.dispatchEvent(new Event("input", { bubbles: true })); return true;`, sel);
  const press = (text) => until(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${js(text)} && !b.disabled);
    if (!b) return null; b.click(); return true;`, `the button ${text}`);
  const shows = (sel) => until(`return document.querySelector(${js(sel)}) ? true : null;`, sel);

  // The window signs in and sets up the vault.
  await fill("input[name=service]", api.url);
  await press("Use this service");
  await fill("input[name=email]", EMAIL);
  await press("Send sign-in code");
  await shows("input[name=code]");
  await fill("input[name=code]", (await api.control("GET", `outbox?to=${EMAIL}`)).messages.at(-1).code);
  await press("Sign in");
  await fill("[data-admission=vault-setup] input[name=passphrase]", PASSPHRASE);
  await fill("input[name=passphrase-again]", PASSPHRASE);
  await press("Set up the vault");
  await shows("[data-recovery-words]");
  await exec(`document.querySelector("input[name=kept]").click(); return true;`);
  await press("Open my workspace");
  await until(`const s = window.__fgEngines?.workspace?.sync?.status?.(); return s?.initial?.state === "ready" ? true : null;`, "the window's sync", 120_000);
  check("the window's workspace syncs", true);

  // A Chromium profile of the same account.
  chromium = await launchChromium(webDir);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(web.url + "/");
  await signInWithCode(page, api, EMAIL);
  await unlockVault(page, PASSPHRASE);
  await page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 120_000 });

  // Window → browser.
  const wrote = Date.now();
  await runAsync(`await window.__fgEngines.workspace.storage.put("tasks", { id: "from-window", title: "Written in the window" }); return true;`);
  const seenInBrowser = await page.waitForFunction(
    () => window.__fgEngines.workspace.storage.get("tasks", "from-window").then((t) => t?.title === "Written in the window"),
    null, { timeout: 40_000, polling: 250 }).then(() => Date.now(), () => null);
  check("a task written in the window appears in the Chromium profile within a tick", seenInBrowser !== null && seenInBrowser - wrote <= 25_000, String(seenInBrowser && seenInBrowser - wrote));

  // Browser → window.
  await page.evaluate(() => window.__fgEngines.workspace.storage.put("tasks", { id: "from-browser", title: "Written in Chromium" }));
  const since = Date.now();
  let seenInWindow = null;
  while (Date.now() - since < 40_000) {
    const t = await runAsync(`return await window.__fgEngines.workspace.storage.get("tasks", "from-browser");`).catch(() => null);
    if (t?.title === "Written in Chromium") { seenInWindow = Date.now(); break; }
    await sleep(250);
  }
  check("a task written in Chromium appears in the window within a tick", seenInWindow !== null && seenInWindow - since <= 25_000, String(seenInWindow && seenInWindow - since));
  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, JSON.stringify(violations));
} catch (e) {
  result.fail(`the suite ran to its end: ${e?.stack ?? e}`);
} finally {
  await driven?.end();
  await chromium?.close().catch(() => undefined);
  await drv.stop();
  await api.stop();
  await web.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
