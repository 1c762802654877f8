// The assistant's Sheet tools through the real engine over a store in
// memory: what the stored workbook holds after a row is added, the cells as
// the screen shows them, and the refusals (kept, shared, not a Sheet,
// unknown columns and values the column does not take).
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { TEST_NOW, testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion, type OruStep } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import sheetsArea from "./index";
import { parseWorkbook, serializeWorkbook, type Workbook } from "./model";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...sheetsArea.oruHosts(s) });
const run = oruSteps(host);

const book: Workbook = {
  version: 1, activePageId: "p1",
  pages: [
    {
      id: "p1", name: "Plants", activeViewId: "v", views: [{ id: "v", type: "table", name: "Table" }],
      columns: [
        { id: "name", name: "Name", type: "text" },
        { id: "pots", name: "Pots", type: "number" },
        { id: "kind", name: "Kind", type: "select", options: [{ id: "o1", label: "Fern" }, { id: "o2", label: "Moss" }] },
        { id: "due", name: "Repot", type: "date" },
        { id: "double", name: "Double", type: "number", source: { kind: "formula", expression: "[Pots] * 2" } },
      ],
      rows: [{ id: "r1", cells: { name: "Staghorn", pots: 2, kind: "o1" } }],
    },
    { id: "p2", name: "Tools", activeViewId: "v", views: [{ id: "v", type: "table", name: "Table" }], columns: [{ id: "t", name: "Tool" }], rows: [] },
  ],
};
const sheetWith = async (w: Workbook, title = "Garden") => String((await s.files.create({ title, format: "sheet", content: serializeWorkbook(w), profileId: "human" })).id);
const stored = async (id: string) => parseWorkbook((await s.files.open(id))!.file.content)!;

describe("Sheet tools", () => {
  it("are offered only with the Sheets area's host", () => {
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => n.startsWith("sheet_"));
    const offered = [
      "sheet_view", "sheet_add_row", "sheet_set_cell", "sheet_delete_row", "sheet_move_row", "sheet_add_column", "sheet_delete_column", "sheet_move_column",
      "sheet_set_column_type", "sheet_set_column_formula", "sheet_functions",
    ];
    expect(names(host())).toEqual(offered);
    expect(names(oruHostServices(s))).toEqual([]);
    expect(offered.map((n) => oru.oruToolUndoable(n))).toEqual([false, true, true, true, true, true, true, true, true, true, false]);
  });

  it("reads a page as the screen shows it and adds typed rows, saved in the stored workbook", async () => {
    const id = await sheetWith(book);
    await run([
      ["sheet_view", { id }, true,
        'Sheet "Garden", page "Plants" (pages: "Plants" "Tools"), 1 row:\n| # | Name | Pots | Kind | Repot | Double (= [Pots] * 2) |\n| 1 | Staghorn | 2 | Fern |  | 4 |'],
      ["sheet_add_row", { id, cells: [{ column: "name", value: "Cushion" }, { column: "Pots", value: "3" }, { column: "Kind", value: "moss" }, { column: "Repot", value: "2027-03-01" }] },
        true, 'Added row 2 to "Garden", page "Plants".'],
      ["sheet_add_row", { id, page: "tools", cells: [{ column: "Tool", value: "Trowel" }] }, true, 'Added row 1 to "Garden", page "Tools".'],
      ["sheet_view", { id, limit: 1 }, true, /\| 1 \| Staghorn \| 2 \| Fern \|  \| 4 \|\n\[1 more rows not shown\.\]$/],
    ]);
    const w = await stored(id);
    expect(w.pages[0].rows.slice(1).map((r) => r.cells)).toEqual([{ name: "Cushion", pots: 3, kind: "o2", due: "2027-03-01" }]);
    expect(w.pages[1].rows.map((r) => r.cells)).toEqual([{ t: "Trowel" }]);
    expect(w.pages[0].rows[1].id).toMatch(/^row-/);
    await run([["sheet_view", { id }, true, /\n\| 2 \| Cushion \| 3 \| Moss \| 2027-03-01 \| 6 \|$/]]);
  });

  it("refuses what the Sheet does not take and changes nothing", async () => {
    const id = await sheetWith(book);
    const shared = await sheetWith(book, "Shared garden");
    // Shared as the collaboration runtime marks a File it shares.
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "doc-1", role: "owner" } }));
    const kept = await sheetWith(book, "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const note = String((await s.files.create({ content: "# Ferns\n", profileId: "human" })).id);
    const broken = String((await s.files.create({ title: "Broken", format: "sheet", content: "not json", profileId: "human" })).id);
    await run([
      ["sheet_add_row", { id, cells: [{ column: "Colour", value: "green" }] }, false,
        'Could not add the row: there is no column "Colour"; the columns are "Name", "Pots", "Kind", "Repot", "Double".'],
      ["sheet_add_row", { id, cells: [{ column: "Pots", value: "many" }] }, false, "Could not add the row: Pots: Enter a number."],
      ["sheet_add_row", { id, cells: [{ column: "Kind", value: "Lichen" }] }, false, "Could not add the row: Kind: Choose one of the column's options."],
      ["sheet_add_row", { id, cells: [{ column: "Double", value: "9" }] }, false, 'Could not add the row: "Double" is worked out by its formula.'],
      ["sheet_add_row", { id, cells: [{ column: "Name", value: "a" }, { column: "name", value: "b" }] }, false, 'Could not add the row: "Name" is given twice.'],
      ["sheet_add_row", { id, page: "Seeds", cells: [{ column: "Name", value: "a" }] }, false,
        'Could not add the row: there is no page "Seeds"; the pages are "Plants", "Tools".'],
      ["sheet_add_row", { id, cells: [] }, false, /^Invalid arguments for sheet_add_row: cells: /],
      ["sheet_add_row", { id: shared, cells: [{ column: "Name", value: "a" }] }, false,
        'Could not add the row: "Shared garden" is shared; rows of a shared Sheet are added on its screen.'],
      ["sheet_add_row", { id: kept, cells: [{ column: "Name", value: "a" }] }, false, "Could not add the row: no file with that id."],
      ["sheet_view", { id: kept }, false, "Could not read the Sheet: no file with that id."],
      ["sheet_view", { id: note }, false, 'Could not read the Sheet: "Ferns" is not a Sheet.'],
      ["sheet_add_row", { id: broken, cells: [{ column: "Name", value: "a" }] }, false,
        "Could not add the row: the Sheet's content cannot be read, so it is left as it is."],
    ]);
    for (const f of [id, shared, kept]) expect(await stored(f)).toEqual(book);
    expect((await s.files.open(broken))!.file.content).toBe("not json");
  });

  // Each edit keeps the workbook it replaced as a version of the File: the
  // way back is restoring the one before the first edit.
  it.each<{ name: string; steps: OruStep[]; after: (w: Workbook) => unknown }>([
    {
      name: "a cell set, typed as the column reads it",
      steps: [
        ["sheet_set_cell", { row: 1, column: "pots", value: "7" }, true, 'Set "Pots" of row 1 in "Garden", page "Plants" to "7" (it was "2").'],
        ["sheet_set_cell", { row: 1, column: "Kind", value: "" }, true, 'Set "Kind" of row 1 in "Garden", page "Plants" to nothing (it was "Fern").'],
      ],
      after: (w) => expect(w.pages[0].rows[0].cells).toEqual({ name: "Staghorn", pots: 7 }),
    },
    {
      name: "a row deleted",
      steps: [["sheet_delete_row", { row: 1 }, true, 'Deleted row 1 of "Garden", page "Plants"; 0 rows are left.']],
      after: (w) => expect(w.pages[0].rows).toEqual([]),
    },
    {
      name: "a row moved",
      steps: [
        ["sheet_add_row", { cells: [{ column: "Name", value: "Cushion" }] }, true, 'Added row 2 to "Garden", page "Plants".'],
        ["sheet_move_row", { row: 2, to: 1 }, true, 'Moved row 2 of "Garden", page "Plants" to row 1.'],
      ],
      after: (w) => expect(w.pages[0].rows.map((r) => r.cells.name)).toEqual(["Cushion", "Staghorn"]),
    },
    {
      name: "a column moved and one deleted with its cells",
      steps: [
        ["sheet_move_column", { column: "kind", to: 1 }, true, 'Moved the column "Kind" of "Garden", page "Plants" to place 1.'],
        ["sheet_delete_column", { column: "Name" }, true, 'Deleted the column "Name" of "Garden", page "Plants", with its cells.'],
      ],
      after: (w) => {
        expect(w.pages[0].columns.map((c) => c.name)).toEqual(["Kind", "Pots", "Repot", "Double"]);
        expect(w.pages[0].rows[0].cells).toEqual({ pots: 2, kind: "o1" });
      },
    },
    {
      name: "columns added, a select with its options",
      steps: [
        ["sheet_add_column", { name: "Light", type: "select", options: ["Shade", "Sun", "Shade"] }, true, 'Added the select column "Light" to "Garden", page "Plants".'],
        ["sheet_add_column", { page: "Tools", name: "Bought" }, true, 'Added the text column "Bought" to "Garden", page "Tools".'],
        ["sheet_set_cell", { row: 1, column: "Light", value: "sun" }, true, 'Set "Light" of row 1 in "Garden", page "Plants" to "Sun" (it was empty).'],
      ],
      after: (w) => {
        const light = w.pages[0].columns.at(-1)!;
        expect([light.name, light.type, light.options!.map((o) => o.label)]).toEqual(["Light", "select", ["Shade", "Sun"]]);
        expect(w.pages[1].columns.map((c) => [c.name, c.type])).toEqual([["Tool", undefined], ["Bought", "text"]]);
        expect(w.pages[0].rows[0].cells[light.id]).toBe(light.options![1].id);
      },
    },
    {
      name: "columns retyped, each cell read again as the new type reads what it shows",
      steps: [
        ["sheet_set_column_type", { column: "Double", type: "number" }, true,
          'Made "Double" of "Garden", page "Plants" a number column (it was a formula column); 1 cell holds a value.'],
        ["sheet_set_column_type", { column: "pots", type: "text" }, true, 'Made "Pots" of "Garden", page "Plants" a text column (it was a number column); 1 cell holds a value.'],
        ["sheet_set_column_type", { column: "Kind", type: "tags" }, true, 'Made "Kind" of "Garden", page "Plants" a tags column (it was a select column); 1 cell holds a value.'],
      ],
      after: (w) => {
        expect(w.pages[0].columns.slice(1, 3).concat(w.pages[0].columns[4]).map((c) => [c.name, c.type, c.source, c.options])).toEqual([
          ["Pots", "text", undefined, undefined], ["Kind", "tags", undefined, undefined], ["Double", "number", undefined, undefined],
        ]);
        expect(w.pages[0].rows[0].cells).toEqual({ name: "Staghorn", pots: "2", kind: ["Fern"], double: 4 });
      },
    },
    {
      name: "a select column made from the values its cells hold, and one given its options",
      steps: [
        ["sheet_add_row", { cells: [{ column: "Name", value: "Cushion" }, { column: "Kind", value: "Moss" }] }, true, 'Added row 2 to "Garden", page "Plants".'],
        ["sheet_add_row", { cells: [{ column: "Name", value: "staghorn" }] }, true, 'Added row 3 to "Garden", page "Plants".'],
        ["sheet_set_column_type", { column: "Name", type: "select" }, true,
          'Made "Name" of "Garden", page "Plants" a select column with the options "Staghorn" and "Cushion" (it was a text column); 3 cells hold values.'],
        ["sheet_set_column_type", { column: "Kind", type: "select", options: ["Moss", "fern", "Lichen"] }, true,
          'Made "Kind" of "Garden", page "Plants" a select column with the options "Moss", "Fern" and "Lichen" (it was a select column); 2 cells hold values.'],
      ],
      after: (w) => {
        const [name, , kind] = w.pages[0].columns;
        expect(name.options!.map((o) => o.label)).toEqual(["Staghorn", "Cushion"]);
        expect(w.pages[0].rows.map((r) => r.cells.name)).toEqual([name.options![0].id, name.options![1].id, name.options![0].id]);
        // The options kept keep their ids, so the cells still name them.
        expect(kind.options).toEqual([{ id: "o2", label: "Moss" }, { id: "o1", label: "Fern" }, { id: expect.stringMatching(/^opt/), label: "Lichen" }]);
        expect(w.pages[0].rows.map((r) => r.cells.kind)).toEqual(["o1", "o2", undefined]);
      },
    },
    {
      name: "formulas set, replaced and given a column of their own, checked and worked out by the engine",
      steps: [
        ["sheet_set_column_formula", { column: "double", formula: "[Pots] * 3" }, true,
          'Set the formula of "Double" in "Garden", page "Plants" to [Pots] * 3 (it was [Pots] * 2); it shows "6" in row 1.'],
        ["sheet_add_row", { cells: [{ column: "Name", value: "Cushion" }, { column: "Pots", value: "1" }] }, true, 'Added row 2 to "Garden", page "Plants".'],
        ["sheet_set_column_formula", { column: "Label", formula: 'CONCAT(UPPER([Name]), " ×", [Double])' }, true,
          'Added the formula column "Label" to "Garden", page "Plants": CONCAT(UPPER([Name]), " ×", [Double]); it shows "STAGHORN ×6" in row 1 and "CUSHION ×3" in row 2.'],
        ["sheet_set_column_formula", { column: "Repot", formula: "[Pots] + 1" }, true,
          'Set the formula of "Repot" in "Garden", page "Plants" to [Pots] + 1; it shows "3" in row 1 and "2" in row 2.'],
        ["sheet_set_column_formula", { page: "Tools", column: "Tool", formula: "LEN([Tool2])" }, false, /^Could not set the formula: the formula cannot be read: Unknown column \[Tool2\]/],
        ["sheet_set_column_formula", { page: "Tools", column: "Count", formula: "ROWS()" }, false, /^Could not set the formula: the formula cannot be read: Unknown function ROWS/],
        ["sheet_set_column_formula", { page: "Tools", column: "Tool", formula: "PI()" }, true, 'Set the formula of "Tool" in "Garden", page "Tools" to PI(); the page has no rows yet.'],
      ],
      after: (w) => {
        const [, , , repot, double, label] = w.pages[0].columns;
        expect([double.source, repot.source, repot.type]).toEqual([
          { kind: "formula", expression: "[Pots] * 3", refs: { Pots: "pots" } }, { kind: "formula", expression: "[Pots] + 1", refs: { Pots: "pots" } }, undefined,
        ]);
        expect([label.name, label.source]).toEqual(["Label", { kind: "formula", expression: 'CONCAT(UPPER([Name]), " ×", [Double])', refs: { Name: "name", Double: "double" } }]);
        expect(w.pages[1].columns).toEqual([{ id: "t", name: "Tool", source: { kind: "formula", expression: "PI()", refs: {} } }]);
      },
    },
  ])("$name: saved in the stored workbook, each edit's earlier workbook kept as a version", async ({ steps, after }) => {
    const id = await sheetWith(book);
    await run(steps.map(([n, a, ok, t]) => [n, { ...a, id }, ok, t] as OruStep));
    after(await stored(id));
    expect(await restoreFirstVersion(s, id)).toBe(steps.filter(([, , ok]) => ok).length);
    expect(await stored(id)).toEqual(book);
  });

  it("refuses edits the Sheet does not take and changes nothing", async () => {
    const id = await sheetWith(book);
    const shared = await sheetWith(book, "Shared garden");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "doc-1", role: "owner" } }));
    await run([
      ["sheet_set_cell", { id, row: 2, column: "Name", value: "a" }, false, "Could not set the cell: there is no row 2; the page has rows 1 to 1."],
      ["sheet_set_cell", { id, row: 1, column: "Double", value: "3" }, false, 'Could not set the cell: "Double" is worked out by its formula.'],
      ["sheet_set_cell", { id, row: 1, column: "Repot", value: "soon" }, false, "Could not set the cell: Repot: Enter a date as YYYY-MM-DD or MM/DD/YYYY."],
      ["sheet_set_cell", { id, row: 1, column: "Colour", value: "a" }, false, /^Could not set the cell: there is no column "Colour"; /],
      ["sheet_delete_row", { id, page: "Tools", row: 1 }, false, "Could not delete the row: there is no row 1; the page has no rows."],
      ["sheet_delete_row", { id, row: 0 }, false, /^Invalid arguments for sheet_delete_row: row: /],
      ["sheet_add_column", { id, name: "name" }, false, 'Could not add the column: there is a column "name" already.'],
      ["sheet_add_column", { id, name: "Light", type: "select" }, false, "Could not add the column: a select column needs its options."],
      ["sheet_add_column", { id, name: "Light", options: ["Sun"] }, false, "Could not add the column: only a select column takes options."],
      ["sheet_add_column", { id, name: "Light", type: "colour" }, false, /^Invalid arguments for sheet_add_column: type: /],
      ["sheet_move_row", { id, row: 1, to: 5 }, false, "Could not move the row: row 5 is not a place on the page; it has rows 1 to 1."],
      ["sheet_delete_column", { id, column: "Pots" }, false, 'Could not delete the column: the formula of "Double" reads "Pots".'],
      ["sheet_delete_column", { id, page: "Tools", column: "Tool" }, false, "Could not delete the column: a page keeps at least one column."],
      ["sheet_move_column", { id, column: "Name", to: 9 }, false, "Could not move the column: 9 is not a column's place; the page has 5 columns."],
      ["sheet_set_cell", { id: shared, row: 1, column: "Name", value: "a" }, false,
        'Could not set the cell: "Shared garden" is shared, so it is changed on its screen, together with the others.'],
      ["sheet_delete_row", { id: shared, row: 1 }, false,
        'Could not delete the row: "Shared garden" is shared, so it is changed on its screen, together with the others.'],
    ]);
    for (const f of [id, shared]) expect(await stored(f)).toEqual(book);
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });

  it("refuses column types and formulas the Sheet does not take, with the engine's reasons, and changes nothing", async () => {
    const circle: Workbook = {
      ...book,
      pages: [{
        ...book.pages[0],
        columns: [...book.pages[0].columns.slice(0, 4), { id: "double", name: "Double", type: "number", source: { kind: "formula", expression: "[Pots] / 0" } },
          { id: "triple", name: "Triple", source: { kind: "formula", expression: "[Double] * 3" } }],
      }, book.pages[1]],
    };
    const id = await sheetWith(circle);
    const shared = await sheetWith(book, "Shared garden");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "doc-1", role: "owner" } }));
    const retype = "Could not change the column: ";
    const formula = "Could not set the formula: ";
    await run([
      ["sheet_set_column_type", { id, column: "Name", type: "number" }, false, `${retype}"Name" cannot become a number column: a cell does not read as one, row 1 ("Staghorn").`],
      ["sheet_set_column_type", { id, column: "Name", type: "checkbox" }, false, `${retype}"Name" cannot become a checkbox column: a cell does not read as one, row 1 ("Staghorn").`],
      ["sheet_set_column_type", { id, column: "Double", type: "text" }, false, `${retype}"Double" cannot become a text column: a cell does not read as one, row 1 (the error #DIV/0!).`],
      ["sheet_set_column_type", { id, column: "Name", type: "select", options: ["Fern"] }, false,
        `${retype}"Name" cannot become a select column: a cell does not read as one, row 1 ("Staghorn").`],
      ["sheet_set_column_type", { id, page: "Tools", column: "Tool", type: "select" }, false,
        `${retype}a select column needs its options, and its cells hold no values to make them from.`],
      ["sheet_set_column_type", { id, column: "Pots", type: "text", options: ["a"] }, false, `${retype}only a select column takes options.`],
      ["sheet_set_column_type", { id, column: "Kind", type: "select" }, true, '"Kind" of "Garden", page "Plants" is a select column already; nothing changed.'],
      ["sheet_set_column_type", { id, column: "Colour", type: "text" }, false, /^Could not change the column: there is no column "Colour"; /],
      ["sheet_set_column_type", { id, column: "Name", type: "colour" }, false, /^Invalid arguments for sheet_set_column_type: type: /],
      ["sheet_set_column_formula", { id, column: "Double", formula: "[Triple] + 1" }, false, `${formula}the formula cannot be read: Circular reference: [Double] → [Triple] → [Double].`],
      ["sheet_set_column_formula", { id, column: "Double", formula: "[Double] + 1" }, false,
        `${formula}the formula cannot be read: A formula cannot refer to its own column [Double] (at "[Double]", character 1).`],
      ["sheet_set_column_formula", { id, column: "Double", formula: "[Pots] *" }, false, /^Could not set the formula: the formula cannot be read: The formula ends too early/],
      ["sheet_set_column_formula", { id, column: "Double", formula: "ROUND()" }, false,
        `${formula}the formula cannot be read: ROUND takes 1 to 2 arguments: ROUND(number, [digits]).`],
      ["sheet_set_column_formula", { id, column: "Double", formula: "A1 + Z1" }, false, /^Could not set the formula: the formula cannot be read: The sheet has no column Z1/],
      ["sheet_set_column_formula", { id, column: "Name", formula: "[Pots] + 1" }, false, `${formula}"Name" holds a value a formula would hide; give the formula a column of its own.`],
      ["sheet_set_column_formula", { id, column: "Total", formula: "  " }, false, `${formula}the formula is empty.`],
      ["sheet_set_column_formula", { id: shared, column: "Total", formula: "[Pots]" }, false,
        `${formula}"Shared garden" is shared, so it is changed on its screen, together with the others.`],
    ]);
    expect(await stored(id)).toEqual(circle);
    expect(await stored(shared)).toEqual(book);
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });

  it("lists the functions the engine evaluates, by category or by words", async () => {
    const { initRender, render } = await import("../../core/render");
    expect(await initRender()).toBe(true);
    const reference = render.functionReference();
    const listed = async (args: Record<string, unknown>) => {
      const r = JSON.parse(await oru.executeActionHosted(oru.toolCallToAction({ id: "c", name: "sheet_functions", arguments: args })!, host(), TEST_NOW));
      return [r.ok, r.content] as [boolean, string];
    };
    const [ok, all] = await listed({});
    expect(ok).toBe(true);
    const lines = all.split("\n");
    expect(lines[0]).toBe(`A Sheet's formulas name columns in brackets, as in [Price] * [Qty], and can call ${reference.length} functions:`);
    // Every function the engine knows, once, under its category, and each
    // one the formula engine really works out (never "#NAME?").
    expect(lines.filter((l) => l.startsWith("- "))).toEqual(reference.map((f) => `- ${f.signature}: ${f.description}`));
    expect(lines.filter((l) => !l.startsWith("- ")).slice(1)).toEqual([...new Set(reference.map((f) => `${f.category}:`))]);
    expect(render.evalFormulaOnce("NOSUCH(1)", [], { id: "r", cells: {} })).toMatchObject({ error: "#NAME?" });
    for (const f of reference) {
      const call = `${f.name}(${Array.from({ length: f.minArgs }, () => "1").join(", ")})`;
      expect([f.name, render.evalFormulaOnce(call, [], { id: "r", cells: {} })]).not.toEqual([f.name, expect.objectContaining({ error: "#NAME?" })]);
    }
    expect(await listed({ category: "math", query: "round" })).toEqual([true, [
      "A Sheet's formulas name columns in brackets, as in [Price] * [Qty], and can call 4 functions:", "Math:",
      "- ROUND(number, [digits]): Rounds half away from zero to the digits given.", "- ROUNDUP(number, [digits]): Rounds away from zero.",
      "- ROUNDDOWN(number, [digits]): Rounds toward zero.", "- INT(number): Rounds down to a whole number.",
    ].join("\n")]);
    expect(await listed({ query: "zzz" })).toEqual([true, 'No function of a Sheet\'s formulas matches "zzz". The categories are "Aggregate", "Math", "Text", "Lookup", "Date", "Logic" and "Info".']);
    expect(await listed({ category: "Finance" })).toEqual([false,
      'Could not list the functions: there is no category "Finance"; the categories are "Aggregate", "Math", "Text", "Lookup", "Date", "Logic", "Info".']);
  });
});
