// The workbook model: reading stored content, typed input, display, filters,
// names, and the reconcile of two writers' edits.
import { describe, expect, it } from "vitest";
import {
  NUMBER_FORMATS, addPage, cellText, deleteSheetText, exportFileName, formatLabel, insertRows, newWorkbook, parseDate,
  parseInput, parseWorkbook, passes, reconcileWorkbooks, removePage, setCell, sortRows, statusLine,
  type Column, type Workbook,
} from "./model";

const plain = (n: number) => String(n);
const numberParse = (t: string) => (Number.isFinite(Number(t.replace(/[$,]/g, ""))) ? Number(t.replace(/[$,]/g, "")) : undefined);

describe("stored content", () => {
  it("reads empty content as a new workbook with Sheet 1", () => {
    const w = parseWorkbook("")!;
    expect(w.pages.map((p) => p.name)).toEqual(["Sheet 1"]);
    expect(w.activePageId).toBe(w.pages[0].id);
  });

  it.each([
    ["not JSON", "{"],
    ["a list", "[]"],
    ["no pages", '{"pages":[]}'],
    ["a page without rows", '{"pages":[{"id":"p","columns":[]}]}'],
    ["a row without an id", '{"pages":[{"id":"p","columns":[],"rows":[{}]}]}'],
    ["HTML", "<table></table>"],
  ])("refuses %s", (_, content) => expect(parseWorkbook(content)).toBeUndefined());

  it("keeps members it does not know and mends a missing active page", () => {
    const w = parseWorkbook('{"version":2,"extra":1,"pages":[{"id":"p","name":"A","columns":[{"id":"c","name":"X","width":90}],"rows":[{"id":"r"}]}],"activePageId":"gone"}')!;
    expect(w.extra).toBe(1);
    expect(w.pages[0].columns[0].width).toBe(90);
    expect(w.pages[0].rows[0].cells).toEqual({});
    expect(w.activePageId).toBe("p");
  });
});

describe("typed input", () => {
  it.each([
    ["2024-02-29", "2024-02-29"],
    ["2023-02-29", undefined],
    ["3/7/2024", "2024-03-07"],
    ["12-31-2024", "2024-12-31"],
    ["13/01/2024", undefined],
    ["3/7-2024", undefined],
    ["3/7/24", undefined],
    ["2024-4-31", undefined],
  ])("date %s", (input, want) => expect(parseDate(input)).toBe(want));

  const select: Column = { id: "s", name: "S", type: "select", options: [{ id: "o1", label: "Open" }, { id: "o2", label: "Done" }] };
  it.each([
    [{ id: "n", name: "N", type: "number" } as Column, "1,200", { value: 1200 }],
    [{ id: "n", name: "N", type: "number" } as Column, "abc", { error: "Enter a number." }],
    [{ id: "n", name: "N", type: "number", format: { text: true } } as Column, "007", { value: "007" }],
    [{ id: "d", name: "D", type: "date" } as Column, "2/30/2024", { error: "Enter a date as YYYY-MM-DD or MM/DD/YYYY." }],
    [{ id: "t", name: "T", type: "tags" } as Column, "a, b, a", { value: ["a", "b"] }],
    [select, "done", { value: "o2" }],
    [select, "Later", { error: "Choose one of the column's options." }],
    [{ ...select, multi: true }, "Open, Done", { value: ["o1", "o2"] }],
    [{ id: "t", name: "T" } as Column, "  ", { value: null }],
  ])("%o reads %s", (column, input, want) => expect(parseInput(input, column, numberParse)).toEqual(want));
});

describe("display", () => {
  it.each([
    [null, "Automatic"],
    [{ text: true }, "Plain text"],
    [{ decimals: 2, thousands: true }, "Number"],
    [{ decimals: 2 }, "Number"],
    [{ prefix: "$ ", decimals: 2, thousands: true, negativeParens: true }, "Accounting"],
    [{ prefix: "€", decimals: 2 }, "Custom"],
  ])("format %o shows as %s", (format, label) => expect(formatLabel(format)).toBe(label));

  it("labels each offered format as itself", () => {
    for (const f of NUMBER_FORMATS) expect(formatLabel(f.format)).toBe(f.label);
  });

  const select: Column = { id: "s", name: "S", type: "select", multi: true, options: [{ id: "o1", label: "Open" }] };
  it.each([
    [undefined, { id: "t", name: "T" }, ""],
    [true, { id: "c", name: "C", type: "checkbox" }, "Yes"],
    [false, { id: "c", name: "C", type: "checkbox" }, "No"],
    [["o1", "x"], select, "Open, x"],
    [{ error: "#DIV/0!" }, { id: "f", name: "F" }, "#DIV/0!"],
    [3, { id: "n", name: "N", type: "number" }, "3"],
  ])("%o in %o shows %s", (value, column, text) => expect(cellText(value, column as Column, plain)).toBe(text));
});

describe("filters", () => {
  const col = (type: Column["type"]): Column => ({ id: "c", name: "C", type });
  it.each([
    ["text", "contains", "PL", "Apple", true],
    ["text", "is", "apple", "Apple", true],
    ["text", "is not", "apple", "Apple", false],
    ["text", "is empty", "", "", true],
    ["number", ">", "2", 3, true],
    ["number", "≤", "2", 3, false],
    ["number", "=", "", 3, false],
    ["number", "≠", "x", 3, true],
    ["date", "after", "2024-01-01", "2024-02-01", true],
    ["date", "before", "1/15/2024", "2024-02-01", false],
    ["date", "after", "2024-01-01", null, false],
    ["checkbox", "is", "✓ Checked", true, true],
    ["checkbox", "is", "✗ Unchecked", undefined, true],
    ["tags", "is", "b", ["a", "b"], true],
    ["tags", "is not empty", "", [], false],
  ])("%s %s %o against %o", (type, op, value, cell, want) => {
    const shown = Array.isArray(cell) ? cell.join(", ") : cell == null ? "" : String(cell);
    expect(passes({ columnId: "c", op, value }, col(type as Column["type"]), cell, shown)).toBe(want);
  });
});

describe("names and texts", () => {
  it.each([
    ["  Budget: Q3?  ", "Budget- Q3-.xlsx"],
    ["...", "sheet.xlsx"],
    ['a\\/b**c  \t d. . ', "a-b-c d.xlsx"],
    ["", "sheet.xlsx"],
  ])("%j exports as %s", (title, name) => expect(exportFileName(title, "xlsx")).toBe(name));

  it("says what deleting a sheet moves", () => {
    const w = addPage(newWorkbook());
    expect(deleteSheetText("Budget", w)).toEqual({
      title: 'Delete "Budget"',
      message: "This will move the entire sheet (2 page(s), 6 rows, 4 columns) to trash. This action can be undone from the trash.",
    });
    expect(statusLine(3, 2)).toBe("3 rows × 2 cols");
  });

  it("names new pages after the free number and keeps the last page", () => {
    let w = addPage(newWorkbook());
    w = addPage(removePage(w, w.pages[0].id));
    expect(w.pages.map((p) => p.name)).toEqual(["Sheet 2", "Sheet 1"]);
    const only = newWorkbook();
    expect(removePage(only, only.pages[0].id)).toBe(only);
  });
});

describe("sort", () => {
  it("orders numbers, then text, empty cells last either way", () => {
    let p = newWorkbook().pages[0];
    p = insertRows(p, 3, 2);
    const vals = [10, "b", null, 2, "a"];
    p.rows.forEach((r, i) => { p = setCell(p, r.id, "col-1", vals[i] as never); });
    const order = (d: "asc" | "desc") => sortRows(p, "col-1", d, (r) => r.cells["col-1"]).rows.map((r) => r.cells["col-1"] ?? null);
    expect(order("asc")).toEqual([2, 10, "a", "b", null]);
    expect(order("desc")).toEqual(["b", "a", 10, 2, null]);
  });
});

describe("reconcile", () => {
  const base = (): Workbook => {
    const w = newWorkbook();
    let p = w.pages[0];
    p = setCell(p, "row-1", "col-1", "one");
    p = setCell(p, "row-2", "col-1", "two");
    return { ...w, pages: [p] };
  };
  const cells = (w: Workbook) => w.pages[0].rows.map((r) => `${r.id}:${r.cells["col-1"] ?? ""}/${r.cells["col-2"] ?? ""}`);

  it("keeps both writers' cells, rows and deletions", () => {
    const b = base();
    let local = b.pages[0];
    local = setCell(local, "row-1", "col-2", "mine");
    local = { ...local, rows: local.rows.filter((r) => r.id !== "row-3") };
    local = insertRows(local, 1, 1);
    let remote = b.pages[0];
    remote = setCell(remote, "row-1", "col-1", "theirs");
    remote = insertRows(remote, 3, 1);
    const w = reconcileWorkbooks(b, { ...b, pages: [local] }, { ...b, pages: [remote] });
    const mine = local.rows[1].id;
    const theirs = remote.rows[3].id;
    expect(cells(w)).toEqual(["row-1:theirs/mine", `${mine}:/`, "row-2:two/", `${theirs}:/`]);
  });

  it("a cell both changed takes this editor's value; a page added there stays", () => {
    const b = base();
    const local = { ...b, pages: [setCell(b.pages[0], "row-2", "col-1", "mine")] };
    const remote = addPage({ ...b, pages: [setCell(b.pages[0], "row-2", "col-1", "theirs")] });
    const w = reconcileWorkbooks(b, local, remote);
    expect(w.pages[0].rows[1].cells["col-1"]).toBe("mine");
    expect(w.pages.map((p) => p.name)).toEqual(["Sheet 1", "Sheet 2"]);
  });

  it("keeps a row setup saved here while the other writer changed a page", () => {
    const b = base();
    const setup = { id: "s", kind: "task" as const, name: "Weekly", workbookVersion: 1, fields: {} };
    const w = reconcileWorkbooks(b, { ...b, rowSetups: [setup] }, { ...b, pages: [setCell(b.pages[0], "row-1", "col-2", "x")] });
    expect(w.rowSetups).toEqual([setup]);
    expect(w.pages[0].rows[0].cells["col-2"]).toBe("x");
  });
});
