// A page's views beside its table: a chart of its number columns and a
// board of its rows grouped by a column. Both read the rows as the table
// shows them (filtered, computed), so what the chart draws and the board
// sorts is what the table says.
import { freshId, isFormula, type Column, type Page, type Row, type SheetView } from "./model";

export type ChartType = "bar" | "line" | "area" | "donut";
export const CHART_TYPES: readonly [ChartType, string][] = [["bar", "Bar"], ["line", "Line"], ["area", "Area"], ["donut", "Donut"]];
export const UNTITLED_CHART = "Untitled Chart";
export const UNCATEGORIZED = "Uncategorized";
export const AUTO_TITLE = "Auto (first text column)";

export interface ChartSettings {
  chartType: ChartType;
  labelColumnId: string | null;
  valueColumnIds: string[];
  gridLines: boolean;
  stacked: boolean;
  fillArea: boolean;
  smooth: boolean;
}
export interface BoardSettings { groupBy: string | null; titleColumnId: string | null }

// A column whose values a chart can draw: numbers, and formulas (their
// results are drawn where they are numbers).
export const isValueColumn = (c: Column) => c.type === "number" || isFormula(c);
const isTextColumn = (c: Column) => !isFormula(c) && (!c.type || c.type === "text" || c.type === "rich_text");
const groupable = (c: Column) => !isFormula(c) && (c.type === "select" || c.type === "checkbox" || c.type === "person" || c.type === "tags" || isTextColumn(c));

// A view's settings with the defaults for what it does not say; settings
// naming a column the page no longer has fall back as if unset.
export function chartSettings(view: SheetView, columns: readonly Column[]): ChartSettings {
  const has = (id: unknown) => typeof id === "string" && columns.some((c) => c.id === id);
  const type = CHART_TYPES.some(([t]) => t === view.chartType) ? (view.chartType as ChartType) : "bar";
  const values = Array.isArray(view.valueColumnIds)
    ? (view.valueColumnIds as unknown[]).filter((id): id is string => has(id) && isValueColumn(columns.find((c) => c.id === id)!))
    : columns.filter(isValueColumn).slice(0, 1).map((c) => c.id);
  return {
    chartType: type,
    labelColumnId: has(view.labelColumnId) ? (view.labelColumnId as string) : columns.find(isTextColumn)?.id ?? null,
    valueColumnIds: values,
    gridLines: view.gridLines !== false,
    stacked: view.stacked === true,
    fillArea: view.fillArea === true,
    smooth: view.smooth !== false,
  };
}

export function boardSettings(view: SheetView, columns: readonly Column[]): BoardSettings {
  const has = (id: unknown) => typeof id === "string" && columns.some((c) => c.id === id);
  const fallback = columns.find((c) => c.type === "select" && !c.multi) ?? columns.find((c) => c.type === "checkbox") ?? columns.find(groupable);
  return {
    groupBy: has(view.groupBy) ? (view.groupBy as string) : fallback?.id ?? null,
    titleColumnId: has(view.titleColumnId) ? (view.titleColumnId as string) : null,
  };
}

export const groupColumns = (columns: readonly Column[]) => columns.filter(groupable);

export function addView(page: Page, type: "table" | "chart" | "board"): Page {
  const id = freshId("view", page.views.map((v) => v.id));
  const taken = new Set(page.views.map((v) => v.name.toLowerCase()));
  const base = type === "chart" ? UNTITLED_CHART : type === "board" ? "Board" : "Table";
  let name = base;
  for (let n = 2; taken.has(name.toLowerCase()); n++) name = `${base} ${n}`;
  const view: SheetView = type === "chart" ? { id, type, name, chartType: "bar" } : { id, type, name };
  return { ...page, views: [...page.views, view], activeViewId: id };
}

// The last view stays: a page always shows something.
export function removeView(page: Page, id: string): Page {
  if (page.views.length <= 1) return page;
  const views = page.views.filter((v) => v.id !== id);
  return { ...page, views, activeViewId: page.activeViewId === id ? views[0].id : page.activeViewId };
}

export const updateView = (page: Page, id: string, patch: Record<string, unknown>): Page =>
  ({ ...page, views: page.views.map((v) => (v.id === id ? { ...v, ...patch } : v)) });

// ---- Chart data

export interface Series { columnId: string; name: string; values: (number | null)[] }
export interface ChartData { labels: string[]; series: Series[]; min: number; max: number }

// One category per row, one series per value column; a cell that is not a
// finite number is a gap. The range includes 0, and stacked bars or areas
// reach the sums of each sign.
export function chartData(
  rows: readonly Row[], columns: readonly Column[], s: ChartSettings,
  value: (row: Row, column: Column) => unknown, text: (row: Row, column: Column) => string,
): ChartData {
  const label = columns.find((c) => c.id === s.labelColumnId);
  const labels = rows.map((r, i) => (label ? text(r, label).trim() : "") || `Row ${i + 1}`);
  const series = s.valueColumnIds.map((id) => {
    const c = columns.find((x) => x.id === id)!;
    return { columnId: id, name: c.name, values: rows.map((r) => { const v = value(r, c); return typeof v === "number" && Number.isFinite(v) ? v : null; }) };
  });
  let min = 0;
  let max = 0;
  const stacks = s.stacked && series.length > 1 && s.chartType !== "donut";
  rows.forEach((_, i) => {
    if (stacks) {
      let up = 0;
      let down = 0;
      for (const x of series) { const v = x.values[i] ?? 0; if (v >= 0) up += v; else down += v; }
      max = Math.max(max, up);
      min = Math.min(min, down);
    } else {
      for (const x of series) { const v = x.values[i]; if (v !== null) { max = Math.max(max, v); min = Math.min(min, v); } }
    }
  });
  return { labels, series, min, max };
}

// Grid steps of 1, 2 or 5 times a power of ten, about five of them.
export function niceTicks(min: number, max: number, count = 5): number[] {
  if (min === max) return max === 0 ? [0, 1] : [Math.min(0, min), Math.max(0, max)];
  const raw = (max - min) / count;
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * mag).find((x) => x >= raw) ?? 10 * mag;
  const ticks: number[] = [];
  for (let t = Math.floor(min / step) * step; t <= max + step * 1e-9; t += step) ticks.push(Number(t.toPrecision(12)));
  if (ticks[ticks.length - 1] < max) ticks.push(Number((ticks[ticks.length - 1] + step).toPrecision(12)));
  return ticks;
}

// A line through the points; smooth curves as cubic Béziers whose
// handles follow the neighbours (Catmull-Rom), so the curve passes through
// every value. A gap starts a new piece.
export function linePath(points: ([number, number] | null)[], smooth: boolean): string {
  const pieces: [number, number][][] = [[]];
  for (const p of points) {
    if (p) pieces[pieces.length - 1].push(p);
    else if (pieces[pieces.length - 1].length) pieces.push([]);
  }
  const f = (n: number) => Number(n.toFixed(2));
  return pieces.filter((p) => p.length).map((p) => {
    let d = `M${f(p[0][0])},${f(p[0][1])}`;
    for (let i = 1; i < p.length; i++) {
      if (!smooth) { d += `L${f(p[i][0])},${f(p[i][1])}`; continue; }
      const [p0, p1, p2, p3] = [p[i - 2] ?? p[i - 1], p[i - 1], p[i], p[i + 1] ?? p[i]];
      const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
      const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
      d += `C${f(c1[0])},${f(c1[1])} ${f(c2[0])},${f(c2[1])} ${f(p2[0])},${f(p2[1])}`;
    }
    return d;
  }).join("");
}

// A donut's slices: the positive values' shares of the whole, as start and
// end angles from the top, clockwise.
export function donutSlices(values: readonly (number | null)[]): { index: number; start: number; end: number; share: number }[] {
  const total = values.reduce<number>((n, v) => n + (v !== null && v > 0 ? v : 0), 0);
  if (total <= 0) return [];
  let at = 0;
  const out: { index: number; start: number; end: number; share: number }[] = [];
  values.forEach((v, index) => {
    if (v === null || v <= 0) return;
    const share = v / total;
    out.push({ index, start: at * 2 * Math.PI, end: (at + share) * 2 * Math.PI, share });
    at += share;
  });
  return out;
}

// ---- Board

export interface Lane { key: string; label: string; color?: string; rows: Row[] }

// The rows in lanes by the group column's value: a select column's options
// in their order, then values found in the rows, "Uncategorized" last for
// rows without one. A multi-value cell puts its row in each of its lanes.
export function boardLanes(rows: readonly Row[], column: Column | undefined, text: (row: Row, column: Column) => string): Lane[] {
  const none: Lane = { key: "", label: UNCATEGORIZED, rows: [] };
  if (!column) return [{ ...none, rows: [...rows] }];
  const lanes = new Map<string, Lane>();
  if (column.type === "select") for (const o of column.options ?? []) lanes.set(o.id, { key: o.id, label: o.label, color: o.color, rows: [] });
  if (column.type === "checkbox") {
    lanes.set("true", { key: "true", label: "Yes", rows: [] });
    lanes.set("false", { key: "false", label: "No", rows: [] });
  }
  for (const r of rows) {
    const v = r.cells[column.id];
    const keys = column.type === "checkbox" ? [v === true ? "true" : "false"]
      : Array.isArray(v) ? v.map(String)
      : v === null || v === undefined || v === "" ? []
      : [column.type === "select" ? String(v) : text(r, column).trim()];
    if (!keys.length || keys.every((k) => k === "")) { none.rows.push(r); continue; }
    for (const k of new Set(keys)) {
      if (!lanes.has(k)) lanes.set(k, { key: k, label: column.type === "select" ? column.options?.find((o) => o.id === k)?.label ?? k : k, rows: [] });
      lanes.get(k)!.rows.push(r);
    }
  }
  return [...lanes.values(), ...(none.rows.length ? [none] : [])];
}

// A card's title: the chosen column, else the first text column; "Row {n}"
// when that cell is empty.
export function cardTitleColumn(columns: readonly Column[], chosen: string | null): Column | undefined {
  return columns.find((c) => c.id === chosen) ?? columns.find(isTextColumn);
}
