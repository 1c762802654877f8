// Pages in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases: text, a header, a task list and a theme block typed in through
// the "/" menu and configured, kept over a reload; the page's theme made
// the app's theme while the page is open (the "--fg-" variables change and
// the window goes on answering), kept over a reload, and the standard
// themes put back; a form bound to a workflow's input Sheet, configured and
// filled in, adding a row to the Sheet, kept over a reload.
// Usage: node pages-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-pages-wd-");
const result = checker();
const { check } = result;
const ENTER = "\uE007";
const rt = "window.__fgEngines.localGeneration";
const js = JSON.stringify;

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  await s.run(`await ${rt}.services.tasks.create({ title: "Bake rye loaves", profileId: "human" }); return true;`);
  const id = await s.createFile({ title: "Bakery", content: "", format: "page" });
  const open = async () => {
    await s.go(`fgapp://localhost/pages/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.page-screen[data-status="ready"] .page-editor .tiptap') ? true : null;`, "the Page", 90_000);
  };
  const saved = async () => {
    await sleep(700);
    await s.until(`return document.querySelector('.page-screen[data-save-state="saved"]') ? true : null;`, "the save");
  };
  // Keys to whatever has the focus, as a person types them (an element's
  // own send-keys would first move the caret to its end).
  const keys = (text) => s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys",
    actions: [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }] });
  // The caret at the end of the page's last paragraph.
  const atEnd = () => s.exec(`const ed = document.querySelector(".page-editor .tiptap").editor;
    ed.commands.focus("end"); return true;`);
  const slash = async (word) => {
    await atEnd();
    await keys(`/${word}`);
    await s.find(".page-slash");
    await keys(ENTER);
  };
  const configure = async (kind, fields) => {
    await s.until(`return document.querySelector('.page-dialog[data-configure="${kind}"]') ? true : null;`, `the ${kind} form`);
    for (const [name, value] of Object.entries(fields)) {
      if (name === "palette") {
        await s.exec(`const e = document.querySelector('.page-dialog select[name="palette"]'); e.value = arguments[0];
          e.dispatchEvent(new Event("change", { bubbles: true })); return true;`, [value]);
      } else {
        await s.type(`.page-dialog input[name="${name}"]`, value, { clear: true });
      }
    }
    await s.click('.page-dialog button[type="submit"]');
    await s.until(`return document.querySelector(".page-dialog") ? null : true;`, `the ${kind} form to close`);
  };
  // A button of a block, by its words.
  const press = (block, words) => s.until(`const b = [...document.querySelectorAll(${js(block + " button")})].find((b) => b.textContent.trim() === ${js(words)});
    if (!b) return null; b.click(); return true;`, `the button ${words}`);
  const atoms = () => s.exec(`return [...document.querySelectorAll(".page-editor .tiptap > .page-atom")].map((e) => e.dataset.kind);`);
  const rootVar = (name) => s.exec(`return document.documentElement.style.getPropertyValue(arguments[0]);`, [name]);

  await open();
  await s.type(".page-editor .tiptap", "Welcome to the bakery.");
  await keys(ENTER);
  await slash("header");
  await configure("header", { name: "Rye & Co", tagline: "Bread since 1990" });
  await slash("tasks");
  await s.until(`return document.querySelector('.page-atom[data-kind="tasks"] [data-task-id]') ? true : null;`, "the task list");
  await slash("theme");
  await press('.page-atom[data-kind="theme"]', "Configure block");
  await configure("theme", { palette: "dark", primary: "#E8A" });
  check("the blocks typed in through the menu are in the page", (await atoms()).join(",") === "header,tasks,theme", (await atoms()).join(","));
  await saved();

  await open();
  await s.until(`return document.querySelector('.page-atom[data-kind="tasks"] [data-task-id]') ? true : null;`, "the task list after a reload");
  const kept = await s.exec(`return { text: document.querySelector(".page-editor .tiptap > p").textContent,
    header: document.querySelector('.page-atom[data-kind="header"] h1')?.textContent,
    task: document.querySelector('.page-atom[data-kind="tasks"] li')?.textContent };`);
  check("the text, the header and the task list are kept over a reload", (await atoms()).join(",") === "header,tasks,theme"
    && kept.text === "Welcome to the bakery." && kept.header === "Rye & Co" && kept.task?.includes("Bake rye loaves"), JSON.stringify({ atoms: await atoms(), ...kept }));
  const content = JSON.parse(await s.run(`return (await ${rt}.services.files.open(arguments[0])).file.content;`, [id]));
  const theme = content.doc?.content.find((n) => n.attrs?.kind === "theme");
  check("stored as the inline page, the colour normalised", content.editor === "inline" && theme?.attrs.block.primary === "#ee88aa", JSON.stringify(theme?.attrs));

  // A live theme change while the page is open: the window must go on
  // answering (it once ended the session here).
  const before = await rootVar("--fg-bg-primary");
  await s.click('.page-atom[data-kind="theme"] button[data-apply-theme]');
  const status = await s.until(`return document.querySelector(".page-theme-status")?.textContent || null;`, "the theme's status");
  check("the status names the applied theme", /is now the app theme/.test(status), status);
  await s.until(`return document.documentElement.style.getPropertyValue("--fg-accent-primary") === "#ee88aa" ? true : null;`, "the page's accent");
  check("the --fg- variables change to the page's theme", (await rootVar("--fg-bg-primary")) === "#17171a" && before !== "#17171a"
    && await s.exec(`return document.documentElement.classList.contains("dark");`), before);
  await atEnd();
  await keys("Fresh daily.");
  await saved();
  const last = await s.exec(`return document.querySelector(".page-editor .tiptap > p:last-child").textContent;`);
  check("the page can be edited after the change", last === "Fresh daily.", last);

  await open();
  check("the app theme is kept over a reload", (await rootVar("--fg-accent-primary")) === "#ee88aa");
  const files = await s.run(`return (await ${rt}.services.files.list({ format: "theme" })).map((f) => f.folderId);`);
  check("and kept as a theme File", files.length === 1 && files[0] === "folder-system-themes-dark", JSON.stringify(files));
  await press('.page-atom[data-kind="theme"]', "Use the standard themes");
  await s.until(`return document.documentElement.style.getPropertyValue("--fg-accent-primary") !== "#ee88aa" ? true : null;`, "the standard theme");
  check("the standard themes come back", true);

  // A form bound to a workflow's input Sheet: Configure takes its fields
  // from the Sheet's columns, typing into them in the window and Submit add
  // a row to the Sheet, and the form is there again after a reload.
  const sheetId = await s.run(`const f = ${rt}.services.files;
    const script = await f.create({ title: "Order intake", format: "stream", profileId: "human", content: 'fg.createTask("Order", 1);' });
    await ${rt}.services.workflows.create({ name: "Orders", script: script.id });
    const sheet = await f.create({ title: "Order book", format: "sheet", profileId: "human", content: JSON.stringify({ version: 1, activePageId: "p1",
      pages: [{ id: "p1", name: "Sheet 1", columns: [{ id: "name", name: "Name", type: "text" }, { id: "loaves", name: "Loaves", type: "number" }], rows: [] }] }) });
    return sheet.id;`);
  const sheetRows = async () => JSON.parse(await s.run(`return (await ${rt}.services.files.open(arguments[0])).file.content;`, [sheetId])).pages[0].rows.map((r) => r.cells);
  const choose = (name, pick) => s.until(`const e = document.querySelector('.page-dialog select[name="${name}"]');
    const o = e && [...e.options].find((o) => ${pick});
    if (!o || e.disabled) return null;
    e.value = o.value; e.dispatchEvent(new Event("change", { bubbles: true })); return true;`, `the ${name} choice`);
  // The last paragraph has text: "/" starts a word on a new one.
  await atEnd();
  await keys(ENTER);
  await slash("form");
  await s.until(`return document.querySelector('.page-dialog[data-configure="form"]') ? true : null;`, "the form's Configure");
  await choose("workflowId", 'o.textContent === "Orders"');
  await choose("sheetId", `o.value === ${js(sheetId)}`);
  await press(".page-dialog", "Use the Sheet’s columns");
  await s.until(`return document.querySelector(".page-dialog .page-form-fields li") ? true : null;`, "the Sheet's columns");
  const columns = await s.exec(`return [...document.querySelectorAll(".page-dialog .page-form-fields li")].map((e) => e.dataset.column).join(",");`);
  check("the form's Configure takes the fields from the Sheet's columns", columns === "name,loaves", columns);
  await s.click('.page-dialog button[type="submit"]');
  await s.until(`return document.querySelector(".page-dialog") ? null : true;`, "the form's Configure to close");
  check("the configured form is not flagged", await s.exec(`return !document.querySelector('.page-atom[data-kind="form"] [data-flag]');`));
  await s.type('.page-atom[data-kind="form"] input[name="name"]', "Ada");
  await s.type('.page-atom[data-kind="form"] input[name="loaves"]', "3");
  await press('.page-atom[data-kind="form"]', "Submit");
  const done = await s.until(`return document.querySelector('.page-atom[data-kind="form"] .page-form-done, .page-atom[data-kind="form"] .page-config-error')?.textContent || null;`, "the form's answer");
  check("the form's submit is taken", done === "Added to the Sheet.", done);
  check("and adds the row to the Sheet", JSON.stringify(await sheetRows()) === JSON.stringify([{ name: "Ada", loaves: 3 }]), JSON.stringify(await sheetRows()));
  await saved();
  await open();
  await s.until(`return document.querySelector('.page-atom[data-kind="form"] input[name="loaves"]') ? true : null;`, "the form after a reload");
  check("the form and the row are kept over a reload", (await atoms()).includes("form") && JSON.stringify(await sheetRows()) === JSON.stringify([{ name: "Ada", loaves: 3 }]),
    JSON.stringify({ atoms: await atoms(), rows: await sheetRows() }));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
