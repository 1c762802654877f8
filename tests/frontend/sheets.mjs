// Sheets end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: a Sheet made from
// "New file", numbers typed into cells, a formula column checked as it is
// typed and computed, a filter, a second page, all kept over a reload;
// content the screen cannot read left as it was; the delete dialog; a
// workbook openpyxl wrote imported, kept over a reload and exported as one
// openpyxl reads back with the same values; chart and board views, frozen
// rows, find and replace and cut, each kept over a reload; editing paused
// while the sharing check fails; the header whole at 800 × 600, the status
// line clear of the Oru button.
// Usage: node sheets.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration, storedContent, watchProblems } from "./file-screens.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";

const cellTexts = (page, col) => page.$$eval(`.sheet-row:not(.sheet-head) .sheet-cell[data-col="${col}"]`, (cells) => cells.map((c) => c.textContent));
async function openSheet(page, id) {
  await page.goto(`${origin}/sheets/${id}`);
  await page.waitForSelector(`.sheet-screen[data-sheet-id="${id}"][data-engine="ready"] .sheet-grid`);
}
const saved = (page) => page.waitForSelector('.sheet-screen[data-save-state="saved"]');
// A condition the page reaches on its own time, asked again for up to 10 s.
async function eventually(ask) {
  for (let i = 0; i < 50; i++) {
    if (await ask()) return true;
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}
async function typeInto(page, rowIndex, col, text) {
  await page.click(`.sheet-row:not(.sheet-head) >> nth=${rowIndex} >> .sheet-cell[data-col="${col}"]`);
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  watchProblems(page, problems);
  await openLocalGeneration(page, origin);

  // "New file" offers the kind once its screen exists.
  const id = await newFileFromDesk(page, origin, "sheet", "/sheets/");
  await page.waitForSelector('.sheet-screen[data-engine="ready"] .sheet-grid');
  check("a new Sheet has Sheet 1", (await page.textContent('.sheet-pages [aria-current="page"]')) === "Sheet 1");
  check("the status line counts rows and columns", (await page.textContent("[data-status]")) === "3 rows × 2 cols", await page.textContent("[data-status]"));

  // In a window of 800 × 600 the header and the toolbar wrap: every control
  // is on screen and the screen does not scroll sideways.
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 800, height: 600 });
  const offScreen = await page.$$eval(".sheet-header > *, .sheet-toolbar > *, .sheet-pages > *", (els) => els.filter((e) => {
    const r = e.getBoundingClientRect();
    return r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
  }).map((e) => e.textContent));
  check("at 800 × 600 the header's controls are all on screen", offScreen.length === 0, JSON.stringify(offScreen));
  check("and nothing scrolls sideways", await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
  // The floating Oru button covers none of the status line, which shows
  // whole, and is itself what a click at its middle reaches.
  await page.waitForSelector("[data-oru-bubble]");
  const clear = await page.evaluate(() => {
    const status = document.querySelector("[data-status]");
    const button = document.querySelector("[data-oru-bubble]");
    const a = status.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const whole = status.scrollWidth <= status.clientWidth && a.right <= innerWidth && a.bottom <= innerHeight;
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === button;
    return { apart, whole, hit, status: [a.left, a.top, a.right, a.bottom], button: [b.left, b.top, b.right, b.bottom] };
  });
  check("at 800 × 600 the Oru button leaves the status line readable and is reachable", clear.apart && clear.whole && clear.hit, JSON.stringify(clear));
  await page.setViewportSize(viewport);

  // Two number columns and a formula over them.
  const addColumn = async (name, type, format) => {
    await page.click('button:has-text("Add column")');
    await page.fill('[name="column-name"]', name);
    await page.selectOption('[name="column-type"]', type);
    if (format) await page.selectOption('[name="column-format"]', format);
  };
  await addColumn("Price", "number", "Currency");
  await page.click('.sheet-dialog button[type=submit]');
  await addColumn("Qty", "number");
  await page.click('.sheet-dialog button[type=submit]');
  const cols = await page.$$eval(".sheet-head .sheet-col-head", (h) => h.map((x) => [x.dataset.col, x.textContent]));
  const colOf = (name) => cols.find(([, t]) => t.startsWith(name))[0];
  check("the columns are added at the end", cols.map(([, t]) => t).join("|") === "Name|Notes|Price|Qty", JSON.stringify(cols));
  await typeInto(page, 0, colOf("Name"), "Pens");
  await typeInto(page, 0, colOf("Price"), "1.5");
  await typeInto(page, 0, colOf("Qty"), "4");
  await typeInto(page, 1, colOf("Name"), "Paper");
  await typeInto(page, 1, colOf("Price"), "1,000.125");
  await typeInto(page, 1, colOf("Qty"), "2");
  await typeInto(page, 2, colOf("Qty"), "abc");
  check("a number column refuses text", (await page.textContent(".sheet-cell-message")) === "Enter a number.");
  await page.keyboard.press("Escape");
  check("the number format shows", (await cellTexts(page, colOf("Price"))).slice(0, 2).join("|") === "$1.50|$1,000.13", JSON.stringify(await cellTexts(page, colOf("Price"))));

  await addColumn("Total", "formula");
  await page.fill(".sheet-formula-input", "[Price] * [Qtx]");
  await page.waitForSelector('.sheet-formula-check[data-valid="false"]');
  check("a formula naming a missing column is refused as it is typed", /Qtx/.test(await page.textContent(".sheet-formula-check")), await page.textContent(".sheet-formula-check"));
  await page.fill(".sheet-formula-input", "");
  await page.click('button:has-text("Browse functions")');
  await page.click('[data-insert-function="ROUND"]');
  check("Browse functions inserts the name and a parenthesis", (await page.inputValue(".sheet-formula-input")) === "ROUND(");
  await page.focus(".sheet-formula-input");
  await page.keyboard.type("[Price] * [Qty], 1");
  await page.waitForSelector('.sheet-formula-call[data-function="ROUND"]');
  check("the call under the cursor is explained", /ROUND/.test(await page.textContent(".sheet-formula-call")));
  await page.keyboard.type(")");
  await page.waitForSelector('.sheet-formula-check[data-valid="true"]');
  await page.click('.sheet-dialog button[type=submit]');
  await page.waitForSelector(".sheet-dialog", { state: "detached" });
  const total = (await page.$$eval(".sheet-head .sheet-col-head", (h) => h.map((x) => [x.dataset.col, x.textContent]))).find(([, t]) => t.startsWith("Total"))[0];
  check("the formula is computed per row", (await cellTexts(page, total)).slice(0, 2).join("|") === "6|2000.3", JSON.stringify(await cellTexts(page, total)));

  // A filter, then a second page.
  await page.click('button:has-text("Add filter")');
  await page.selectOption('.sheet-filter select[aria-label="Column"]', colOf("Qty"));
  await page.selectOption('.sheet-filter select[aria-label="Operator"]', ">");
  await page.fill('.sheet-filter input[aria-label="Value"]', "3");
  await page.press('.sheet-filter input[aria-label="Value"]', "Enter");
  await page.waitForFunction(() => document.querySelectorAll(".sheet-row:not(.sheet-head)").length === 1);
  check("the filter keeps the matching row", (await cellTexts(page, colOf("Name"))).join("|") === "Pens");
  await page.click('button[aria-label="Add page"]');
  await page.waitForFunction(() => document.querySelector('.sheet-pages [aria-current="page"]')?.textContent === "Sheet 2");
  await page.click('.sheet-pages button:has-text("Sheet 1")');
  await saved(page);

  await page.reload();
  await page.waitForSelector('.sheet-screen[data-engine="ready"] .sheet-grid');
  check("the computed value is kept over a reload", (await cellTexts(page, total)).join("|") === "6", JSON.stringify(await cellTexts(page, total)));
  check("the filter and the second page are kept",
    (await page.$$eval(".sheet-pages .sheet-page-tab > button:first-child", (b) => b.map((x) => x.textContent))).join("|") === "Sheet 1|Sheet 2");
  const content = JSON.parse(await storedContent(page, id));
  check("the workbook is stored with the formula", content.pages[0].columns.some((c) => c.source?.kind === "formula" && c.source.expression === "ROUND([Price] * [Qty], 1)"),
    JSON.stringify(content.pages[0].columns));

  // Undo brings back what the last edit changed.
  await page.click('.sheet-filter button[aria-label="Remove filter"]');
  await page.waitForFunction(() => document.querySelectorAll(".sheet-row:not(.sheet-head)").length === 3);
  await page.click(`.sheet-row:not(.sheet-head) >> nth=1 >> .sheet-cell[data-col="${colOf("Name")}"]`);
  await page.keyboard.press("Delete");
  check("Delete clears the cell", (await cellTexts(page, colOf("Name")))[1] === "");
  await page.keyboard.press("Control+z");
  check("Ctrl+Z brings it back", (await cellTexts(page, colOf("Name")))[1] === "Paper", JSON.stringify(await cellTexts(page, colOf("Name"))));

  // A row made into a task: the title suggested from the Name column, the
  // row's link opening the task at /tasks?open=.
  await page.click(`.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="${colOf("Name")}"]`);
  await page.click('.sheet-toolbar button:has-text("Make task")');
  check("the task's title is suggested from the row", (await page.inputValue('[name="task-title"]')) === "Pens");
  await page.click('.sheet-dialog button[type=submit]');
  await page.waitForSelector('.sheet-row-link[data-linked="task"]');
  check("the row offers its task", (await page.getAttribute(".sheet-row-link", "aria-label")) === "Open linked task for row 1");
  await page.click(".sheet-row-link");
  await page.waitForFunction(() => location.pathname === "/tasks" && new URLSearchParams(location.search).get("open")?.startsWith("task-sheet-row:"));
  await page.waitForSelector('.task-editor .task-editor-title');
  check("the task opens", (await page.inputValue(".task-editor .task-editor-title")) === "Pens");
  const taskId = new URL(page.url()).searchParams.get("open");
  await openSheet(page, id);
  await page.click(`.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="${colOf("Name")}"]`);
  await page.click('.sheet-toolbar button:has-text("Delete row")');
  await page.waitForSelector("[data-confirm] #confirm-text");
  check("deleting the row names its linked task", (await page.textContent("#confirm-text")) ===
    "Deleting this row will move 1 linked Task to Trash unless another local link still owns the item.", await page.textContent("#confirm-text"));
  await page.click('[data-confirm-answer="ok"]');
  await page.waitForFunction(() => document.querySelectorAll(".sheet-row:not(.sheet-head)").length === 2);
  // The row goes first; its task follows once the link is removed.
  check("and its task goes to Trash", await eventually(() => page.evaluate(`${rt}.services.tasks.get(${JSON.stringify(taskId)}).then((t) => !t || !!t.archivedAt || !!t.archived || !!t.deleted)`)));
  await saved(page);

  // Import / Export: the active page out as CSV under the title's file name,
  // a CSV in as a new Sheet and as a page of this one.
  await page.fill(".sheet-title", "Budget: Q3?");
  await page.press(".sheet-title", "Enter");
  await page.click('button:has-text("Import / Export…")');
  await page.check('input[name="export-format"][value="csv"]');
  check("the export is named after the title", (await page.textContent("[data-export-name]")) === "Budget- Q3-.csv", await page.textContent("[data-export-name]"));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click('.sheet-transfer button:has-text("Export")')]);
  const { readFileSync } = await import("node:fs");
  const csv = readFileSync(await download.path(), "utf8");
  check("the CSV holds the page with computed values", download.suggestedFilename() === "Budget- Q3-.csv" &&
    csv.startsWith("Name,Notes,Price,Qty,Total\r\n") && csv.includes(",1000.125,2,2000.3\r\n"), JSON.stringify([download.suggestedFilename(), csv]));
  const people = { name: "People.csv", mimeType: "text/csv", buffer: Buffer.from("Who,Age\r\nAnn,30\r\nBo,41\r\n") };
  await page.setInputFiles("[data-sheet-import]", people);
  await page.waitForSelector("[data-transfer-result]");
  check("a CSV imports as a new Sheet", (await page.textContent("[data-transfer-result]")) === "Sheet imported People was created as a new Sheet.",
    await page.textContent("[data-transfer-result]"));
  const made = await page.evaluate(`${rt}.services.files.list({ format: "sheet" }).then((l) => l.filter((f) => f.title === "People").length)`);
  check("the new Sheet is there", made === 1, String(made));
  await page.check('input[name="import-destination"][value="append"]');
  await page.setInputFiles("[data-sheet-import]", people);
  await page.waitForSelector('[data-transfer-result]:has-text("Pages added")');
  check("and as a page of this one", (await page.textContent("[data-transfer-result]")) === "Pages added 1 worksheet added to Budget: Q3?.",
    await page.textContent("[data-transfer-result]"));
  await page.setInputFiles("[data-sheet-import]", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
  await page.waitForSelector('[data-transfer-result][role=alert]');
  check("other files are refused", (await page.textContent("[data-transfer-result]")) === "Choose a .csv or .xlsx file.");
  await page.click('.sheet-transfer button:has-text("Close")');
  check("the imported page is a tab", (await page.$$eval(".sheet-pages .sheet-page-tab > button:first-child", (b) => b.map((x) => x.textContent))).join("|") === "Sheet 1|Sheet 2|People");
  await saved(page);

  // Views, freezing, find and replace and cut on a page of 60 rows.
  const views = await page.evaluate(`${rt}.services.files.create({ title: "Stages", format: "sheet", content: JSON.stringify({ version: 1, activePageId: "p",
    pages: [{ id: "p", name: "Work", activeViewId: "t", views: [{ id: "t", type: "table", name: "Table" }],
      columns: [{ id: "n", name: "Name", type: "text" }, { id: "s", name: "Stage", type: "select", options: [{ id: "o1", label: "To do" }, { id: "o2", label: "Done" }] },
        { id: "a", name: "Amount", type: "number" }, { id: "b", name: "Budget", type: "number" }],
      rows: [{ id: "r1", cells: { n: "Pens", s: "o1", a: 4, b: 1 } }, { id: "r2", cells: { n: "Pencils", s: "o2", a: 6, b: 3 } },
        ...Array.from({ length: 58 }, (_, i) => ({ id: "f" + i, cells: { n: "Filler " + i, a: i } }))] }],
    rowSetups: [{ id: "old", kind: "task", name: "Old", workbookVersion: 7, fields: {} }] }) }).then((f) => f.id)`);
  await openSheet(page, views);
  const addView = async (type) => {
    await page.click('.sheet-views button:has-text("Add view")');
    await page.click(`[data-add-view="${type}"]`);
  };
  await addView("chart");
  await page.waitForSelector(".sheet-chart-svg");
  check("a new chart is an Untitled Chart of bars, one per row", (await page.textContent('.sheet-views [aria-current="page"]')).includes("Untitled Chart") &&
    (await page.$$eval(".sheet-chart-bar", (b) => b.length)) === 60, String(await page.$$eval(".sheet-chart-bar", (b) => b.length)));
  check("Stacked is offered only with two value columns", !(await page.$('[name="chart-stacked"]')));
  await page.check('[name="chart-value"][value="b"]');
  await page.selectOption('[name="chart-type"]', "line");
  await page.waitForSelector('.sheet-chart[data-chart-type="line"]');
  check("a line chart draws a line per value column, smooth by default", (await page.$$eval(".sheet-chart-line", (l) => l.map((x) => x.getAttribute("d").includes("C")))).join() === "true,true");
  await addView("board");
  await page.waitForSelector(".sheet-lane");
  const lanes = () => page.$$eval(".sheet-lane", (l) => l.map((x) => `${x.querySelector("h3 span").textContent}:${x.querySelectorAll(".sheet-card").length}`).join("|"));
  check("the board groups by the select column with Uncategorized last", (await lanes()) === "To do:1|Done:1|Uncategorized:58", await lanes());
  check("cards are titled by the first text column", (await page.textContent('.sheet-lane[data-lane="o2"] .sheet-card strong')) === "Pencils");
  await saved(page);
  await page.reload();
  await page.waitForSelector(".sheet-lane");
  check("the views and the active one are kept over a reload",
    (await page.$$eval(".sheet-view-tab > button:first-child span", (b) => b.map((x) => x.textContent))).join("|") === "Table|Untitled Chart|Board" && (await lanes()) === "To do:1|Done:1|Uncategorized:58");
  await page.click('.sheet-view-tab button:has-text("Untitled Chart")');
  await page.waitForSelector('.sheet-chart[data-chart-type="line"]');
  check("and so are the chart's settings", (await page.$$eval(".sheet-chart-legend span", (l) => l.map((x) => x.textContent))).join("|") === "Amount|Budget");
  await page.click('.sheet-view-tab button:has-text("Table")');
  await page.waitForSelector(".sheet-grid");

  // A long page draws the rows in view; the arrow keys bring the cursor's
  // row back when it was scrolled away.
  await page.click('.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="n"]');
  await page.$eval(".sheet-grid", (g) => { g.scrollTop = g.scrollHeight; });
  await page.waitForSelector('.sheet-row[aria-rowindex="61"]');
  // Rows drawn ahead in idle time are let go once far behind the view.
  check("scrolled to the end, the last row is drawn and the first is let go",
    await page.waitForFunction(() => !document.querySelector('.sheet-row[aria-rowindex="2"]'), undefined, { timeout: 5000 }).then(() => true, () => false));
  await page.keyboard.press("ArrowDown");
  await page.waitForSelector('.sheet-row[aria-rowindex="3"] .sheet-cell[data-cursor][data-col="n"]');
  check("the arrow keys bring the cursor's row back, focused and in view", await page.evaluate(() => {
    const cell = document.activeElement;
    const grid = document.querySelector(".sheet-grid").getBoundingClientRect();
    const r = cell?.getBoundingClientRect();
    return !!cell?.matches('.sheet-row[aria-rowindex="3"] .sheet-cell[data-cursor]') && r.top >= grid.top && r.bottom <= grid.bottom;
  }));

  await page.click('.sheet-row:not(.sheet-head) >> nth=1 >> .sheet-cell[data-col="n"]');
  await page.click('.sheet-toolbar button:has-text("Freeze")');
  await page.click('[data-freeze="rows"]');
  await page.waitForSelector(".sheet-frozen-row >> nth=1");
  await page.$eval(".sheet-grid", (g) => { g.scrollTop = g.scrollHeight; });
  const inSight = () => page.evaluate(() => {
    const grid = document.querySelector(".sheet-grid").getBoundingClientRect();
    const head = document.querySelector(".sheet-head").getBoundingClientRect();
    const second = document.querySelectorAll(".sheet-row:not(.sheet-head)")[1].getBoundingClientRect();
    return head.top >= grid.top - 1 && Math.abs(second.top - (head.bottom + second.height)) < 2;
  });
  check("frozen rows stay under the header while the table scrolls", await inSight());
  await saved(page);
  await page.reload();
  await page.waitForSelector(".sheet-frozen-row >> nth=1");
  await page.$eval(".sheet-grid", (g) => { g.scrollTop = g.scrollHeight; });
  check("and stay frozen over a reload", (await page.$$eval(".sheet-frozen-row", (r) => r.length)) === 2 && (await inSight()));
  await page.$eval(".sheet-grid", (g) => { g.scrollTop = 0; });

  // Find (Ctrl+F), then replace every match.
  await page.click('.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="a"]');
  await page.keyboard.press("Control+f");
  await page.waitForSelector('.sheet-find input[name="find"]:focus');
  await page.keyboard.type("pen");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  check("Enter goes from match to match", (await page.textContent("[data-find-count]")) === "2 of 2" &&
    (await page.getAttribute(".sheet-cell[data-cursor]", "data-col")) === "n" && (await page.textContent(".sheet-cell[data-cursor]")) === "Pencils",
    `${await page.textContent("[data-find-count]")} ${await page.textContent(".sheet-cell[data-cursor]")}`);
  await page.keyboard.press("Shift+Enter");
  check("Shift+Enter goes back", (await page.textContent(".sheet-cell[data-cursor]")) === "Pens");
  await page.click('.sheet-find button:has-text("Replace…")');
  await page.fill('.sheet-find input[name="replace"]', "Quill");
  await page.click('.sheet-find button:has-text("Replace all")');
  await page.waitForFunction(() => document.querySelector("[data-find-count]").textContent === "No matches");
  check("Replace all replaces every match", (await cellTexts(page, "n")).slice(0, 2).join("|") === "Quills|Quillcils", JSON.stringify((await cellTexts(page, "n")).slice(0, 2)));
  await page.keyboard.press("Escape");
  await page.waitForSelector(".sheet-find", { state: "detached" });

  // Cut puts the cell's text on the clipboard and clears it.
  await chromium.browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await page.click('.sheet-row:not(.sheet-head) >> nth=1 >> .sheet-cell[data-col="a"]');
  await page.keyboard.press("Control+x");
  await page.waitForFunction(() => document.querySelectorAll('.sheet-row:not(.sheet-head)')[1].querySelector('.sheet-cell[data-col="a"]').textContent === "");
  check("cut copies the cell", (await page.evaluate(() => navigator.clipboard.readText())) === "6");
  await saved(page);
  await page.reload();
  await page.waitForSelector(".sheet-grid");
  check("the replaced and cut cells are kept over a reload", (await cellTexts(page, "n")).slice(0, 2).join("|") === "Quills|Quillcils" && (await cellTexts(page, "a"))[1] === "");

  // A row setup: the title taken from Stage, saved under a name, kept over
  // a reload and used for another row; one from another version refused.
  const makeTask = async (row) => {
    await page.click(`.sheet-row:not(.sheet-head) >> nth=${row} >> .sheet-cell[data-col="a"]`);
    await page.click('.sheet-toolbar button:has-text("Make task")');
    await page.waitForSelector('[name="task-title"]');
  };
  await makeTask(0);
  await page.click(".sheet-row-columns summary");
  await page.selectOption('[name="source-title"]', "s");
  check("a column chosen for a field feeds it", (await page.inputValue('[name="task-title"]')) === "To do");
  await page.click('button:has-text("Save current as…")');
  await page.fill('[name="row-setup-name"]', "By stage");
  await page.press('[name="row-setup-name"]', "Enter");
  await page.waitForSelector('.sheet-note:has-text("Saved By stage.")');
  check("the saved setup is chosen and can be updated", (await page.$('button:has-text("Update By stage row setup")')) !== null);
  await page.click('.sheet-dialog button:has-text("Cancel")');
  await saved(page);
  await page.reload();
  await page.waitForSelector(".sheet-grid");
  await makeTask(1);
  check("a new row's task starts from the suggestion", (await page.inputValue('[name="task-title"]')) === "Quillcils");
  await page.selectOption('[name="row-setup"]', { label: "By stage" });
  check("the kept setup feeds another row", (await page.inputValue('[name="task-title"]')) === "Done");
  await page.selectOption('[name="row-setup"]', { label: "Old" });
  check("a setup from another workbook version is refused", (await page.textContent(".sheet-dialog [role=alert]")) === "That row setup is not compatible with this workbook version.");
  await page.click('.sheet-dialog button:has-text("Cancel")');

  // A page removed while its row's task cannot be cleaned up says so, and
  // Retry finishes the cleanup.
  await page.click('button[aria-label="Add page"]');
  await page.waitForFunction(() => document.querySelector('.sheet-pages [aria-current="page"]')?.textContent === "Sheet 1");
  await page.click('.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="col-1"]');
  await page.keyboard.type("Order paper");
  await page.keyboard.press("Enter");
  await page.click('.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="col-1"]');
  await page.click('.sheet-toolbar button:has-text("Make task")');
  await page.click('.sheet-dialog button[type=submit]');
  await page.waitForSelector('.sheet-row-link[data-linked="task"]');
  const pageTask = await page.evaluate(`${rt}.services.links.list({ sourceType: "file", sourceId: ${JSON.stringify(views)} }).then((l) => l[0].targetId)`);
  await page.evaluate(`(() => { const l = ${rt}.services.links; l.__delete = l.delete;
    window.__linkDeletes = 0; l.delete = () => { window.__linkDeletes++; return Promise.reject(new Error("store busy")); }; })()`);
  await page.click('button[aria-label="Remove page Sheet 1"]');
  await page.waitForSelector("[data-confirm] #confirm-text");
  await page.click('[data-confirm-answer="ok"]');
  await page.waitForSelector('.app-notice:has-text("Row links need attention")');
  check("the page goes and its row link is named", (await page.textContent("[data-notice-detail]")) === "Page removed" &&
    (await page.$$eval(".sheet-pages .sheet-page-tab", (t) => t.length)) === 1);
  // Any change of links tries the cleanup again; what still fails is still
  // the removed page's.
  const tries = await page.evaluate(() => window.__linkDeletes);
  await page.evaluate(`${rt}.services.changes.report(["links"])`);
  await page.waitForFunction((n) => window.__linkDeletes > n, tries);
  await page.waitForSelector('.app-notice:has-text("Row links need attention")');
  check("a retry on a change of links still names the removed page", (await page.textContent(".app-notice [data-notice-detail]", { timeout: 5000 }).catch(() => null)) === "Page removed");
  check("the task is kept while its link is", await page.evaluate(`${rt}.services.tasks.get(${JSON.stringify(pageTask)}).then((t) => !!t && !t.archivedAt && !t.archived)`));
  await page.evaluate(`(() => { const l = ${rt}.services.links; l.delete = l.__delete; })()`);
  await page.click('.app-notice button:has-text("Retry")');
  await page.waitForSelector('.app-notice:has-text("Row links need attention")', { state: "detached" });
  check("Retry removes the link and moves the task to Trash", await page.evaluate(`Promise.all([${rt}.services.links.list({ sourceType: "file", sourceId: ${JSON.stringify(views)} }),
    ${rt}.services.tasks.get(${JSON.stringify(pageTask)})]).then(([l, t]) => l.length === 0 && (!t || !!t.archivedAt || !!t.archived))`));
  await saved(page);

  // A formula column given a type in its dialog becomes a column of that
  // type: its formula goes with the choice.
  const retyped = await page.evaluate(`${rt}.services.files.create({ title: "Retyped", format: "sheet", content: JSON.stringify({ version: 1, activePageId: "p",
    pages: [{ id: "p", name: "Sheet 1", activeViewId: "t", views: [{ id: "t", type: "table", name: "Table" }],
      columns: [{ id: "q", name: "Qty", type: "number" }, { id: "tw", name: "Twice", source: { kind: "formula", expression: "[Qty] * 2" } }],
      rows: [{ id: "r1", cells: { q: 3 } }] }] }) }).then((f) => f.id)`);
  await openSheet(page, retyped);
  check("the formula column is worked out", (await cellTexts(page, "tw")).join("|") === "6", JSON.stringify(await cellTexts(page, "tw")));
  await page.click('.sheet-col-head[data-col="tw"] .sheet-col-name');
  await page.click('[role=menuitem]:has-text("Edit column")');
  await page.selectOption('[name="column-type"]', "number");
  await page.click('.sheet-dialog button[type=submit]');
  await page.waitForSelector(".sheet-dialog", { state: "detached" });
  await saved(page);
  const twice = JSON.parse(await storedContent(page, retyped)).pages[0].columns[1];
  check("a formula column made a number column in its dialog is one", twice.type === "number" && twice.source === undefined &&
    (await cellTexts(page, "tw")).join("|") === "", JSON.stringify([twice, await cellTexts(page, "tw")]));

  // Who may edit: a Sheet whose share cannot be checked is paused, one this
  // account may only view stays read-only, its own is edited. The
  // collaboration runtime stands in for the keychain it reads.
  const sharedId = await page.evaluate(`${rt}.services.files.create({ title: "Shared", format: "sheet", content: "" }).then((f) => f.id)`);
  await page.evaluate(`${rt}.collab = { entryFor: () => Promise.reject(new Error("keychain locked")) }`);
  // Within the page, so the stand-in stays.
  await page.evaluate((to) => { history.pushState(null, "", to); dispatchEvent(new PopStateEvent("popstate")); }, `/sheets/${sharedId}`);
  await page.waitForSelector('.sheet-screen[data-sharing="failed"][data-engine="ready"]');
  check("a failed sharing check pauses editing", (await page.textContent(".sheet-paused")) === "Could not check sharing. Editing is paused. Retry",
    await page.textContent(".sheet-paused"));
  check("the toolbar is off while paused", await page.isDisabled('.sheet-toolbar button:has-text("Insert row below")'));
  check("and so is the title", (await page.getAttribute(".sheet-title", "readonly")) !== null);
  await page.click('.sheet-row:not(.sheet-head) >> nth=0 >> .sheet-cell[data-col="col-1"]');
  await page.keyboard.type("x");
  check("typing into a cell does not edit it", (await page.$(".sheet-cell-input")) === null);
  await page.evaluate(`${rt}.collab = { entryFor: () => Promise.resolve({ role: "viewer" }) }`);
  await page.click('.sheet-paused button:has-text("Retry")');
  await page.waitForSelector('.sheet-screen[data-sharing="ready"]');
  check("Retry checks again: a viewer reads the Sheet", (await page.textContent(".sheet-role")) === "Can view" &&
    (await page.getAttribute(".sheet-screen", "data-editable")) === "false" && (await page.$(".sheet-paused")) === null);
  check("and edits nothing", await page.isDisabled('.sheet-toolbar button:has-text("Add column")'));
  await page.reload();
  await page.waitForSelector(`.sheet-screen[data-sheet-id="${sharedId}"][data-sharing="ready"][data-editable="true"]`);
  await typeInto(page, 0, "col-1", "Mine");
  await saved(page);
  check("a Sheet that is not shared is edited", (await cellTexts(page, "col-1"))[0] === "Mine" && (await page.$(".sheet-role")) === null);

  // Content that is not a workbook is shown as unavailable and kept.
  const odd = await page.evaluate(`${rt}.services.files.create({ title: "Odd", content: "<table>1</table>", format: "sheet" }).then((f) => f.id)`);
  await page.goto(`${origin}/sheets/${odd}`);
  await page.waitForSelector(".sheet-state[role=alert]");
  check("unreadable content is named", (await page.textContent(".sheet-state[role=alert]")) === "Sheet content is unavailable. It has not been replaced with an empty workbook.");
  check("and left as it was", (await storedContent(page, odd)) === "<table>1</table>");

  // The delete dialog, then the sheet in Trash.
  await openSheet(page, id);
  await page.click('button:has-text("Delete sheet")');
  const dialogText = await page.textContent("#sheet-delete-text");
  check("the delete dialog counts the pages, rows and columns",
    dialogText === "This will move the entire sheet (3 page(s), 7 rows, 9 columns) to trash. This action can be undone from the trash.", dialogText);
  await page.click('.sheet-dialog button.danger');
  await page.waitForFunction(() => location.pathname === "/desk");
  check("the sheet is in Trash", await page.evaluate(`${rt}.services.files.open(${JSON.stringify(id)}).then((f) => !!f.file.trashedAt)`));

  // Excel: a workbook written by openpyxl (Debian's python3) in as a new
  // Sheet, kept over a reload, and out again with its formula kept.
  const { execFileSync } = await import("node:child_process");
  const { mkdtempSync, rmSync } = await import("node:fs");
  const { join } = await import("node:path");
  const { tmpdir } = await import("node:os");
  const tmp = mkdtempSync(join(tmpdir(), "fg-sheets-xlsx-"));
  const python = (code, ...args) => execFileSync("/usr/bin/python3", ["-c", code, ...args], { encoding: "utf8" });
  python(`import sys, datetime, openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Orders"
ws.append(["Item", "Price", "Qty", "Total", "Due", "Paid"])
for r, (item, price, qty, due, paid) in enumerate([("Pens", 1.5, 4, "2024-03-01", True), ("Paper", 2.25, 2, "2024-04-15", False)], 2):
    ws.append([item, price, qty, "=B%d*C%d" % (r, r), datetime.date.fromisoformat(due), paid]); ws.cell(r, 5).number_format = "yyyy-mm-dd"
wb.create_sheet("Notes").append(["Line"])
wb.save(sys.argv[1])`, join(tmp, "Orders.xlsx"));
  const peopleId = await page.evaluate(`${rt}.services.files.list({ format: "sheet" }).then((l) => l.find((f) => f.title === "People").id)`);
  await openSheet(page, peopleId);
  await page.click('button:has-text("Import / Export…")');
  check("Excel is offered", !(await page.isDisabled('input[name="export-format"][value="xlsx"]')));
  await page.setInputFiles("[data-sheet-import]", join(tmp, "Orders.xlsx"));
  await page.waitForSelector('[data-transfer-result]:has-text("Sheet imported")');
  check("the workbook imports as a new Sheet", (await page.textContent("[data-transfer-result]")) === "Sheet imported Orders was created as a new Sheet.",
    await page.textContent("[data-transfer-result]"));
  const ordersId = await page.evaluate(`${rt}.services.files.list({ format: "sheet" }).then((l) => l.find((f) => f.title === "Orders").id)`);
  const shownOrders = async () => [await cellTexts(page, "col-1"), await cellTexts(page, "col-2"), await cellTexts(page, "col-4")].map((c) => c.join("|")).join(" / ");
  await openSheet(page, ordersId);
  check("its worksheets are pages", (await page.$$eval(".sheet-pages .sheet-page-tab > button:first-child", (b) => b.map((x) => x.textContent))).join("|") === "Orders|Notes");
  check("its cells and its formula column show", (await shownOrders()) === "Pens|Paper / 1.5|2.25 / 6|4.5", await shownOrders());
  await page.reload();
  await page.waitForSelector(`.sheet-screen[data-sheet-id="${ordersId}"][data-engine="ready"] .sheet-grid`);
  check("and are kept over a reload", (await shownOrders()) === "Pens|Paper / 1.5|2.25 / 6|4.5", await shownOrders());
  await page.click('button:has-text("Import / Export…")');
  await page.check('input[name="export-format"][value="xlsx"]');
  await page.check('input[name="export-policy"][value="formulas"]');
  check("the workbook export is named after the title", (await page.textContent("[data-export-name]")) === "Orders.xlsx", await page.textContent("[data-export-name]"));
  const [book] = await Promise.all([page.waitForEvent("download"), page.click('.sheet-transfer button:has-text("Export")')]);
  // openpyxl goes by the name's extension.
  const exported = join(tmp, book.suggestedFilename());
  await book.saveAs(exported);
  const read = JSON.parse(python(`import sys, json, datetime, openpyxl
out = []
for data_only in (True, False):
    wb = openpyxl.load_workbook(sys.argv[1], data_only=data_only)
    out.append({ws.title: [[v.strftime("%Y-%m-%d") if isinstance(v, datetime.datetime) else v for v in row] for row in ws.iter_rows(values_only=True)] for ws in wb.worksheets})
print(json.dumps(out))`, exported));
  check("openpyxl reads the export back with the same values", JSON.stringify(read[0]) === JSON.stringify({
    Orders: [["Item", "Price", "Qty", "Total", "Due", "Paid"], ["Pens", 1.5, 4, 6, "2024-03-01", true], ["Paper", 2.25, 2, 4.5, "2024-04-15", false]],
    Notes: [["Line"]],
  }), JSON.stringify(read[0]));
  check("and the formula kept", read[1].Orders[1][3] === "=B2*C2", JSON.stringify(read[1].Orders));
  await page.click('.sheet-transfer button:has-text("Close")');
  rmSync(tmp, { recursive: true, force: true });

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
