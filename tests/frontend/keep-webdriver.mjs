// Nothing typed is lost, in the real window under a window manager
// (openbox): the address typed at the first screen is all there; on the
// local test generation over the window's encrypted databases: a note typed into and closed with Alt+F4 at once (within
// 300 ms on an idle machine, before its save's pause) holds the text after
// a restart; a deep link handed over by a second start
// (the launcher) while a note has unsaved text moves the open page through
// its router (no reload) and the text is kept; a link the app cannot open
// says so.
// Usage: node keep-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <ferngrove-launch>
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app, launcher] = process.argv.slice(2);
const ROOM = "abcdefghijklmn23";
const place = await appHome("fg-keep-wd-");
const result = checker();
const wm = spawn("openbox", ["--sm-disable"], { env: place.env, stdio: "ignore" });
await sleep(700);

// Bounded: a call that hangs (an activation the window manager never
// grants) stops the suite with a reason instead of blocking its clock.
const xdotool = (...args) => execFileSync("xdotool", args, { env: place.env, timeout: 15_000 }).toString().trim();
// Asks the window manager to activate the window and waits until it has:
// `windowactivate --sync` waits without a bound, and blocks the whole suite.
const activate = async (win) => {
  const until = Date.now() + 20_000;
  while (Date.now() < until) {
    xdotool("windowactivate", win);
    for (let i = 0; i < 10; i++) {
      try { if (xdotool("getactivewindow") === win) return; } catch { /* no active window yet */ }
      await sleep(100);
    }
  }
  throw new Error(`the window manager did not activate window ${win} within 20 s`);
};
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

let s;
try {
  const open = async (id) => {
    await s.go(`fgapp://localhost/notes/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.note-screen[data-note-id="${id}"] .note-main:not([hidden]) .cm-content') ? true : null;`, "the note", 90_000);
  };
  const start = async () => {
    s = await startSession(driverBin, app, place.env);
    await s.openLocalGeneration();
  };
  const editorText = () => s.exec(`return [...document.querySelectorAll(".note-main:not([hidden]) .cm-content .cm-line")]
    .map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\\n");`);
  const saveState = () => s.exec(`return document.querySelector("[data-save-state]")?.dataset.saveState ?? null;`);
  // Keys as the keyboard sends them, into the editor that has focus.
  const typeKeys = async (text) => {
    await s.exec(`document.querySelector(".note-main:not([hidden]) .cm-content").focus(); return true;`);
    const keys = [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]);
    await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keyboard", actions: keys }] });
  };

  // The first screen, typed into as soon as it shows: every key lands, and
  // the form never writes the field's own text back into it (each such
  // write resets the window's input method, which drops keys still on
  // their way on a busy machine).
  s = await startSession(driverBin, app, place.env);
  await s.until(`const e = document.querySelector("input[name=email]");
    if (!e) return null;
    const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
    window.__fgWrites = 0;
    Object.defineProperty(e, "value", { configurable: true, get() { return own.get.call(this); },
      set(v) { window.__fgWrites++; own.set.call(this, v); } });
    e.focus();
    return true;`, "the sign-in screen", 90_000);
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keyboard",
    actions: [..."newcomer@example.test"].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }] });
  await sleep(1000);
  const field = await s.exec(`return { value: document.querySelector("input[name=email]").value, writes: window.__fgWrites };`);
  result.check("the address typed at the first screen is all there, never written back", field.value === "newcomer@example.test" && field.writes === 0,
    JSON.stringify(field));
  await s.close();

  // The desktop names the program that opens ferngrove: links, with its icon.
  const data = place.env.XDG_DATA_HOME;
  const entry = readFileSync(`${data}/applications/app.ferngrove.desktop-handler.desktop`, "utf8");
  result.check("the desktop entry names Ferngrove with its icon",
    /^Name=Ferngrove$/m.test(entry) && /^Icon=app\.ferngrove\.desktop$/m.test(entry)
      && readFileSync(`${data}/icons/hicolor/scalable/apps/app.ferngrove.desktop.svg`, "utf8").startsWith("<svg"), entry);

  await start();
  const noteId = await s.createFile({ title: "", content: "" });
  await open(noteId);
  const win = xdotool("search", "--onlyvisible", "--name", "^ferngrove$").split("\n")[0];
  const pid = Number(xdotool("getwindowpid", win));
  await activate(win);

  // Typed, then closed through the window manager at once, before the
  // save's pause (500 ms) has written it: what the status line says when the
  // close reaches the page is kept (the page lingers a moment for the test
  // to read it), so a busy machine cannot turn this into a test of the
  // pause instead.
  await s.exec(`const write = window.__fgBeforeClose;
    document.addEventListener("keydown", () => { window.__fgLastKey = performance.now(); }, true);
    Object.defineProperty(window, "__fgBeforeClose", { configurable: true, value: async () => {
      window.__fgAtClose = { state: document.querySelector("[data-save-state]").dataset.saveState,
                             ms: Math.round(performance.now() - window.__fgLastKey) };
      await new Promise((r) => setTimeout(r, 1500));
      return write();
    } });
    return true;`);
  await typeKeys("Closed at once");
  xdotool("key", "alt+F4");
  const atClose = await s.until(`return window.__fgAtClose ?? null;`, "the close", 10_000).catch((e) => {
    // Where the key went: the window that had the focus, the program's windows.
    const seen = (f) => { try { return f(); } catch (err) { return String(err.message ?? err).split("\n")[0]; } };
    throw new Error(`${e.message}; active window ${seen(() => xdotool("getactivewindow"))} (the note's ${win}), the program's windows `
      + `${seen(() => xdotool("search", "--pid", String(pid)).split("\n").join(","))}, running ${alive(pid)}`);
  });
  console.log(`the close reached the page ${atClose.ms} ms after the last key`);
  result.check("the close came before the edit was stored", atClose.state === "pending" || atClose.state === "saving", JSON.stringify(atClose));
  const gone = Date.now() + 30_000;
  while (alive(pid) && Date.now() < gone) await sleep(100);
  result.check("closing the last window ends the application", !alive(pid));
  await s.close();

  await start();
  await open(noteId);
  await s.until(`return document.querySelector(".cm-content .cm-line")?.textContent ? true : null;`, "the text after a restart");
  result.check("what was typed just before the close is there after a restart", (await editorText()) === "Closed at once",
    JSON.stringify(await editorText()));

  // A deep link from a second start while the note holds unsaved text.
  await s.exec(`window.__fgSamePage = true; return true;`);
  // The caret to the text's end as the keyboard puts it there (Ctrl+End):
  // a selection set on the page is taken by the editor only when it next
  // reads the page's selection, which on a busy machine can come after the
  // first keys, and they then landed at the start of the line.
  await s.exec(`document.querySelector(".note-main:not([hidden]) .cm-content").focus(); return true;`);
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keyboard", actions: [
    { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "\uE010" }, { type: "keyUp", value: "\uE010" }, { type: "keyUp", value: "\uE009" }] }] });
  await typeKeys(", then a link");
  const unsaved = await saveState();
  execFileSync(launcher, [`ferngrove://app/rooms/${ROOM}#k`], { env: place.env, timeout: 20_000 });
  const moved = await s.until(`return location.pathname === "/rooms/${ROOM}" ? { same: window.__fgSamePage === true, hash: location.hash,
    view: document.querySelector("[data-view]")?.dataset.view ?? null } : null;`, "the deep link's route");
  result.check("the link from a second start moves the open page, without a reload", unsaved === "pending" && moved.same && moved.hash === "#k",
    JSON.stringify({ unsaved, ...moved }));
  await s.exec(`history.back(); return true;`);
  await s.until(`return document.querySelector('.note-screen[data-note-id="${noteId}"] .cm-content .cm-line')?.textContent ? true : null;`, "the note again");
  result.check("back at the note, the text typed before the link is there", (await editorText()) === "Closed at once, then a link",
    JSON.stringify(await editorText()));
  await open(noteId);
  await s.until(`return document.querySelector(".cm-content .cm-line")?.textContent ? true : null;`, "the stored text");
  result.check("and it was stored", (await editorText()) === "Closed at once, then a link", JSON.stringify(await editorText()));

  // A link the app has no place for is not dropped without a word.
  execFileSync(launcher, ["ferngrove://app/settings?key=not-shown"], { env: place.env, timeout: 20_000 });
  const said = await s.until(`return document.querySelector("[data-app-notice]")?.textContent ?? null;`, "the notice");
  result.check("an unsupported link says so, without its query", said.startsWith("Ferngrove cannot open this link: ferngrove://app/settings") && !said.includes("not-shown"), said);
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  wm.kill();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
