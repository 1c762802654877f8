// Workspace sync between the real window and a Chromium profile of the same
// account, through the service double: the window (its automation copy,
// driven by WebKitWebDriver, token mode with a real Secret Service on a
// private bus, its store the native encrypted database) and a browser page
// (IndexedDB) each see what the other wrote within a catch-up tick; the
// window signed out with a change kept and signed in again still syncs.
// Usage: node sync-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir>
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { signUpInWindow, windowSteps } from "./window-admit.mjs";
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
  const { fill, press, shows } = windowSteps(driven);

  // The window signs in and sets up the vault.
  await signUpInWindow(driven, api, EMAIL, PASSPHRASE);
  await until(`const s = window.__fgEngines?.workspace?.sync?.status?.(); return s?.initial?.state === "ready" ? true : null;`, "the window's sync", 120_000);
  check("the window's workspace syncs", true);

  // A Chromium profile of the same account.
  chromium = await launchChromium(webDir);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(web.url + "/");
  await signInWithCode(page, api, EMAIL);
  await unlockVault(page, PASSPHRASE);
  await page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 120_000 });

  // Whether the browser's store holds the task with that title within 40 s.
  // Polled from here: a page-side wait would take the read's pending
  // promise itself for a true answer.
  const reaches = async (id, title) => {
    for (const end = Date.now() + 40_000; Date.now() < end; await sleep(250)) {
      const got = await page.evaluate((i) => window.__fgEngines.workspace.storage.get("tasks", i).then((r) => r?.title ?? null), id).catch(() => null);
      if (got === title) return true;
    }
    return false;
  };

  // Window → browser.
  const wrote = Date.now();
  await runAsync(`await window.__fgEngines.workspace.storage.put("tasks", { id: "from-window", title: "Written in the window" }); return true;`);
  const seenInBrowser = (await reaches("from-window", "Written in the window")) ? Date.now() : null;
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

  // A note written in Chromium after the window started: the window's pull
  // brings its catalog entry, and its body only when the note screen opens
  // it (from the service's object storage). A line typed there goes back
  // the same way, and both stay after a reload of the window.
  const session = `/session/${driven.id}`;
  const element = async (css) => {
    await until(`return document.querySelector(${js(css)}) ? true : null;`, css, 60_000);
    return Object.values(await drv.wd("POST", `${session}/element`, { using: "css selector", value: css }))[0];
  };
  const noteId = await page.evaluate(async () => {
    const w = window.__fgEngines.workspace;
    const { id } = await w.services.files.create({ content: "# Written in Chromium\n\nA line from Chromium\n" });
    await w.sync.requestSync({ collections: ["files"], retryBlocked: false });
    return id;
  });
  await exec(`history.pushState(null, "", "/desk?tab=files"); dispatchEvent(new PopStateEvent("popstate")); return true;`);
  await drv.wd("POST", `${session}/element/${await element(`[data-file="${noteId}"] a.desk-title`)}/click`, {});
  const noteShown = (what) => until(`const main = document.querySelector('.note-screen[data-note-id=${js(noteId)}] .note-main:not([hidden])');
    const state = document.querySelector(".note-state[role=alert]")?.textContent;
    if (state) return { failed: state };
    return main ? [...main.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n") : null;`, what, 60_000);
  const opened = await noteShown("the note written in Chromium");
  check("the window opens a note written elsewhere after it started, with its body", typeof opened === "string" && opened.includes("A line from Chromium"), JSON.stringify(opened));
  const editor = await element(".cm-content");
  // Ctrl+End, then a new line: separate key sequences, as a person types.
  for (const text of ["\uE009\uE010\uE000", "\uE007Typed in the window"]) await drv.wd("POST", `${session}/element/${editor}/value`, { text });
  await until(`const lines = [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent);
    return lines.includes("Typed in the window") && document.querySelector('[data-save-state="saved"]') ? true : null;`, "the save in the window");
  const fromWindow = async () => {
    for (const end = Date.now() + 60_000; Date.now() < end; await sleep(500)) {
      const text = await page.evaluate(async (id) => {
        const w = window.__fgEngines.workspace;
        await w.sync.requestSync({ collections: ["files"], retryBlocked: false }).catch(() => undefined);
        return (await w.services.files.open(id))?.file.content ?? null;
      }, noteId).catch(() => null);
      if (text?.includes("Typed in the window")) return text;
    }
    return null;
  };
  const seen = await fromWindow();
  check("the line typed in the window reaches Chromium with the body", seen?.includes("A line from Chromium") === true, JSON.stringify(seen));
  const filesModel = await exec(`return window.__fgEngines.workspace.sync.status().models.find((m) => m.collection === "files");`);
  check("the window's files collection is not held", filesModel?.held === false, JSON.stringify(filesModel));
  await drv.wd("POST", `${session}/url`, { url: `fgapp://localhost/notes/${noteId}` });
  await fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
  await press("Unlock");
  const reopened = await noteShown("the note after a reload");
  check("after a reload the window shows both lines", typeof reopened === "string" && reopened.includes("A line from Chromium") && reopened.includes("Typed in the window"), JSON.stringify(reopened));
  await exec(`history.pushState(null, "", "/"); dispatchEvent(new PopStateEvent("popstate")); return true;`);
  // Signed out while a change waits to be pushed (the copy is kept for it),
  // then in again in the same window: the service makes it a new device, so
  // the copy takes a writer of its own; the workspace shows, sync starts,
  // and the kept change and a new one both reach the browser.
  const readyIn = (what) => until(`const s = window.__fgEngines?.workspace?.sync?.status?.();
    const line = document.querySelector(".sync-status-line")?.textContent;
    return s && s.initial.state !== "pending" && line && line !== "Preparing sync…" ? { initial: s.initial, line, identity: s.identity } : null;`, what, 120_000);
  const beforeIdentity = (await readyIn("the window's sync before signing out")).identity;
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/push", times: 1000, status: 503, code: "v2_sync_unavailable" });
  await runAsync(`await window.__fgEngines.workspace.storage.put("tasks", { id: "kept-over-sign-out", title: "Written before signing out" }); return true;`);
  await until(`return window.__fgEngines.workspace.sync.status().models.find((m) => m.collection === "tasks")?.reason ? true : null;`, "the refused push", 30_000);
  await press("Sign out");
  await shows("[data-admission-state=signed-out] input[name=email]");
  await api.control("DELETE", "faults");
  await fill("input[name=email]", EMAIL);
  await press("Send sign-in code");
  await shows("input[name=code]");
  await fill("input[name=code]", (await api.control("GET", `outbox?to=${EMAIL}`)).messages.at(-1).code);
  await press("Sign in");
  const unlockWindow = async () => {
    await fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
    await press("Unlock");
  };
  await unlockWindow();
  const deskShown = () => until(`const gate = document.querySelector("[data-gate=failed]");
    const h = document.querySelector("main h1");
    return gate ? { failed: gate.innerText } : h && !document.querySelector("[data-gate]") ? { title: h.textContent, main: document.querySelector("main").innerText } : null;`,
  "the workspace after signing in again");
  const desk = await deskShown();
  check("signed in again, the desk shows with no code in its place", desk.title === "Desk" && !/v2_/.test(desk.main), JSON.stringify(desk));
  const again = await readyIn("the window's sync after signing in again");
  check("signed in again, sync starts under a writer of the new device",
    again.initial.state === "ready" && again.line !== "Sync could not start"
      && again.identity.deviceId !== beforeIdentity.deviceId && again.identity.writerId !== beforeIdentity.writerId, JSON.stringify({ beforeIdentity, again }));
  check("the change kept over the sign-out reaches the Chromium profile", await reaches("kept-over-sign-out", "Written before signing out"));
  await runAsync(`await window.__fgEngines.workspace.storage.put("tasks", { id: "after-signing-in", title: "Written after signing in again" }); return true;`);
  check("a change made after signing in again reaches the Chromium profile", await reaches("after-signing-in", "Written after signing in again"));
  // A reload keeps both, and the same writer.
  await drv.wd("POST", `/session/${driven.id}/url`, { url: "fgapp://localhost/" });
  await unlockWindow();
  await deskShown();
  const reloaded = await readyIn("the window's sync after a reload");
  const kept = await runAsync(`const s = window.__fgEngines.workspace.storage;
    return [(await s.get("tasks", "kept-over-sign-out"))?.title, (await s.get("tasks", "after-signing-in"))?.title];`);
  check("after a reload the window keeps both changes and its writer",
    kept[0] === "Written before signing out" && kept[1] === "Written after signing in again" && reloaded.identity.writerId === again.identity.writerId
      && reloaded.initial.state === "ready", JSON.stringify({ kept, reloaded }));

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
