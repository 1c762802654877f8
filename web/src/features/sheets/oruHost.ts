// The assistant's reading of a Sheet and its one edit, a new row, over the
// stored workbook and through the files service's save, as the screen saves
// it: cells shown as the screen shows them (formulas worked out by the render
// engine) and typed values read as the screen reads what a person types.
import type { WorkspaceServices } from "../../core/workspace/services";
import { initRender, render } from "../../core/render";
import { cellText, isFormula, parseInput, parseWorkbook, serializeWorkbook, setCell, insertRows, updatePage, type Page, type Workbook } from "./model";

export interface SheetCellInput { column: string; value: string }

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function sheetsHost(s: WorkspaceServices) {
  async function workbook(fileId: string) {
    const opened = await s.files.open(fileId);
    if (!opened) throw new Error("the Sheet is gone");
    const w = parseWorkbook(opened.file.content);
    if (!w) throw new Error("the Sheet's content cannot be read, so it is left as it is");
    if (!(await initRender())) throw new Error("the spreadsheet engine is not ready");
    return { opened, w };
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
      const { opened, w } = await workbook(fileId);
      let p = pageOf(w, pageName);
      const values: [string, ReturnType<typeof parseInput>][] = [];
      for (const cell of cells) {
        const column = p.columns.find((c) => same(c.name, cell.column));
        if (!column) throw new Error(`there is no column "${cell.column}"; the columns are ${p.columns.map((c) => `"${c.name}"`).join(", ")}`);
        if (isFormula(column)) throw new Error(`"${column.name}" is worked out by its formula`);
        if (values.some(([id]) => id === column.id)) throw new Error(`"${column.name}" is given twice`);
        const parsed = parseInput(cell.value, column, (t, f) => render.sheetParseTypedNumber(t, f as never));
        if ("error" in parsed) throw new Error(`${column.name}: ${parsed.error.replace(/\.$/, "")}`);
        values.push([column.id, parsed]);
      }
      p = insertRows(p, p.rows.length, 1);
      const row = p.rows[p.rows.length - 1].id;
      for (const [id, parsed] of values) if ("value" in parsed) p = setCell(p, row, id, parsed.value);
      await s.files.save(opened, { content: serializeWorkbook(updatePage(w, p)) });
      return { page: p.name, row: p.rows.length };
    },
  };
}
