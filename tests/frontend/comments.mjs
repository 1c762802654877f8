// Comments end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: every editor opens
// the one comments panel from its entry point (⌘⌥M, or Ctrl+Alt+M) on what
// it has selected — a note's passage, a Sheet's cell, a Doc's passage, a
// Canvas's element, a slide's element — and the comment is kept over a
// reload under that place's name. On the note, a reply, an edit, resolving
// and reopening the thread, and a passage that is gone.
// Usage: node comments.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";
const WAIT = { timeout: 60_000 };

const create = (page, input) => page.evaluate(`${rt}.services.files.create(${JSON.stringify(input)}).then((f) => f.id)`);
const stored = (page, fileId) => page.evaluate(`${rt}.services.comments.list(${JSON.stringify(fileId)})`);
const panel = "[data-comments-panel]";
const thread = (text) => `${panel} [data-comment-thread]:has(.comment-body:text-is("${text}"))`;

// Types a comment into the open composer and posts it with Ctrl+Enter.
async function comment(page, text) {
  await page.waitForSelector(`${panel} textarea[aria-label="New comment"]:focus`, WAIT);
  await page.keyboard.type(text);
  await page.keyboard.press("Control+Enter");
  await page.waitForSelector(thread(text), WAIT);
}
const anchorOf = (page, text) => page.textContent(`${thread(text)} .comment-anchor`);
// Selects "the train" on the note's third line by the keyboard.
async function selectTrain(page) {
  await page.click(".note-editor .cm-content");
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Home");
  for (let i = 0; i < "Book ".length; i++) await page.keyboard.press("ArrowRight");
  await page.keyboard.down("Shift");
  for (let i = 0; i < "the train".length; i++) await page.keyboard.press("ArrowRight");
  await page.keyboard.up("Shift");
}

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1400, height: 900 });
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`);
    if (m.text().startsWith("[comments]")) problems.push(m.text());
  });
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");

  // A note: a comment on a selected passage, then its thread's life.
  const noteId = await create(page, { title: "", content: "# Trip\n\nBook the train before Friday.\n", format: "markdown" });
  await page.goto(`${origin}/notes/${encodeURIComponent(noteId)}`);
  await page.waitForSelector(`.note-screen ${panel}`, WAIT);
  check("a note without comments says so", (await page.textContent(`${panel} .comments-empty`)) === "No comments yet.");
  await selectTrain(page);
  await page.keyboard.press("Control+Alt+KeyM");
  check("⌘⌥M puts the composer on the selected passage", (await page.textContent(`${panel} .comment-target`)) === "On “the train”",
    await page.textContent(`${panel} .comment-target`));
  await comment(page, "Which one, the 8:05?");
  await page.fill(`${thread("Which one, the 8:05?")} textarea[aria-label="Reply"]`, "Yes, the 8:05");
  await page.click(`${thread("Which one, the 8:05?")} button:has-text("Reply")`);
  await page.waitForSelector(`${thread("Which one, the 8:05?")} .comment-is-reply .comment-body:text-is("Yes, the 8:05")`, WAIT);
  await page.click(`${thread("Which one, the 8:05?")} .comment-is-reply button:has-text("Edit")`);
  await page.fill(`${panel} textarea[aria-label="Edit comment"]`, "Yes, the 8:05 from platform 2");
  await page.click(`${panel} .comment-is-reply button:has-text("Save")`);
  await page.waitForSelector(`${panel} .comment-is-reply .comment-body:text-is("Yes, the 8:05 from platform 2")`, WAIT);
  // The toolbar's entry point without a selection comments on the whole note.
  await page.click(".note-editor .cm-content");
  await page.keyboard.press("Control+Home");
  await page.click('.note-modes button:has-text("Comment")');
  await comment(page, "Add the hotel too.");
  check("a comment without a selection is on the whole note", (await anchorOf(page, "Add the hotel too.")) === "Whole note");
  await page.click(`${thread("Add the hotel too.")} button:has-text("Resolve")`);
  await page.waitForSelector(`${panel} button:has-text("Show resolved (1)")`, WAIT);
  check("a resolved thread leaves the open list", !(await page.$(thread("Add the hotel too."))));

  await page.reload();
  await page.waitForSelector(thread("Which one, the 8:05?"), WAIT);
  check("the thread, its edited reply and its passage are kept over a reload",
    (await anchorOf(page, "Which one, the 8:05?")) === "“the train”" &&
    (await page.textContent(`${thread("Which one, the 8:05?")} .comment-is-reply .comment-body`)) === "Yes, the 8:05 from platform 2" &&
    (await page.textContent(`${thread("Which one, the 8:05?")} .comment-is-reply .comment-meta`)).includes("edited"));
  await page.click(`${panel} button:has-text("Show resolved (1)")`);
  await page.click(`${thread("Add the hotel too.")} button:has-text("Reopen")`);
  await page.waitForFunction(() => !document.querySelector(".comments-resolved-toggle"), null, WAIT);
  const records = await stored(page, noteId);
  check("the store keeps two threads and a reply, none resolved now",
    records.length === 3 && records.every((c) => !c.resolved) && records[1].parentId === records[0].id, JSON.stringify(records));
  // The passage goes; the thread says so.
  await selectTrain(page);
  await page.keyboard.type("a bus");
  await page.waitForSelector(`${thread("Which one, the 8:05?")} .comment-anchor:text-is("“the train” · passage removed")`, WAIT);
  check("a removed passage is named as removed", true);
  await page.click(`${thread("Which one, the 8:05?")} .comment-is-reply button:has-text("Delete")`);
  await page.waitForFunction((sel) => !document.querySelector(sel), `${panel} .comment-is-reply`, WAIT);
  check("a deleted reply is gone, its thread stays", (await stored(page, noteId)).length === 2);

  // A Sheet: ⌘⌥M on a cell.
  const sheetId = await create(page, { title: "Budget", content: "", format: "sheet" });
  await page.goto(`${origin}/sheets/${encodeURIComponent(sheetId)}`);
  await page.waitForSelector('.sheet-screen[data-engine="ready"] .sheet-grid', WAIT);
  await page.click('.sheet-row:not(.sheet-head) >> nth=1 >> .sheet-cell >> nth=1');
  await page.keyboard.press("Control+Alt+KeyM");
  await page.waitForSelector(`.sheet-screen ${panel}`, WAIT);
  check("the Sheet's composer is on the cell", (await page.textContent(`${panel} .comment-target`)) === "On B2", await page.textContent(`${panel} .comment-target`));
  await comment(page, "Is this net of tax?");
  await page.reload();
  await page.waitForSelector('.sheet-screen[data-engine="ready"] .sheet-grid', WAIT);
  await page.click('.sheet-header button:has-text("Comments")');
  await page.waitForSelector(thread("Is this net of tax?"), WAIT);
  check("the cell's comment is kept over a reload", (await anchorOf(page, "Is this net of tax?")) === "B2");
  await page.click(`${thread("Is this net of tax?")} .comment-anchor`);
  check("the comment's place takes the cursor to its cell",
    (await page.$eval(".sheet-cell[data-cursor]", (c) => [c.closest(".sheet-row").dataset.rowId, c.dataset.col])).join() ===
    (await stored(page, sheetId)).map((c) => [c.anchor.rowId, c.anchor.columnId].join())[0]);

  // A Doc: a passage selected in the editor.
  await page.goto(`${origin}/desk?tab=files`);
  await page.click('button[aria-haspopup=menu]:has-text("New file")');
  await page.click('[role=menuitem][data-new="docs"]');
  await page.waitForFunction(() => location.pathname.startsWith("/docs/"));
  const docId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap", WAIT);
  await page.click(".fg-docs-editor .tiptap");
  await page.keyboard.type("Hire two engineers");
  await page.keyboard.down("Shift");
  for (let i = 0; i < "engineers".length; i++) await page.keyboard.press("ArrowLeft");
  await page.keyboard.up("Shift");
  await page.keyboard.press("Control+Alt+KeyM");
  await page.waitForSelector(`.docs-screen ${panel}`, WAIT);
  check("the Doc's composer is on the selected passage", (await page.textContent(`${panel} .comment-target`)) === "On “engineers”",
    await page.textContent(`${panel} .comment-target`));
  await comment(page, "Or contractors?");
  await page.waitForSelector('.docs-screen[data-save-state="saved"]', WAIT);
  await page.reload();
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap", WAIT);
  await page.click('.docs-header button:has-text("Comments")');
  await page.waitForSelector(thread("Or contractors?"), WAIT);
  check("the Doc's comment is kept over a reload", (await anchorOf(page, "Or contractors?")) === "“engineers”");
  check("a new comment without a selection is on the whole document", (await page.textContent(`${panel} .comment-target`)) === "On Whole document");

  // A Canvas: a drawn rectangle, selected.
  await page.goto(`${origin}/desk?tab=files`);
  await page.click('button[aria-haspopup=menu]:has-text("New file")');
  await page.click('[role=menuitem][data-new="drawing"]');
  await page.waitForFunction(() => location.pathname.startsWith("/drawings/"));
  await page.waitForSelector('.canvas-screen[data-status="choose"]', WAIT);
  await page.click('[data-canvas-type="graph-paper"]');
  await page.waitForSelector('.canvas-screen[data-status="ready"] .canvas-surface', WAIT);
  await page.focus(".canvas-surface");
  await page.keyboard.press("r");
  const box = await page.$eval(".canvas-surface", (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y }; });
  await page.mouse.move(box.x + 200, box.y + 150);
  await page.mouse.down();
  await page.mouse.move(box.x + 300, box.y + 220, { steps: 5 });
  await page.mouse.up();
  await page.waitForSelector('.canvas-screen[data-save-state="saved"]', WAIT);
  await page.keyboard.press("Control+Alt+KeyM");
  await page.waitForSelector(`.canvas-screen ${panel}`, WAIT);
  const canvasTarget = await page.textContent(`${panel} .comment-target`);
  check("the Canvas's composer is on the selected element", canvasTarget === "On rectangle", canvasTarget);
  await comment(page, "Make this bigger");
  await page.reload();
  await page.waitForSelector('.canvas-screen[data-status="ready"] .canvas-surface', WAIT);
  await page.click('.canvas-header button:has-text("Comments")');
  await page.waitForSelector(thread("Make this bigger"), WAIT);
  check("the Canvas's comment is kept over a reload", (await anchorOf(page, "Make this bigger")) === "rectangle");

  // Slides: the title of the first slide.
  const slidesId = await create(page, { title: "Pitch", content: "", format: "slides" });
  await page.goto(`${origin}/slides/${encodeURIComponent(slidesId)}`);
  await page.waitForSelector('.slides-screen[data-status="ready"] .slides-stage', WAIT);
  await page.click('.slides-toolbar button:has-text("Heading")');
  await page.waitForSelector('.slides-stage .slide-el[aria-selected="true"]', WAIT);
  await page.focus(".slides-stage-box").catch(() => undefined);
  await page.keyboard.press("Control+Alt+KeyM");
  await page.waitForSelector(`.slides-screen ${panel}`, WAIT);
  const slideTarget = await page.textContent(`${panel} .comment-target`);
  check("the deck's composer is on the slide's element", slideTarget === "On Slide 1 · Heading", slideTarget);
  await comment(page, "Shorter title, please");
  await page.waitForSelector('.slides-screen[data-save-state="saved"]', WAIT);
  await page.reload();
  await page.waitForSelector('.slides-screen[data-status="ready"] .slides-stage', WAIT);
  await page.click('.slides-header button:has-text("Comments")');
  await page.waitForSelector(thread("Shorter title, please"), WAIT);
  check("the deck's comment is kept over a reload", (await anchorOf(page, "Shorter title, please")) === "Slide 1 · Heading");
  // The thread's place selects its element, which is then deleted.
  await page.click(`${thread("Shorter title, please")} .comment-anchor`);
  await page.waitForSelector('.slides-stage .slide-el[data-kind="text"][aria-selected="true"]', WAIT);
  await page.click('.slides-toolbar button:has-text("Delete element")');
  await page.waitForSelector(`${thread("Shorter title, please")} .comment-anchor:text-is("removed element")`, WAIT);
  check("a deleted element's comment says so", true);
  await page.screenshot({ path: "/tmp/fg-comments-slides.png" });
  check("no page errors or policy refusals", problems.length === 0, problems.join("\n"));
} catch (e) {
  const page = chromium.browser.pages()[0];
  const seen = await page?.textContent(panel).catch(() => null);
  await page?.screenshot({ path: "/tmp/fg-comments-failed.png" }).catch(() => undefined);
  check("run", false, `${e.stack ?? e}\nthe panel read: ${seen}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
