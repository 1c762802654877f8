// Notes end to end in Debian's Chromium, on the local test generation (a
// fixed account and device over IndexedDB; asked for under its key), under the
// application's own content security policy: typing a note that survives a
// reload with its derived title and word count, a wiki link that creates
// the linked note whose references show the first, two offline tabs whose
// saves merge both sides, a version restored from history, outline mode's
// moves of a bullet with its children, and the caret kept above a touch
// device's on-screen keyboard.
// Usage: node notes.mjs <dist> <web-dir> <repo>
import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { join, extname, normalize } from "node:path";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, listen, useLocalGeneration } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const POLICY = applicationPolicy(repo);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".wasm": "application/wasm" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": POLICY });
  res.end(readFileSync(file));
});
const origin = await listen(server);

const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];
function watch(page) {
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => {
    if (process.env.FG_TEST_VERBOSE) console.log(`console: ${m.text()}`); if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  // Which document loads when, and why: a navigation the page makes itself
  // shows here beside the test's own.
  if (process.env.FG_TEST_VERBOSE) {
    page.on("framenavigated", (f) => { if (f === page.mainFrame()) console.log("navigated:", f.url()); });
    page.on("load", async () => console.log("load:", await page.evaluate(() => [performance.getEntriesByType("navigation")[0]?.type, JSON.stringify(sessionStorage)]).catch((e) => String(e))));
    page.on("requestfailed", (r) => console.log("failed:", r.url(), r.failure()?.errorText));
  }
  return page;
}

const editorText = (page) => page.evaluate(() =>
  [...document.querySelectorAll(".cm-content .cm-line")].map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\n"));
const storedText = (page, id) => page.evaluate((i) => window.__fgEngines.localGeneration.services.files.open(i).then((f) => f.file.content), id);
async function openNote(page, id) {
  await page.goto(`${origin}/notes/${id}`);
  await page.waitForSelector(`.note-screen[data-note-id="${id}"] .cm-content`);
  await page.waitForSelector(".note-main:not([hidden])");
  // The editor has drawn the stored text.
  await page.waitForFunction(() => document.querySelector(".cm-content .cm-line") !== null);
}
async function createNote(page, content) {
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  return page.evaluate((c) => window.__fgEngines.localGeneration.services.files.create({ title: "", content: c }).then((f) => f.id), content);
}
const saved = (page) => page.waitForSelector('[data-save-state="saved"]');

try {
  const page = watch(browser.pages()[0] ?? (await browser.newPage()));
  const planId = await createNote(page, "");
  // A lazily imported module that threw (a shell module in the browser) was
  // taken for a missing chunk: the first page reloaded itself three times,
  // and a reload of the test's own was cut off by one of them.
  check("the first page never reloaded itself", (await page.evaluate(() => sessionStorage.getItem("fg:chunk-reload-count"))) === null,
    await page.evaluate(() => JSON.stringify(sessionStorage)));
  await openNote(page, planId);
  await page.click(".cm-content");
  await page.keyboard.type("# Plan [[Other]] #idea");
  await page.keyboard.press("Escape");
  await page.waitForTimeout(600);
  await saved(page);
  await page.reload();
  await page.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("typed text survives a reload", (await editorText(page)) === "# Plan [[Other]] #idea", await editorText(page));
  check("the title is derived", (await page.inputValue(".note-title")) === "Plan", await page.inputValue(".note-title"));
  check("the status shows 3 words", (await page.textContent("[data-words]")) === "3 words", await page.textContent("[data-words]"));

  // The tag typed in the text is the note's tag on the Desk, after a reload
  // too; taking it out of the text takes the note off the tag.
  // The tag's record and its link are written just after the note's save
  // (the text's tags are read from what was saved), so the panel may show
  // the note's tags a moment after "Saved": it is read until it settles.
  const tagPage = async (want) => {
    await page.goto(`${origin}/desk?tab=tags`);
    await page.waitForSelector(".desk-tag-page, .desk-empty");
    const read = () => page.$$eval(".desk-tag-page li", (lis) => lis.map((li) => `${li.querySelector("[data-tag]").textContent} ${li.querySelector(".desk-caption").textContent}`).join("; "));
    let shown = await read();
    for (let i = 0; i < 40 && want !== undefined && shown !== want; i++) {
      await page.waitForTimeout(250);
      shown = await read();
    }
    return shown;
  };
  let tags = await tagPage("#idea 1 file");
  check("an inline tag shows in the Desk's Tags tab", tags === "#idea 1 file", tags);
  await page.reload();
  await page.waitForSelector(".desk-tag-page li");
  tags = await tagPage("#idea 1 file");
  check("…and is kept over a reload", tags === "#idea 1 file", tags);
  await openNote(page, planId);
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  // One edit: five Backspaces slowed past the save delay by a loaded
  // machine saved "#id" on the way, a tag of its own.
  for (let i = 0; i < 5; i++) await page.keyboard.press("Shift+ArrowLeft");
  await page.keyboard.press("Backspace");
  await page.waitForTimeout(600);
  await saved(page);
  tags = await tagPage("#idea 0 files");
  check("a tag no longer in the text leaves the note", tags === "#idea 0 files", tags);
  await openNote(page, planId);
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("#idea");
  await page.waitForTimeout(600);
  await saved(page);

  // A "- [ ]" line offers to become a task; made, it carries the task's
  // marker, the linked tasks list it, and both are kept over a reload.
  const listId = await createNote(page, "Errands\n- [ ] buy milk\n- plain item\n");
  await openNote(page, listId);
  await page.waitForSelector(".cm-fg-make-task");
  check("only the task item offers Make task", (await page.$$(".cm-fg-make-task")).length === 1);
  await page.click(".cm-fg-make-task");
  await page.waitForFunction(() => /- \[ \] buy milk <!-- task:[A-Za-z0-9_-]+ -->/.test(document.querySelector(".cm-content").textContent));
  await saved(page);
  await page.waitForSelector(".note-tasks li");
  check("the task is linked from the note", (await page.textContent(".note-tasks li a")) === "buy milk");
  await page.reload();
  await page.waitForSelector(".note-tasks li a");
  const madeLine = (await editorText(page)).split("\n")[1];
  check("the task line and its link are kept over a reload",
    /^- \[ \] buy milk <!-- task:[A-Za-z0-9_-]+ -->$/.test(madeLine) && (await page.$$(".cm-fg-make-task")).length === 0, madeLine);
  // The toolbar's Make task takes the line at the cursor.
  await page.click(".cm-line:nth-child(3)");
  await page.click("button:has-text('Make task')");
  await page.waitForFunction(() => document.querySelectorAll(".note-tasks li").length === 2);
  check("the toolbar makes the cursor's line a task", /^- \[ \] plain item <!-- task:/.test((await editorText(page)).split("\n")[2]), await editorText(page));
  await openNote(page, planId);

  await page.click(".cm-fg-wikilink");
  await page.waitForFunction((id) => /^\/notes\//.test(location.pathname) && !location.pathname.endsWith(id), planId);
  const otherId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
  await page.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("the link created Other", (await page.inputValue(".note-title")) === "Other" && (await editorText(page)).startsWith("# Other"), await editorText(page));
  await page.waitForSelector(`[data-panel=references] .note-ref-group[data-source="${planId}"]`);
  check("Other's references show Plan", (await page.textContent(`.note-ref-group[data-source="${planId}"] .note-ref-source`)) === "Plan");
  await page.reload();
  await page.waitForSelector(`.note-ref-group[data-source="${planId}"]`);
  check("Other is kept with its references after a reload", (await page.inputValue(".note-title")) === "Other");

  // Two tabs, offline, edit the same note before either saved.
  const base = "alpha\nbravo\ncharlie\ndelta\necho\n";
  const shared = await createNote(page, base);
  const left = page;
  const right = watch(await browser.newPage());
  await openNote(left, shared);
  await openNote(right, shared);
  // Each tab fetched the merge engine as its editor opened; offline before
  // it arrived, the merge would be the fallback that keeps every line of
  // both sides, not the merge this block checks.
  const engineFetched = (p) => p.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /ferngrove_merge[^/]*\.wasm$/.test(e.name)));
  await engineFetched(left);
  await engineFetched(right);
  // Both carets are in the note before either edit, as with two people
  // typing: an editor that holds the focus takes a save made elsewhere only
  // when the focus leaves. Without it a loaded machine could let the left
  // tab's save land, and the right tab show it, before the right tab's
  // select-all, which then replaced the left's text as a user would: an
  // overwrite of what it showed, with nothing to merge.
  await right.click(".cm-content");
  await left.click(".cm-content");
  await browser.setOffline(true);
  const replaceAll = async (p, text) => {
    await p.click(".cm-content");
    await p.keyboard.press("Control+A");
    await p.keyboard.insertText(text);
  };
  await replaceAll(left, "bravo\ncharlie\ndelta\necho\nleft added\n");   // left drops alpha
  await right.click(".cm-content");
  check("the right tab still shows the text it opened as it is edited", (await editorText(right)) === base, JSON.stringify(await editorText(right)));
  await replaceAll(right, "alpha\nbravo\ncharlie\necho\nright added\n"); // right drops delta
  await left.waitForTimeout(700);
  await saved(left);
  await saved(right);
  await right.waitForTimeout(300);
  await browser.setOffline(false);
  const third = watch(await browser.newPage());
  await openNote(third, shared);
  const merged = await storedText(third, shared);
  check("a third tab opens the merge", (await editorText(third)) === merged, JSON.stringify([merged, await editorText(third)]));
  check("the merge keeps both sides' deletions and additions",
    merged.includes("left added") && merged.includes("right added") && !merged.includes("alpha") && !merged.includes("delta"), JSON.stringify(merged));
  check("the tab that saved last shows the merge", (await editorText(right)) === merged, JSON.stringify(await editorText(right)));
  await third.close();
  await right.close();

  // History: the text before this session's first save is a version.
  await openNote(left, shared);
  await replaceAll(left, "a later text\n");
  await left.keyboard.press("Control+s");
  await saved(left);
  await left.waitForSelector(".history-row");
  // Newest first: the text this session opened with.
  await (await left.$$(".history-row"))[0].click();
  await left.waitForSelector(".history-compare button.primary");
  await left.click(".history-compare button.primary");
  await left.waitForFunction(() => !document.querySelector(".history-compare"));
  await saved(left);
  // The editor takes the restored text as one change; give a loaded machine a moment.
  await left.waitForFunction((want) => [...document.querySelectorAll(".cm-content .cm-line")]
    .map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\n") === want, merged, { timeout: 5000 }).catch(() => undefined);
  const restored = await editorText(left);
  check("a version restores an earlier text", restored === merged, JSON.stringify(restored));
  await left.reload();
  await left.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("the restored text is kept", (await editorText(left)) === merged, JSON.stringify(await editorText(left)));
  check("history shows the version kept before the restore", (await left.textContent(".note-panel")).length > 0 &&
    (await left.$$eval(".history-row", (r) => r.map((x) => x.textContent).join("|"))).includes("Restored version"));

  // Deleting everything is not saved, and the user is told.
  await left.click(".cm-content");
  await left.keyboard.press("Control+A");
  await left.keyboard.press("Delete");
  await left.waitForSelector(".note-notice");
  check("an emptied note says it was not saved", /Not saved/.test(await left.textContent(".note-notice")));
  await left.reload();
  await left.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("the stored text stays", (await storedText(left, shared)) === merged && (await editorText(left)) === merged,
    JSON.stringify([await storedText(left, shared), await editorText(left)]));

  // A note template: its front matter stays out of the editor and is
  // written back; using it fills the known variables.
  const templateId = await left.evaluate(() => window.__fgEngines.localGeneration.services.files.create({
    title: "Standup", folderId: "folder-system-templates-notes",
    content: "---\nicon: 📋\ncategory: note\n---\n# Standup {{date_iso}}\n{{unknown}}\n",
  }).then((f) => f.id));
  await openNote(left, templateId);
  check("the template's front matter is kept out of the editor", (await editorText(left)) === "# Standup {{date_iso}}\n{{unknown}}\n",
    JSON.stringify(await editorText(left)));
  await left.click(".note-template-bar button[aria-pressed]");
  await left.waitForTimeout(600);
  await saved(left);
  check("the template bar's fields are written back in order", (await storedText(left, templateId)).startsWith("---\nicon: 📋\ncategory: daily\n---\n# Standup"),
    JSON.stringify(await storedText(left, templateId)));
  await left.click("text=Use template");
  await left.waitForFunction((id) => !location.pathname.endsWith(id), templateId);
  await left.waitForSelector(".note-main:not([hidden]) .cm-line");
  const today = new Date().toISOString().slice(0, 10);
  check("using it fills known variables and leaves unknown ones", (await editorText(left)) === `# Standup ${today}\n{{unknown}}\n`,
    JSON.stringify(await editorText(left)));

  // The address points into a note: a task's line, the tag nearest to an
  // offset, and a block zoomed into while "#block=" stays in the address.
  const BLOCK = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const pointed = await left.evaluate(({ c }) => {
    const rt = window.__fgEngines.localGeneration;
    return rt.services.files.create({ title: "", content: c }).then((f) => f.id);
  }, { c: `# Week\n- [ ] call Ann <!-- task:t-1 -->\n- plans #work\n- more #[work] here\n  id:: ${BLOCK}\n  - child\n- sibling\n` });
  const flashed = (p) => p.waitForSelector(".cm-fg-flash").then(() => p.$$eval(".cm-fg-flash", (els) => els.map((x) => x.textContent).join("")));
  await left.goto(`${origin}/notes/${pointed}?highlight=t-1`);
  // Read once: the flash is gone a moment later, and a second wait for it
  // timed out on a loaded machine.
  let flash = await flashed(left);
  check("highlight flashes the task's line", flash === "- [ ] call Ann <!-- task:t-1 -->", flash);
  await left.waitForFunction(() => !document.querySelector(".cm-fg-flash"), null, { timeout: 5000 });
  check("the flash ends", !(await left.$(".cm-fg-flash")));
  await left.goto(`${origin}/notes/${pointed}?anchor=60&ref=WORK&refKind=tag`);
  flash = await flashed(left);
  check("anchor flashes the nearest written form of the tag", flash === "#[work]", flash);
  await left.goto(`${origin}/notes/${pointed}#block=${BLOCK}`);
  await left.waitForSelector(".note-zoom-bar");
  const visibleLines = () => left.$$eval(".cm-content .cm-line", (ls) => ls.map((l) => l.textContent));
  check("#block= shows only the block and what is under it", JSON.stringify(await visibleLines()) === JSON.stringify(["- more #[work] here", `  id:: ${BLOCK}`, "  - child"]),
    JSON.stringify(await visibleLines()));
  await left.reload();
  await left.waitForSelector(".note-zoom-bar");
  check("the zoom is kept in the address over a reload", new URL(left.url()).hash === `#block=${BLOCK}` && (await visibleLines()).length === 3);
  await left.click("text=Show the whole note");
  await left.waitForFunction(() => document.querySelectorAll(".cm-content .cm-line").length > 3);
  check("showing the whole note leaves the address", new URL(left.url()).hash === "", left.url());

  // Outline mode: a bullet moves and indents with the lines under it, the
  // cursor stays in it, one undo puts it back, and the result is saved.
  const outlined = await left.evaluate((c) => window.__fgEngines.localGeneration.services.files.create({ title: "", content: c }).then((f) => f.id),
    "- a\n  - a1\n- b\n  - b1\n- c");
  await openNote(left, outlined);
  await left.click('.note-screen button:text-is("Outline")');
  await left.waitForSelector(".cm-foldGutter");
  await left.click(".cm-content");
  await left.keyboard.press("Control+Home");
  await left.keyboard.press("ArrowDown");
  await left.keyboard.press("ArrowDown");
  await left.keyboard.press("End");
  await left.keyboard.press("Alt+ArrowUp");
  await left.keyboard.type("!");
  check("Alt+Up moves the bullet with its child, the cursor with it", (await editorText(left)) === "- b!\n  - b1\n- a\n  - a1\n- c", JSON.stringify(await editorText(left)));
  await left.keyboard.press("Control+z");
  check("undo takes the typing back first", (await editorText(left)) === "- b\n  - b1\n- a\n  - a1\n- c", JSON.stringify(await editorText(left)));
  await left.keyboard.press("Control+z");
  check("then one undo step puts the bullet back", (await editorText(left)) === "- a\n  - a1\n- b\n  - b1\n- c", JSON.stringify(await editorText(left)));
  await left.keyboard.press("Tab");
  await left.keyboard.press("Alt+ArrowDown");
  check("Tab indents the subtree; Alt+Down stops at the last child", (await editorText(left)) === "- a\n  - a1\n  - b\n    - b1\n- c", JSON.stringify(await editorText(left)));
  await left.waitForTimeout(600);
  await saved(left);
  await left.reload();
  await left.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("the moved outline is kept over a reload, outline mode with it",
    (await storedText(left, outlined)) === "- a\n  - a1\n  - b\n    - b1\n- c" && (await left.getAttribute('.note-screen button:text-is("Outline")', "aria-pressed")) === "true",
    JSON.stringify(await storedText(left, outlined)));

  // A touch device: the on-screen keyboard takes the bottom of the page
  // (the emulated phone shrinks its viewport as Android does); the inset is
  // published and the caret brought back above it; zooming in is no keyboard.
  // An overlaid keyboard (the layout viewport keeps its height) cannot be
  // emulated here; the unit tests of ui/editor/keyboardInset cover it.
  const phone = watch(await browser.newPage());
  const cdp = await phone.context().newCDPSession(phone);
  const screenOf = (height) => cdp.send("Emulation.setDeviceMetricsOverride", { width: 420, height, deviceScaleFactor: 1, mobile: true });
  await screenOf(800);
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
  const long = Array.from({ length: 80 }, (_, i) => `line ${i + 1}`).join("\n");
  const touched = await left.evaluate((c) => window.__fgEngines.localGeneration.services.files.create({ title: "", content: c }).then((f) => f.id), long);
  await openNote(phone, touched);
  const inset = () => phone.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue("--fg-kb").trim(),
    getComputedStyle(document.documentElement).getPropertyValue("--fg-kb-bottom").trim()].join(" "));
  const low = await phone.evaluate(() => {
    const line = [...document.querySelectorAll(".cm-content .cm-line")].find((l) => { const r = l.getBoundingClientRect(); return r.top > 640 && r.bottom < 790; });
    const r = line.getBoundingClientRect();
    return { x: r.left + 4, y: r.top + r.height / 2, text: line.textContent };
  });
  await phone.mouse.click(low.x, low.y);
  await phone.keyboard.press("End");
  check("with the keyboard closed the inset is zero", (await inset()) === "0px 0px", await inset());
  await screenOf(500);
  await phone.waitForFunction(() => document.documentElement.hasAttribute("data-keyboard-open"));
  // The bottom inset is the part of the layout viewport below what shows:
  // the emulated phone keeps a layout viewport as wide as the page, so it
  // reaches below the visual one.
  const covered = await phone.evaluate(() => Math.max(0, Math.round(innerHeight - visualViewport.offsetTop - visualViewport.height)));
  check("a viewport 300 pixels shorter publishes the keyboard", (await inset()) === `300px ${covered}px`, `${await inset()} against ${covered}`);
  await phone.waitForFunction(() => {
    const c = document.querySelector(".cm-cursor-primary")?.getBoundingClientRect();
    return c && c.bottom <= visualViewport.height && c.top >= 0;
  }, null, { timeout: 5000 }).catch(() => undefined);
  const caret = await phone.evaluate(() => { const c = document.querySelector(".cm-cursor-primary").getBoundingClientRect(); return { top: c.top, bottom: c.bottom, view: visualViewport.height }; });
  check("the caret is brought above the keyboard", caret.bottom <= caret.view && caret.top >= 0, JSON.stringify(caret));
  await phone.keyboard.type(" typed");
  await phone.waitForTimeout(600);
  await saved(phone);
  await screenOf(800);
  await phone.waitForFunction(() => !document.documentElement.hasAttribute("data-keyboard-open"));
  check("the keyboard closes when the viewport grows back", (await inset()) === "0px 0px", await inset());
  await cdp.send("Emulation.setPageScaleFactor", { pageScaleFactor: 2 });
  await phone.waitForTimeout(200);
  check("zooming in is not a keyboard", (await inset()) === "0px 0px" && (await phone.evaluate(() => visualViewport.height)) < 500, await inset());
  await cdp.send("Emulation.setPageScaleFactor", { pageScaleFactor: 1 });
  await phone.reload();
  await phone.waitForSelector(".note-main:not([hidden]) .cm-line");
  check("what was typed above the keyboard is kept", (await storedText(phone, touched)) === long.replace(low.text, `${low.text} typed`),
    JSON.stringify((await storedText(phone, touched)).slice(0, 200)));
  await phone.close();

  // A built-in template is read-only; a copy of it is the user's, in the
  // templates folder, with its tags.
  const builtin = await left.evaluate(() => {
    const rt = window.__fgEngines.localGeneration;
    return rt.services.files.create({ id: "note-builtin-retro", title: "Retro", folderId: "folder-system-templates-notes", tagIds: ["t-retro"],
      content: "---\ncategory: note\n---\n# Retro {{date}}\n" }).then((f) => f.id);
  });
  await openNote(left, builtin);
  check("a built-in template is read-only", (await left.getAttribute(".cm-content", "aria-readonly")) === "true", await left.getAttribute(".cm-content", "aria-readonly"));
  await left.click("text=Make my copy");
  await left.waitForFunction((id) => !location.pathname.endsWith(id), builtin);
  await left.waitForSelector(".note-main:not([hidden]) .cm-line");
  const copyId = decodeURIComponent(new URL(left.url()).pathname.split("/").pop());
  const copy = await left.evaluate((id) => {
    const rt = window.__fgEngines.localGeneration;
    return rt.services.files.open(id).then((f) => f.file);
  }, copyId);
  check("the copy is titled \"(custom)\" in the templates folder with the same tags and text",
    copy.title === "Retro (custom)" && copy.folderId === "folder-system-templates-notes" && JSON.stringify(copy.tagIds) === '["t-retro"]' &&
    copy.content === "---\ncategory: note\n---\n# Retro {{date}}\n", JSON.stringify(copy));
  check("and can be edited", (await left.getAttribute(".cm-content", "aria-readonly")) !== "true");

  // An image kept with the workspace shows from an object URL, revoked
  // when the note closes.
  const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGNkYPj/n4GBgYGJgYGBAQAaAQMBUnJrGAAAAABJRU5ErkJggg==";
  const pictured = await left.evaluate(async (png) => {
    const s = window.__fgEngines.localGeneration.services;
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const media = await s.media.put({ bytes, mediaType: "image/png" });
    return (await s.files.create({ title: "", content: `# Pictured\n![a dot](fg-local://${media})\n![gone](fg-enc://missing)\n` })).id;
  }, PNG);
  await openNote(left, pictured);
  const image = await (await left.waitForFunction(() => {
    const i = document.querySelector(".cm-fg-image img");
    return i && i.complete && i.naturalWidth ? { src: i.src, width: i.naturalWidth } : null;
  })).jsonValue();
  check("a fg-local image shows from an object URL", image.src.startsWith("blob:") && image.width === 2, JSON.stringify(image));
  await left.waitForSelector(".cm-fg-image-missing");
  check("a medium that is not here says so", (await left.textContent(".cm-fg-image-missing")) === "Image bytes are unavailable");
  await left.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "/desk" } })));
  await left.waitForFunction(() => !document.querySelector(".note-screen"));
  // An image element may load a live object URL and fails on a revoked one.
  const revoked = await left.evaluate(async (src) => {
    const loads = () => new Promise((r) => { const i = new Image(); i.onload = () => r(true); i.onerror = () => r(false); i.src = src; });
    for (let i = 0; i < 50; i++) {
      if (!(await loads())) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }, image.src);
  check("closing the note revokes its object URLs", revoked);

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
