// Task trees and due dates as every task screen reads them: the effective
// due date through the parent chain, subtasks depth first, open counts.
// Parent chains come from other devices through sync and may loop; every
// walk keeps the identifiers it has seen.
import type { TaskRecord } from "../model/records";

export const isArchived = (t: TaskRecord) => !!t.archived || !!t.archivedAt || !!t.deleted;

// A task's manual order: its rank where one was set, else its creation
// order.
export const storedOrder = (t: TaskRecord) => (typeof t.rank === "number" ? t.rank : Number(t.sortOrder ?? 0));

// A due date written with the device's offset at local midnight, so that
// its day reads the same on the series' wall clock wherever it is read.
export function dueAt(day: Date): string {
  const p = (n: number, w = 2) => String(Math.abs(n)).padStart(w, "0");
  const off = -day.getTimezoneOffset();
  const zone = `${off >= 0 ? "+" : "-"}${p(Math.trunc(off / 60))}:${p(off % 60)}`;
  return `${p(day.getFullYear(), 4)}-${p(day.getMonth() + 1)}-${p(day.getDate())}T00:00:00.000${zone}`;
}

export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// When a due date falls on this device's clock. A bare date is local
// midnight of that day; a time written with an offset is read on its own
// wall clock, so a task due on the 31st in the zone it was set in is due on
// the 31st here too; a UTC time ("Z") is an instant.
const WALL = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?[+-]\d{2}:?\d{2})?$/;
export function dueTime(due: unknown): number | null {
  if (typeof due !== "string" || !due) return null;
  const m = WALL.exec(due);
  if (m) {
    const n = (i: number) => Number(m[i] ?? 0);
    return new Date(n(1), n(2) - 1, n(3), n(4), n(5), n(6), Number((m[7] ?? "0").padEnd(3, "0"))).getTime();
  }
  const t = instantOf(due);
  return Number.isNaN(t) ? null : t;
}

// Digits of `s` from `at`, or -1 where one is not a digit.
function digits(s: string, at: number, count: number): number {
  let n = 0;
  for (let i = at; i < at + count; i++) {
    const c = s.charCodeAt(i) - 48;
    if (c < 0 || c > 9) return -1;
    n = n * 10 + c;
  }
  return n;
}

// The instant a time text names, as Date.parse reads it. The form every
// record stores ("2026-03-01T09:30:00.000Z", toISOString's) is read by
// arithmetic, since a day's screen reads thousands of them and the engine's
// general parser costs several times more; any other text, or a field out
// of its range, goes to Date.parse itself.
export function instantOf(text: string): number {
  if ((text.length === 24 || text.length === 20) && text.charCodeAt(text.length - 1) === 90 /* Z */ &&
    text[4] === "-" && text[7] === "-" && text[10] === "T" && text[13] === ":" && text[16] === ":" && (text.length === 20 || text[19] === ".")) {
    const y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const h = digits(text, 11, 2), mi = digits(text, 14, 2), sec = digits(text, 17, 2);
    const ms = text.length === 24 ? digits(text, 20, 3) : 0;
    // Years before 100 are read by Date.UTC as 19xx; leave them, and any
    // day past its month's end, to the parser.
    if (y >= 100 && mo >= 1 && mo <= 12 && d >= 1 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 59 && ms >= 0 &&
      (d <= 28 || d <= new Date(Date.UTC(y, mo, 0)).getUTCDate())) {
      return Date.UTC(y, mo - 1, d, h, mi, sec, ms);
    }
  }
  return Date.parse(text);
}

export type TaskIndex = ReadonlyMap<string, TaskRecord>;
export const indexTasks = (tasks: readonly TaskRecord[]): TaskIndex => new Map(tasks.map((t) => [t.id, t]));

// When each due text falls, read once per text: a screen places thousands
// of tasks that share a few hundred dates, and reading a wall-clock date is
// the dear part of placing one.
export function dueTimes(): (due: unknown) => number | null {
  const known = new Map<string, number | null>();
  return (due) => {
    if (typeof due !== "string") return null;
    let at = known.get(due);
    if (at === undefined) known.set(due, (at = dueTime(due)));
    return at;
  };
}

// The task's own due date, else that of the nearest ancestor that exists
// and is not archived.
export function effectiveDue(task: TaskRecord, byId: TaskIndex, timeOf: (due: unknown) => number | null = dueTime): number | null {
  // Most tasks carry their own date or have no parent: no walk.
  const own = timeOf(task.dueDate);
  if (own !== null || typeof task.parentId !== "string") return own;
  const seen = new Set<string>([task.id]);
  let at = byId.get(task.parentId);
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    if (isArchived(at)) return null;
    const inherited = timeOf(at.dueDate);
    if (inherited !== null) return inherited;
    at = typeof at.parentId === "string" ? byId.get(at.parentId) : undefined;
  }
  return null;
}

export interface Row {
  task: TaskRecord;
  depth: number;
  // The parent's title when the parent is not in the view.
  context: string | null;
}

// The tasks of a view with every subtask after its parent, depth first, in
// the view's own order; a subtask whose parent is not in the view starts at
// depth 0 with the parent's title as context.
export function depthFirst(ordered: readonly TaskRecord[], byId: TaskIndex): Row[] {
  const inView = new Set(ordered.map((t) => t.id));
  const children = new Map<string, TaskRecord[]>();
  for (const t of ordered) {
    const p = typeof t.parentId === "string" ? t.parentId : null;
    if (p && inView.has(p) && p !== t.id) (children.get(p) ?? children.set(p, []).get(p)!).push(t);
  }
  const rows: Row[] = [];
  const visited = new Set<string>();
  const walk = (t: TaskRecord, depth: number, context: string | null) => {
    // A task without subtasks in the view is its row alone.
    if (!children.has(t.id)) {
      if (!visited.has(t.id)) {
        visited.add(t.id);
        rows.push({ task: t, depth, context });
      }
      return;
    }
    // A loop in the parent chain would lead back here.
    const stack: [TaskRecord, number, string | null][] = [[t, depth, context]];
    while (stack.length) {
      const [task, d, c] = stack.pop()!;
      if (visited.has(task.id)) continue;
      visited.add(task.id);
      rows.push({ task, depth: d, context: c });
      const kids = children.get(task.id) ?? [];
      for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], d + 1, null]);
    }
  };
  for (const t of ordered) {
    const p = typeof t.parentId === "string" ? t.parentId : null;
    if (p && inView.has(p) && p !== t.id) continue;
    const parent = p ? byId.get(p) : undefined;
    walk(t, 0, parent && !isArchived(parent) ? parent.title : null);
  }
  // Tasks whose every ancestor in the view sits in a loop were not reached
  // from a root; they still show, at depth 0.
  for (const t of ordered) if (!visited.has(t.id)) walk(t, 0, null);
  return rows;
}

// Every descendant of a task, each once, however the parents loop.
export function descendants(id: string, tasks: readonly TaskRecord[]): TaskRecord[] {
  const byParent = new Map<string, TaskRecord[]>();
  for (const t of tasks) if (typeof t.parentId === "string") (byParent.get(t.parentId) ?? byParent.set(t.parentId, []).get(t.parentId)!).push(t);
  const out: TaskRecord[] = [];
  const seen = new Set([id]);
  const queue = [id];
  while (queue.length) {
    for (const kid of byParent.get(queue.shift()!) ?? []) {
      if (seen.has(kid.id)) continue;
      seen.add(kid.id);
      out.push(kid);
      queue.push(kid.id);
    }
  }
  return out;
}

// "{done} of {total} subtasks done" over the non-archived children.
export function subtaskCounts(id: string, tasks: readonly TaskRecord[]): { done: number; total: number } {
  const kids = tasks.filter((t) => t.parentId === id && t.id !== id && !isArchived(t));
  return { done: kids.filter((t) => t.completed).length, total: kids.length };
}

// The same counts for every parent at once, in one pass over the tasks (a
// screen of many rows asking each its own would read every task per row).
export function subtaskCountsByParent(tasks: readonly TaskRecord[]): ReadonlyMap<string, { done: number; total: number }> {
  const out = new Map<string, { done: number; total: number }>();
  for (const t of tasks) {
    if (typeof t.parentId !== "string" || t.parentId === t.id || isArchived(t)) continue;
    const c = out.get(t.parentId) ?? out.set(t.parentId, { done: 0, total: 0 }).get(t.parentId)!;
    c.total++;
    if (t.completed) c.done++;
  }
  return out;
}

export const PRIORITY_LABELS = ["Low", "Medium", "High", "Urgent"] as const;
// 1 to 4; anything else counts as 1.
export const priorityOf = (t: { priority?: unknown }) =>
  typeof t.priority === "number" && Number.isInteger(t.priority) && t.priority >= 1 && t.priority <= 4 ? t.priority : 1;
