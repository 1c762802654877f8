// Find and replace over a page as the table shows it.
import { inputText, isFormula, parseInput, type CellValue, type Column, type ParseNumber, type Row } from "./model";

export interface Match { rowId: string; columnId: string }

// Every cell whose shown text holds the query, ignoring case, row by row.
export function findMatches(rows: readonly Row[], columns: readonly Column[], query: string, shown: (row: Row, column: Column) => string): Match[] {
  const q = query.toLowerCase();
  if (!q) return [];
  const out: Match[] = [];
  for (const r of rows) for (const c of columns) if (shown(r, c).toLowerCase().includes(q)) out.push({ rowId: r.id, columnId: c.id });
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The cell's value with every occurrence of the query (any case) replaced
// in what its editor would show, read again as the column reads typing.
// Nothing when the cell cannot take the result (a formula, or a number
// column given text): such a match is skipped, never cleared.
export function replaceInCell(value: CellValue | undefined, column: Column, query: string, replacement: string, parseNumber: ParseNumber):
  { value: CellValue } | undefined {
  if (isFormula(column) || !query) return undefined;
  const before = inputText(value, column);
  const after = before.replace(new RegExp(escape(query), "gi"), () => replacement);
  if (after === before) return undefined;
  const parsed = parseInput(after, column, parseNumber);
  return "value" in parsed ? parsed : undefined;
}
