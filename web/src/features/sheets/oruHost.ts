// The assistant's reading of a Sheet and its edits (rows added, cells set,
// rows deleted, columns added) over the stored workbook, written as the
// screen writes it (core/workspace/assistantEdit): cells shown as the screen
// shows them (formulas worked out by the render engine) and typed values
// read as the screen reads what a person types.
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { initRender, render } from "../../core/render";
import {
  COLUMN_TYPES, cellText, deleteColumn, deleteRows, freshId, insertColumn, isFormula, parseInput, parseWorkbook, serializeWorkbook, setCell, insertRows, updatePage,
  type Column, type ColumnType, type Page, type Workbook,
} from "./model";

export interface SheetCellInput { column: string; value: string }
export interface SheetCellEdit { row: number; column: string; value: string; page?: string }
export interface SheetRowEdit { row: number; to?: number; page?: string }
export interface SheetColumnPlace { column: string; to?: number; page?: string }
export interface SheetColumnEdit { name: string; type?: string; options?: string[]; page?: string }

const UNREADABLE = "the Sheet's content cannot be read, so it is left as it is";
const WORKBOOK: StoredKind<Workbook> = { parse: parseWorkbook, serialize: serializeWorkbook, unreadable: UNREADABLE };

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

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
  function pageOf(w: Workbook, name?: string): Page {
    const p = name === undefined ? w.pages.find((x) => x.id === w.activePageId) ?? w.pages[0] : w.pages.find((x) => same(x.name, name));
    if (!p) throw new Error(`there is no page "${name}"; the pages are ${w.pages.map((x) => `"${x.name}"`).join(", ")}`);
    return p;
  }
  return {
    async read(fileId: string, pageName?: string) {
      const { w } = await workbook(fileId);
      const p = pageOf(w, pageName);
      const computed = p.columns.some(isFormula) ? render.sheetComputeAll({ columns: p.columns, rows: p.rows }, { now: new Date().toISOString() }) : undefined;
      const format = (n: number, f: unknown) => render.sheetFormatNumber(n, f as never);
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
  };
}
