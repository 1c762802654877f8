// The render engine's sheet work under Node: sheetComputeAll over 10,000
// rows with three formula columns against the same expressions as script
// closures, both from the page's JSON text to the values' JSON text (target
// <= 3x); the CSV out and in of a 10,000 × 10 sheet against papaparse's
// unparse and parse (target <= 1.0x each); and sheetCsvImportPlan of a
// 50 MiB CSV against papaparse's parse of the same bytes decoded (target
// <= 1.0x). Each side's answer is checked
// against the other's before anything is timed.
// node sheets_bench.mjs <engines-dist> <web's node_modules (papaparse)>
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { args, interleaved, loadAverage, print_, readBytes } from "./common.mjs";

const [dist, modules] = args;
const Papa = createRequire(resolve(modules, "bench.js"))("papaparse");
const glue = await import(`${dist}/glue/engine.js`);
const { createRenderModule } = await import(`${dist}/render/module.js`);
const render = createRenderModule(await glue.loadEngine(await readBytes(`${dist}/render/ferngrove_render.wasm`)));
const load = await loadAverage();
const at = load ? `, load ${load}` : "";

// ---- sheetComputeAll

const ROWS = 10_000;
const page = {
  id: "p",
  columns: [
    { id: "price", name: "Price", type: "number" }, { id: "qty", name: "Qty", type: "number" }, { id: "off", name: "Discount", type: "number" },
    { id: "total", name: "Total", source: { kind: "formula", expression: "[Price] * [Qty]" } },
    { id: "net", name: "Net", source: { kind: "formula", expression: "ROUND([Price] * (1 - [Discount]), 2)" } },
    { id: "size", name: "Size", source: { kind: "formula", expression: "IF([Qty] > 10, \"bulk\", \"single\")" } },
  ],
  rows: Array.from({ length: ROWS }, (_, r) => ({ id: `r${r}`, cells: { price: (r % 997) / 4, qty: r % 23, off: (r % 5) / 10 } })),
};
const pageText = JSON.stringify(page);
const round2 = (x) => Math.round((x + Number.EPSILON) * 100) / 100;
const closures = {
  total: (c) => c.price * c.qty,
  net: (c) => round2(c.price * (1 - c.off)),
  size: (c) => (c.qty > 10 ? "bulk" : "single"),
};
const ours = () => render.sheetComputeAll(pageText, "{}");
const theirs = () => {
  const p = JSON.parse(pageText);
  const values = {};
  for (const row of p.rows) {
    const v = {};
    for (const id in closures) v[id] = closures[id](row.cells);
    values[row.id] = v;
  }
  return JSON.stringify({ values });
};
{
  const a = JSON.parse(ours()).values;
  const b = JSON.parse(theirs()).values;
  for (const id of ["r0", "r7", "r4321", `r${ROWS - 1}`])
    for (const c of Object.keys(closures))
      if (a[id][c] !== b[id][c]) throw new Error(`${id}.${c}: engine ${a[id][c]}, closures ${b[id][c]}`);
}
const c = interleaved({ ours, theirs }, 11);
print_(`render (node) sheetComputeAll, ${ROWS.toLocaleString("en-US")} rows × 3 formula columns (JSON in and out): ${c.ours.toFixed(1)} ms, ` +
  `script closures ${c.theirs.toFixed(1)} ms, ratio ${c.ratio("ours", "theirs").toFixed(2)}x (quartiles ${c.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("–")})${at}`);

// ---- CSV out and in of a 10,000 × 10 sheet, as "Import / Export…" does

// Out: the workbook's JSON text to the active page's CSV text (values
// resolved). In: the file's bytes to the new Sheet's content as stored. The
// anchors: papaparse's unparse of the same page's cells, and its parse
// (typed) with the same workbook made of its rows and written as JSON text.
const types = ["text", "number", "date", "checkbox", "text", "number", "text", "number", "text", "number"];
const bigColumns = types.map((type, i) => ({ id: `c${i}`, name: `Column ${i + 1}`, type }));
const big = {
  version: 1, activePageId: "p",
  pages: [{
    id: "p", name: "Big", columns: bigColumns, views: [{ id: "t", type: "table", name: "Table" }], activeViewId: "t",
    rows: Array.from({ length: ROWS }, (_, r) => ({
      id: `r${r}`,
      cells: {
        c0: `item ${r}`, c1: (r % 1000) / 4, c2: `2024-${String(1 + (r % 12)).padStart(2, "0")}-15`, c3: r % 3 === 0, c4: `owner ${r % 40}`,
        c5: r % 17, c6: r % 5 ? `a note about row ${r}, with a comma` : "", c7: r * 1.5, c8: `C-${(r * 7919) % 100000}`, c9: r / 8,
      },
    })),
  }],
};
const oursOut = () => render.sheetToCsv(JSON.stringify(big), "p", "values", "{}");
const theirsOut = () => {
  const p = big.pages[0];
  const data = p.rows.map((row) => p.columns.map((c) => {
    const v = row.cells[c.id];
    return typeof v === "boolean" ? (v ? "TRUE" : "FALSE") : v ?? "";
  }));
  return Papa.unparse({ fields: p.columns.map((c) => c.name), data }, { newline: "\r\n" }) + "\r\n";
};
const bigCsv = new TextEncoder().encode(oursOut());
const oursIn = () => render.sheetImportPlanToContent(render.sheetCsvImportPlan(bigCsv, "Big"));
const theirsIn = () => {
  const [head, ...rows] = Papa.parse(new TextDecoder().decode(bigCsv), { dynamicTyping: true, skipEmptyLines: true }).data;
  const columns = head.map((name, i) => ({ id: `col-${i + 1}`, name, type: types[i] }));
  const page = {
    id: "page-1", name: "Big", columns, views: [{ id: "view-1", type: "table", name: "Table" }], activeViewId: "view-1",
    rows: rows.map((cells, r) => ({ id: `row-${r + 1}`, cells: Object.fromEntries(cells.flatMap((v, i) => (v === null || v === "" ? [] : [[columns[i].id, v]]))) })),
  };
  return JSON.stringify({ version: 1, pages: [page], activePageId: page.id });
};
{
  if (oursOut() !== theirsOut()) throw new Error("the two CSV texts differ");
  const a = JSON.parse(oursIn()).pages[0];
  const b = JSON.parse(theirsIn()).pages[0];
  if (a.rows.length !== ROWS || b.rows.length !== ROWS) throw new Error(`rows: engine ${a.rows.length}, papaparse ${b.rows.length}`);
  for (const r of [0, 4, 4321, ROWS - 1])
    for (const i of [0, 1, 2, 6, 9])
      if (a.rows[r].cells[`col-${i + 1}`] !== b.rows[r].cells[`col-${i + 1}`])
        throw new Error(`row ${r} column ${i + 1}: engine ${a.rows[r].cells[`col-${i + 1}`]}, papaparse ${b.rows[r].cells[`col-${i + 1}`]}`);
}
const out = interleaved({ ours: oursOut, theirs: theirsOut }, 11);
print_(`render (node) sheetToCsv, ${ROWS.toLocaleString("en-US")} × 10 (${(bigCsv.length / 1048576).toFixed(1)} MiB out): ${out.ours.toFixed(1)} ms, ` +
  `papaparse unparse ${out.theirs.toFixed(1)} ms, ratio ${out.ratio("ours", "theirs").toFixed(2)}x (quartiles ${out.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("–")}; target ≤ 1.0x)${at}`);
const back = interleaved({ ours: oursIn, theirs: theirsIn }, 11);
print_(`render (node) sheetCsvImportPlan + sheetImportPlanToContent, the same ${ROWS.toLocaleString("en-US")} × 10 in: ${back.ours.toFixed(1)} ms, ` +
  `papaparse parse + the workbook's JSON ${back.theirs.toFixed(1)} ms, ratio ${back.ratio("ours", "theirs").toFixed(2)}x (quartiles ${back.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("–")}; target ≤ 1.0x)${at}`);

// ---- sheetCsvImportPlan, 50 MiB

const lines = ["Item,Code,Price,Qty,Due,Done,Note,Score,Owner,Ratio"];
let size = lines[0].length + 2;
for (let r = 0; ; r++) {
  const line = `item ${r},C-${(r * 7919) % 100000},${(r % 1000) / 4},${r % 17},2024-${String(1 + (r % 12)).padStart(2, "0")}-${String(1 + (r % 28)).padStart(2, "0")},` +
    `${r % 3 === 0},${r % 5 ? `"note about row ${r}, with a comma"` : ""},${r * 1.5},owner ${r % 40},${(r / 7).toFixed(6)}`;
  if (size + line.length + 2 > 50 * 1024 * 1024 - 1024) break;
  lines.push(line);
  size += line.length + 2;
}
const csv = new TextEncoder().encode(lines.join("\r\n") + "\r\n");
const oursCsv = () => render.sheetCsvImportPlan(csv, "Data");
const theirsCsv = () => Papa.parse(new TextDecoder().decode(csv), { skipEmptyLines: true });
{
  const a = JSON.parse(oursCsv()).sheets[0];
  const b = theirsCsv().data;
  const rows = a.rows.length + 1;
  if (rows !== b.length) throw new Error(`rows: engine ${rows}, papaparse ${b.length}`);
  if (a.rows[4][6] !== b[5][6]) throw new Error(`a quoted cell: engine ${a.rows[4][6]}, papaparse ${b[5][6]}`);
}
const v = interleaved({ ours: oursCsv, theirs: theirsCsv }, 3, 1);
print_(`render (node) sheetCsvImportPlan, ${(csv.length / 1048576).toFixed(1)} MiB (${(lines.length - 1).toLocaleString("en-US")} rows × 10): ` +
  `${v.ours.toFixed(0)} ms, papaparse ${v.theirs.toFixed(0)} ms, ratio ${v.ratio("ours", "theirs").toFixed(2)}x${at}`);
