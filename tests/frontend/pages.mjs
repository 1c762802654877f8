// Pages end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: a Page made from
// "New file"; a header, a task list and a theme block added through the "/"
// menu and configured; the flag of a block without content; a second
// header refused; a task the Tasks block lists live; text typed after the
// last block; Alt-Arrow moves; the hex rule in the theme's form; all kept
// over a reload and stored as the inline page; the theme applied as the
// app's theme ("--fg-" variables on the root), kept over a reload, and
// kept as a theme File; a form bound to a workflow's input Sheet adding a
// row there; content that is not a page opened and left alone.
// Usage: node pages.mjs <dist> <web-dir> <repo> [screenshot dir]
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration, storedContent, watchProblems } from "./file-screens.mjs";

const [dist, webDir, repo, shots] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";

const atoms = (page) => page.$$eval(".page-editor .tiptap > .page-atom", (els) => els.map((e) => e.dataset.kind));
const saved = (page) => page.waitForSelector('.page-screen[data-save-state="saved"]');
async function edited(page) {
  await page.waitForSelector('.page-screen:not([data-save-state="saved"])', { timeout: 2000 }).catch(() => undefined);
  await saved(page);
}
const rootVar = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

// "/" and a word at the end of the page, then the menu's first match.
async function slash(page, word) {
  await page.click(".page-editor .tiptap > p:last-child");
  await page.keyboard.press("End");
  await page.keyboard.type(`/${word}`);
  await page.waitForSelector(".page-slash");
  await page.keyboard.press("Enter");
}

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  watchProblems(page, problems);
  await openLocalGeneration(page, origin);
  await page.evaluate(`${rt}.services.tasks.create({ title: "Bake rye loaves", profileId: "human" })`);

  const id = await newFileFromDesk(page, origin, "page", "/pages/");
  await page.waitForSelector(".page-screen[data-status=ready] .page-editor .tiptap");

  // Text, then a header through the menu: its form opens at once.
  await page.click(".page-editor .tiptap");
  await page.keyboard.type("Welcome to the bakery.");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/hea");
  const menu = await page.$$eval(".page-slash-item .page-slash-label", (els) => els.map((e) => e.textContent));
  check("the menu is filtered by what follows the slash", menu.includes("Header") && menu.includes("Heading 1") && !menu.includes("Quote"), menu.join(","));
  await page.keyboard.press("ArrowDown");
  check("arrows move in the menu", (await page.getAttribute('.page-slash-item[aria-selected="true"]', "data-entry")) === "heading2");
  await page.keyboard.type("der");
  check("typing narrows it", (await page.getAttribute('.page-slash-item[aria-selected="true"]', "data-entry")) === "block-header");
  await page.keyboard.press("Enter");
  await page.waitForSelector('.page-dialog[data-configure="header"]');
  await page.click('.page-dialog button:has-text("Cancel")');
  check("a header without a name is flagged", (await page.textContent('.page-atom[data-kind="header"] [data-flag]')) === "Header — add a name in Configure");
  await page.click('.page-atom[data-kind="header"] button:has-text("Configure block")');
  await page.fill('.page-dialog input[name="name"]', "Rye & Co");
  await page.fill('.page-dialog input[name="tagline"]', "Bread since 1990");
  await page.click('.page-dialog button[type="submit"]');
  await page.waitForSelector('.page-atom[data-kind="header"] h1');
  check("the configured header shows and loses its flag", (await page.textContent('.page-atom[data-kind="header"] h1')) === "Rye & Co"
    && !(await page.$('.page-atom[data-kind="header"] [data-flag]')));

  // A second header is not offered; a task list lists the user's task.
  await page.click(".page-editor .tiptap > p:last-child");
  await page.keyboard.type("/header");
  const again = await page.$$eval(".page-slash-item .page-slash-label", (els) => els.map((e) => e.textContent));
  check("a second header is not offered", !again.includes("Header"), again.join(","));
  await page.keyboard.press("Escape");
  check("Escape closes the menu", !(await page.$(".page-slash")));
  for (let i = 0; i < 7; i++) await page.keyboard.press("Backspace");
  await slash(page, "tasks");
  await page.waitForSelector('.page-atom[data-kind="tasks"] [data-task-id]');
  check("the Tasks block lists the user's open task", (await page.textContent('.page-atom[data-kind="tasks"] li')).includes("Bake rye loaves"));
  await page.evaluate(`${rt}.services.tasks.create({ title: "Order flour", profileId: "human" })`);
  await page.waitForFunction(() => document.querySelectorAll('.page-atom[data-kind="tasks"] [data-task-id]').length === 2);
  check("and a new task joins it live", true);

  // The theme block, its hex rule, then own colours.
  await slash(page, "theme");
  await page.click('.page-atom[data-kind="theme"] button:has-text("Configure block")');
  await page.fill('.page-dialog input[name="primary"]', "#12345");
  await page.click('.page-dialog button[type="submit"]');
  check("a five-digit colour is refused", (await page.textContent(".page-config-error")) === "Colors must be hex values like #2d5a27.");
  await page.fill('.page-dialog input[name="primary"]', "#2d5a2780");
  await page.click('.page-dialog button[type="submit"]');
  check("a translucent primary is refused", (await page.textContent(".page-config-error")) === "The primary colour must be opaque: use #rgb or #rrggbb.");
  await page.selectOption('.page-dialog select[name="palette"]', "dark");
  await page.fill('.page-dialog input[name="primary"]', "#E8A");
  await page.click('.page-dialog button[type="submit"]');
  await page.waitForSelector(".page-dialog", { state: "detached" });

  // Typing below the last block, and Alt-ArrowUp moving a paragraph.
  check("the page ends with a paragraph after the last block", await page.$eval(".page-editor .tiptap", (e) => e.lastElementChild.tagName === "P"));
  await page.click(".page-editor .tiptap > p:last-child");
  await page.keyboard.type("Open daily");
  await page.keyboard.press("Alt+ArrowUp");
  await edited(page);
  check("Alt-ArrowUp moves the paragraph above the theme block", (await page.$eval(".page-editor .tiptap", (e) =>
    [...e.children].map((c) => c.dataset.kind ?? c.textContent).join("|"))) === "Welcome to the bakery.|header|tasks|Open daily|theme|");

  await page.reload();
  await page.waitForSelector(".page-screen[data-status=ready] .page-editor .tiptap .page-atom");
  check("the blocks are kept over a reload", (await atoms(page)).join(",") === "header,tasks,theme", (await atoms(page)).join(","));
  check("and the text", (await page.textContent(".page-editor .tiptap > p")) === "Welcome to the bakery.");
  const content = JSON.parse(await storedContent(page, id));
  const theme = content.doc.content.find((n) => n.attrs?.kind === "theme");
  check("stored as the inline page, the colour normalised", content.version === 1 && content.editor === "inline" && theme.attrs.block.primary === "#ee88aa",
    JSON.stringify(theme?.attrs));

  // The page's theme as the app's theme, kept over a reload.
  const before = await rootVar(page, "--fg-bg-primary");
  await page.click('.page-atom[data-kind="theme"] button[data-apply-theme]');
  await page.waitForSelector(".page-theme-status");
  check("the status names the applied theme", /is now the app theme/.test(await page.textContent(".page-theme-status")), await page.textContent(".page-theme-status"));
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--fg-accent-primary") === "#ee88aa");
  check("the --fg- variables change to the page's theme", (await rootVar(page, "--fg-bg-primary")) === "#17171a" && before !== "#17171a"
    && await page.evaluate(() => document.documentElement.classList.contains("dark")));
  if (shots) await page.screenshot({ path: `${shots}/page-themed.png` });
  await page.reload();
  await page.waitForSelector(".page-screen[data-status=ready]");
  check("the app theme is kept over a reload", (await rootVar(page, "--fg-accent-primary")) === "#ee88aa");
  const themes = await page.evaluate(`${rt}.services.files.list({ format: "theme" })`);
  check("and kept as a theme File", themes.length === 1 && themes[0].folderId === "folder-system-themes-dark", JSON.stringify(themes.map((t) => t.folderId)));
  await page.click('.page-atom[data-kind="theme"] button:has-text("Use the standard themes")');
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--fg-accent-primary") !== "#ee88aa");
  check("the standard themes come back", true);

  // Duplicating: the tasks block copies with a new id; the header has no copy.
  await page.click('.page-atom[data-kind="tasks"] button:has-text("Duplicate")');
  await page.waitForFunction(() => document.querySelectorAll('.page-atom[data-kind="tasks"]').length === 2);
  const taskIds = await page.$$eval('.page-atom[data-kind="tasks"] .page-atom-inner', (els) => els.map((e) => e.dataset.blockId));
  check("a duplicate gets a new id", new Set(taskIds).size === 2);
  check("the header cannot be duplicated", await page.isDisabled('.page-atom[data-kind="header"] button:has-text("Duplicate")'));
  await page.click('.page-atom[data-kind="tasks"] >> nth=1 >> button:has-text("Delete")');
  await page.waitForFunction(() => document.querySelectorAll('.page-atom[data-kind="tasks"]').length === 1);

  // A form bound to a workflow's input Sheet: its fields come from the
  // Sheet's columns, a submit adds a row there, kept over a reload.
  const sheetId = await page.evaluate(`(async () => {
    const s = ${rt}.services;
    const script = await s.files.create({ title: "Order intake", format: "stream", profileId: "human", content: "fg.createTask(\\"Order\\", 1);" });
    await s.workflows.create({ name: "Orders", script: script.id });
    const sheet = await s.files.create({ title: "Order book", format: "sheet", profileId: "human", content: JSON.stringify({ version: 1, activePageId: "p1",
      pages: [{ id: "p1", name: "Sheet 1", columns: [{ id: "name", name: "Name", type: "text" }, { id: "loaves", name: "Loaves", type: "number" }], rows: [] }] }) });
    return sheet.id;
  })()`);
  await slash(page, "form");
  await page.waitForSelector('.page-dialog[data-configure="form"]');
  await page.click('.page-dialog button:has-text("Cancel")');
  check("a form without fields is flagged", (await page.textContent('.page-atom[data-kind="form"] [data-flag]')) === "Form — add fields in Configure");
  await page.click('.page-atom[data-kind="form"] button:has-text("Configure block")');
  await page.waitForSelector('.page-dialog select[name="workflowId"] option:has-text("Orders")', { state: "attached" });
  await page.selectOption('.page-dialog select[name="workflowId"]', { label: "Orders" });
  await page.selectOption('.page-dialog select[name="sheetId"]', sheetId);
  await page.click('.page-dialog button:has-text("Use the Sheet’s columns")');
  await page.waitForSelector(".page-dialog .page-form-fields li");
  check("Configure takes the fields from the Sheet's columns", (await page.$$eval(".page-form-fields li", (els) => els.map((e) => e.dataset.column))).join(",") === "name,loaves");
  await page.click('.page-dialog button[type="submit"]');
  await page.waitForSelector(".page-dialog", { state: "detached" });
  await edited(page);
  check("the configured form loses its flag", !(await page.$('.page-atom[data-kind="form"] [data-flag]')));
  await page.fill('.page-atom[data-kind="form"] input[name="name"]', "Ada");
  await page.fill('.page-atom[data-kind="form"] input[name="loaves"]', "3");
  await page.click('.page-atom[data-kind="form"] button:has-text("Submit")');
  await page.waitForSelector('.page-atom[data-kind="form"] .page-form-done');
  const sheetRows = async () => JSON.parse(await storedContent(page, sheetId)).pages[0].rows.map((r) => r.cells);
  check("a submit adds the row to the Sheet", JSON.stringify(await sheetRows()) === JSON.stringify([{ name: "Ada", loaves: 3 }]), JSON.stringify(await sheetRows()));
  await page.reload();
  await page.waitForSelector('.page-screen[data-status=ready] .page-atom[data-kind="form"] input[name="loaves"]');
  check("the form and the row are kept over a reload", JSON.stringify(await sheetRows()) === JSON.stringify([{ name: "Ada", loaves: 3 }]));
  await page.goto(`${origin}/sheets/${sheetId}`);
  await page.waitForFunction(() => document.body.textContent.includes("Ada"));
  check("the row shows in the Sheet", true);
  await page.goto(`${origin}/pages/${id}`);
  await page.waitForSelector('.page-screen[data-status=ready] .page-atom[data-kind="form"]');

  // View mode shows the page without the controls.
  await page.click('.page-modes button:has-text("View")');
  check("view mode hides the block controls", !(await page.$(".page-atom-bar")) && (await page.getAttribute(".page-editor .tiptap", "contenteditable")) === "false");
  if (shots) await page.screenshot({ path: `${shots}/page-view.png` });

  // Content that is not a page is shown as invalid and left as it was.
  const bad = await page.evaluate(`${rt}.services.files.create({ title: "Odd", content: "{\\"version\\":7}", format: "page" }).then((f) => f.id)`);
  await page.goto(`${origin}/pages/${bad}`);
  await page.waitForSelector(".page-screen[data-status=invalid]");
  check("invalid content says so", (await page.textContent(".page-state")) === "Page content is invalid. It has not been replaced.");
  check("and is not replaced", (await storedContent(page, bad)) === "{\"version\":7}");

  // An image block may name a medium of the workspace instead of an address.
  const pictured = await page.evaluate(async () => {
    const rt = window.__fgEngines.localGeneration;
    const c = new OffscreenCanvas(4, 3);
    c.getContext("2d").fillRect(0, 0, 4, 3);
    const bytes = new Uint8Array(await (await c.convertToBlob({ type: "image/png" })).arrayBuffer());
    const mediaId = await rt.services.media.put({ bytes, mediaType: "image/png" });
    const doc = { type: "doc", content: [
      { type: "pageBlock", attrs: { id: "pic", kind: "image", block: { src: `fg-local://${mediaId}`, alt: "A loaf" } } },
      { type: "paragraph" },
    ] };
    return (await rt.services.files.create({ title: "Pictured", content: JSON.stringify({ version: 1, editor: "inline", doc }), format: "page" })).id;
  });
  await page.goto(`${origin}/pages/${pictured}`);
  await page.waitForSelector('.page-atom[data-kind="image"] img[src^="blob:"]');
  check("an image block shows a medium of the workspace by its id", await page.$eval('.page-atom[data-kind="image"] img', (i) => i.decode().then(() => i.naturalWidth === 4, () => false)));

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
