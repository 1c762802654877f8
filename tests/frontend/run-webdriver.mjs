// The first hour on one machine, in the real window (the automation copy
// under Xvfb, driven through WebKitWebDriver):
// - on a session bus with no keyring, asking for a sign-in code says what is
//   missing and sends no code;
// - `scripts/run.sh` as a newcomer runs it, on a session without a bus: it
//   starts the local service and a keyring, then the window, where the
//   README's steps (the printed address under "Service address", the e-mail
//   address, the code from the outbox page, a new vault, a note) reach a
//   signed-in workspace whose note syncs;
// - the local service killed with SIGKILL and started again keeps the
//   account and the note: a second device signing in through run.sh unlocks
//   the same vault and finds the note there.
// Usage: node run-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { checker, freePort, sleep, startDriver } from "./support/driver.mjs";
import { startBus } from "./support/keyring.mjs";

const [driverBin, app] = process.argv.slice(2);
const ROOT = fileURLToPath(new URL("../..", import.meta.url));
const RUN = join(ROOT, "scripts/run.sh");
const EMAIL = "newcomer@example.test";
const PASSPHRASE = "a passphrase for my first hour";
const NOTE = "First note, kept by the local service";
const js = JSON.stringify;

const top = mkdtempSync(join(tmpdir(), "fg-run-"));
const port = await freePort();
const serviceUrl = `http://127.0.0.1:${port}`;
const serviceData = join(top, "service");

// A home of its own for each device; the session has no bus, so run.sh
// must bring one. Its temporary files (the bus socket) stay under the home.
function home(name) {
  const h = join(top, name);
  for (const d of ["data", "config", "cache", "run", "tmp"]) mkdirSync(join(h, d), { recursive: true, mode: 0o700 });
  const env = {
    ...process.env, HOME: h, XDG_DATA_HOME: join(h, "data"), XDG_CONFIG_HOME: join(h, "config"), XDG_CACHE_HOME: join(h, "cache"),
    XDG_RUNTIME_DIR: join(h, "run"), TMPDIR: join(h, "tmp"),
    FERNGROVE_RUN_NO_SETUP: "1", FERNGROVE_APP: app, FERNGROVE_LOCAL_SERVICE_PORT: String(port), FERNGROVE_LOCAL_SERVICE_DATA: serviceData,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return { dir: h, env };
}

// The processes started for this run (their command line or environment
// names its folder) whose command line matches, by pid.
function startedHere(pattern) {
  const pids = [];
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p) || Number(p) === process.pid) continue;
    let cmd, environ;
    try {
      cmd = readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").join(" ");
      environ = readFileSync(`/proc/${p}/environ`, "utf8");
    } catch { continue; }
    if ((cmd.includes(top) || environ.includes(top)) && pattern.test(cmd)) pids.push(Number(p));
  }
  return pids;
}

const gone = async (pid) => {
  for (let i = 0; i < 100; i++) {
    try { process.kill(pid, 0); } catch { return true; }
    await sleep(50);
  }
  return false;
};

const result = checker();
const { check } = result;
const drivers = [];
let restarted;

async function driven(env, binary, args) {
  const drv = await startDriver(driverBin, env);
  drivers.push(drv);
  const s = await drv.session(binary, args);
  const fill = (sel, value) => s.until(`const e = document.querySelector(${js(sel)});
    if (!e) return null; e.focus(); e.value = ${js(value)}; e.dispatchEvent(new Event("input", { bubbles: true })); return true;`, sel);
  const press = (text) => s.until(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${js(text)} && !b.disabled);
    if (!b) return null; b.click(); return true;`, `the button ${text}`);
  const shows = (sel, ms) => s.until(`return document.querySelector(${js(sel)}) ? true : null;`, sel, ms);
  const useService = async () => {
    await shows("input[name=email]");
    await s.exec(`document.querySelector("details.signin-service").open = true; return true;`);
    await fill("input[name=service]", serviceUrl);
    await press("Use this service");
  };
  return { ...s, drv, fill, press, shows, useService };
}

// The newest code on the outbox page, the one the README points at.
async function codeFromOutbox(after = "") {
  for (let i = 0; i < 100; i++) {
    const html = await (await fetch(`${serviceUrl}/outbox`)).text();
    const code = /<tr><td>[^<]*<\/td><td><code>([0-9A-Z]{8})<\/code>/.exec(html)?.[1];
    if (code && code !== after) return code;
    await sleep(100);
  }
  throw new Error("no code on the outbox page");
}

// A line that never reads "Synced" is reported with the collections still
// waiting and why, which the wait alone does not say.
const syncLine = async (w, what) => {
  try {
    return await w.until(`const line = document.querySelector(".sync-status-line")?.textContent;
  return line === "Synced" ? line : null;`, what, 120_000);
  } catch (e) {
    const seen = await w.exec(`const st = window.__fgEngines?.workspace?.sync?.status();
      return { line: document.querySelector(".sync-status-line")?.textContent ?? null, halted: st?.halted ?? null, initial: st?.initial ?? null,
        waiting: st ? st.models.filter((m) => m.reason !== undefined).map((m) => ({ collection: m.collection, reason: m.reason })) : null };`)
      .catch((x) => String(x));
    throw new Error(`${e.message}; sync: ${JSON.stringify(seen)}`);
  }
};

try {
  // --- no keyring: nothing is spent --------------------------------------------
  {
    const h = home("no-keyring");
    const bus = await startBus(join(h.dir, "bus"));
    const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
    const api = await startDouble(["--strict", "--control"]);
    try {
      const w = await driven({ ...h.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, app, ["--automation"]);
      await w.shows("input[name=email]");
      await w.exec(`document.querySelector("details.signin-service").open = true; return true;`);
      await w.fill("input[name=service]", api.url);
      await w.press("Use this service");
      await w.fill("input[name=email]", EMAIL);
      await w.press("Send sign-in code");
      const said = await w.until(`return document.querySelector(".signin-error")?.textContent ?? null;`, "the sign-in error");
      check("without a keyring, asking for a code says the keyring is missing", /keyring/.test(said) && /No code was sent/.test(said), said);
      const sent = (await api.control("GET", "outbox")).messages.length;
      const asked = (await api.control("GET", "requests?path=/api/v2/auth/magic-link")).requests.length;
      check("without a keyring no code is sent", sent === 0 && asked === 0, JSON.stringify({ sent, asked }));
      check("the form stays where it was", await w.exec(`return !!document.querySelector("input[name=email]") && !document.querySelector("input[name=code]");`));
      await w.end();
    } finally {
      await api.stop();
      await bus.stop();
    }
  }

  // --- run.sh, first device ------------------------------------------------------
  const first = home("first");
  const a = await driven(first.env, RUN, ["--automation"]);
  check("run.sh started the local service", startedHere(/server\.mjs --local --data/).length === 1);
  check("run.sh started a bus of its own for the keyring", startedHere(/dbus-daemon --nofork --config-file=/).length === 1);
  await a.useService();
  await a.fill("input[name=email]", EMAIL);
  await a.press("Send sign-in code");
  await a.shows("input[name=code]");
  const code = await codeFromOutbox();
  await a.fill("input[name=code]", code);
  await a.press("Sign in");
  await a.fill("[data-admission=vault-setup] input[name=passphrase]", PASSPHRASE);
  await a.fill("input[name=passphrase-again]", PASSPHRASE);
  await a.press("Set up the vault");
  await a.shows("[data-recovery-words]");
  await a.exec(`document.querySelector("input[name=kept]").click(); return true;`);
  await a.press("Open my workspace");
  await a.shows("#platform");
  check("run.sh's steps reach a signed-in workspace", true);
  await syncLine(a, "the first sync");

  // A note as a newcomer writes one: New file, New Note, type.
  await a.press("New file");
  await a.shows("[data-new=markdown]");
  await a.exec(`document.querySelector("[data-new=markdown]").click(); return true;`);
  await a.shows(".note-main:not([hidden]) .cm-content");
  await a.exec(`document.querySelector(".note-main:not([hidden]) .cm-content").focus(); return true;`);
  // Typed in two saves, as a pause of the typist (or of a loaded machine)
  // makes them: the second keeps the text the first wrote as the note's
  // first version, whose content goes up with the note.
  const type = (text) => a.drv.wd("POST", `/session/${a.id}/actions`, {
    actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }],
  });
  const half = NOTE.indexOf(",");
  await type(NOTE.slice(0, half));
  // Longer than the editor's wait before it saves: the save of the first
  // half has started, and "saved" is its end, not the state of a new note.
  await sleep(1500);
  await a.shows('[data-save-state="saved"]');
  await type(NOTE.slice(half));
  let kept = null;
  for (const until = Date.now() + 60_000; Date.now() < until && !kept?.saved; await sleep(200)) {
    kept = await a.run(`const st = window.__fgEngines.workspace.storage;
      const [versions, contents] = await Promise.all([st.query("historySnapshots"), st.query("historyContents")]);
      const body = document.querySelector(".note-main:not([hidden]) .cm-content")?.textContent ?? "";
      return { versions: versions.length, contents: contents.length,
        saved: versions.length > 0 && contents.length > 0 && body.includes(${JSON.stringify(NOTE)}) && !!document.querySelector('[data-save-state="saved"]') };`);
  }
  check("a note typed in two saves keeps the first as a version", kept?.saved === true, JSON.stringify(kept));
  const noteId = await a.exec(`return document.querySelector(".note-screen")?.dataset.noteId ?? null;`);
  // A sync run now pushes what the editor saved (the scheduled one would too).
  await a.run(`await window.__fgEngines.workspace.sync.requestSync(); return true;`);
  const files = await a.exec(`return window.__fgEngines.workspace.sync.status().models.find((m) => m.collection === "files") ?? null;`);
  check("the note is written and a sync run pushes it, body and all", !!noteId && files && !files.reason && files.cursor > 0, JSON.stringify({ noteId, files }));
  // Until both are pushed or one is refused: a sync of them may be on its
  // way already (the one the version's write asked for).
  let history = [];
  for (const until = Date.now() + 60_000; Date.now() < until; await sleep(200)) {
    history = await a.run(`const sync = window.__fgEngines.workspace.sync;
      await sync.requestSync({ collections: ["historyContents", "historySnapshots"] });
      return sync.status().models.filter((m) => m.collection.startsWith("history"));`);
    if (!Array.isArray(history) || history.some((m) => m.reason) || history.every((m) => m.cursor > 0)) break;
  }
  check("a sync of the history pushes that version, content and all", history.length === 2 && history.every((m) => !m.reason && m.cursor > 0), JSON.stringify(history));
  await syncLine(a, "the note synced");
  await a.end();
  for (const pid of startedHere(/dbus-daemon --nofork|gnome-keyring-daemon|server\.mjs/)) {
    if (!(await gone(pid))) {
      let cmd = "";
      try { cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" "); } catch { /* gone meanwhile */ }
      check("what run.sh started ends with the window", false, `pid ${pid}: ${cmd}`);
    }
  }

  // --- the service is killed outright and started again ------------------------------
  // run.sh stopped the service it started; the next start is the service's
  // own, so that it can be killed in the middle of its life.
  restarted = spawn(join(ROOT, "scripts/local-service.sh"), [String(port)], { env: first.env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((r) => restarted.stdout.once("data", r));
  process.kill(restarted.pid, "SIGKILL");
  await gone(restarted.pid);
  restarted = spawn(join(ROOT, "scripts/local-service.sh"), [String(port)], { env: first.env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((r) => restarted.stdout.once("data", r));

  // --- a second device through run.sh -------------------------------------------------
  const second = home("second");
  const b = await driven(second.env, RUN, ["--automation"]);
  check("run.sh uses the local service already running", startedHere(/server\.mjs --local --data/).length === 1);
  await b.useService();
  await b.fill("input[name=email]", EMAIL);
  await b.press("Send sign-in code");
  await b.shows("input[name=code]");
  await b.fill("input[name=code]", await codeFromOutbox(code));
  await b.press("Sign in");
  const reached = await b.until(`return document.querySelector("[data-admission=vault-unlock]") ? "unlock"
    : document.querySelector("[data-admission=vault-setup]") ? "setup" : null;`, "the vault after signing in again");
  check("signing in again after the restart reaches the same vault, not a new one", reached === "unlock", reached);
  if (reached === "unlock") {
    await b.fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
    await b.press("Unlock");
    await b.shows("#platform");
    await syncLine(b, "the second device's first sync");
    // The note's record came through the restarted service, and its sealed
    // body is among the objects the service kept.
    const record = await b.until(`return window.__fgEngines.workspace.storage.get("files", ${js(noteId)})
      .then((r) => (r ? JSON.stringify({ id: r.id, format: r.format }) : null));`, "the note's record on the second device", 120_000).catch((e) => String(e));
    check("the note synced before the kill reaches the second device", record.includes(noteId), record);
    check("the note's sealed body is kept by the service", readdirSync(join(serviceData, "objects")).length > 0);

    // The service gone, a change cannot sync; signing out says first how
    // many changes stay only here.
    restarted.kill();
    await new Promise((r) => restarted.once("exit", r));
    await b.run(`await window.__fgEngines.workspace.storage.put("tasks", { id: "offline", title: "Written while the service was away" }); return true;`);
    await b.press("Sign out");
    const kept = await b.until(`const n = document.querySelector("[data-kept-changes]");
      const first = document.querySelector("[data-admission-state=signed-out] .admission-column")?.firstElementChild;
      return n ? { text: n.textContent, first: first === n } : null;`, "the kept changes notice");
    check("signing out with an unsynced edit says, before anything else, that it stays only on this device",
      kept.first && /^(1 change made on this device was not sent|\d+ changes made on this device were not sent)/.test(kept.text), JSON.stringify(kept));
  }
  await b.end();
} catch (e) {
  result.fail(e.stack ?? e.message);
} finally {
  // A driver whose program is already gone may not answer its stop; what
  // is left of this run goes by pid.
  for (const d of drivers) await Promise.race([d.stop().catch(() => undefined), sleep(5000)]);
  if (restarted && restarted.exitCode === null) { restarted.kill(); await new Promise((r) => restarted.once("exit", r)); }
  for (const pid of startedHere(/./)) { try { process.kill(pid, "SIGKILL"); } catch { /* gone */ } }
  try { rmSync(top, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }); } catch { /* left behind */ }
}
console.log(result.failures ? `${result.failures} failed` : "all passed");
process.exit(result.failures ? 1 : 0);
