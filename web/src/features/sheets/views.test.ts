// Charts, boards and find/replace over a small page.
import { describe, expect, it } from "vitest";
import type { Column, Page, Row } from "./model";
import { boardLanes, boardSettings, chartData, chartSettings, donutSlices, linePath, niceTicks, addView, removeView } from "./views";
import { findMatches, replaceInCell } from "./find";

const cols: Column[] = [
  { id: "n", name: "Name", type: "text" },
  { id: "s", name: "Stage", type: "select", options: [{ id: "o1", label: "To do" }, { id: "o2", label: "Done" }] },
  { id: "a", name: "Amount", type: "number" },
  { id: "b", name: "Budget", type: "number" },
  { id: "t", name: "Total", source: { kind: "formula", expression: "[Amount] + [Budget]" } },
  { id: "tags", name: "Tags", type: "tags" },
];
const rows: Row[] = [
  { id: "r1", cells: { n: "Pens", s: "o1", a: 4, b: -1, tags: ["x", "y"] } },
  { id: "r2", cells: { n: "Paper", s: "o2", a: 6, b: 3 } },
  { id: "r3", cells: { a: "n/a" as unknown as number, b: 2 } },
];
const value = (r: Row, c: Column) => r.cells[c.id];
const text = (r: Row, c: Column) => { const v = r.cells[c.id]; return v === undefined ? "" : Array.isArray(v) ? v.join(", ") : c.type === "select" ? c.options!.find((o) => o.id === v)!.label : String(v); };
const page = (views: Page["views"]): Page => ({ id: "p", name: "P", columns: cols, rows, views, activeViewId: views[0].id });

describe("chart settings and data", () => {
  it("defaults to a bar chart of the first number column over the first text column, grid on, smooth", () => {
    expect(chartSettings({ id: "v", type: "chart", name: "Untitled Chart" }, cols)).toEqual({
      chartType: "bar", labelColumnId: "n", valueColumnIds: ["a"], gridLines: true, stacked: false, fillArea: false, smooth: true,
    });
  });

  it("drops settings that name columns the page lost or that cannot be drawn", () => {
    const s = chartSettings({ id: "v", type: "chart", name: "C", chartType: "pie", labelColumnId: "gone", valueColumnIds: ["gone", "n", "t"] }, cols);
    expect([s.chartType, s.labelColumnId, s.valueColumnIds]).toEqual(["bar", "n", ["t"]]);
  });

  it.each([
    ["side by side", false, { min: -1, max: 6 }],
    ["stacked by sign", true, { min: -1, max: 9 }],
  ])("one category per row, gaps for non-numbers, the range %s", (_, stacked, range) => {
    const s = { ...chartSettings({ id: "v", type: "chart", name: "C", valueColumnIds: ["a", "b"] }, cols), stacked };
    const d = chartData(rows, cols, s, value, text);
    expect(d.labels).toEqual(["Pens", "Paper", "Row 3"]);
    expect(d.series.map((x) => x.values)).toEqual([[4, 6, null], [-1, 3, 2]]);
    expect({ min: d.min, max: d.max }).toEqual(range);
  });

  it.each([
    [0, 0, [0, 1]],
    [-1, 9, [-2, 0, 2, 4, 6, 8, 10]],
    [0, 0.37, [0, 0.1, 0.2, 0.3, 0.4]],
    [0, 1234, [0, 500, 1000, 1500]],
  ])("ticks from %s to %s", (lo, hi, want) => expect(niceTicks(lo, hi)).toEqual(want));

  it("breaks a line at gaps and passes smooth curves through every point", () => {
    expect(linePath([[0, 0], [10, 10], null, [30, 0]], false)).toBe("M0,0L10,10M30,0");
    const d = linePath([[0, 0], [10, 10], [20, 0]], true);
    expect(d.startsWith("M0,0C")).toBe(true);
    expect(d).toContain(" 10,10C");
    expect(d.endsWith(" 20,0")).toBe(true);
  });

  it("shares a donut among positive values only", () => {
    const s = donutSlices([3, null, -2, 1]);
    expect(s.map((x) => [x.index, x.share])).toEqual([[0, 0.75], [3, 0.25]]);
    expect(s[1].end).toBeCloseTo(2 * Math.PI);
    expect(donutSlices([0, null])).toEqual([]);
  });
});

describe("board", () => {
  it("groups by the first single select by default, options in order, empty cells in Uncategorized last", () => {
    const s = boardSettings({ id: "v", type: "board", name: "Board" }, cols);
    expect(s).toEqual({ groupBy: "s", titleColumnId: null });
    const lanes = boardLanes(rows, cols[1], text);
    expect(lanes.map((l) => [l.label, l.rows.map((r) => r.id)])).toEqual([["To do", ["r1"]], ["Done", ["r2"]], ["Uncategorized", ["r3"]]]);
  });

  it("puts a row in each of its tags' lanes, and checkboxes in Yes and No", () => {
    expect(boardLanes(rows, cols[5], text).map((l) => [l.label, l.rows.length])).toEqual([["x", 1], ["y", 1], ["Uncategorized", 2]]);
    const done: Column = { id: "d", name: "Done", type: "checkbox" };
    expect(boardLanes([{ id: "a", cells: { d: true } }, { id: "b", cells: {} }], done, text).map((l) => [l.label, l.rows.length])).toEqual([["Yes", 1], ["No", 1]]);
  });
});

describe("views of a page", () => {
  it("names a new chart Untitled Chart, a second one with a number, and keeps the last view", () => {
    let p = addView(page([{ id: "t", type: "table", name: "Table" }]), "chart");
    p = addView(p, "chart");
    expect(p.views.map((v) => [v.type, v.name])).toEqual([["table", "Table"], ["chart", "Untitled Chart"], ["chart", "Untitled Chart 2"]]);
    expect(p.activeViewId).toBe(p.views[2].id);
    p = removeView(removeView(p, p.views[2].id), p.views[1].id);
    expect(removeView(p, "t").views).toHaveLength(1);
  });
});

describe("find and replace", () => {
  it("finds in what the table shows, ignoring case", () => {
    expect(findMatches(rows, cols, "PA", text)).toEqual([{ rowId: "r2", columnId: "n" }]);
    expect(findMatches(rows, cols, "do", text).map((m) => m.rowId)).toEqual(["r1", "r2"]);
    expect(findMatches(rows, cols, "", text)).toEqual([]);
  });

  const parseNumber = (t: string) => (t.trim() !== "" && Number.isFinite(Number(t)) ? Number(t) : undefined);
  it.each([
    ["text, every occurrence in any case", cols[0], "Pepper", "p", "t", { value: "tetter" }],
    ["a special character taken literally", cols[0], "a.b", ".", "-", { value: "a-b" }],
    ["a number typed anew", cols[2], 14, "4", "5", { value: 15 }],
    ["a number made text: skipped", cols[2], 14, "4", "x", undefined],
    ["a select to another option", cols[1], "o1", "To do", "Done", { value: "o2" }],
    ["a formula: skipped", cols[4], undefined, "1", "2", undefined],
    ["nothing found: skipped", cols[0], "Pens", "z", "y", undefined],
  ])("replaces %s", (_, column, v, q, r, want) => expect(replaceInCell(v as never, column, q, r, parseNumber)).toEqual(want));
});
