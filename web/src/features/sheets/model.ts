// The workbook as the Sheet screen holds it: pages of typed columns and
// rows, read from and written to the File's JSON, and the pure edits, the
// display rules, the typed input, the filters and the names the screen uses.
// Formulas are computed by the render engine; nothing here evaluates them.

export const COLUMN_TYPES = [
  ["text", "Text"], ["number", "Number"], ["date", "Date"], ["select", "Select"],
  ["checkbox", "Checkbox"], ["url", "URL"], ["tags", "Tags"], ["person", "Person"],
] as const;
export type ColumnType = (typeof COLUMN_TYPES)[number][0] | "rich_text" | "relation";

export interface NumberFormat {
  prefix?: string;
  suffix?: string;
  decimals?: number;
  percent?: boolean;
  thousands?: boolean;
  scientific?: boolean;
  negativeParens?: boolean;
  text?: boolean;
}
export interface SelectOption { id: string; label: string; color?: string }
export interface FormulaSource { kind: "formula"; expression: string; refs?: Record<string, string> }
export interface Column {
  id: string;
  name: string;
  type?: ColumnType;
  options?: SelectOption[];
  multi?: boolean;
  unit?: string;
  format?: NumberFormat | null;
  source?: FormulaSource | { kind: string };
  [more: string]: unknown;
}
export type CellValue = string | number | boolean | null | string[];
export interface Row { id: string; cells: Record<string, CellValue>; [more: string]: unknown }
export interface SheetView { id: string; type: string; name: string; [more: string]: unknown }
export interface Page {
  id: string;
  name: string;
  columns: Column[];
  rows: Row[];
  views: SheetView[];
  activeViewId: string;
  frozenRows?: number;
  frozenColumns?: number;
  [more: string]: unknown;
}
export interface Workbook { version: number; pages: Page[]; activePageId: string; rowSetups?: RowSetupRecord[]; [more: string]: unknown }
// A named choice of the columns feeding a task's or an event's fields
// (made and read by the render engine).
export interface RowSetupRecord { id?: string; kind: "task" | "event"; name: string; workbookVersion: number; fields: Record<string, { columnId: string; columnName: string }> }

export const FIRST_PAGE_NAME = "Sheet 1";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function newPage(id: string, name: string): Page {
  return {
    id, name,
    columns: [{ id: "col-1", name: "Name", type: "text" }, { id: "col-2", name: "Notes", type: "text" }],
    rows: [1, 2, 3].map((n) => ({ id: `row-${n}`, cells: {} })),
    views: [{ id: "view-1", type: "table", name: "Table" }],
    activeViewId: "view-1",
  };
}

export function newWorkbook(): Workbook {
  return { version: 1, pages: [newPage("page-1", FIRST_PAGE_NAME)], activePageId: "page-1" };
}

// The stored content as a workbook: "" is a new one (every kind is created
// empty); anything else that is not a workbook is unreadable (undefined), and
// the screen shows it read-only rather than replace it.
export function parseWorkbook(content: string): Workbook | undefined {
  if (content.trim() === "") return newWorkbook();
  let v: unknown;
  try {
    v = JSON.parse(content);
  } catch {
    return undefined;
  }
  if (!isObject(v) || !Array.isArray(v.pages) || v.pages.length === 0) return undefined;
  for (const p of v.pages) {
    if (!isObject(p) || typeof p.id !== "string" || !Array.isArray(p.columns) || !Array.isArray(p.rows)) return undefined;
    if (!p.columns.every((c) => isObject(c) && typeof c.id === "string")) return undefined;
    if (!p.rows.every((r) => isObject(r) && typeof r.id === "string" && (r.cells === undefined || isObject(r.cells)))) return undefined;
  }
  const pages = (v.pages as Record<string, unknown>[]).map((p, i): Page => {
    const views = Array.isArray(p.views) && p.views.length ? (p.views as SheetView[]) : [{ id: "view-1", type: "table", name: "Table" }];
    return {
      ...p,
      id: p.id as string,
      name: typeof p.name === "string" ? p.name : `Sheet ${i + 1}`,
      columns: (p.columns as Column[]).map((c) => ({ ...c, name: typeof c.name === "string" ? c.name : "" })),
      rows: (p.rows as Row[]).map((r) => ({ ...r, cells: r.cells ?? {} })),
      views,
      activeViewId: typeof p.activeViewId === "string" ? p.activeViewId : views[0].id,
    };
  });
  const active = typeof v.activePageId === "string" && pages.some((p) => p.id === v.activePageId) ? v.activePageId : pages[0].id;
  return { ...v, version: typeof v.version === "number" ? v.version : 1, pages, activePageId: active };
}

export const serializeWorkbook = (w: Workbook): string => JSON.stringify(w);

// ---- Ids and names

// Random rather than counted: two devices adding a row to the same version
// must not make the same id, or their reconcile would take the rows for one.
export function freshId(prefix: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  for (;;) {
    const id = `${prefix}-${crypto.randomUUID().slice(0, 8)}`;
    if (!used.has(id)) return id;
  }
}

// "Sheet 2", "Column 3": the first number not taken, in any case.
export function freshName(base: string, taken: Iterable<string>): string {
  const used = new Set([...taken].map((t) => t.toLowerCase()));
  for (let n = 1; ; n++) if (!used.has(`${base} ${n}`.toLowerCase())) return `${base} ${n}`;
}

export const isFormula = (c: Column): c is Column & { source: FormulaSource } => c.source?.kind === "formula";

// ---- Pure edits (each returns a new page)

export function insertRows(page: Page, at: number, count: number): Page {
  const ids = page.rows.map((r) => r.id);
  const added: Row[] = [];
  for (let i = 0; i < count; i++) {
    const id = freshId("row", [...ids, ...added.map((r) => r.id)]);
    added.push({ id, cells: {} });
  }
  const rows = [...page.rows];
  rows.splice(Math.max(0, Math.min(at, rows.length)), 0, ...added);
  return { ...page, rows };
}

export function duplicateRows(page: Page, ids: readonly string[]): Page {
  const rows: Row[] = [];
  const taken = page.rows.map((r) => r.id);
  for (const r of page.rows) {
    rows.push(r);
    if (!ids.includes(r.id)) continue;
    const id = freshId("row", taken);
    taken.push(id);
    rows.push({ id, cells: { ...r.cells } });
  }
  return { ...page, rows };
}

export const deleteRows = (page: Page, ids: readonly string[]): Page => ({ ...page, rows: page.rows.filter((r) => !ids.includes(r.id)) });

export function setCell(page: Page, rowId: string, columnId: string, value: CellValue): Page {
  return {
    ...page,
    rows: page.rows.map((r) => {
      if (r.id !== rowId) return r;
      const cells = { ...r.cells };
      if (value === null || value === "" || (Array.isArray(value) && value.length === 0)) delete cells[columnId];
      else cells[columnId] = value;
      return { ...r, cells };
    }),
  };
}

export function insertColumn(page: Page, at: number, column: Omit<Column, "id">): { page: Page; id: string } {
  const id = freshId("col", page.columns.map((c) => c.id));
  const columns = [...page.columns];
  columns.splice(Math.max(0, Math.min(at, columns.length)), 0, { ...column, id } as Column);
  return { page: { ...page, columns }, id };
}

export const updateColumn = (page: Page, id: string, patch: Partial<Column>): Page =>
  ({ ...page, columns: page.columns.map((c) => (c.id === id ? { ...c, ...patch } : c)) });
// The column as given in place of the one with its id: what it leaves out
// (a formula's source, a select's options) goes.
export const replaceColumn = (page: Page, column: Column): Page =>
  ({ ...page, columns: page.columns.map((c) => (c.id === column.id ? column : c)) });

export function deleteColumn(page: Page, id: string): Page {
  return {
    ...page,
    columns: page.columns.filter((c) => c.id !== id),
    rows: page.rows.map((r) => {
      if (!(id in r.cells)) return r;
      const cells = { ...r.cells };
      delete cells[id];
      return { ...r, cells };
    }),
  };
}

export const updatePage = (w: Workbook, page: Page): Workbook => ({ ...w, pages: w.pages.map((p) => (p.id === page.id ? page : p)) });

export function addPage(w: Workbook): Workbook {
  const id = freshId("page", w.pages.map((p) => p.id));
  return { ...w, pages: [...w.pages, newPage(id, freshName("Sheet", w.pages.map((p) => p.name)))], activePageId: id };
}

// The only page stays: a workbook has at least one.
export function removePage(w: Workbook, id: string): Workbook {
  if (w.pages.length <= 1) return w;
  const at = w.pages.findIndex((p) => p.id === id);
  if (at < 0) return w;
  const pages = w.pages.filter((p) => p.id !== id);
  const active = w.activePageId === id ? pages[Math.max(0, at - 1)].id : w.activePageId;
  return { ...w, pages, activePageId: active };
}

// ---- Display

export const NUMBER_FORMATS: readonly { group: string; label: string; example: string; format: NumberFormat | null }[] = [
  { group: "General", label: "Automatic", example: "", format: null },
  { group: "General", label: "Plain text", example: "007", format: { text: true } },
  { group: "Number", label: "Number", example: "1,000.12", format: { decimals: 2, thousands: true } },
  { group: "Number", label: "Integer", example: "1,000", format: { decimals: 0, thousands: true } },
  { group: "Number", label: "Percent", example: "27%", format: { percent: true, suffix: "%", decimals: 0 } },
  { group: "Number", label: "Scientific", example: "1.00E+03", format: { scientific: true, decimals: 2 } },
  { group: "Currency", label: "Currency", example: "$1,000.12", format: { prefix: "$", decimals: 2, thousands: true } },
  { group: "Currency", label: "Currency rounded", example: "$1,000", format: { prefix: "$", decimals: 0, thousands: true } },
  { group: "Currency", label: "Accounting", example: "$ (1,000.12)", format: { prefix: "$ ", decimals: 2, thousands: true, negativeParens: true } },
];

// The label of the first entry whose prefix, suffix, decimals, percent and
// scientific settings all match; a format that matches none is "Custom".
export function formatLabel(format: NumberFormat | null | undefined): string {
  const f = format ?? {};
  if (f.text) return "Plain text";
  const key = (g: NumberFormat) => JSON.stringify([g.prefix ?? "", g.suffix ?? "", g.decimals ?? null, !!g.percent, !!g.scientific]);
  const hit = NUMBER_FORMATS.find((e) => !e.format?.text && key(e.format ?? {}) === key(f));
  return hit ? hit.label : "Custom";
}

export type FormatNumber = (n: number, format: NumberFormat | null) => string;

// A cell as the sheet shows it: empty for none, lists joined with ", ",
// booleans "Yes"/"No", a select value as its option's label, numbers in
// their column's format.
export function cellText(value: unknown, column: Column, formatNumber: FormatNumber): string {
  if (value === null || value === undefined) return "";
  if (isObject(value) && typeof value.error === "string") return value.error;
  if (Array.isArray(value)) return value.map((v) => optionLabel(column, v)).join(", ");
  if (typeof value === "boolean") return value ? "Yes" : "No";
  if (typeof value === "number") return formatNumber(value, column.format ?? null);
  return column.type === "select" ? optionLabel(column, value) : String(value);
}

const optionLabel = (column: Column, v: unknown): string =>
  column.options?.find((o) => o.id === v)?.label ?? String(v);

export const isWebLink = (text: string): boolean => /^https?:\/\/\S+$/i.test(text.trim());

// "YYYY-MM-DD", or month, day and a four-digit year separated by "/" or
// "-": the date as "YYYY-MM-DD" when it exists in the calendar.
export function parseDate(input: string): string | undefined {
  const t = input.trim();
  let y: number, m: number, d: number;
  let hit = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (hit) [y, m, d] = [Number(hit[1]), Number(hit[2]), Number(hit[3])];
  else if ((hit = /^(\d{1,2})([/-])(\d{1,2})\2(\d{4})$/.exec(t))) [m, d, y] = [Number(hit[1]), Number(hit[3]), Number(hit[4])];
  else return undefined;
  const date = new Date(Date.UTC(y, m - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return undefined;
  return `${String(y).padStart(4, "0")}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

export type ParseNumber = (text: string, format: NumberFormat | null) => number | undefined;
export type Parsed = { value: CellValue } | { error: string };

// What a person typed into a cell of the column, as the value to store.
export function parseInput(text: string, column: Column, parseNumber: ParseNumber): Parsed {
  const t = text.trim();
  if (t === "") return { value: null };
  switch (column.type) {
    case "number": {
      if (column.format?.text) return { value: text };
      const n = parseNumber(t, column.format ?? null);
      return n === undefined ? { error: "Enter a number." } : { value: n };
    }
    case "date": {
      const d = parseDate(t);
      return d ? { value: d } : { error: "Enter a date as YYYY-MM-DD or MM/DD/YYYY." };
    }
    case "checkbox":
      return { value: /^(true|yes|1|on|x|✓)$/i.test(t) };
    case "tags":
    case "person":
      return { value: [...new Set(t.split(",").map((s) => s.trim()).filter(Boolean))] };
    case "select": {
      const labels = column.multi ? t.split(",").map((s) => s.trim()).filter(Boolean) : [t];
      const ids = labels.map((l) => column.options?.find((o) => o.label.toLowerCase() === l.toLowerCase())?.id);
      if (ids.some((id) => id === undefined)) return { error: "Choose one of the column's options." };
      return { value: column.multi ? (ids as string[]) : (ids[0] as string) };
    }
    default:
      return { value: text };
  }
}

// What the cell editor starts with for a stored value.
export function inputText(value: CellValue | undefined, column: Column): string {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value)) return value.map((v) => optionLabel(column, v)).join(", ");
  if (typeof value === "boolean") return value ? "true" : "false";
  if (column.type === "select") return optionLabel(column, value);
  return String(value);
}

// ---- Filters

export const FILTER_OPERATORS: Record<string, readonly string[]> = {
  text: ["is", "is not", "contains", "is empty", "is not empty"],
  number: ["=", "≠", ">", "<", "≥", "≤", "is empty", "is not empty"],
  date: ["is", "is not", "after", "before", "is empty", "is not empty"],
  select: ["is", "is not", "is empty", "is not empty"],
  checkbox: ["is"],
  other: ["is", "is not", "is empty", "is not empty"],
};
export const CHECKED = "✓ Checked";
export const UNCHECKED = "✗ Unchecked";

export const operatorsFor = (column: Column): readonly string[] =>
  FILTER_OPERATORS[column.type ?? "text"] ?? FILTER_OPERATORS.other;
export const takesValue = (op: string) => op !== "is empty" && op !== "is not empty";

export interface Filter { columnId: string; op: string; value: string }

const empty = (v: unknown) => v === null || v === undefined || v === "" || (Array.isArray(v) && v.length === 0);

// Whether a row's value (as computed) passes a filter; `shown` is the
// cell's displayed text, which text comparisons use.
export function passes(filter: Filter, column: Column, value: unknown, shown: string): boolean {
  const { op } = filter;
  if (op === "is empty") return empty(value);
  if (op === "is not empty") return !empty(value);
  const type = column.type ?? "text";
  if (type === "checkbox") return (value === true) === (filter.value !== UNCHECKED);
  if (type === "number") {
    const want = Number(filter.value);
    if (typeof value !== "number" || filter.value.trim() === "" || !Number.isFinite(want)) return op === "≠";
    return { "=": value === want, "≠": value !== want, ">": value > want, "<": value < want, "≥": value >= want, "≤": value <= want }[op] ?? true;
  }
  if (type === "date") {
    const want = parseDate(filter.value) ?? filter.value.trim();
    const have = typeof value === "string" ? value : "";
    if (op === "after") return have !== "" && have > want;
    if (op === "before") return have !== "" && have < want;
    return op === "is" ? have === want : have !== want;
  }
  const a = shown.toLowerCase();
  const b = filter.value.trim().toLowerCase();
  if (op === "contains") return a.includes(b);
  const same = Array.isArray(value) ? shown.split(", ").some((s) => s.toLowerCase() === b) : a === b;
  return op === "is" ? same : !same;
}

// ---- Sort

export function sortRows(page: Page, columnId: string, direction: "asc" | "desc", valueOf: (row: Row) => unknown): Page {
  const rank = (v: unknown) => (empty(v) ? 2 : typeof v === "number" ? 0 : 1);
  const rows = page.rows.map((r, i) => ({ r, i, v: valueOf(r) }));
  rows.sort((x, y) => {
    const [rx, ry] = [rank(x.v), rank(y.v)];
    // Empty cells stay last in either direction.
    if (rx === 2 || ry === 2) return rx - ry || x.i - y.i;
    let c = rx - ry;
    if (c === 0) c = rx === 0 ? (x.v as number) - (y.v as number) : String(x.v).localeCompare(String(y.v), undefined, { numeric: true, sensitivity: "base" });
    return (direction === "asc" ? c : -c) || x.i - y.i;
  });
  void columnId;
  return { ...page, rows: rows.map((x) => x.r) };
}

// ---- Texts

export const statusLine = (rows: number, cols: number) => `${rows} rows × ${cols} cols`;

// The export name: the trimmed title, every run of \ / : * ? " < > | as
// one "-", blanks collapsed, trailing dots and blanks gone, "sheet" when
// nothing is left.
export function exportFileName(title: string, extension: "xlsx" | "csv"): string {
  const stem = title.trim().replace(/[\\/:*?"<>|]+/g, "-").replace(/\s+/g, " ").replace(/[.\s]+$/, "");
  return `${stem || "sheet"}.${extension}`;
}

export function deleteSheetText(title: string, w: Workbook): { title: string; message: string } {
  const rows = w.pages.reduce((n, p) => n + p.rows.length, 0);
  const cols = w.pages.reduce((n, p) => n + p.columns.length, 0);
  return {
    title: `Delete "${title}"`,
    message: `This will move the entire sheet (${w.pages.length} page(s), ${rows} rows, ${cols} columns) to trash. This action can be undone from the trash.`,
  };
}

// ---- Reconcile: this editor's edits (base → local) over another writer's
// version (remote), by page, column, row and cell id.

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function mergeById<T extends { id: string }>(base: readonly T[], local: readonly T[], remote: readonly T[], inner: (b: T, l: T, r: T) => T): T[] {
  const b = new Map(base.map((x) => [x.id, x]));
  const l = new Map(local.map((x) => [x.id, x]));
  const out: T[] = [];
  for (const r of remote) {
    const bx = b.get(r.id);
    const lx = l.get(r.id);
    if (bx && !lx) continue; // deleted here
    if (!bx && !lx) { out.push(r); continue; } // added there
    if (!bx && lx) { out.push(inner(lx, lx, r)); continue; }
    out.push(same(bx, lx) ? r : inner(bx!, lx!, r));
  }
  // Added here: after the item it followed here.
  for (const [i, x] of local.entries()) {
    if (b.has(x.id) || out.some((o) => o.id === x.id)) continue;
    const before = local[i - 1];
    const at = before ? out.findIndex((o) => o.id === before.id) + 1 : 0;
    out.splice(at, 0, x);
  }
  return out;
}

function mergeFields<T extends object>(base: T, local: T, remote: T): T {
  const out = { ...remote } as unknown as Record<string, unknown>;
  const b = base as unknown as Record<string, unknown>;
  const l = local as unknown as Record<string, unknown>;
  for (const k of new Set([...Object.keys(b), ...Object.keys(l)])) {
    if (same(b[k], l[k])) continue;
    if (k in l) out[k] = l[k];
    else delete out[k];
  }
  return out as unknown as T;
}

const mergeRow = (b: Row, l: Row, r: Row): Row => ({ ...mergeFields(b, l, r), cells: mergeFields(b.cells, l.cells, r.cells) });

function mergePage(b: Page, l: Page, r: Page): Page {
  const { columns: bc, rows: br, ...bRest } = b;
  const { columns: lc, rows: lr, ...lRest } = l;
  const { columns: rc, rows: rr, ...rRest } = r;
  return {
    ...mergeFields(bRest, lRest, rRest),
    columns: mergeById(bc, lc, rc, mergeFields),
    rows: mergeById(br, lr, rr, mergeRow),
  } as Page;
}

export function reconcileWorkbooks(base: Workbook, local: Workbook, remote: Workbook): Workbook {
  const pages = mergeById(base.pages, local.pages, remote.pages, mergePage);
  // The workbook's own members (its row setups, say) merge as a page's do.
  const { pages: _b, ...bRest } = base;
  const { pages: _l, ...lRest } = local;
  const { pages: _r, ...rRest } = remote;
  const w = { ...mergeFields(bRest, lRest, rRest), pages: pages.length ? pages : remote.pages } as Workbook;
  if (local.activePageId !== base.activePageId || !w.pages.some((p) => p.id === w.activePageId)) {
    w.activePageId = w.pages.some((p) => p.id === local.activePageId) ? local.activePageId : w.pages[0].id;
  }
  return w;
}

// The workbook as lines, for comparing versions: one per page and one per
// row, cells as "Name: value".
export function workbookLines(content: string): string {
  const w = parseWorkbook(content);
  if (!w) return content;
  const lines: string[] = [];
  for (const p of w.pages) {
    lines.push(`# ${p.name}`);
    for (const r of p.rows) {
      const cells = p.columns.filter((c) => !isFormula(c) && !empty(r.cells[c.id])).map((c) => `${c.name}: ${inputText(r.cells[c.id], c)}`);
      lines.push(cells.join(" | "));
    }
  }
  return lines.join("\n");
}
