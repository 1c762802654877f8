// A turn on another device of the account with the real window as the
// asking side: the window (its automation copy under WebKitWebDriver, the
// device channel sealed by the crypto engine in WebKit, the service reached
// through the shell's HTTP plug-in) has no model of its own, and a Chromium
// profile of the same account lends Ollama (the double's scripted model
// behind Ollama's address). The window is offered "{model} via {device}",
// asks, sees the reply stream in while the browser runs the turn, and still
// has it after a reload; the browser keeps the conversation too.
// Usage: node oru-remote-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir>
import { appHome, checker, freePort, startDriver } from "./support/driver.mjs";
import { signUpInWindow, windowSteps } from "./window-admit.mjs";
import { launchChromium } from "./chromium.mjs";

const [driverBin, app, dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { PASSPHRASE, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
// The window's Ollama is a loopback port nothing listens on, so the only
// model it can use is the one the browser lends.
const place = await appHome("fg-oru-remote-wd-", { FG_TEST_OLLAMA_ORIGIN: `http://127.0.0.1:${await freePort()}` });
const EMAIL = "window-remote@example.test";
const REPLY = "Good morning from the browser — naïve 🌿 café";
const LABEL = "fern-large via Chrome on Linux";
const js = JSON.stringify;

const result = checker();
const { check } = result;
const errors = [];
const drv = await startDriver(driverBin, place.env);
let driven;
let chromium;
try {
  driven = await drv.session(app, ["--automation"]);
  const w = windowSteps(driven);
  const open = (path) => driven.exec(`window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: ${js(path)} } })); return true;`);
  await signUpInWindow(driven, api, EMAIL, PASSPHRASE);
  await w.shows("nav.sidebar a", 120_000);

  // The browser: a second device of the account that reaches Ollama and lends it.
  chromium = await launchChromium(webDir);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.route("http://127.0.0.1:11434/**", (route) =>
    route.continue({ url: `${api.url}/ollama${new URL(route.request().url()).pathname}` }));
  await page.goto(web.url + "/");
  await signInWithCode(page, api, EMAIL);
  await unlockVault(page);
  await page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 90_000 });
  await visit(page, `${web.url}/oru`);
  await page.waitForSelector(".oru-view");
  await page.waitForFunction(async () => (await window.__fgEngines.workspace.storage.query("devices")).some((d) => d.capabilities?.length), null, { timeout: 30_000 });
  await page.evaluate(() => window.__fgEngines.workspace.sync.requestSync({ collections: ["devices"], retryBlocked: false })).catch(() => undefined);

  // The window learns of the browser's device record on a sync, then offers its model.
  let offered = false;
  for (let i = 0; i < 40 && !offered; i++) {
    await driven.run(`await window.__fgEngines.workspace.sync.requestSync({ collections: ["devices", "files"], retryBlocked: false }); return true;`).catch(() => undefined);
    await open("/oru");
    offered = await driven.until(`return [...document.querySelectorAll("[data-model]")].some((e) => e.textContent.includes(${js(LABEL)})) ? true : null;`,
      "the lent model", 3_000).then(() => true, () => false);
  }
  check("the window, without a model of its own, is offered the model the browser lends", offered);
  await w.shows("[data-new-conversation]:not([disabled])");

  await api.control("POST", "model/turns", { turns: [{ deltas: ["Good ", "morning ", "from the browser — ", "naïve 🌿 café"], delayMs: 400 }] });
  await w.fill("textarea[name=message]", "Hello from the window");
  await w.press("Send");
  const streamed = await driven.until(`return document.querySelector("[data-streaming=true] .oru-text")?.textContent || null;`, "the reply streaming", 90_000);
  check("the reply streams into the window while the browser runs the turn", /^Good/.test(streamed) && streamed !== REPLY, String(streamed));
  const reply = `return [...document.querySelectorAll(".oru-message[data-role=assistant]:not([data-streaming]) .oru-text")].some((e) => e.textContent === ${js(REPLY)}) ? true : null;`;
  await driven.until(reply, "the whole reply", 90_000);
  check("the whole reply, emoji and accents included, stays in the window", true);
  const { requests } = await api.control("GET", "model/requests");
  check("the model was asked once, by the browser", requests.length === 1 && requests[0].body.messages.at(-1).content === "Hello from the window",
    js(requests.map((r) => r.body.messages.at(-1))));

  // A reload of the window: the vault asks again, the conversation is kept.
  const path = await driven.exec(`return location.pathname;`);
  await driven.reload();
  const asked = await driven.until(`return document.querySelector("[data-admission=vault-unlock] input[name=passphrase]") ? "unlock"
    : document.querySelector("nav.sidebar a") ? "open" : null;`, "the window after a reload", 120_000);
  if (asked === "unlock") {
    await w.fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
    await w.press("Unlock");
    await w.shows("nav.sidebar a", 120_000);
  }
  await open(path);
  await driven.until(reply, "the reply after a reload", 90_000);
  check("the window keeps the reply over a reload",
    (await driven.exec(`return [...document.querySelectorAll(".oru-message[data-role=user]")].map((m) => m.textContent).join("|");`)) === "Hello from the window");

  await page.evaluate(() => window.__fgEngines.workspace.sync.requestSync({ collections: ["files"], retryBlocked: false })).catch(() => undefined);
  await visit(page, `${web.url}${path}`);
  check("the browser that served the turn keeps the conversation too",
    await page.waitForSelector(`.oru-message[data-role=assistant] >> text=${js(REPLY)}`, { timeout: 60_000 }).then(() => true, () => false));

  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, js(violations));
  check("no page script threw in the browser", errors.length === 0, errors.join("\n"));
} catch (e) {
  result.fail(`the suite ran to its end: ${e?.stack ?? e}`);
  const pane = await driven?.exec(`return (document.querySelector(".oru-pane") ?? document.body).innerText.slice(0, 600);`).catch(() => "?");
  console.log(`the window showed: ${pane}`);
} finally {
  await driven?.end();
  await chromium?.close().catch(() => undefined);
  await drv.stop();
  await api.stop();
  await web.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
