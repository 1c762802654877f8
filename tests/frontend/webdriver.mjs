// Drives the real application (its automation test copy) through
// WebKitWebDriver in the current X display (xvfb-run), in token mode with a
// real Secret Service (gnome-keyring on a private session bus) and the
// service double: sign-in by code and the vault set up in the window, the
// desktop runtime and a deep link given on the command line reaching the
// router, the crypto wrapper the page loaded, routes, the session restored
// after a restart, sign-out removing the stored secret, and sign-in by a
// ferngrove://app/auth?token=… link handed over by a second start.
// Usage: node webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <screenshot.png>
import { spawn, execFileSync } from "node:child_process";
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";

const [driverBin, app, shot] = process.argv.slice(2);
const ROOM = "abcdefghijklmn23";
const LINK = `ferngrove://app/rooms/${ROOM}#k`;

// Everything the app keeps goes under a temporary home with a private
// keyring; its own single-instance socket too, so parallel tests never meet.
const place = await appHome("fg-webdriver-");
const { env } = place;
// Whether the keyring holds the signed-in session's secret.
const storedSession = () => {
  try {
    return execFileSync("secret-tool", ["search", "--all", "kind", "session-secret", "account", "ferngrove.auth.session"], { env, stdio: ["ignore", "pipe", "pipe"] })
      .toString().includes("secret = ");
  } catch { return false; }
};
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const api = await startDouble(["--strict", "--control"]);
const EMAIL = "desktop@example.test";
const PASSPHRASE = "a passphrase for the window";

const drv = await startDriver(driverBin, env);
const { wd } = drv;

const result = checker();
const { check } = result;

let session;
try {
  let driven = await drv.session(app, ["--automation", LINK]);
  session = driven.id;
  const started = Date.now();
  const exec = (...a) => driven.exec(...a);
  const until = (...a) => driven.until(...a);
  const js = JSON.stringify;
  // Typing as the page sees it: the value, then the input event.
  const fill = (sel, value) => until(`const e = document.querySelector(${js(sel)});
    if (!e) return null; e.focus(); e.value = ${js(value)}; e.dispatchEvent(new Event("input", { bubbles: true })); return true;`, sel);
  const press = (text) => until(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${js(text)} && !b.disabled);
    if (!b) return null; b.click(); return true;`, `the button ${text}`);
  const shows = (sel) => until(`return document.querySelector(${js(sel)}) ? true : null;`, sel);
  const latestMail = async () => (await api.control("GET", `outbox?to=${EMAIL}`)).messages.at(-1);
  const unlock = async () => {
    await fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
    await press("Unlock");
    await shows("#platform");
  };
  const unlockAt = async (url) => {
    await wd("POST", `/session/${session}/url`, { url });
    await unlock();
  };

  // A first start: the workspace host asks to sign in; the service address
  // is set on the form, the code comes from the double's outbox.
  await shows("input[name=service]");
  const firstPage = await exec(`return performance.timeOrigin;`);
  await fill("input[name=service]", api.url);
  await press("Use this service");
  await fill("input[name=email]", EMAIL);
  await press("Send sign-in code");
  await shows("input[name=code]");
  await fill("input[name=code]", (await latestMail()).code);
  await press("Sign in");
  await fill("[data-admission=vault-setup] input[name=passphrase]", PASSPHRASE);
  await fill("input[name=passphrase-again]", PASSPHRASE);
  await press("Set up the vault");
  await shows("[data-recovery-words]");
  await exec(`document.querySelector("input[name=kept]").click(); return true;`);
  await press("Open my workspace");
  await shows("#platform");
  check("signed in by code in the window, the vault set up", true);
  const syncState = (what) => until(`const s = window.__fgEngines?.workspace?.sync?.status?.();
    const line = document.querySelector(".sync-status-line")?.textContent;
    return s && s.initial.state !== "pending" && line && line !== "Preparing sync…"
      ? { initial: s.initial, line, identity: s.identity, waiting: s.models.filter((m) => m.reason !== undefined).map((m) => [m.collection, m.reason]) } : null;`, what, 120_000);
  const firstSync = await syncState("the first sync");
  check("a first sign-in starts sync", firstSync.initial.state === "ready" && firstSync.line === "Synced", JSON.stringify(firstSync));
  check("the session's secret is in the keyring", storedSession());

  // The link was raised before any page listened; the window's page takes
  // it when it starts listening and the router moves there.
  const linked = await until(`const p = document.querySelector("#platform");
    const v = document.querySelector("[data-view]");
    return p && v && location.pathname === "/rooms/${ROOM}"
      ? { platform: p.dataset.platform, shown: p.textContent, runtime: p.dataset.runtime, hash: location.hash, view: v.dataset.view } : null;`,
  "the deep link's route");
  check("platformInfo says desktop/linux, and the frame does not show it", linked.platform === "linux-desktop" && linked.shown === "" && linked.runtime === "desktop", JSON.stringify(linked));
  check("deep link on the command line reaches the router", linked.hash === "#k" && linked.view === "RoomJoin", JSON.stringify(linked));
  // The link came while the first screen showed; it moved the address
  // without loading the page again, which would have dropped what was typed.
  check("the link reached at start leaves the first screen's page in place", (await exec(`return performance.timeOrigin;`)) === firstPage);

  const engine = await exec(`const c = window.__fgEngines?.crypto;
    if (!c) return null;
    const pair = c.generateClipKeyPair();
    const sealed = c.sealClip("clip ✓", pair.publicKey);
    let wrongKey = "";
    try { c.openClip(sealed, c.generateClipKeyPair().secretKey); } catch (e) { wrongKey = e.name; }
    return { fingerprint: c.clipKeyFingerprint(new TextEncoder().encode("abc")),
             opened: c.openClip(sealed, pair.secretKey), wrongKey };`);
  check("crypto engine loaded with the page", engine !== null);
  check("clipKeyFingerprint", engine?.fingerprint === "ba78 16bf 8f01 cfea", JSON.stringify(engine));
  check("sealed clip opens with its key only", engine?.opened === "clip ✓" && engine?.wrongKey === "ClipOpenError", JSON.stringify(engine));

  // Streaming compilation needs the engine served as application/wasm.
  const wasm = await wd("POST", `/session/${session}/execute/async`, { args: [], script: `const done = arguments[0];
    (async () => {
      // The hashed asset is named by the main script or by one of the
      // chunks it names (the engine's glue is a chunk of its own).
      const pattern = /ferngrove_crypto-[\\w-]+\\.wasm/;
      const main = await (await fetch(document.querySelector("script[type=module]").src)).text();
      let name = pattern.exec(main)?.[0];
      for (const chunk of new Set(main.match(/[\\w-]+\\.js/g) ?? [])) {
        if (name) break;
        const text = await fetch(new URL("/assets/" + chunk, location.href)).then((r) => r.text(), () => "");
        name = pattern.exec(text)?.[0];
      }
      if (!name) return { url: null };
      const url = new URL("/assets/" + name, location.href).href;
      return { url, type: (await fetch(url)).headers.get("content-type") };
    })().then(done, (e) => done({ error: String(e) }));` });
  check("engine served from the app scheme as application/wasm",
    /^fgapp:\/\/localhost\/assets\/ferngrove_crypto-.*\.wasm$/.test(wasm.url ?? "") && wasm.type === "application/wasm", JSON.stringify(wasm));

  await unlockAt("fgapp://localhost/");
  const entry = await until(`const h = document.querySelector("main h1");
    return h && location.pathname === "/" ? new Promise((r) => requestAnimationFrame(() => r(h.textContent))) : null;`, "the entry route");
  check("entry route paints", entry === "Desk", JSON.stringify(entry));

  // The window itself loads /index.html: the entry route.
  await unlockAt("fgapp://localhost/index.html");
  const indexEntry = await until(`const h = document.querySelector("main h1");
    return h && location.pathname === "/" ? h.textContent : null;`, "/index.html as the entry route");
  check("/index.html shows the entry route", indexEntry === "Desk", JSON.stringify(indexEntry));

  // Between any two kinds of view, both ways, the second one shows.
  const pairs = await wd("POST", `/session/${session}/execute/async`, { args: [], script: `const done = arguments[0];
    const routes = [["/desk", "Desk"], ["/nowhere", "This page"], ["/tasks", "Tasks"]];
    const go = (p) => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: p } }));
    const shown = () => [...document.querySelectorAll("main h1")].map((h) => h.textContent).join(",");
    // Views load lazily and may wait for their records: each gets a while.
    const showing = async (want) => {
      for (let i = 0; i < 100 && shown() !== want; i++) await new Promise((r) => setTimeout(r, 100));
      return shown() === want;
    };
    (async () => {
      const wrong = [];
      for (const a of routes) for (const b of routes) {
        if (a === b) continue;
        go(a[0]); await showing(a[1]); go(b[0]);
        if (!(await showing(b[1]))) wrong.push(a[0] + " > " + b[0] + ": " + shown());
        history.back();
        if (!(await showing(a[1]))) wrong.push(b[0] + " < " + a[0] + ": " + shown());
      }
      return wrong;
    })().then(done, (e) => done([String(e)]));` });
  check("every pair of routes, both ways, shows the second route's view", pairs.length === 0, pairs.slice(0, 4).join("; "));

  // Offline, the scheduled update check fails: that is no failed install,
  // and nothing is said (the first check runs 3 s after start).
  await sleep(Math.max(0, started + 6000 - Date.now()));
  const pill = await exec(`return document.querySelector(".update-pill")?.textContent ?? null;`);
  check("an offline start shows no update message", pill === null, JSON.stringify(pill));

  // A sign-in link from outside asks in the app's own dialog (no web view
  // confirm), then lands on a page with a way back and no token on screen.
  const SECRET = "tok" + "x".repeat(20);
  const second = spawn(app, ["--automation", `ferngrove://app/auth?token=${SECRET}`], { env, stdio: "ignore" });
  await new Promise((r) => { second.once("exit", r); setTimeout(r, 20_000); });
  await until(`return document.querySelector("[data-confirm]") ? true : null;`, "the app's sign-in question");
  const alert = await wd("GET", `/session/${session}/alert/text`).then((t) => t, () => null);
  check("a sign-in link asks in the app's own dialog, not the page's confirm", alert === null, JSON.stringify(alert));
  await exec(`document.querySelector("[data-confirm-answer=ok]").click(); return true;`);
  const landed = await until(`return location.pathname === "/auth" && document.querySelector("a[data-back]")
    ? document.body.innerText : null;`, "the sign-in page");
  check("the sign-in page shows no token", !landed.includes(SECRET), landed);
  await exec(`document.querySelector("a[data-back]").click(); return true;`);
  await unlock();
  const back = await until(`return document.querySelector("nav.sidebar a") ? location.pathname : null;`, "the way back");
  check("after the sign-in page the user gets back to the workspace", back === "/", JSON.stringify(back));

  // A restart finds the session in the keyring and asks only for the vault.
  await driven.end();
  session = undefined;
  await sleep(1000);
  driven = await drv.session(app, ["--automation"]);
  session = driven.id;
  await shows("[data-admission=vault-unlock]");
  check("the session is restored after a restart", true);
  await unlock();

  // A note of the signed-in account: written through the editor into the
  // generation's encrypted database, kept over a restart.
  const noteId = await driven.run(`const rt = window.__fgEngines?.workspace;
    if (!rt) throw new Error("no open generation");
    return String((await rt.services.files.create({ title: "", content: "" })).id);`);
  check("the signed-in generation creates a note", typeof noteId === "string", JSON.stringify(noteId));
  await exec(`window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "/notes/" + arguments[0] } })); return true;`, [noteId]);
  await shows(`.note-screen[data-note-id="${noteId}"] .note-main:not([hidden]) .cm-line`);
  // The editor is drawn once the stored text is in; type into it as a user.
  // Keys go to whatever has focus, so a redrawn editor node does not lose them.
  await exec(`document.querySelector(".note-main:not([hidden]) .cm-content").focus(); return true;`);
  const typed = [..."# Window plan [[Other]]"].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]);
  await wd("POST", `/session/${session}/actions`, { actions: [{ type: "key", id: "keyboard", actions: typed }] });
  await shows('[data-save-state="saved"]');
  await driven.end();
  session = undefined;
  await sleep(1000);
  driven = await drv.session(app, ["--automation"]);
  session = driven.id;
  await unlockAt(`fgapp://localhost/notes/${noteId}`);
  const kept = await until(`const lines = [...document.querySelectorAll(".note-main:not([hidden]) .cm-content .cm-line")];
    const title = document.querySelector(".note-title")?.value;
    return lines.length && title ? { text: lines.map((l) => l.textContent).join("\\n"), title } : null;`, "the note after a restart");
  check("the typed note is kept over a restart, with its title", kept.text === "# Window plan [[Other]]" && kept.title === "Window plan", JSON.stringify(kept));

  // Signing out removes the stored secret.
  await press("Sign out");
  await shows("[data-admission-state=signed-out] input[name=email]");
  check("sign-out removes the stored secret", !storedSession());

  // A mailed link opened outside the app reaches it through a second start.
  await fetch(`${api.url}/api/v2/auth/magic-link`, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email: EMAIL, platform: "desktop" }),
  });
  const mail = await latestMail();
  check("the mailed link is a ferngrove://app/auth link", mail.link.startsWith("ferngrove://app/auth?token="), mail.link);
  const third = spawn(app, ["--automation", mail.link], { env, stdio: "ignore" });
  await new Promise((r) => { third.once("exit", r); setTimeout(r, 20_000); });
  await shows("[data-confirm-answer=ok]");
  await exec(`document.querySelector("[data-confirm-answer=ok]").click(); return true;`);
  const after = await until(`const t = document.body.innerText;
    return document.querySelector("[data-admission=vault-unlock]") || /Sign-in failed/.test(t) ? location.pathname + " " + t : null;`, "the link's sign-in");
  check("the link's sign-in lands at the vault", after.includes("Unlock your workspace"), after);
  await unlock();
  check("the link from a second start signs the window in", storedSession());

  // Signed in again, the window is a new device of the account: its kept
  // copy takes a writer of its own, and the workspace shows and syncs.
  const desk = await until(`const h = document.querySelector("main h1");
    const gate = document.querySelector("[data-gate=failed]");
    return gate ? { failed: gate.textContent } : h && !document.querySelector("[data-gate]") ? { title: h.textContent, main: document.querySelector("main").innerText } : null;`,
  "the workspace after signing in again");
  check("after signing in again the desk shows, with no code in its place", desk.title === "Desk" && !/v2_/.test(desk.main), JSON.stringify(desk));
  const againSync = await syncState("sync after signing in again");
  check("after signing in again sync starts",
    againSync.initial.state === "ready" && againSync.line === "Synced" && againSync.identity.writerId !== firstSync.identity.writerId, JSON.stringify(againSync));
  await driven.run(`await window.__fgEngines.workspace.storage.put("tasks", { id: "after-signing-in-again", title: "Written after signing in again" }); return true;`);
  let stored = null;
  for (const until = Date.now() + 30_000; Date.now() < until && !stored; await sleep(500)) {
    stored = (await api.control("GET", `sync/log?email=${encodeURIComponent(EMAIL)}&collection=tasks`)).facts?.find((f) => f.recordId === "after-signing-in-again") ?? null;
  }
  check("a change made after signing in again reaches the service", stored !== null);

  // The screen as the user sees it, from the X server: WebKitGTK's own
  // snapshot never answers a second time while pages paint on the CPU.
  execFileSync("import", ["-window", "root", shot], { env });
  const colours = Number(execFileSync("convert", [shot, "-format", "%k", "info:"]).toString());
  check(`screenshot ${shot} shows more than a blank page`, colours > 16, `${colours} colours`);
} catch (e) {
  result.fail(e.message);
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  await drv.stop();
  await api.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
