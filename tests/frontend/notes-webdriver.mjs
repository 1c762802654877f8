// Notes in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases (their keys in a private, unlocked keyring): typing
// "# Plan [[Other]] #idea" survives a reload with the title "Plan" and
// "3 words"; clicking the link creates "Other", whose references show
// "Plan"; outline mode moves and indents a bullet with its child; a line
// changed behind the editor while it types is merged by the merge engine
// and the note says "Changed on another device".
// Usage: node notes-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-notes-wd-");
const result = checker();

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  const planId = await s.createFile({ title: "", content: "" });
  const open = async (id) => {
    await s.go(`fgapp://localhost/notes/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.note-screen[data-note-id="${id}"] .note-main:not([hidden]) .cm-content') ? true : null;`, "the note", 90_000);
  };
  const editorText = () => s.exec(`return [...document.querySelectorAll(".cm-content .cm-line")]
    .map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\\n");`);
  const title = () => s.exec(`return document.querySelector(".note-title").value;`);

  await open(planId);
  await s.type(".cm-content", "# Plan [[Other]] #idea");
  // The suggestion list may open after "#idea": Escape closes it.
  await s.exec(`document.querySelector(".cm-content").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`);
  await sleep(600);
  await s.until(`return document.querySelector('[data-save-state="saved"]') ? true : null;`, "the save");
  await open(planId);
  await s.until(`return document.querySelector(".cm-content .cm-line")?.textContent ? true : null;`, "the text");
  result.check("typed text survives a reload", (await editorText()) === "# Plan [[Other]] #idea", JSON.stringify(await editorText()));
  result.check("the title is derived", (await title()) === "Plan", await title());
  const words = await s.exec(`return document.querySelector("[data-words]").textContent;`);
  result.check("the status shows 3 words", words === "3 words", words);

  // A press on the link opens (here: creates) the linked note.
  await s.exec(`const el = document.querySelector(".cm-fg-wikilink"), r = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    el.dispatchEvent(new MouseEvent("mousedown", at)); el.dispatchEvent(new MouseEvent("mouseup", at)); return true;`);
  const otherId = await s.until(`const m = /^\\/notes\\/([^/]+)$/.exec(location.pathname);
    return m && decodeURIComponent(m[1]) !== ${JSON.stringify(planId)} ? decodeURIComponent(m[1]) : null;`, "the linked note");
  await s.until(`return document.querySelector(".note-main:not([hidden]) .cm-line") ? true : null;`, "the new note");
  result.check("the link created Other", (await title()) === "Other" && (await editorText()).startsWith("# Other"), JSON.stringify(await editorText()));
  const source = await s.until(`return document.querySelector('.note-ref-group[data-source="${planId}"] .note-ref-source')?.textContent || null;`, "the references");
  result.check("Other's references show Plan", source === "Plan", source);
  await open(otherId);
  const again = await s.until(`return document.querySelector('.note-ref-group[data-source="${planId}"] .note-ref-source')?.textContent || null;`, "the references after a reload");
  result.check("and keep showing it after a reload", again === "Plan", again);

  // Outline mode with the window's own keys: Alt+Up carries the bullet's
  // child with it, Tab indents the subtree; kept over a reload.
  const outlined = await s.run(`return (await window.__fgEngines.localGeneration.services.files.create({ title: "", content: arguments[0] })).id;`,
    ["- a\n  - a1\n- b\n  - b1\n- c"]);
  await open(outlined);
  await s.click('.note-screen button[title="Fold, zoom and move bullets with their children"]');
  await s.until(`return document.querySelector(".cm-foldGutter") ? true : null;`, "outline mode");
  // Chords through the W3C key actions: each key pressed and released in
  // turn, the modifiers held around the last one.
  const chords = (...list) => s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keyboard", actions: list.flatMap((chord) => {
    const keys = chord.split("+").map((k) => ({ Control: "\uE009", Alt: "\uE00A", Home: "\uE011", End: "\uE010", ArrowUp: "\uE013", ArrowDown: "\uE015", Tab: "\uE004" })[k] ?? k);
    return [...keys.map((value) => ({ type: "keyDown", value })), ...keys.reverse().map((value) => ({ type: "keyUp", value }))];
  }) }] });
  await s.click(".cm-content");
  await chords("Control+Home", "ArrowDown", "ArrowDown", "End", "Alt+ArrowUp", "!");
  result.check("Alt+Up moves the bullet with its child, the cursor with it", (await editorText()) === "- b!\n  - b1\n- a\n  - a1\n- c", JSON.stringify(await editorText()));
  await chords("ArrowDown", "ArrowDown", "Tab");
  result.check("Tab indents the bullet with its child", (await editorText()) === "- b!\n  - b1\n  - a\n    - a1\n- c", JSON.stringify(await editorText()));
  await sleep(600);
  await s.until(`return document.querySelector('[data-save-state="saved"]') ? true : null;`, "the save");
  await open(outlined);
  await s.until(`return document.querySelector(".cm-content .cm-line")?.textContent ? true : null;`, "the outline");
  result.check("the moved outline is kept over a reload", (await editorText()) === "- b!\n  - b1\n  - a\n    - a1\n- c", JSON.stringify(await editorText()));

  // Another device saves the note while this editor types at its end: the
  // save is refused, the merge engine merges the three texts (both
  // versions of the changed line, local first; without the engine the
  // stored text would come first) and the note says so.
  const raceId = await s.run(`return (await window.__fgEngines.localGeneration.services.files.create({ title: "", content: arguments[0] })).id;`,
    ["milk\nbread\neggs\n"]);
  await open(raceId);
  await s.click(".cm-content");
  await chords("Control+End");
  await s.run(`const files = window.__fgEngines.localGeneration.services.files;
    await files.save(await files.open(arguments[0]), { content: "milk\\nbread\\neggs x2\\n" }); return true;`, [raceId]);
  await s.type(".cm-content", "butter");
  const notice = await s.until(`return document.querySelector(".note-notice")?.innerText || null;`, "the merge notice");
  result.check("the note says it changed on another device", notice.includes("Changed on another device"), notice);
  const merged = "milk\nbread\neggs\nbutter\neggs x2\n";
  result.check("the editor shows the engine's merge", (await editorText()) === merged, JSON.stringify(await editorText()));
  await s.until(`return document.querySelector('[data-save-state="saved"]') ? true : null;`, "the merged save");
  const stored = await s.run(`return (await window.__fgEngines.localGeneration.services.files.open(arguments[0])).file.content;`, [raceId]);
  result.check("the merge is what is stored", stored === merged, JSON.stringify(stored));
  await open(raceId);
  await s.until(`return document.querySelector(".cm-content .cm-line")?.textContent ? true : null;`, "the merged note");
  result.check("and is kept over a reload", (await editorText()) === merged, JSON.stringify(await editorText()));
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
