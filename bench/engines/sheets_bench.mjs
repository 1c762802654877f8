// The render engine's sheet work under Node: sheetComputeAll over 10,000
// rows with three formula columns against the same expressions as script
// closures, both from the page's JSON text to the values' JSON text (target
// <= 3x); and sheetCsvImportPlan of a 50 MiB CSV against papaparse's parse
// of the same bytes decoded (target <= 1.0x). Each side's answer is checked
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
