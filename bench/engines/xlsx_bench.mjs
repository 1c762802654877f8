// The render engine's workbooks: sheetToXlsx and sheetXlsxImportPlan on a
// 20,000 × 10 sheet (text, numbers, dates, booleans) against exceljs's
// writeBuffer and load of the same rows, under Node; both read the same
// file (exceljs's), and the engine's export is read back by exceljs first.
// Target: <= 0.5x each.
// node xlsx_bench.mjs <engines-dist> <engines' node_modules>
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { args, loadAverage, median, now, print_, readBytes } from "./common.mjs";

const [dist, modules] = args;
const ExcelJS = createRequire(resolve(modules, "bench.js"))("exceljs");
const glue = await import(`${dist}/glue/engine.js`);
const { createRenderModule } = await import(`${dist}/render/module.js`);
const render = createRenderModule(await glue.loadEngine(await readBytes(`${dist}/render/ferngrove_render.wasm`)));

const ROWS = 20_000;
const names = ["Item", "Code", "Price", "Qty", "Due", "Done", "Note", "Score", "Owner", "Ratio"];
const types = ["text", "text", "number", "number", "date", "checkbox", "text", "number", "text", "number"];
const day = (i) => new Date(Date.UTC(2020, 0, 1 + (i % 1500)));
const iso = (d) => d.toISOString().slice(0, 10);
const value = (r, c) => [`item ${r}`, `C-${(r * 7919) % 100000}`, (r % 1000) / 4, r % 17, day(r), r % 3 === 0,
  r % 5 ? `note about row ${r} & more` : "", r * 1.5, `owner ${r % 40}`, r / 7][c];

const content = JSON.stringify({
  pages: [{
    id: "p", name: "Data", columns: names.map((name, c) => ({ id: `c${c}`, name, type: types[c] })),
    rows: Array.from({ length: ROWS }, (_, r) => ({
      id: `r${r}`,
      cells: Object.fromEntries(names.map((_, c) => {
        const v = value(r, c);
        return [`c${c}`, v instanceof Date ? iso(v) : v];
      }).filter(([, v]) => v !== "")),
    })),
  }],
});
const book = () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet("Data");
  ws.addRow(names);
  for (let r = 0; r < ROWS; r++) ws.addRow(names.map((_, c) => (value(r, c) === "" ? null : value(r, c))));
  ws.getColumn(5).numFmt = "yyyy-mm-dd";
  return wb;
};

// The same rows both ways before timing anything.
// exceljs writes a workbook built beforehand, as the engine writes a
// content text it is handed.
const prebuilt = book();
const theirsBytes = new Uint8Array(await prebuilt.xlsx.writeBuffer());
const plan = JSON.parse(render.sheetXlsxImportPlan(theirsBytes));
if (plan.sheets[0].rows.length !== ROWS || plan.sheets[0].rows[5][4] !== iso(day(5))) throw new Error("the engine read other rows");
const back = new ExcelJS.Workbook();
await back.xlsx.load(render.sheetToXlsx(content, "values", "{}"));
if (back.worksheets[0].rowCount !== ROWS + 1 || back.worksheets[0].getCell("C3").value !== value(1, 2)) throw new Error("exceljs read other rows");

// Turns, the order reversed every other round, the first not counted.
async function rounds(fns, n) {
  const t = Object.fromEntries(Object.keys(fns).map((k) => [k, []]));
  for (let r = 0; r <= n; r++) {
    for (const k of r % 2 ? Object.keys(fns).reverse() : Object.keys(fns)) {
      const s = now();
      await fns[k]();
      if (r) t[k].push(now() - s);
    }
  }
  return t;
}
const t = await rounds({
  write: () => render.sheetToXlsx(content, "values", "{}"),
  writeTheirs: () => prebuilt.xlsx.writeBuffer(),
  read: () => render.sheetXlsxImportPlan(theirsBytes),
  readTheirs: () => new ExcelJS.Workbook().xlsx.load(theirsBytes),
}, 5);
const ratio = (a, b) => median(t[a].map((x, i) => x / t[b][i]));
const load = await loadAverage();
print_(`render (node) sheetToXlsx, ${ROWS.toLocaleString("en-US")} × 10: ${median(t.write).toFixed(0)} ms, exceljs writeBuffer ` +
  `${median(t.writeTheirs).toFixed(0)} ms, ratio ${ratio("write", "writeTheirs").toFixed(2)}x; sheetXlsxImportPlan ` +
  `${median(t.read).toFixed(0)} ms, exceljs load ${median(t.readTheirs).toFixed(0)} ms, ratio ${ratio("read", "readTheirs").toFixed(2)}x` +
  `${load ? `, load ${load}` : ""}`);
