// The assistant's reading of a Sheet and its edits (rows added, cells set,
// rows deleted, columns added, retyped or given a formula) over the stored
// workbook, written as the screen writes it (core/workspace/assistantEdit):
// cells shown as the screen shows them (formulas worked out by the render
// engine), typed values read as the screen reads what a person types and
// formulas checked by the engine's own parser, as the formula editor checks
// them. And the engine's function reference, the functions it evaluates.
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { initRender, render, type FunctionEntry } from "../../core/render";
import {
  COLUMN_TYPES, cellText, deleteColumn, deleteRows, freshId, inputText, insertColumn, isFormula, parseInput, parseWorkbook, serializeWorkbook, setCell, insertRows,
  replaceColumn, updatePage, type CellValue, type Column, type ColumnType, type Page, type Workbook,
} from "./model";

export interface SheetCellInput { column: string; value: string }
export interface SheetCellEdit { row: number; column: string; value: string; page?: string }
export interface SheetRowEdit { row: number; to?: number; page?: string }
export interface SheetColumnPlace { column: string; to?: number; page?: string }
export interface SheetColumnEdit { name: string; type?: string; options?: string[]; page?: string }
export interface SheetColumnType { column: string; type: string; options?: string[]; page?: string }
export interface SheetColumnFormula { column: string; formula: string; page?: string }
interface ColumnTyped { page: string; column: string; type: string; was: string; already?: boolean; cells?: number; options?: string[] }
export interface SheetFunctionQuery { category?: string; query?: string }

const UNREADABLE = "the Sheet's content cannot be read, so it is left as it is";
const WORKBOOK: StoredKind<Workbook> = { parse: parseWorkbook, serialize: serializeWorkbook, unreadable: UNREADABLE };

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
// A checkbox's yes and no as a person writes them; anything else is not
// read as either when a column becomes a checkbox.
const YES_NO = /^(true|yes|1|on|x|✓|false|no|0|off|✗)$/i;
const quoted = (texts: readonly string[]) => texts.map((t) => `"${t}"`).join(", ");
// At most this many of the cells a change cannot take are named.
const NAMED = 5;

export function sheetsHost(s: WorkspaceServices) {
  async function workbook(fileId: string) {
    const opened = await s.files.open(fileId);
    if (!opened) throw new Error("the Sheet is gone");
    const w = parseWorkbook(opened.file.content);
    if (!w) throw new Error(UNREADABLE);
    await engine();
    return { opened, w };
  }
  async function engine() {
    if (!(await initRender())) throw new Error("the spreadsheet engine is not ready");
  }
  function columnOf(p: Page, name: string): Column {
    const column = p.columns.find((c) => same(c.name, name));
    if (!column) throw new Error(`there is no column "${name}"; the columns are ${p.columns.map((c) => `"${c.name}"`).join(", ")}`);
    return column;
  }
  function rowOf(p: Page, n: number) {
    const row = Number.isInteger(n) && n >= 1 ? p.rows[n - 1] : undefined;
    if (!row) throw new Error(p.rows.length ? `there is no row ${n}; the page has rows 1 to ${p.rows.length}` : `there is no row ${n}; the page has no rows`);
    return row;
  }
  function typed(column: Column, text: string) {
    if (isFormula(column)) throw new Error(`"${column.name}" is worked out by its formula`);
    const parsed = parseInput(text, column, (t, f) => render.sheetParseTypedNumber(t, f as never));
    if ("error" in parsed) throw new Error(`${column.name}: ${parsed.error.replace(/\.$/, "")}`);
    return parsed.value;
  }
  const computedOf = (p: Page) =>
    p.columns.some(isFormula) ? render.sheetComputeAll({ columns: p.columns, rows: p.rows }, { now: new Date().toISOString() }) : undefined;
  const formatted = (n: number, f: unknown) => render.sheetFormatNumber(n, f as never);
  function pageOf(w: Workbook, name?: string): Page {
    const p = name === undefined ? w.pages.find((x) => x.id === w.activePageId) ?? w.pages[0] : w.pages.find((x) => same(x.name, name));
    if (!p) throw new Error(`there is no page "${name}"; the pages are ${w.pages.map((x) => `"${x.name}"`).join(", ")}`);
    return p;
  }
  return {
    async read(fileId: string, pageName?: string) {
      const { w } = await workbook(fileId);
      const p = pageOf(w, pageName);
      const computed = computedOf(p);
      const format = formatted;
      return {
        page: p.name, pages: w.pages.map((x) => x.name),
        columns: p.columns.map((c) => (isFormula(c) ? `${c.name} (= ${c.source.expression})` : c.name)),
        rows: p.rows.map((r) => p.columns.map((c) => cellText(isFormula(c) ? computed?.values[r.id]?.[c.id] ?? null : r.cells[c.id], c, format))),
      };
    },
    // Cells by their column's name; a formula column is worked out, not typed.
    async addRow(fileId: string, cells: SheetCellInput[], pageName?: string) {
      await engine();
      return editStored(s, fileId, WORKBOOK, (w) => {
        let p = pageOf(w, pageName);
        const values: [string, ReturnType<typeof typed>][] = [];
        for (const cell of cells) {
          const column = columnOf(p, cell.column);
          if (values.some(([id]) => id === column.id)) throw new Error(`"${column.name}" is given twice`);
          values.push([column.id, typed(column, cell.value)]);
        }
        p = insertRows(p, p.rows.length, 1);
        const row = p.rows[p.rows.length - 1].id;
        for (const [id, value] of values) p = setCell(p, row, id, value);
        return { doc: updatePage(w, p), result: { page: p.name, row: p.rows.length } };
      });
    },
    // A cell by its row's number (as sheet_view numbers them) and its
    // column's name, typed as a person types it; the value it had is told.
    async setCell(fileId: string, edit: SheetCellEdit) {
      await engine();
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const row = rowOf(p, edit.row);
        const column = columnOf(p, edit.column);
        const value = typed(column, edit.value);
        const format = (n: number, f: unknown) => render.sheetFormatNumber(n, f as never);
        const before = cellText(row.cells[column.id] ?? null, column, format);
        const next = setCell(p, row.id, column.id, value);
        const after = cellText(next.rows[edit.row - 1].cells[column.id] ?? null, column, format);
        return { doc: updatePage(w, next), result: { page: p.name, row: edit.row, column: column.name, before, after } };
      });
    },
    async deleteRow(fileId: string, edit: SheetRowEdit) {
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const row = rowOf(p, edit.row);
        return { doc: updatePage(w, deleteRows(p, [row.id])), result: { page: p.name, row: edit.row, rows: p.rows.length - 1 } };
      });
    },
    // A row moved to another place (its number after the move).
    async moveRow(fileId: string, edit: SheetRowEdit) {
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const row = rowOf(p, edit.row);
        const to = edit.to ?? edit.row;
        if (!Number.isInteger(to) || to < 1 || to > p.rows.length) throw new Error(`row ${to} is not a place on the page; it has rows 1 to ${p.rows.length}`);
        const rows = p.rows.filter((r) => r.id !== row.id);
        rows.splice(to - 1, 0, row);
        return { doc: updatePage(w, { ...p, rows }), result: { page: p.name, row: edit.row, to } };
      });
    },
    // A column deleted with its cells; one a formula reads is kept.
    async deleteColumn(fileId: string, edit: SheetColumnPlace) {
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const column = columnOf(p, edit.column);
        const reader = p.columns.find((c) => c.id !== column.id && isFormula(c) &&
          (c.source.expression.toLowerCase().includes(`[${column.name.toLowerCase()}]`) || Object.values(c.source.refs ?? {}).includes(column.id)));
        if (reader) throw new Error(`the formula of "${reader.name}" reads "${column.name}"`);
        if (p.columns.length === 1) throw new Error("a page keeps at least one column");
        return { doc: updatePage(w, deleteColumn(p, column.id)), result: { page: p.name, column: column.name } };
      });
    },
    async moveColumn(fileId: string, edit: SheetColumnPlace) {
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const column = columnOf(p, edit.column);
        const to = edit.to ?? 1;
        if (!Number.isInteger(to) || to < 1 || to > p.columns.length) throw new Error(`${to} is not a column's place; the page has ${p.columns.length} columns`);
        const columns = p.columns.filter((c) => c.id !== column.id);
        columns.splice(to - 1, 0, column);
        return { doc: updatePage(w, { ...p, columns }), result: { page: p.name, column: column.name, to } };
      });
    },
    // A column at the end of the page, of one of the screen's types (a
    // select with its options); a name already there is refused.
    async addColumn(fileId: string, edit: SheetColumnEdit) {
      return editStored(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const name = edit.name.trim();
        if (!name) throw new Error("the column's name is empty");
        if (p.columns.some((c) => same(c.name, name))) throw new Error(`there is a column "${name}" already`);
        const type = (edit.type ?? "text").toLowerCase();
        if (!COLUMN_TYPES.some(([t]) => t === type)) throw new Error(`"${edit.type}" is not a column type; the types are ${COLUMN_TYPES.map(([t]) => t).join(", ")}`);
        const labels = [...new Set((edit.options ?? []).map((o) => o.trim()).filter(Boolean))];
        if (type === "select" && !labels.length) throw new Error("a select column needs its options");
        if (type !== "select" && labels.length) throw new Error("only a select column takes options");
        const options: { id: string; label: string }[] = [];
        for (const label of labels) options.push({ id: freshId("opt", options.map((o) => o.id)), label });
        const made = insertColumn(p, p.columns.length, { name, type: type as ColumnType, ...(options.length ? { options } : {}) });
        return { doc: updatePage(w, made.page), result: { page: p.name, column: name, type } };
      });
    },
    // A column made one of the screen's types, each cell read again as a
    // person would type what it shows into the new column (a formula
    // column's worked-out values become its cells). A cell the new type
    // cannot take refuses the whole change, so nothing is lost; a select
    // column without options given takes the values its cells hold.
    async setColumnType(fileId: string, edit: SheetColumnType) {
      await engine();
      return editStored<Workbook, ColumnTyped>(s, fileId, WORKBOOK, (w) => {
        const p = pageOf(w, edit.page);
        const column = columnOf(p, edit.column);
        const type = edit.type.trim().toLowerCase();
        if (!COLUMN_TYPES.some(([t]) => t === type)) throw new Error(`"${edit.type}" is not a column type; the types are ${COLUMN_TYPES.map(([t]) => t).join(", ")}`);
        const given = labelsOf(edit.options ?? []);
        if (type !== "select" && given.length) throw new Error("only a select column takes options");
        const was = isFormula(column) ? "formula" : column.type ?? "text";
        const result = { page: p.name, column: column.name, type, was };
        if (was === type && (type !== "select" || !given.length)) return { doc: w, result: { ...result, already: true } };
        const computed = isFormula(column) ? computedOf(p) : undefined;
        // What each cell shows, as the cell editor would start with it.
        const texts = p.rows.map((r): string | { error: string } => {
          const v = isFormula(column) ? computed?.values[r.id]?.[column.id] ?? null : r.cells[column.id] ?? null;
          return v !== null && typeof v === "object" && !Array.isArray(v) ? { error: v.error } : inputText(v, column);
        });
        const lists = column.multi === true || column.type === "tags" || column.type === "person";
        const { type: _t, source: _s, format: _f, options: _o, multi: _m, ...rest } = column;
        const next: Column = { ...rest, type: type as ColumnType };
        if (type === "number" && column.format) next.format = column.format;
        if (type === "select") {
          const held = labelsOf(texts.flatMap((t) => (typeof t !== "string" ? [] : lists ? t.split(",") : [t])));
          const labels = given.length ? given : held;
          if (!labels.length) throw new Error("a select column needs its options, and its cells hold no values to make them from");
          const kept = new Map((column.type === "select" ? column.options ?? [] : []).map((o) => [o.label.toLowerCase(), o]));
          const options: NonNullable<Column["options"]> = [];
          for (const label of labels)
            options.push(kept.get(label.toLowerCase()) ?? { id: freshId("opt", [...options.map((o) => o.id), ...[...kept.values()].map((o) => o.id)]), label });
          next.options = options;
          if (lists) next.multi = true;
        }
        const refused: string[] = [];
        let rows = p.rows;
        let cells = 0;
        texts.forEach((t, i) => {
          let value: CellValue = null;
          if (typeof t !== "string") refused.push(`row ${i + 1} (the error ${t.error})`);
          else if (type === "checkbox" && t.trim() && !YES_NO.test(t.trim())) refused.push(`row ${i + 1} ("${t}")`);
          else {
            const parsed = parseInput(t, next, (x, f) => render.sheetParseTypedNumber(x, f as never));
            if ("error" in parsed) refused.push(`row ${i + 1} ("${t}")`);
            else value = parsed.value;
          }
          const row = rows[i];
          const cell = { ...row.cells };
          if (value === null || (Array.isArray(value) && !value.length)) delete cell[column.id];
          else (cell[column.id] = value), cells++;
          rows = rows.map((r, k) => (k === i ? { ...r, cells: cell } : r));
        });
        if (refused.length)
          throw new Error(`"${column.name}" cannot become a ${type} column: ${refused.length === 1 ? "a cell does" : `${refused.length} cells do`} not read as one, ` +
            `${refused.slice(0, NAMED).join(", ")}${refused.length > NAMED ? ", …" : ""}`);
        const page = { ...replaceColumn(p, next), rows };
        return { doc: updatePage(w, page), result: { ...result, cells, ...(next.options ? { options: next.options.map((o) => o.label) } : {}) } };
      });
    },
    // A column worked out by a formula, checked by the engine's parser as
    // the formula editor checks it (an unknown column or function, a wrong
    // count of arguments, a circle through other formulas are refused with
    // the engine's words). A column of that name is made when there is
    // none; a column holding typed values is not turned into a formula,
    // which would hide them.
    async setColumnFormula(fileId: string, edit: SheetColumnFormula) {
      await engine();
      return editStored(s, fileId, WORKBOOK, (w) => {
        let p = pageOf(w, edit.page);
        const expression = edit.formula.trim();
        if (!expression) throw new Error("the formula is empty");
        const existing = p.columns.find((c) => same(c.name, edit.column));
        if (existing && !isFormula(existing)) {
          const held = p.rows.filter((r) => r.cells[existing.id] !== undefined && r.cells[existing.id] !== null).length;
          if (held) throw new Error(`"${existing.name}" holds ${held === 1 ? "a value" : `${held} values`} a formula would hide; give the formula a column of its own`);
        }
        const name = edit.column.trim();
        if (!existing && !name) throw new Error("the column's name is empty");
        let id = existing?.id;
        if (!id) ({ page: p, id } = insertColumn(p, p.columns.length, { name, source: { kind: "formula", expression } }));
        const check = render.validateFormula(expression, p.columns, id);
        if (!check) throw new Error("the spreadsheet engine is not ready");
        if (!check.ok) throw new Error(`the formula cannot be read: ${check.message.replace(/\.$/, "")}${spanOf(expression, check.start, check.end)}`);
        const column = p.columns.find((c) => c.id === id)!;
        const { type: _t, source: _s, options: _o, multi: _m, format, ...rest } = column;
        const next: Column = { ...rest, source: { kind: "formula", expression, refs: check.refs } };
        if (format && (column.type === "number" || isFormula(column))) next.format = format;
        p = replaceColumn(p, next);
        const computed = computedOf(p);
        // The first values it works out, with their rows, as the model checks
        // what it wrote.
        const shown = p.rows.map((r, i) => ({ row: i + 1, text: cellText(computed?.values[r.id]?.[id] ?? null, next, formatted) }))
          .filter((x) => x.text !== "").slice(0, 3);
        return {
          doc: updatePage(w, p),
          result: { page: p.name, column: next.name, formula: expression, added: !existing, rows: p.rows.length, shown, ...(existing && isFormula(existing) ? { before: existing.source.expression } : {}) },
        };
      });
    },
    // The functions the Sheet's formulas can call: the engine's own
    // reference, the table it evaluates by, optionally of one category or
    // matching words (names first, then descriptions, as the formula
    // editor's search ranks them).
    async functions(q: SheetFunctionQuery = {}) {
      await engine();
      const all = render.functionReference();
      if (!all.length) throw new Error("the spreadsheet engine is not ready");
      const categories = [...new Set(all.map((f) => f.category))];
      const category = q.category === undefined ? undefined : categories.find((c) => same(c, q.category!));
      if (q.category !== undefined && !category) throw new Error(`there is no category "${q.category}"; the categories are ${quoted(categories)}`);
      const words = q.query?.trim();
      const found: FunctionEntry[] = words ? render.searchFunctions(words, all.length) : all;
      return {
        categories,
        functions: found.filter((f) => !category || f.category === category).map((f) => ({ name: f.name, category: f.category, signature: f.signature, description: f.description })),
      };
    },
  };
}

// Labels once each, whatever their case, in the order given.
function labelsOf(texts: readonly string[]): string[] {
  const out: string[] = [];
  for (const t of texts.map((x) => x.trim()).filter(Boolean)) if (!out.some((o) => same(o, t))) out.push(t);
  return out;
}

// Where in the formula the engine found the fault, when it is a part of it.
function spanOf(expression: string, start: number, end: number): string {
  const part = expression.slice(start, end);
  return part && part !== expression ? ` (at "${part}", character ${start + 1})` : "";
}
