// Sheets in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases: numbers typed into cells and a formula column typed into its
// editor give the computed values, which a reload keeps; a chart view of
// the page is drawn and kept.
// Usage: node sheets-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-sheets-wd-");
const result = checker();
const ENTER = "\uE007";

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  const id = await s.createFile({ title: "Stock", content: "", format: "sheet" });
  const open = async (view = ".sheet-grid") => {
    await s.go(`fgapp://localhost/sheets/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.sheet-screen[data-sheet-id="${id}"][data-engine="ready"] ${view}') ? true : null;`, "the sheet", 90_000);
  };
  const column = (name) => s.exec(`return [...document.querySelectorAll(".sheet-head .sheet-col-head")].find((h) => h.textContent.startsWith(arguments[0]))?.dataset.col ?? null;`, [name]);
  const texts = (col) => s.exec(`return [...document.querySelectorAll('.sheet-row:not(.sheet-head) .sheet-cell[data-col="' + arguments[0] + '"]')].map((c) => c.textContent);`, [col]);
  const addColumn = async (name, type, expression) => {
    await s.exec(`[...document.querySelectorAll(".sheet-toolbar button")].find((b) => b.textContent === "Add column").click(); return true;`);
    await s.type('[name="column-name"]', name);
    await s.exec(`const t = document.querySelector('[name="column-type"]'); t.value = arguments[0]; t.dispatchEvent(new Event("change", { bubbles: true })); return true;`, [type]);
    if (expression) {
      await s.type(".sheet-formula-input", expression);
      await s.until(`return document.querySelector('.sheet-formula-check[data-valid="true"]') ? true : null;`, "the formula checked");
    }
    await s.click(".sheet-dialog button[type=submit]");
    await s.until(`return document.querySelector(".sheet-dialog") ? null : true;`, "the dialog closed");
  };
  const typeCell = async (row, col, text) => {
    await s.exec(`document.querySelectorAll('.sheet-row:not(.sheet-head)')[arguments[0]].querySelector('.sheet-cell[data-col="' + arguments[1] + '"]').click(); return true;`, [row, col]);
    await s.exec(`document.querySelector(".sheet-cell[data-cursor]").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return true;`);
    await s.type(".sheet-cell-input", text + ENTER);
    await s.until(`return document.querySelector(".sheet-cell-input") ? null : true;`, "the cell written");
  };

  await open();
  await addColumn("Price", "number");
  await addColumn("Qty", "number");
  const [price, qty] = [await column("Price"), await column("Qty")];
  await typeCell(0, price, "2.5");
  await typeCell(0, qty, "4");
  await typeCell(1, price, "3");
  await typeCell(1, qty, "7");
  await addColumn("Total", "formula", "[Price] * [Qty]");
  const total = await column("Total");
  result.check("the formula is computed as typed", (await texts(total)).slice(0, 2).join("|") === "10|21", JSON.stringify(await texts(total)));
  await sleep(600);
  await s.until(`return document.querySelector('.sheet-screen[data-save-state="saved"]') ? true : null;`, "the save");
  await open();
  result.check("the computed values are kept over a reload", (await texts(total)).slice(0, 2).join("|") === "10|21", JSON.stringify(await texts(total)));
  const status = await s.exec(`return document.querySelector("[data-status]").textContent;`);
  result.check("the status line counts the rows and columns", status === "3 rows × 5 cols", status);

  // A chart view of the page, drawn in the window and kept over a reload.
  await s.exec(`[...document.querySelectorAll(".sheet-views button")].find((b) => b.textContent === "Add view").click(); return true;`);
  await s.until(`return document.querySelector('[data-add-view="chart"]') ? true : null;`, "the view menu");
  await s.click('[data-add-view="chart"]');
  await s.until(`return document.querySelectorAll(".sheet-chart-bar").length === 2 ? true : null;`, "the chart's bars");
  await s.exec(`const t = document.querySelector('[name="chart-type"]'); t.value = "donut"; t.dispatchEvent(new Event("change", { bubbles: true })); return true;`);
  await s.until(`return document.querySelectorAll(".sheet-chart-slice").length === 2 ? true : null;`, "the donut's slices");
  await sleep(600);
  await s.until(`return document.querySelector('.sheet-screen[data-save-state="saved"]') ? true : null;`, "the save");
  await open(".sheet-chart-slice");
  const chart = await s.exec(`return [document.querySelector('.sheet-views [aria-current="page"]').textContent.trim(), document.querySelectorAll(".sheet-chart-slice").length,
    [...document.querySelectorAll(".sheet-chart-legend span")].map((x) => x.textContent).join("|")];`);
  result.check("the chart view is kept over a reload", JSON.stringify(chart) === JSON.stringify(["▥ Untitled Chart", 2, "Row 1|Row 2"]), JSON.stringify(chart));
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
