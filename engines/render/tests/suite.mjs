// The render engine through its glue: the operations the front end calls,
// formulas against @formulajs/formulajs (where the runtime can load it),
// number formats against Intl.NumberFormat("en-US"), and bad input that
// must fail cleanly.
import { eq, throwsWith, utf8 } from "../../tests/helpers.mjs";
import { MERMAID_CORPUS, mermaidReading, oursAsMermaid } from "./mermaid_corpus.mjs";
import { TIPTAP_CORPUS } from "./tiptap_corpus.mjs";

// The oracle: Node requires it, jsc and the page run its browser build,
// which sets a global.
export async function prepare({ engine, importDist, require, script }) {
  const renderModule = await importDist("render/module.js");
  let formulajs = require?.("@formulajs/formulajs");
  if (!formulajs && script) {
    await script("node_modules/@formulajs/formulajs/lib/browser/formula.min.js");
    formulajs = globalThis.formulajs;
  }
  // The editor's own serializer loads under Node only.
  let tiptap;
  if (require) {
    const { generateHTML } = await import("@tiptap/html");
    const { generateText } = await import("@tiptap/core");
    const { default: StarterKit } = await import("@tiptap/starter-kit");
    tiptap = { generateHTML, generateText, StarterKit };
  }
  return { renderModule, render: renderModule.createRenderModule(engine), formulajs, tiptap };
}

const SHEET_OPS = ["sheetComputeAll", "evalFormulaOnce", "validateFormula", "shiftFormulaRefs", "extractFormulaRefSpans",
  "formulaCallAt", "findFunctions", "searchFunctions", "functionReference", "columnTypeReference", "errorReference",
  "colLetterToIndex", "indexToColLetter", "sheetFormatNumber", "sheetParseTypedNumber", "sheetCsvImportPlan",
  "sheetXlsxImportPlan", "sheetImportPlanToContent", "sheetImportPlanIntoContent", "sheetToCsv", "sheetToXlsx",
  "sheetRowActionTemplateCreate", "sheetRowActionTemplateApply", "sheetRowActionTemplateCanonicalize"];

// The presets of the Sheets screen, each with the Intl.NumberFormat text it
// must match.
const intl = (options) => (n) => new Intl.NumberFormat("en-US", options).format(n);
const money = (n, digits) => intl({ minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: true })(Math.abs(n));
export const PRESETS = [
  ["Automatic", null, (n) => String(n)],
  ["Plain text", { text: true }, (n) => String(n)],
  ["Number", { decimals: 2, thousands: true }, intl({ minimumFractionDigits: 2, maximumFractionDigits: 2 })],
  ["Integer", { decimals: 0, thousands: true }, intl({ maximumFractionDigits: 0 })],
  ["Percent", { percent: true, suffix: "%", decimals: 0 }, intl({ style: "percent", maximumFractionDigits: 0, useGrouping: false })],
  // Intl writes "1.00E3"; the sheet shows "1.00E+03".
  ["Scientific", { scientific: true, decimals: 2 }, (n) => intl({ notation: "scientific", minimumFractionDigits: 2, maximumFractionDigits: 2 })(n)
    .replace(/E(-?)(\d+)$/, (_, s, d) => `E${s || "+"}${d.padStart(2, "0")}`)],
  ["Currency", { prefix: "$", decimals: 2, thousands: true }, intl({ style: "currency", currency: "USD" })],
  ["Currency rounded", { prefix: "$", decimals: 0, thousands: true }, intl({ style: "currency", currency: "USD", maximumFractionDigits: 0 })],
  // Intl's accounting form is "($1,000.12)"; the sheet's puts the sign
  // after "$ ", with Intl's digits.
  ["Accounting", { prefix: "$ ", decimals: 2, thousands: true, negativeParens: true },
    (n) => (Object.is(n, -0) || n < 0 ? `$ (${money(n, 2)})` : `$ ${money(n, 2)}`)],
];

// Numbers where rounding and layout go wrong: halves, negative zero,
// exponent-form magnitudes, tiny fractions; then a seeded spread.
function numbers() {
  const list = [1.005, 2.675, -1000.125, 0.27, 1e21, -0, 0, 999.995, 0.5, 1.5, 2.5, -2.5, 0.0005, -0.004, 1e-7,
    123456.789, 1.7976931348623157e308, 5e-324, 0.285, 1234.5, 9.995, 99.5, 1e16, 4.35, 8.345, 1.0049999999999999];
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let i = 0; i < 400; i++) {
    const exp = Math.floor(rand() * 24) - 8;
    const digits = Math.floor(rand() * 6) + 1;
    const n = Math.round(rand() * 10 ** digits) / 10 ** Math.floor(rand() * 5) * 10 ** exp * (rand() < 0.3 ? -1 : 1);
    list.push(Number(n.toPrecision(digits + 2)));
  }
  return list;
}

// One call per function against @formulajs/formulajs, same arguments.
// MOD(7, -3) is left out: spreadsheets answer -2 (the divisor's sign),
// formulajs 4.6.1 -1; the engine answers as spreadsheets do.
export const FORMULAJS_CALLS = [
  ["SUM", [1, 2.5, -3]], ["SUM", [0.1, 0.2]], ["AVERAGE", [1, 2, 4]], ["MIN", [3, -1, 2]], ["MAX", [3, -1, 2]],
  ["MEDIAN", [5, 1, 3, 2]], ["PRODUCT", [2, 3.5, -1]], ["COUNT", [1, 2, 3]], ["COUNTA", [1, "a", true]],
  ["ABS", [-4.25]], ["ROUND", [1.005, 2]], ["ROUND", [2.675, 2]], ["ROUND", [-2.5, 0]], ["ROUND", [1234.5678, -2]],
  ["ROUNDUP", [1.201, 1]], ["ROUNDUP", [-1.201, 1]], ["ROUNDDOWN", [1.29, 1]], ["ROUNDDOWN", [-1.29, 1]],
  ["INT", [-2.5]], ["TRUNC", [-2.57, 1]], ["MOD", [-3, 2]], ["MOD", [5.5, 2]], ["POWER", [2, 10]],
  ["SQRT", [2]], ["EXP", [1]], ["LN", [10]], ["LOG10", [1000]], ["LOG", [8, 2]], ["PI", []], ["SIGN", [-0.5]],
  ["CONCATENATE", ["a", 1, "b"]], ["LEN", ["spread sheet"]], ["UPPER", ["Mixed Case"]], ["LOWER", ["Mixed Case"]],
  ["PROPER", ["hello wide world"]], ["TRIM", ["  a   b  "]], ["LEFT", ["sheet", 2]], ["RIGHT", ["sheet", 3]],
  ["MID", ["spreadsheet", 7, 5]], ["SUBSTITUTE", ["a-b-c", "-", "+"]], ["SUBSTITUTE", ["a-b-c", "-", "+", 2]],
  ["FIND", ["b", "abcb", 3]], ["SEARCH", ["B", "abcb"]], ["REPT", ["ab", 3]], ["EXACT", ["a", "A"]], ["VALUE", ["12.5"]],
  ["CHOOSE", [2, "x", "y", "z"]], ["IF", [true, 1, 2]], ["IF", [false, 1, 2]], ["AND", [true, 1, false]], ["OR", [false, 0, true]],
  ["XOR", [true, true, true]], ["NOT", [0]], ["SWITCH", [2, 1, "one", 2, "two"]], ["ISEVEN", [4.7]], ["ISODD", [-3]],
  ["ISNUMBER", [1]], ["ISTEXT", ["x"]], ["DATE", [2024, 2, 30]], ["DAYS", ["2024-03-01", "2024-02-01"]],
];

// Functions over ranges, nested calls and the ones without arguments, as
// expressions over a small page (columns A and B, five rows) against the
// same call to formulajs. TODAY and NOW are left out: they read the clock.
const RANGE_A = [1, 2, "x", null, 5];
const RANGE_B = ["a", "b", "c", "d", "e"];
const rowsOf = (...cols) => cols[0].map((_, i) => cols.map((c) => c[i]));
export const FORMULAJS_EXPRESSIONS = [
  ["COUNTBLANK(A1:A5)", (F) => F.COUNTBLANK(RANGE_A)],
  ["COUNTIF(A1:A5, \">1\")", (F) => F.COUNTIF(RANGE_A, ">1")],
  ["COUNTIF(B1:B5, \"c\")", (F) => F.COUNTIF(RANGE_B, "c")],
  ["SUMIF(A1:A5, \">1\")", (F) => F.SUMIF(RANGE_A, ">1")],
  // Over the numbers only: formulajs answers #VALUE! for a range holding
  // text or a blank, where spreadsheets pass them over.
  ["AVERAGEIF(A1:A2, \"<5\")", (F) => F.AVERAGEIF(RANGE_A.slice(0, 2), "<5")],
  ["TEXTJOIN(\"-\", TRUE, B1:B3)", (F) => F.TEXTJOIN("-", true, RANGE_B.slice(0, 3))],
  ["CONCAT(\"a\", 1, \"b\")", (F) => F.CONCAT("a", 1, "b")],
  ["INDEX(B1:B5, 2)", (F) => F.INDEX(rowsOf(RANGE_B), 2)],
  ["INDEX(A1:B5, 5, 2)", (F) => F.INDEX(rowsOf(RANGE_A, RANGE_B), 5, 2)],
  ["MATCH(5, A1:A5, 0)", (F) => F.MATCH(5, RANGE_A, 0)],
  ["MATCH(\"d\", B1:B5, 0)", (F) => F.MATCH("d", RANGE_B, 0)],
  ["VLOOKUP(2, A1:B5, 2, FALSE)", (F) => F.VLOOKUP(2, rowsOf(RANGE_A, RANGE_B), 2, false)],
  ["VLOOKUP(9, A1:B5, 2, FALSE)", (F) => F.VLOOKUP(9, rowsOf(RANGE_A, RANGE_B), 2, false)],
  ["IFS(FALSE, 1, TRUE, 2)", (F) => F.IFS(false, 1, true, 2)],
  ["IFERROR(SQRT(-1), \"z\")", (F) => F.IFERROR(F.SQRT(-1), "z")],
  ["IFERROR(7, \"z\")", (F) => F.IFERROR(7, "z")],
  ["IFNA(NA(), 3)", (F) => F.IFNA(F.NA(), 3)],
  ["TRUE()", (F) => F.TRUE()],
  ["FALSE()", (F) => F.FALSE()],
  ["NA()", (F) => F.NA()],
  ["ISBLANK(A4)", (F) => F.ISBLANK(null)],
  ["ISBLANK(A3)", (F) => F.ISBLANK("x")],
  ["ISLOGICAL(TRUE)", (F) => F.ISLOGICAL(true)],
  ["ISERROR(SQRT(-1))", (F) => F.ISERROR(F.SQRT(-1))],
  ["ISNA(NA())", (F) => F.ISNA(F.NA())],
  ["N(\"x\")", (F) => F.N("x")],
  ["N(TRUE)", (F) => F.N(true)],
  ["YEAR(\"2024-03-15\")", (F) => F.YEAR("2024-03-15")],
  ["MONTH(\"2024-03-15\")", (F) => F.MONTH("2024-03-15")],
  ["DAY(\"2024-03-15\")", (F) => F.DAY("2024-03-15")],
  ["WEEKDAY(\"2024-03-15\")", (F) => F.WEEKDAY("2024-03-15")],
  ["WEEKDAY(\"2024-03-15\", 2)", (F) => F.WEEKDAY("2024-03-15", 2)],
  ["EDATE(\"2024-01-31\", 1)", (F) => F.EDATE("2024-01-31", 1)],
  ["EDATE(\"2024-03-31\", -1)", (F) => F.EDATE("2024-03-31", -1)],
];

const literal = (a) => (typeof a === "string" ? `"${a.replaceAll('"', '""')}"` : typeof a === "boolean" ? String(a).toUpperCase() : String(a));
const serialOf = (d) => Math.round((d.getTime() - Date.UTC(1899, 11, 30)) / 86400000);

const baseCases = [
  ["render: every sheet operation the page calls is there", ({ render }) => {
    eq(SHEET_OPS.filter((op) => typeof render[op] !== "function").join(", "), "", "missing operations");
  }],

  ["render: column letters both ways, and what gives nothing", ({ render }) => {
    for (const [i, l] of [[1, "A"], [26, "Z"], [27, "AA"], [52, "AZ"], [702, "ZZ"], [703, "AAA"]]) {
      eq(render.indexToColLetter(i), l, `indexToColLetter(${i})`);
      eq(render.colLetterToIndex(l), i, `colLetterToIndex(${l})`);
      eq(render.colLetterToIndex(l.toLowerCase()), i, `colLetterToIndex(${l.toLowerCase()})`);
    }
    for (const bad of [0, -1, 1.5, NaN]) eq(render.indexToColLetter(bad), undefined, `indexToColLetter(${bad})`);
    for (const bad of ["", "A1", " A"]) eq(render.colLetterToIndex(bad), undefined, `colLetterToIndex(${JSON.stringify(bad)})`);
  }],

  ["render: the nine number formats agree with Intl.NumberFormat", ({ render }) => {
    const wrong = [];
    for (const [label, format, oracle] of PRESETS) {
      const f = JSON.stringify(format);
      for (const n of numbers()) {
        // Outside these magnitudes Intl writes digits a shortest text lacks.
        if (format && !format.text && (Math.abs(n) >= 1e21 && label !== "Scientific" || (Math.abs(n) > 0 && Math.abs(n) < 1e-300))) continue;
        const got = render.sheetFormatNumber(n, f);
        const want = oracle(n);
        if (got !== want) wrong.push(`${label} ${n}: ${got} ≠ ${want}`);
      }
    }
    eq(wrong.slice(0, 8).join("; "), "", `${wrong.length} disagreements`);
    eq(render.sheetFormatNumber(1.005, JSON.stringify({ decimals: 2 })), "1.01", "a half rounds up");
    eq(render.sheetFormatNumber(1e21, JSON.stringify({ decimals: 0, thousands: true })), "1,000,000,000,000,000,000,000", "1e21 laid out");
    throwsWith(() => render.sheetFormatNumber(1, JSON.stringify({ decimals: 99 })),
      "number format: `decimals` must be a whole number from 0 to 20", "too many decimals");
    throwsWith(() => render.sheetFormatNumber(1, "{"), "number format: invalid JSON: EOF while parsing an object at line 1 column 1", "not JSON");
  }],

  ["render: typed numbers read back what each format shows", ({ render }) => {
    for (const [label, format] of PRESETS) {
      if (!format || format.text || format.scientific) continue;
      for (const n of [1234.5, -1234.5, 0.25, 7]) {
        const shown = render.sheetFormatNumber(n, JSON.stringify(format));
        const back = render.sheetParseTypedNumber(shown, JSON.stringify(format));
        const decimals = format.decimals ?? 0;
        const want = Number((format.percent ? n * 100 : n).toFixed(decimals)) / (format.percent ? 100 : 1);
        eq(back, want, `${label}: ${shown}`);
      }
    }
    eq(render.sheetParseTypedNumber("007", JSON.stringify({ text: true })), undefined, "Plain text keeps 007");
    eq(render.sheetParseTypedNumber("Infinity", "null"), undefined, "Infinity is not a number here");
    eq(render.sheetParseTypedNumber("abc", "null"), undefined, "text is not a number");
  }],

  ["render: formulas agree with @formulajs/formulajs per function", ({ render, formulajs }) => {
    if (!formulajs) throw new Error("the runner did not load @formulajs/formulajs");
    const wrong = [];
    for (const [name, args] of FORMULAJS_CALLS) {
      const ours = JSON.parse(render.evalFormulaOnce(`${name}(${args.map(literal).join(", ")})`, "[]", "{}", ""));
      let theirs = formulajs[name](...args);
      if (theirs instanceof Date) theirs = serialOf(theirs);
      let got = ours.error ?? ours.value;
      if (typeof got === "string" && /^\d{4}-\d\d-\d\d$/.test(got)) got = serialOf(new Date(`${got}T00:00:00Z`));
      const want = theirs instanceof Error ? theirs.message : theirs;
      const same = typeof want === "number" && typeof got === "number" ? Math.abs(got - want) <= 1e-12 * Math.max(1, Math.abs(want)) : got === want;
      if (!same) wrong.push(`${name}(${args.join(", ")}): ${JSON.stringify(got)} ≠ ${JSON.stringify(want)}`);
    }
    eq(wrong.join("; "), "", "disagreements with formulajs");
  }],

  ["render: ranges, nested calls and argument-free functions agree with @formulajs/formulajs", ({ render, formulajs }) => {
    if (!formulajs) throw new Error("the runner did not load @formulajs/formulajs");
    const page = {
      columns: [{ id: "a", name: "A" }, { id: "b", name: "B" },
        ...FORMULAJS_EXPRESSIONS.map(([expression], i) => ({ id: `f${i}`, name: `F${i}`, source: { kind: "formula", expression } }))],
      rows: RANGE_A.map((a, i) => ({ id: `r${i}`, cells: a === null ? { b: RANGE_B[i] } : { a, b: RANGE_B[i] } })),
    };
    const values = JSON.parse(render.sheetComputeAll(JSON.stringify(page), "{}")).values.r0;
    const wrong = [];
    FORMULAJS_EXPRESSIONS.forEach(([expression, oracle], i) => {
      let got = values[`f${i}`];
      got = got && typeof got === "object" ? got.error : got;
      if (typeof got === "string" && /^\d{4}-\d\d-\d\d$/.test(got)) got = serialOf(new Date(`${got}T00:00:00Z`));
      let want = oracle(formulajs);
      if (want instanceof Date) want = Math.round((Date.UTC(want.getFullYear(), want.getMonth(), want.getDate()) - Date.UTC(1899, 11, 30)) / 86400000);
      if (want instanceof Error) want = want.message;
      if (got !== want) wrong.push(`${expression}: ${JSON.stringify(got)} ≠ ${JSON.stringify(want)}`);
    });
    eq(wrong.join("; "), "", "disagreements with formulajs");
  }],

  ["render: a page computes, circles become errors, renames keep working", ({ render }) => {
    const page = {
      columns: [
        { id: "p", name: "Cost", type: "number" },
        { id: "q", name: "Qty", type: "number" },
        { id: "t", name: "Total", source: { kind: "formula", expression: "[Price] * [Qty]", refs: { Price: "p" } } },
        { id: "a", name: "A", source: { kind: "formula", expression: "[B] + 1" } },
        { id: "b", name: "B", source: { kind: "formula", expression: "[A] + 1" } },
        { id: "s", name: "Share", source: { kind: "formula", expression: "ROUND([Total] / SUM(C:C), 2)" } },
      ],
      rows: [{ id: "r1", cells: { p: 4, q: "2.5" } }, { id: "r2", cells: { p: 10, q: 3 } }],
    };
    const r = JSON.parse(render.sheetComputeAll(JSON.stringify(page), "{}"));
    eq(JSON.stringify(r.values), JSON.stringify({
      r1: { t: 10, a: { error: "#CIRCULAR!" }, b: { error: "#CIRCULAR!" }, s: 0.25 },
      r2: { t: 30, a: { error: "#CIRCULAR!" }, b: { error: "#CIRCULAR!" }, s: 0.75 },
    }), "values");
    eq(r.expressions.t, "[Cost] * [Qty]", "the renamed column's new name");
    throwsWith(() => render.sheetComputeAll(JSON.stringify({ columns: [], rows: [{ id: "x" }, { id: "x" }] }), ""),
      "sheet: two rows have the id x", "duplicate rows");
    throwsWith(() => render.sheetComputeAll("[]", ""), "sheet: expected a page object", "not a page");
  }],

  ["render: formula help: validation, spans in UTF-16, the call under the cursor, the references", ({ render }) => {
    const cols = JSON.stringify([{ id: "e", name: "😀 mood" }, { id: "p", name: "Price" }]);
    eq(render.validateFormula("[😀 mood] & [Nope]", cols, "", ""),
      JSON.stringify({ ok: false, message: "Unknown column [Nope]", start: 12, end: 18 }), "unknown column, UTF-16 offsets");
    eq(render.validateFormula("[Price] * 2", cols, "", ""), JSON.stringify({ ok: true, refs: { Price: "p" } }), "valid");
    eq(render.extractFormulaRefSpans("[😀 mood] + B2"),
      JSON.stringify([{ kind: "column", text: "😀 mood", start: 0, end: 9 }, { kind: "cell", text: "B2", start: 12, end: 14 }]), "spans");
    eq(render.shiftFormulaRefs("A1 + $B$2 + SUM(A1:A3)", 1, 1), "B2 + $B$2 + SUM(B2:B4)", "shifted");
    const at = JSON.parse(render.formulaCallAt("IF([A] > 1, ROUND([B], "));
    eq(`${at.name} ${at.argument} ${at.signature}`, "ROUND 1 ROUND(number, [digits])", "call under the cursor");
    eq(render.formulaCallAt("1 + 2"), undefined, "no call");
    const all = JSON.parse(render.functionReference());
    eq([...new Set(all.map((f) => f.category))].join(" "), "Aggregate Math Text Lookup Date Logic Info", "categories");
    eq(JSON.parse(render.searchFunctions("round", 2)).map((f) => f.name).join(" "), "ROUND ROUNDUP", "search, limited");
    eq(JSON.parse(render.searchFunctions("", NaN)).length, 8, "eight by default");
    eq(JSON.parse(render.findFunctions("is", "Info")).map((f) => f.name).join(" "),
      "ISBLANK ISNUMBER ISTEXT ISLOGICAL ISERROR ISNA ISEVEN ISODD", "names by prefix in a category");
    eq(JSON.parse(render.columnTypeReference()).map((t) => t.label).join(" "), "Text Number Date Select Checkbox URL Tags Person", "types");
    eq(JSON.parse(render.errorReference())[0].code, "#DIV/0!", "errors");
  }],

  ["render: CSV in and out through the module", ({ render }) => {
    const bytes = utf8("\uFEFFItem,Price\r\nTea,2.5\n\"Cake, big\",\n");
    const plan = JSON.parse(render.sheetCsvImportPlan(bytes, "Budget"));
    eq(JSON.stringify(plan.sheets[0].rows), JSON.stringify([["Tea", 2.5], ["Cake, big", null]]), "rows");
    eq(plan.sheets[0].columns.map((c) => c.type).join(" "), "text number", "types");
    eq(JSON.parse(render.sheetCsvImportPlan(utf8("a\n1\n"), null)).sheets[0].name, "Sheet 1", "default name");
    const content = render.sheetImportPlanToContent(JSON.stringify(plan));
    const twice = JSON.parse(render.sheetImportPlanIntoContent(content, JSON.stringify(plan)));
    eq(twice.pages.map((p) => `${p.id}:${p.name}`).join(" "), "page-1:Budget page-2:Budget (2)", "pages");
    eq(render.sheetToCsv(content, "page-1", "values", "{}"), "Item,Price\r\nTea,2.5\r\n\"Cake, big\",\r\n", "CSV out");
    throwsWith(() => render.sheetCsvImportPlan(utf8("a,\"open"), "S"), "The CSV file ends inside a quoted field.", "unclosed quote");
  }],

  ["render: Excel workbooks out and back in through the module; damaged ones refused", ({ render }) => {
    const content = JSON.stringify({ pages: [{ id: "p", name: "Q3: plan?", columns: [
      { id: "a", name: "Item" }, { id: "b", name: "Price", type: "number" }, { id: "d", name: "Due", type: "date" },
      { id: "t", name: "Twice", source: { kind: "formula", expression: "[Price] * 2" } }],
    rows: [{ id: "r1", cells: { a: "Tea", b: 2.5, d: "2024-03-01" } }, { id: "r2", cells: { a: "Jam \u00e9\ud83d\ude00", b: -1 } }] }] });
    const bytes = render.sheetToXlsx(content, "formulas", "{}");
    eq(bytes instanceof Uint8Array && bytes[0] === 0x50 && bytes[1] === 0x4b, true, "a zip");
    const plan = JSON.parse(render.sheetXlsxImportPlan(bytes));
    eq(JSON.stringify(plan), JSON.stringify({ sheets: [{ name: "Q3- plan-", columns: [{ name: "Item", type: "text" }, { name: "Price", type: "number" },
      { name: "Due", type: "date" }, { name: "Twice", source: { kind: "formula", expression: "[Price] * 2" } }],
    rows: [["Tea", 2.5, "2024-03-01", null], ["Jam \u00e9\ud83d\ude00", -1, null, null]] }] }), "the plan");
    eq(JSON.stringify(render.sheetToXlsx(content, "values", "{}")) === JSON.stringify(render.sheetToXlsx(content, "values", "{}")), true, "the same bytes each time");
    throwsWith(() => render.sheetXlsxImportPlan(bytes.slice(0, bytes.length - 40)),
      "The workbook is damaged or cut short: its zip directory does not match its contents.", "cut short");
    throwsWith(() => render.sheetXlsxImportPlan(utf8("Item,Price\n")), "This is not an Excel workbook (.xlsx): it is not a zip archive.", "not a zip");
    throwsWith(() => render.sheetToXlsx(content, "macros", "{}"), "export: the formula policy is \"values\" or \"formulas\"", "policy");
  }],

  ["render: rich text: errors for what is not a document", ({ render }) => {
    throwsWith(() => render.tiptapToHtml("[]"), "rich text: expected a document ({\"type\": \"doc\"})", "not a doc");
    throwsWith(() => render.tiptapToText("{"), "rich text: invalid JSON: EOF while parsing an object at line 1 column 1", "not JSON");
    let deep = { type: "paragraph" };
    for (let i = 0; i < 60; i++) deep = { type: "blockquote", content: [deep] };
    throwsWith(() => render.tiptapToHtml(JSON.stringify({ type: "doc", content: [deep] })), "rich text: invalid JSON: nested more than 64 levels", "too deep");
  }],
  ["render: pages: blocks placed, limits and the hex rule refused, a theme the theme check takes", ({ render }) => {
    const ids = (p) => JSON.parse(p).doc.content.map((n) => n.attrs?.id ?? n.type).join(",");
    let page = render.pageCompose("{}", JSON.stringify([{ type: "paragraph" }, { id: "h", kind: "header", block: { name: "Rye" } }]), undefined, undefined);
    eq(ids(page), "paragraph,h,paragraph", "composed, with the paragraph after the last atom");
    page = render.pageAddBlock(page, JSON.stringify({ id: "t", kind: "tasks" }), -1);
    page = render.pageAddBlock(page, JSON.stringify({ id: "d", kind: "divider" }), 0);
    eq(ids(page), "d,paragraph,h,t,paragraph", "added at the end and at a place");
    eq(ids(render.pageMoveBlock(page, "t", -3)), "t,d,paragraph,h,paragraph", "moved");
    throwsWith(() => render.pageAddBlock(page, JSON.stringify({ kind: "header" }), -1), "page_block_limit: header", "second header");
    throwsWith(() => render.pageSetTheme(page, JSON.stringify({ primary: "#12345" })), "page_theme_colour_not_hex: Colors must be hex values like #2d5a27.", "hex rule");
    throwsWith(() => render.pageSetTheme(page, JSON.stringify({ primary: "#2d5a2780" })), "theme_token_not_opaque: primary", "translucent primary");
    const themed = render.pageSetTheme(page, JSON.stringify({ palette: "dark", primary: "#8B9CF7" }));
    const def = JSON.parse(render.pageThemeDefinition(themed));
    eq(`${def.group} ${def.colors.accentPrimary}`, "dark #8b9cf7", "the definition");
    eq(render.themeDefinitionValidate(JSON.stringify(def)), JSON.stringify(def), "passes the theme check as it is");
    const project = JSON.parse(render.pageProject(themed));
    eq(project.full.join(","), "header,theme", "kinds at their most");
    const html = render.pageToHtml(themed, "");
    eq(html.includes("--fg-bg-primary:#17171a;") && html.includes("<h1>Rye</h1>"), true, "html with the theme's variables");
    const seeded = JSON.parse(render.themeTokensFromSeed("#2d5a27", "light", "normal"));
    eq(render.themeDefinitionWarnings(JSON.stringify({ group: "light", colors: seeded })), "[]", "a seeded theme reads well");
    throwsWith(() => render.themeDefinitionValidate(JSON.stringify({ group: "dark", colors: seeded })), "theme_group_mismatch: a dark theme needs a darker background than its text", "group");
  }],
  ["render: diagrams and decks answer through the glue, failures as the JSON of a diagnostic", ({ render }) => {
    const chart = JSON.parse(render.mermaidParse("flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]", undefined));
    eq(chart.nodes.map((n) => n.label).join(" → "), "Idea → Plan → Build → Share", "nodes");
    eq(chart.edges.length, 3, "edges");
    const svg = render.mermaidSvg("graph TD\nA --> B", undefined, JSON.stringify({ fill: "#ffffff" }));
    eq(svg.startsWith("<svg ") && svg.includes('fill="#ffffff"'), true, "svg");
    let failure;
    try { render.mermaidSvg("flowchart LR\nA -->", undefined, "{}"); } catch (e) { failure = JSON.parse(e.message); }
    eq(JSON.stringify(failure?.diagnostics?.[0]), JSON.stringify({ severity: "error", line: 2, message: "An edge needs a node after it", hint: "Finish the edge with a node: A --> B." }), "diagnostic");
    eq(render.mermaidDrawnKinds(), '["flowchart","graph"]', "kinds");
    const canvas = { version: 1, pages: [{ id: "p" }], layers: [{ id: "l", locked: false }], elements: [] };
    const drawn = JSON.parse(render.canvasDiagram(JSON.stringify(canvas), JSON.stringify({ source: "flowchart LR\nA[Idea] --> B[Plan]" }), "{}", "{}"));
    eq(drawn.elements.map((e) => e.kind).join(" "), "arrow rectangle text rectangle text", "a diagram drawn on the canvas");
    eq(drawn.elements[0].endBinding, drawn.elements[3].id, "the arrow bound to its shape");
    let canvasFailure;
    try { render.canvasDiagram(JSON.stringify(canvas), JSON.stringify({ source: "graph TD\nA[Open" }), "{}", "{}"); } catch (e) { canvasFailure = JSON.parse(e.message); }
    eq(`${canvasFailure?.code} ${canvasFailure?.diagnostics?.[0]?.line}`, "diagram_parse_failed 2", "the source's failure");
    eq(render.deckToText(JSON.stringify({ slides: [{ elements: [{ kind: "text", text: "Hi" }] }, { elements: [] }] })), "Hi\n\n", "deck text");
    eq(render.slideFreeRect(JSON.stringify({ width: 100, height: 100 }), "[]", 40, 40, 10), '{"x":0,"y":0,"width":40,"height":40}', "free rect");
    eq(render.slideFreeRect(JSON.stringify({ width: 100, height: 100 }), JSON.stringify([{ x: 0, y: 0, width: 100, height: 70 }]), 40, 40, 10), "null", "no room");
  }],
];

// Where the runtime can load the editor's own serializer (Node).
const oracleCases = [
  ["render: tiptapToHtml and tiptapToText equal the editor's serializer over a corpus", ({ render, tiptap }) => {
    const wrong = [];
    for (const content of TIPTAP_CORPUS) {
      const doc = { type: "doc", content };
      const html = render.tiptapToHtml(JSON.stringify(doc));
      const want = tiptap.generateHTML(doc, [tiptap.StarterKit]);
      if (html !== want) wrong.push(`${html} ≠ ${want}`);
      const text = render.tiptapToText(JSON.stringify(doc));
      const wantText = tiptap.generateText(doc, [tiptap.StarterKit]);
      if (text !== wantText) wrong.push(`text ${JSON.stringify(text)} ≠ ${JSON.stringify(wantText)}`);
    }
    eq(wrong.join("\n"), "", "disagreements");
  }],
  ["render: a page of text blocks renders its <main> as the editor's serializer does", ({ render, tiptap }) => {
    const wrong = [];
    for (const content of TIPTAP_CORPUS) {
      const html = render.pageToHtml(JSON.stringify({ blocks: content }), "");
      const main = html.slice(html.indexOf("<main>") + 6, html.lastIndexOf("</main>"));
      const want = tiptap.generateHTML({ type: "doc", content }, [tiptap.StarterKit]);
      if (main !== want && main !== `${want}<p></p>`) wrong.push(`${main} ≠ ${want}`);
    }
    eq(wrong.join("\n"), "", "disagreements");
  }],
];

// In the page, index.js's `load()` started the engine, as the front end's
// handle does.
export const pageCases = [
  ["render: index.js's load() starts the engine", ({ loaded }) => eq(loaded.indexToColLetter(27), "AA", "letters")],
  ...baseCases,
  // Mermaid itself needs a document, so it is the oracle in the page.
  ["render: flowcharts read as mermaid reads them: the same accepted and refused, the same nodes and edges", async ({ render, script }) => {
    await script("node_modules/mermaid/dist/mermaid.min.js");
    const { mermaid } = globalThis;
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict" });
    const wrong = [];
    let accepted = 0;
    for (const source of MERMAID_CORPUS) {
      const ours = oursAsMermaid(render, source);
      const theirs = await mermaidReading(mermaid, source);
      if (theirs) accepted++;
      if (JSON.stringify(ours) !== JSON.stringify(theirs)) wrong.push(`${JSON.stringify(source)}: ${JSON.stringify(ours)} ≠ ${JSON.stringify(theirs)}`);
    }
    eq(wrong.join("\n"), "", "disagreements with mermaid");
    eq(accepted > 30 && accepted < MERMAID_CORPUS.length - 15, true, `${accepted} of ${MERMAID_CORPUS.length} accepted`);
  }],
];

export const cases = ({ tiptap }) => [...baseCases, ...(tiptap ? oracleCases : [])];
