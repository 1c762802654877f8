// A row turned into a task or an event: which columns suggest which
// fields, the link identity that ties the item to its row, and the texts of
// deleting linked rows.
import { parseDate, type Column, type Row } from "./model";

export type RowKind = "task" | "event";

// Lower case, every run of characters other than a-z and 0-9 one blank, trimmed.
export const normaliseName = (name: string) => name.toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();

const titleFits = (c: Column) =>
  !c.source && (!c.type || c.type === "text" || c.type === "rich_text" || c.type === "url" || (c.type === "select" && !c.multi));
const named = (c: Column, names: readonly string[]) => names.includes(normaliseName(c.name));
const hasWord = (c: Column, words: readonly string[]) => normaliseName(c.name).split(" ").some((w) => words.includes(w));

export interface RowContext {
  columns: readonly Column[];
  row: Row;
  // The row's number as the table shows it (1-based).
  number: number;
  // A cell as the sheet shows it.
  text(column: Column): string;
}

export interface FieldSources { [field: string]: string }

// The fields a row can feed, in the order the dialog offers them.
export const FIELDS: Record<RowKind, readonly [string, string][]> = {
  task: [["title", "Title"], ["description", "Description"], ["dueDate", "Due date"], ["priority", "Priority"], ["tags", "Tags"]],
  event: [["title", "Title"], ["description", "Description"], ["date", "Date"], ["start", "Start"], ["end", "End"],
    ["location", "Location"], ["allDay", "All day"], ["participants", "Participants"]],
};

// A column chosen for a field (a row setup's or the person's) in place of
// the suggestion rules: present with "" when no column feeds the field.
export type Chosen = Partial<FieldSources>;
const pick = (ctx: RowContext, chosen: Chosen | undefined, field: string, suggest: () => Column | undefined): Column | undefined =>
  chosen && field in chosen ? ctx.columns.find((c) => c.id === chosen[field]) : suggest();

// The columns a field may be fed from.
export function columnsFor(kind: RowKind, field: string, columns: readonly Column[]): Column[] {
  const plain = (c: Column) => !c.type || c.type === "text";
  const fits: Record<string, (c: Column) => boolean> = {
    title: titleFits,
    description: titleFits,
    dueDate: (c) => c.type === "date" && !c.source,
    date: (c) => c.type === "date",
    priority: (c) => c.type === "number" || (c.type === "select" && !c.multi),
    tags: (c) => c.type === "tags",
    start: (c) => plain(c) && !c.source,
    end: (c) => plain(c) && !c.source,
    location: (c) => !c.source,
    allDay: (c) => c.type === "checkbox" || plain(c),
    participants: (c) => c.type === "person",
  };
  void kind;
  return columns.filter(fits[field] ?? (() => false));
}

export interface TaskSuggestion {
  title: string;
  description: string;
  dueDate: string | null;
  priority: number;
  tagIds: string[];
  sources: FieldSources;
}

export interface EventSuggestion {
  title: string;
  description: string;
  date: string;
  start: string;
  end: string;
  allDay: boolean;
  location: string;
  participants: string[];
  sources: FieldSources;
}

function titleAndDescription(ctx: RowContext, sources: FieldSources, chosen?: Chosen) {
  const fitting = ctx.columns.filter(titleFits);
  const titleCol = pick(ctx, chosen, "title", () => fitting.find((c) => named(c, ["title", "task", "name", "event", "summary", "subject"])) ?? fitting[0]);
  const titleText = titleCol ? ctx.text(titleCol).trim() : "";
  if (titleCol) sources.title = titleCol.id;
  const descCol = pick(ctx, chosen, "description", () => fitting.find((c) => c !== titleCol && named(c, ["description", "details", "note", "notes", "context"])));
  if (descCol) sources.description = descCol.id;
  const lines: string[] = [];
  for (const c of ctx.columns) {
    if (lines.length >= 6) break;
    if (c === titleCol || c === descCol || c.type === "tags" || c.type === "person" || c.type === "relation") continue;
    const v = ctx.text(c).trim();
    if (v) lines.push(`${c.name}: ${v}`);
  }
  const head = descCol ? ctx.text(descCol).trim() : "";
  const description = [head, lines.join("\n")].filter(Boolean).join("\n\n");
  return { title: titleText || `Row ${ctx.number}`, description };
}

const PRIORITY_WORDS: Record<string, number> = { low: 1, medium: 2, high: 3, urgent: 4 };

// A priority from a cell: the four words, else a finite number rounded and
// kept between 1 and 4; anything else 1.
export function priorityOf(value: unknown): number {
  if (typeof value === "string") {
    const word = PRIORITY_WORDS[value.trim().toLowerCase()];
    if (word) return word;
    if (value.trim() === "") return 1;
  }
  const n = typeof value === "number" ? value : typeof value === "string" ? Number(value.trim()) : NaN;
  return Number.isFinite(n) ? Math.min(4, Math.max(1, Math.round(n))) : 1;
}

export function suggestTask(ctx: RowContext, chosen?: Chosen): TaskSuggestion {
  const sources: FieldSources = {};
  const { title, description } = titleAndDescription(ctx, sources, chosen);
  const dueCol = pick(ctx, chosen, "dueDate", () => ctx.columns.find((c) => c.type === "date" && !c.source && hasWord(c, ["due", "deadline"])));
  const due = dueCol ? parseDate(String(ctx.row.cells[dueCol.id] ?? "")) ?? null : null;
  if (dueCol && due) sources.dueDate = dueCol.id;
  const prioCol = pick(ctx, chosen, "priority", () => ctx.columns.find((c) => (c.type === "number" || (c.type === "select" && !c.multi)) && normaliseName(c.name).includes("priority")));
  if (prioCol) sources.priority = prioCol.id;
  const tagsCol = pick(ctx, chosen, "tags", () => ctx.columns.find((c) => c.type === "tags"));
  if (tagsCol) sources.tags = tagsCol.id;
  const tagValue = tagsCol ? ctx.row.cells[tagsCol.id] : undefined;
  return {
    title, description, dueDate: due,
    priority: prioCol ? priorityOf(prioCol.type === "select" ? ctx.text(prioCol) : ctx.row.cells[prioCol.id]) : 1,
    tagIds: Array.isArray(tagValue) ? tagValue.map(String) : [],
    sources,
  };
}

// "HH:MM" with hours 00-23 and minutes 00-59, else nothing.
export function timeOf(text: string): string | undefined {
  const m = /^(\d{2}):(\d{2})$/.exec(text.trim());
  return m && Number(m[1]) <= 23 && Number(m[2]) <= 59 ? `${m[1]}:${m[2]}` : undefined;
}

// An hour after the start, at most 23:59, so that a later start still
// has an end after it.
export function endAfter(start: string): string {
  const [h, m] = start.split(":").map(Number);
  const minutes = Math.min(h * 60 + m + 60, 23 * 60 + 59);
  return `${String(Math.floor(minutes / 60)).padStart(2, "0")}:${String(minutes % 60).padStart(2, "0")}`;
}

const ALL_DAY_TEXT = ["true", "yes", "1", "on", "all day", "all-day", "allday"];

export function suggestEvent(ctx: RowContext, today: string, chosen?: Chosen): EventSuggestion {
  const sources: FieldSources = {};
  const { title, description } = titleAndDescription(ctx, sources, chosen);
  const dateCol = pick(ctx, chosen, "date", () => ctx.columns.find((c) => c.type === "date" && named(c, ["date", "event date", "start", "start date", "starts", "when", "day"])));
  const date = dateCol ? parseDate(String(ctx.row.cells[dateCol.id] ?? "")) : undefined;
  if (dateCol && date) sources.date = dateCol.id;
  const textCol = (names: readonly string[]) => ctx.columns.find((c) => (!c.type || c.type === "text") && !c.source && named(c, names));
  const startCol = pick(ctx, chosen, "start", () => textCol(["time", "start time", "starts at", "begin", "begins at"]));
  const endCol = pick(ctx, chosen, "end", () => textCol(["end time", "ends at", "until time"]));
  const start = (startCol && timeOf(ctx.text(startCol))) || "09:00";
  const end = (endCol && timeOf(ctx.text(endCol))) || endAfter(start);
  if (startCol && timeOf(ctx.text(startCol))) sources.start = startCol.id;
  if (endCol && timeOf(ctx.text(endCol))) sources.end = endCol.id;
  const placeCol = pick(ctx, chosen, "location", () => ctx.columns.find((c) => !c.source && named(c, ["location", "place", "where"])));
  if (placeCol) sources.location = placeCol.id;
  // "all-day" and "all day" both normalise to "all day".
  const allDayCol = pick(ctx, chosen, "allDay", () => ctx.columns.find((c) => named(c, ["all day", "allday"]) && (c.type === "checkbox" || !c.type || c.type === "text")));
  if (allDayCol) sources.allDay = allDayCol.id;
  const allDayValue = allDayCol ? ctx.row.cells[allDayCol.id] : undefined;
  const allDay = allDayValue === true || (typeof allDayValue === "string" && ALL_DAY_TEXT.includes(allDayValue.trim().toLowerCase()));
  const personCol = pick(ctx, chosen, "participants", () => ctx.columns.find((c) => c.type === "person"));
  if (personCol) sources.participants = personCol.id;
  const people = personCol ? ctx.row.cells[personCol.id] : undefined;
  return {
    title, description, date: date ?? today,
    start: allDay ? "00:00" : start, end: allDay ? "23:59" : end, allDay,
    location: placeCol ? ctx.text(placeCol).trim() : "",
    participants: Array.isArray(people) ? people.map(String) : typeof people === "string" && people ? [people] : [],
    sources,
  };
}

export const END_BEFORE_START = "End must be after start.";

// ---- The link identity

const joined = (...parts: string[]) => parts.map(encodeURIComponent).join(":");

export function rowLinkIdentity(fileId: string, pageId: string, rowId: string, kind: RowKind) {
  return {
    id: `link-sheet-row:${joined(fileId, pageId, rowId, kind)}`,
    sourceAnchor: `sheet-row:${joined(pageId, rowId)}`,
    targetId: `${kind}-sheet-row:${joined(fileId, pageId, rowId)}`,
    edgeType: `${kind}-link`,
  };
}

export function rowLinkInput(fileId: string, pageId: string, rowId: string, kind: RowKind, sources: FieldSources, profileId: string) {
  const ident = rowLinkIdentity(fileId, pageId, rowId, kind);
  return {
    id: ident.id,
    input: {
      sourceType: "file", sourceId: fileId, targetType: kind, targetId: ident.targetId, profileId,
      edgeType: ident.edgeType, sourceAnchor: ident.sourceAnchor,
      metadata: { sheetPageId: pageId, sheetRowId: rowId, sheetFieldSources: sources },
    },
  };
}

export interface RowLink { kind: RowKind; pageId: string; rowId: string; targetId: string; linkId: string }

// A link of this sheet that agrees in every field with a row link's form;
// anything else is not one.
export function readRowLink(link: Record<string, unknown>, fileId: string): RowLink | null {
  const meta = link.metadata as Record<string, unknown> | undefined;
  const kind = link.targetType;
  if (kind !== "task" && kind !== "event") return null;
  if (!meta || typeof meta.sheetPageId !== "string" || typeof meta.sheetRowId !== "string") return null;
  if (link.sourceType !== "file" || link.sourceId !== fileId) return null;
  const ident = rowLinkIdentity(fileId, meta.sheetPageId, meta.sheetRowId, kind);
  if (link.id !== ident.id || link.targetId !== ident.targetId || link.edgeType !== ident.edgeType || link.sourceAnchor !== ident.sourceAnchor) return null;
  return { kind, pageId: meta.sheetPageId, rowId: meta.sheetRowId, targetId: ident.targetId, linkId: ident.id };
}

// Whether a held link is the one this row would write (then making it again
// finds it) or another's data under the same identity.
export const sameRowLink = (held: Record<string, unknown>, input: Record<string, unknown>) =>
  ["sourceType", "sourceId", "targetType", "targetId", "edgeType", "sourceAnchor"].every((k) => held[k] === input[k]);

export const IDENTITY_OCCUPIED = "Sheet row link identity is occupied by different data.";
export const LINK_UNVERIFIED = "The row was not deleted. Try again after the store finishes syncing.";

export const openLinkedLabel = (kind: RowKind, n: number) => `Open linked ${kind} for row ${n}`;
export const openLinkedHref = (kind: RowKind, id: string) =>
  kind === "task" ? `/tasks?open=${encodeURIComponent(id)}` : `/calendar?edit=${encodeURIComponent(id)}`;

export function deleteLinkedRowsText(rows: number, tasks: number, events: number): string {
  const phrase = (n: number, what: string) => (n ? `${n} linked ${what}${n > 1 ? "s" : ""}` : "");
  const items = [phrase(tasks, "Task"), phrase(events, "Event")].filter(Boolean).join(" and ");
  return `Deleting ${rows > 1 ? "these rows" : "this row"} will move ${items} to Trash unless another local link still owns the item.`;
}
