// A shared note in the real window (its automation copy under
// WebKitWebDriver) and in Chromium, through the service double: the window
// and a Chromium profile of another account connect; the browser shares a
// note with the window to edit; the window finds it in the Desk's Shared
// Files and opens it, and each sees what the other types. Then both go
// offline (the browser's network off, the double's collab sockets cut),
// each types on its own, and once both are back the two notes converge to
// the same text holding both lines. The window keeps it over a restart.
// Usage: node sharing-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir>
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { signUpInWindow, windowSteps } from "./window-admit.mjs";
import { launchChromium } from "./chromium.mjs";

const [driverBin, app, dist, webDir] = process.argv.slice(2);
const place = await appHome("fg-sharing-wd-");
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { setUpVault, signInWithCode, unlockIfAsked } = await import(new URL("./admit.mjs", import.meta.url));
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const PASSPHRASE = "a passphrase for the tests";
const WAIT = { timeout: 60_000 };
const LONG = { timeout: 90_000 };
const js = JSON.stringify;

const result = checker();
const { check } = result;
const drv = await startDriver(driverBin, place.env);
let driven;
let chromium;

// The note's text as shown, without the others' cursors drawn inside it.
const LINES = `[...document.querySelectorAll(".cm-content .cm-line")].map((l) => {
  if (l.querySelector(".cm-placeholder")) return "";
  const c = l.cloneNode(true);
  for (const caret of c.querySelectorAll(".cm-ySelectionCaret")) caret.remove();
  return c.textContent;
}).join("\\n")`;
const browserText = (page) => page.evaluate(`${LINES}`);
const browserHas = (page, text, timeout = 90_000) => page.waitForFunction(`${LINES}.includes(${JSON.stringify(text)})`, null, { timeout });

try {
  driven = await drv.session(app, ["--automation"]);
  const ui = (d) => ({
    ...windowSteps(d),
    open: (path) => d.exec(`window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: ${js(path)} } })); return true;`),
    windowText: () => d.exec(`return ${LINES};`),
    windowHas: (text, what, ms = 90_000) => d.until(`return ${LINES}.includes(${js(text)}) ? true : null;`, what, ms),
    status: (text, ms = 90_000) => d.until(`return document.querySelector(".note-status [data-live-status]")?.textContent === ${js(text)} ? true : null;`, `the status ${text}`, ms),
    // Typed as a person types: the caret put at the end of the text, then
    // each character as a key pressed and let go on the driver's keyboard,
    // into the focused editor (Enter for a new line).
    async typeAtEnd(text) {
      await d.until(`const c = document.querySelector(".note-main:not([hidden]) .cm-content"); if (!c) return null; c.focus();
        const s = getSelection(), r = document.createRange(); r.selectNodeContents(c); r.collapse(false); s.removeAllRanges(); s.addRange(r);
        return document.activeElement === c ? true : null;`, "the editor focused", 60_000);
      await sleep(200);
      const actions = [...text].flatMap((ch) => { const value = ch === "\n" ? "\uE007" : ch; return [{ type: "keyDown", value }, { type: "keyUp", value }]; });
      await drv.wd("POST", `/session/${d.id}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
      await drv.wd("DELETE", `/session/${d.id}/actions`);
    },
  });
  let w = ui(driven);

  await signUpInWindow(driven, api, "window-sharing@example.test", PASSPHRASE);
  await w.shows("nav.sidebar a", 120_000);

  // The window makes a link; the browser's account opens it; the window accepts.
  await w.open("/connect");
  await w.shows("[data-view-part=connect]", 120_000);
  await w.press("Invite with a link");
  await w.fill("[data-form=names] input[name=firstName]", "Wendy");
  await w.fill("[data-form=names] input[name=lastName]", "Window");
  await w.press("Save");
  await w.press("Generate Link");
  const link = new URL(await driven.until(`return document.querySelector("input[name=address]")?.value || null;`, "the link"));
  chromium = await launchChromium(webDir);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  if (process.env.FG_TEST_VERBOSE) page.on("console", (m) => console.log(`browser: ${m.text()}`));
  await page.goto(web.url + "/");
  await signInWithCode(page, api, "browser-sharing@example.test");
  await setUpVault(page);
  await page.goto(`${web.url}/connect/open${link.search}${link.hash}`);
  await page.waitForURL((u) => u.pathname === "/connect", WAIT);
  await unlockIfAsked(page);
  await page.waitForSelector("[data-form=names] input[name=firstName]", WAIT);
  await page.fill("[data-form=names] input[name=firstName]", "Brenda");
  await page.fill("[data-form=names] input[name=lastName]", "Browser");
  await page.click("[data-form=names] button[type=submit]");
  await page.waitForSelector("#connect-ask", WAIT);
  await page.click("[data-panel=open] button:has-text('Connect')");
  await page.waitForSelector("text=Connect request sent! Waiting for them to accept.", WAIT);
  await w.open("/connect");
  await w.shows("[data-request]", 60_000);
  await w.press("Accept");
  await w.shows("[data-conversation]", 60_000);

  // The browser shares a note with the window to edit.
  const id = await page.evaluate(async () => String((await window.__fgEngines.workspace.services.files.create({ title: "", content: "# Camp\n\nTent\n" })).id));
  await page.goto(`${web.url}/notes/${id}`);
  await unlockIfAsked(page);
  await browserHas(page, "Tent");
  await page.click(".note-modes button[data-action=share]");
  await page.waitForSelector("[data-dialog=share] label:has-text('Wendy Window')", WAIT);
  await page.check("[data-dialog=share] [aria-label='People to add'] label:has-text('Wendy Window') input");
  await page.click("[data-dialog=share] button:text-is('Share')");
  await page.waitForSelector(".note-status [data-live-status]:text-is('Live')", LONG);

  // The window finds it among the files shared with it and opens it.
  await w.open("/desk?tab=files");
  await w.shows(".desk-scope select", 60_000);
  await driven.exec(`const s = document.querySelector(".desk-scope select"); s.value = "shared"; s.dispatchEvent(new Event("change", { bubbles: true })); return true;`);
  await driven.until(`const a = document.querySelector(".desk-file[data-file^='shared-'] a.desk-title"); if (!a || !a.textContent.includes("Camp")) return null; a.click(); return true;`,
    "the shared note on the window's Desk", 120_000);
  await w.windowHas("Tent", "the shared text in the window");
  await w.status("Live · 1 peer");
  check("the window opens the note the browser shared, live with one peer", true);

  await driven.exec(`window.__fgEditor = document.querySelector(".cm-content"); return true;`);
  await w.typeAtEnd("Stove");
  const typed = await w.windowHas("Stove", "the window's typing in its editor", 20_000).then(() => true, async (e) => `${e.message} — the editor holds ${js(await w.windowText())}; ${js(await driven.exec(`
    const c = document.querySelector(".cm-content");
    return { editable: c?.getAttribute("contenteditable"), readonly: c?.getAttribute("aria-readonly"), focused: document.activeElement?.className,
      same: window.__fgEditor === c, connected: window.__fgEditor?.isConnected, status: document.querySelector(".note-status")?.textContent };`))}`);
  check("typing in the window reaches its editor", typed === true, String(typed));
  await browserHas(page, "Stove");
  check("the window's typing reaches the browser", true);
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" and pegs");
  await w.windowHas("and pegs", "the browser's typing in the window");
  check("the browser's typing reaches the window", true);

  // Both offline: each writes its own line.
  await page.context().setOffline(true);
  await api.control("POST", "collab/partition", { on: true });
  await w.status("Shared", 60_000);
  await page.waitForSelector(".note-status [data-live-status]:text-is('Shared')", WAIT);
  check("both notes show they are off the live session", true);
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\nFrom the browser");
  await w.typeAtEnd("\nFrom the window");
  await w.windowHas("From the window", "the window's offline line", 20_000);
  const apart = [await w.windowText(), await browserText(page)];
  check("offline, each note has only its own line", !apart[0].includes("From the browser") && !apart[1].includes("From the window"), js(apart));
  await sleep(1500);
  await api.control("POST", "collab/partition", { on: false });
  await page.context().setOffline(false);

  // Back: they converge.
  await w.windowHas("From the browser", "the browser's line in the window", 120_000);
  await browserHas(page, "From the window", 120_000);
  let both = ["", "-"];
  for (let i = 0; i < 50 && both[0] !== both[1]; i++) { await sleep(200); both = [await w.windowText(), await browserText(page)]; }
  check("back online, both notes converge to one text", both[0] === both[1], js(both));
  check("holding both offline lines", both[0].includes("From the browser") && both[0].includes("From the window") && both[0].includes("Stove"), both[0]);
  await w.status("Live · 1 peer");
  await page.waitForSelector(".note-status [data-live-status]:text-is('Live · 1 peer')", LONG);

  // A restart keeps the window's note, in step with the browser's.
  const path = await driven.exec(`return location.pathname;`);
  await driven.end();
  await sleep(1000);
  driven = await drv.session(app, ["--automation"]);
  w = ui(driven);
  await w.fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
  await w.press("Unlock");
  await w.shows("nav.sidebar a", 120_000);
  await w.open(path);
  // The screen mounts the note's editor once more as the live session
  // takes over from the stored copy, so the text is waited for whole.
  const after = await driven.until(`return ${LINES} === ${js(both[0])} ? true : null;`, "the converged text after a restart", 90_000)
    .then(() => true, async (e) => `${e.message}: ${js(await w.windowText())}`);
  check("after a restart the window's note has the converged text", after === true, String(after));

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
