// Tasks from one CSV file: the fields found by their headers, priorities
// and states by their words.

export interface CsvRow {
  line: number; // 1-based line of the file where the row starts
  fields: string[];
}

export class CsvError extends Error {}

export const CSV_NEEDS_ROWS = "CSV must have a header row and at least one data row";

// Tasks one file may bring; each is written on its own, so a file of a
// million rows would hold the import for hours and its rows the memory.
export const MAX_CSV_TASKS = 20_000;
export const CSV_TOO_MANY = `This file has more than ${MAX_CSV_TASKS.toLocaleString("en-US")} rows. Split it into smaller files and import them one at a time.`;

// Double quotes group a field (a doubled quote inside is one quote); ","
// separates fields, LF or CR LF rows. Rows blank in every field are dropped.
// With a limit, reading stops once more rows than that are found (more is
// then true).
export function parseCsv(text: string, limit = Infinity): { rows: CsvRow[]; errors: { row: number; error: string }[]; more: boolean } {
  const rows: CsvRow[] = [];
  const errors: { row: number; error: string }[] = [];
  const n = text.length;
  let i = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let line = 1;
  while (i < n) {
    if (rows.length > limit) return { rows, errors, more: true };
    const start = line;
    const fields: string[] = [];
    let field = "";
    let ended = false;
    let open = false;
    while (i < n && !ended) {
      const c = text[i];
      if (open) {
        if (c === '"') {
          if (text[i + 1] === '"') { field += '"'; i += 2; continue; }
          open = false; i++; continue;
        }
        if (c === "\n") line++;
        field += c; i++;
        continue;
      }
      if (c === '"' && field === "") { open = true; i++; continue; }
      if (c === ",") { fields.push(field); field = ""; i++; continue; }
      if (c === "\r" && text[i + 1] === "\n") { i += 2; line++; ended = true; continue; }
      if (c === "\n") { i++; line++; ended = true; continue; }
      field += c; i++;
    }
    fields.push(field);
    if (open) {
      errors.push({ row: start, error: "a quoted field is not closed" });
      break;
    }
    if (fields.some((f) => f.trim() !== "")) rows.push({ line: start, fields });
  }
  return { rows, errors, more: rows.length > limit };
}

export type TaskField = "title" | "description" | "priority" | "dueDate" | "tags" | "status";

export const HEADER_NAMES: Record<TaskField, readonly string[]> = {
  title: ["title", "name", "content", "task"],
  description: ["description", "desc", "notes", "details", "body"],
  priority: ["priority", "prio", "importance"],
  dueDate: ["duedate", "due", "deadline", "date"],
  tags: ["tags", "labels", "categories"],
  status: ["status", "state", "completed", "done"],
};

const normaliseHeader = (h: string) => h.trim().toLowerCase().replace(/[\s_-]+/g, "");

// Exact names first, over every field; only then may a header that merely
// contains a name match, and never one another field took exactly: a
// "Created Date" column must not become the due date when "Due Date" is there.
export function matchColumns(headers: string[]): Partial<Record<TaskField, number>> {
  const norm = headers.map(normaliseHeader);
  const found: Partial<Record<TaskField, number>> = {};
  const taken = new Set<number>();
  const fields = Object.keys(HEADER_NAMES) as TaskField[];
  for (const field of fields) {
    const i = norm.findIndex((h, idx) => !taken.has(idx) && HEADER_NAMES[field].includes(h));
    if (i >= 0) { found[field] = i; taken.add(i); }
  }
  for (const field of fields) {
    if (found[field] !== undefined) continue;
    const i = norm.findIndex((h, idx) => !taken.has(idx) && HEADER_NAMES[field].some((name) => h.includes(name)));
    if (i >= 0) { found[field] = i; taken.add(i); }
  }
  if (found.title === undefined) found.title = 0;
  return found;
}

const PRIORITIES: Record<string, number> = {
  low: 1, "1": 1, p4: 1,
  medium: 2, normal: 2, "2": 2, p3: 2,
  high: 3, "3": 3, p2: 3,
  urgent: 4, critical: 4, "4": 4, p1: 4,
};

export const priorityOf = (word: string | undefined) => PRIORITIES[(word ?? "").trim().toLowerCase()] ?? 2;
export const completedOf = (word: string | undefined) => ["done", "completed", "true", "yes", "1"].includes((word ?? "").trim().toLowerCase());

// "YYYY-MM-DD" is that local day; any other text as a date, dropped when
// it is none.
export function dueDateOf(text: string | undefined): string | undefined {
  const t = (text ?? "").trim();
  if (!t) return undefined;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(t);
  if (Number.isNaN(date.getTime())) return undefined;
  if (day && (date.getMonth() !== Number(day[2]) - 1 || date.getDate() !== Number(day[3]))) return undefined;
  return date.toISOString();
}

export interface ImportedTask {
  title: string;
  description?: string;
  priority: number;
  dueDate?: string;
  completed: boolean;
}

export interface TasksReadResult {
  entries: { task: ImportedTask; tagNames: string[]; completed: boolean }[];
  tasks: ImportedTask[];
  tagNames: string[];
  totalRows: number;
  skippedRows: number;
  errors: { row: number; error: string }[];
}

export function importTasksCSV(text: string): TasksReadResult {
  // The header and the tasks.
  const { rows, errors: parseErrors, more } = parseCsv(text, MAX_CSV_TASKS + 1);
  if (more) throw new CsvError(CSV_TOO_MANY);
  if (rows.length < 2) throw new CsvError(CSV_NEEDS_ROWS);
  const cols = matchColumns(rows[0].fields);
  const cell = (r: CsvRow, f: TaskField) => (cols[f] === undefined ? undefined : r.fields[cols[f]!]);
  const result: TasksReadResult = { entries: [], tasks: [], tagNames: [], totalRows: rows.length - 1, skippedRows: 0, errors: [] };
  const tags = new Set<string>();
  for (const row of rows.slice(1)) {
    try {
      const title = (cell(row, "title") ?? "").trim();
      if (!title) { result.skippedRows++; continue; }
      const description = (cell(row, "description") ?? "").trim();
      const completed = completedOf(cell(row, "status"));
      const task: ImportedTask = { title, priority: priorityOf(cell(row, "priority")), completed };
      if (description) task.description = description;
      const due = dueDateOf(cell(row, "dueDate"));
      if (due) task.dueDate = due;
      const tagNames = (cell(row, "tags") ?? "").split(/[;,|]/).map((t) => t.trim()).filter(Boolean);
      for (const t of tagNames) tags.add(t);
      result.entries.push({ task, tagNames, completed });
      result.tasks.push(task);
    } catch (e) {
      result.errors.push({ row: row.line, error: `Row ${row.line}: ${e instanceof Error ? e.message : String(e)}` });
    }
  }
  for (const e of parseErrors) result.errors.push({ row: e.row, error: `Row ${e.row}: ${e.error}` });
  result.tagNames = [...tags];
  return result;
}
