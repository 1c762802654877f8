// node xlsx_checkers.mjs <engines dist>
// The render engine's workbooks against other implementations: the same
// workbook written by openpyxl, exceljs, LibreOffice and gnumeric's
// ssconvert must import to one plan; the engine's own export must read
// back in openpyxl with the same values and formulas, and recalculate in
// ssconvert --recalc and LibreOffice to the engine's values. LibreOffice
// is started once for the whole suite (it takes some 20 s a start).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import ExcelJS from "exceljs";
import { printed } from "../../tests/run.mjs";

const [dist] = process.argv.slice(2);
const glue = await import(pathToFileURL(join(dist, "glue/engine.js")).href);
const { createRenderModule } = await import(pathToFileURL(join(dist, "render/module.js")).href);
const render = createRenderModule(await glue.loadEngine(new Uint8Array(readFileSync(join(dist, "render/ferngrove_render.wasm")))));
const dir = mkdtempSync(join(tmpdir(), "fg-xlsx-"));
const run = (cmd, args, options = {}) => execFileSync(cmd, args, { cwd: dir, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 240_000, ...options });
// Debian's own interpreter, which sees Debian's python3-openpyxl.
const python = (code, ...args) => run("/usr/bin/python3", ["-c", code, ...args]);

// The workbook every writer writes: text, a rich string, numbers, a
// formula column (shared in exceljs), dates, serial 60, booleans, an error
// cell, a merged header, a blank row, and a second worksheet.
const ROWS = [
  ["Tea", 2.5, 2, "2024-03-01", true, "#N/A", "a"],
  ["Cake", 4, 0.5, "1999-12-31", false, "#DIV/0!", "b"],
  null,
  ["Jam", -1.25, 3, "1900-03-01", true, "", "c"],
];
const fixtures = { date1904: [false, true] };

const OPENPYXL = String.raw`
import sys, datetime, json, openpyxl
from openpyxl.styles import Font
rows = json.loads(sys.argv[1]); path = sys.argv[2]; mac = sys.argv[3] == "1"
wb = openpyxl.Workbook()
if mac:
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
ws = wb.active; ws.title = "Budget"
ws.append(["Item", "Price", "Qty", "Total", "Due", "Done", "Status", "Note", None])
ws["A1"].font = Font(bold=True)
ws.merge_cells("H1:I1")
for i, r in enumerate(rows):
    n = i + 2
    if r is None:
        continue
    ws.cell(n, 1, r[0]); ws.cell(n, 2, r[1]); ws.cell(n, 3, r[2])
    ws.cell(n, 4, "=B%d*C%d" % (n, n))
    d = ws.cell(n, 5, datetime.date.fromisoformat(r[3])); d.number_format = "yyyy-mm-dd"
    ws.cell(n, 6, r[4])
    if r[5]:
        ws.cell(n, 7, r[5])
    ws.cell(n, 8, r[6])
if not mac:
    c = ws.cell(7, 5, 60); c.number_format = "yyyy-mm-dd"
n2 = wb.create_sheet("Notes")
n2.append(["Line"]); n2.append(["first"]); n2.append(["second, with \"quotes\""])
wb.save(path)
`;

async function exceljsBook(path, mac) {
  const wb = new ExcelJS.Workbook();
  wb.properties.date1904 = mac;
  const ws = wb.addWorksheet("Budget");
  ws.addRow(["Item", "Price", "Qty", "Total", "Due", "Done", "Status", "Note", null]);
  ws.getCell("A1").font = { bold: true };
  ws.mergeCells("H1:I1");
  ROWS.forEach((r, i) => {
    const n = i + 2;
    if (!r) return;
    ws.getCell(n, 1).value = i === 0 ? { richText: [{ text: "T", font: { bold: true } }, { text: "ea" }] } : r[0];
    ws.getCell(n, 2).value = r[1];
    ws.getCell(n, 3).value = r[2];
    ws.getCell(n, 4).value = i === 0 ? { formula: `B${n}*C${n}`, result: r[1] * r[2] } : { sharedFormula: "D2", result: r[1] * r[2] };
    ws.getCell(n, 5).value = new Date(`${r[3]}T00:00:00Z`);
    ws.getCell(n, 5).numFmt = "yyyy-mm-dd";
    ws.getCell(n, 6).value = r[4];
    if (r[5]) ws.getCell(n, 7).value = { error: r[5] };
    ws.getCell(n, 8).value = r[6];
  });
  if (!mac) {
    ws.getCell(7, 5).value = 60;
    ws.getCell(7, 5).numFmt = "yyyy-mm-dd";
  }
  const n2 = wb.addWorksheet("Notes");
  n2.addRow(["Line"]);
  n2.addRow(["first"]);
  n2.addRow(['second, with "quotes"']);
  await wb.xlsx.writeFile(join(dir, path));
}

// The engine's export: computed values, kept formulas, a page name Excel
// refuses, two pages alike but for case.
const EXPORTED = {
  pages: [
    {
      id: "p1", name: "Budget: Q3?", activeViewId: "v",
      columns: [
        { id: "i", name: "Item" }, { id: "n", name: "Price", type: "number" }, { id: "q", name: "Qty", type: "number" },
        { id: "t", name: "Total", source: { kind: "formula", expression: "[Price] * [Qty]" } },
        { id: "s", name: "Share", source: { kind: "formula", expression: "ROUND([Total] / SUM(D:D), 4)" } },
        { id: "d", name: "Due", type: "date" }, { id: "c", name: "Done", type: "checkbox" },
        { id: "l", name: "Label", source: { kind: "formula", expression: "IF([Done], UPPER([Item]), [Item] & \"?\")" } },
        { id: "x", name: "Running", source: { kind: "formula", expression: "SUM($B$1:B1)" } },
      ],
      rows: [
        { id: "r1", cells: { i: "Tea", n: 2.5, q: 2, d: "2024-03-01", c: true } },
        { id: "r2", cells: { i: "Cake & <more>", n: 4, q: 0.5, d: "1900-03-01", c: false } },
        { id: "r3", cells: { i: "Jam", n: -1.25, q: 3, d: "2023-12-31", c: true } },
      ],
    },
    { id: "p2", name: "budget: q3?", columns: [{ id: "a", name: "A", type: "number" }], rows: [{ id: "r", cells: { a: 7 } }] },
  ],
  activePageId: "p1",
};

const out = printed("xlsx", console.log);
let failed = 0;
const check = async (title, fn) => {
  try {
    await fn();
    out.report(title, null);
  } catch (e) {
    failed++;
    out.report(title, e instanceof Error ? e.message : String(e));
  }
};
const same = (got, want, what) => {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) throw new Error(`${what}:\n       got  ${g}\n       want ${w}`);
};
const planOf = (file) => JSON.parse(render.sheetXlsxImportPlan(new Uint8Array(readFileSync(join(dir, file)))));

// Writers first: openpyxl and exceljs directly, then LibreOffice (one call
// for its re-saves and the export's recalculation) and ssconvert.
for (const mac of fixtures.date1904) {
  python(OPENPYXL, JSON.stringify(ROWS), `openpyxl${mac ? "-1904" : ""}.xlsx`, mac ? "1" : "0");
  await exceljsBook(`exceljs${mac ? "-1904" : ""}.xlsx`, mac);
  run("/usr/bin/ssconvert", ["-T", "Gnumeric_Excel:xlsx2", `openpyxl${mac ? "-1904" : ""}.xlsx`, `gnumeric${mac ? "-1904" : ""}.xlsx`]);
}
const ours = render.sheetToXlsx(JSON.stringify(EXPORTED), "formulas", "{}");
writeFileSync(join(dir, "ours.xlsx"), ours);
writeFileSync(join(dir, "ours-values.xlsx"), render.sheetToXlsx(JSON.stringify(EXPORTED), "values", "{}"));
const computed = JSON.parse(render.sheetComputeAll(JSON.stringify(EXPORTED.pages[0]), "{}")).values;

// A profile of the suite's own that recalculates every formula on load.
const profile = join(dir, "profile");
mkdirSync(join(profile, "user"), { recursive: true });
writeFileSync(join(profile, "user", "registrymodifications.xcu"), `<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>`);
mkdirSync(join(dir, "lo"));
run("/usr/bin/soffice", [`-env:UserInstallation=${pathToFileURL(profile).href}`, "--headless", "--norestore", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
  "--outdir", "lo", "openpyxl.xlsx", "openpyxl-1904.xlsx", "ours.xlsx"], { timeout: 280_000 });
const made = readdirSync(join(dir, "lo")).sort().join(" ");

await check("the four writers' workbooks import to one plan, in both date systems", () => {
  same(made, "openpyxl-1904.xlsx openpyxl.xlsx ours.xlsx", "LibreOffice's files");
  for (const mac of fixtures.date1904) {
    const tag = mac ? "-1904" : "";
    const want = planOf(`openpyxl${tag}.xlsx`);
    for (const other of [`exceljs${tag}.xlsx`, `gnumeric${tag}.xlsx`, `lo/openpyxl${tag}.xlsx`]) same(planOf(other), want, other);
  }
});

await check("the plan holds what the workbook shows", () => {
  const [budget, notes] = planOf("openpyxl.xlsx").sheets;
  // The merged header's second column holds nothing, so it is no column.
  same(budget.columns.map((c) => `${c.name}:${c.type ?? ""}${c.source ? `=${c.source.expression}` : ""}`),
    ["Item:text", "Price:number", "Qty:number", "Total:=[Price]*[Qty]", "Due:date", "Done:checkbox", "Status:text", "Note:text"], "columns");
  same(budget.rows, [
    ["Tea", 2.5, 2, null, "2024-03-01", true, "#N/A", "a"],
    ["Cake", 4, 0.5, null, "1999-12-31", false, "#DIV/0!", "b"],
    [null, null, null, null, null, null, null, null],
    ["Jam", -1.25, 3, null, "1900-03-01", true, null, "c"],
    [null, null, null, null, null, null, null, null],
    [null, null, null, null, "1900-02-29", null, null, null],
  ], "rows");
  same(notes, { name: "Notes", columns: [{ name: "Line", type: "text" }], rows: [["first"], ['second, with "quotes"']] }, "second sheet");
  const content = JSON.parse(render.sheetImportPlanToContent(JSON.stringify(planOf("exceljs.xlsx"))));
  const values = JSON.parse(render.sheetComputeAll(JSON.stringify(content.pages[0]), "{}")).values;
  same(content.pages[0].rows.map((r) => values[r.id]?.["col-4"] ?? null), [5, 2, 0, -3.75, 0, 0], "the formula column computed");
});

// openpyxl reads what it reads, in its own words: formulas as text, values
// cached, names as given.
const OPENPYXL_READ = String.raw`
import sys, json, datetime, openpyxl
def plain(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return v.strftime("%Y-%m-%d")
    return v
out = {}
for data_only in (False, True):
    wb = openpyxl.load_workbook(sys.argv[1], data_only=data_only)
    out["values" if data_only else "formulas"] = {ws.title: [[plain(c.value) for c in row] for row in ws.iter_rows()] for ws in wb.worksheets}
print(json.dumps(out))
`;

await check("openpyxl reads the export back: the names made valid, the formulas, the values", () => {
  const read = JSON.parse(python(OPENPYXL_READ, "ours.xlsx"));
  same(Object.keys(read.values), ["Budget- Q3-", "budget- q3- (2)"], "worksheet names");
  const [, ...rows] = read.values["Budget- Q3-"];
  const want = EXPORTED.pages[0].rows.map((r) => EXPORTED.pages[0].columns.map((c) => {
    const v = r.cells[c.id] ?? computed[r.id][c.id];
    return v === undefined ? null : v;
  }));
  same(rows, want, "cached values");
  same(read.formulas["Budget- Q3-"][1].slice(3, 5), ["=B2 * C2", "=ROUND(D2 / SUM(D:D), 4)"], "formulas");
  same(read.formulas["Budget- Q3-"][3][8], "=SUM($B$2:B2)", "an absolute range");
  same(read.values["budget- q3- (2)"], [["A"], [7]], "the second page");
  const plain = JSON.parse(python(OPENPYXL_READ, "ours-values.xlsx"));
  same(plain.formulas["Budget- Q3-"].slice(1), want, "resolved values hold no formula");
});

// Numbers and texts as a CSV shows them, for comparing with ssconvert's.
const csvRows = (text) => text.trim().split("\n").map((line) => line.match(/("([^"]|"")*"|[^,]*)(,|$)/g).slice(0, -1)
  .map((f) => f.replace(/,$/, "").replace(/^"(.*)"$/, "$1").replaceAll('""', '"')));
const shown = (v) => (v === null || v === undefined ? "" : typeof v === "boolean" ? (v ? "TRUE" : "FALSE") : String(v));

await check("ssconvert --recalc computes the export's formulas to the engine's values", () => {
  run("/usr/bin/ssconvert", ["--recalc", "-S", "ours.xlsx", "recalc-%n.csv"]);
  const [, ...rows] = csvRows(readFileSync(join(dir, "recalc-0.csv"), "utf8"));
  const want = EXPORTED.pages[0].rows.map((r) => EXPORTED.pages[0].columns.map((c) => r.cells[c.id] ?? computed[r.id][c.id]));
  const wrong = [];
  rows.forEach((row, i) => row.forEach((cell, j) => {
    const w = want[i][j];
    // gnumeric's CSV writes dates with "/" whatever their format.
    const ok = typeof w === "number" ? Math.abs(Number(cell) - w) < 1e-9
      : /^\d{4}-\d\d-\d\d$/.test(shown(w)) ? cell.replaceAll("/", "-") === shown(w) : cell === shown(w);
    if (!ok) wrong.push(`row ${i + 1} ${EXPORTED.pages[0].columns[j].name}: ${cell} ≠ ${shown(w)}`);
  }));
  same(wrong, [], "cells");
});

await check("LibreOffice recalculates the export to the engine's values", () => {
  const read = JSON.parse(python(OPENPYXL_READ, "lo/ours.xlsx"));
  const [, ...rows] = read.values["Budget- Q3-"];
  const want = EXPORTED.pages[0].rows.map((r) => EXPORTED.pages[0].columns.map((c) => r.cells[c.id] ?? computed[r.id][c.id]));
  same(rows.map((r) => r.map((v) => (typeof v === "number" ? Math.round(v * 1e9) / 1e9 : v))), want, "recalculated values");
  same(read.formulas["Budget- Q3-"][1][3], "=B2 * C2", "LibreOffice kept the formula");
});

rmSync(dir, { recursive: true, force: true });
out.summary();
process.exit(failed ? 1 : 0);
