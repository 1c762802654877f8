// The day's tasks: what is due by the end of the viewed day (the effective
// due date follows the nearest live ancestor), the undated inbox part, what
// was completed within the day, grouped by each task's first tag.
import type { TaskRecord } from "../../core/model/records";
import { effectiveDue, instantOf, isArchived, priorityOf, type TaskIndex } from "../../core/tasks/tree";
import { tagMarks } from "../../core/tasks/marks";

export { effectiveDue };

export type TodayTask = TaskRecord;

export interface ListRef { id: string; sortOrder?: number }
export interface TagRef { id: string; name: string; color?: string | null }

export interface DayTasks {
  due: TodayTask[];
  inbox: TodayTask[];
  completed: TodayTask[];
  // Each task's effective due instant (ms), for ordering and the overdue mark.
  dueAt: ReadonlyMap<string, number>;
  // Every task read by id, for the rows' parent titles.
  byId: TaskIndex;
}

// Completion times are instants.
const time = (t: string | null | undefined) => (t ? instantOf(t) : NaN);

export function dayTasks(tasks: readonly TodayTask[], lists: readonly ListRef[], range: { start: number; end: number }): DayTasks {
  const byId: TaskIndex = new Map(tasks.map((t) => [t.id, t]));
  const listPos = new Map<string, number>();
  lists.forEach((l, i) => listPos.set(l.id, l.sortOrder ?? i));
  const dueAt = new Map<string, number>();
  const due: TodayTask[] = [];
  const inbox: TodayTask[] = [];
  const completed: TodayTask[] = [];
  for (const t of tasks) {
    if (isArchived(t)) continue;
    if (t.completed) {
      const at = time(t.completedAt);
      if (at >= range.start && at <= range.end) completed.push(t);
      continue;
    }
    const eff = effectiveDue(t, byId) ?? NaN;
    if (Number.isNaN(eff)) inbox.push(t);
    else if (eff <= range.end) { dueAt.set(t.id, eff); due.push(t); }
  }
  // Sort keys made once per task: the local due day, the list's position
  // (no list first), the stored order.
  const keys = new Map<string, [number, number, number]>();
  for (const t of due) {
    const d = new Date(dueAt.get(t.id)!);
    keys.set(t.id, [d.getFullYear() * 10_000 + d.getMonth() * 100 + d.getDate(),
      t.listId ? (listPos.get(t.listId) ?? Number.MAX_SAFE_INTEGER) : -1, t.sortOrder ?? 0]);
  }
  due.sort((a, b) => {
    const x = keys.get(a.id)!;
    const y = keys.get(b.id)!;
    return x[0] - y[0] || x[1] - y[1] || x[2] - y[2];
  });
  const order = (t: TodayTask) => t.sortOrder ?? 0;
  inbox.sort((a, b) => order(a) - order(b));
  completed.sort((a, b) => time(b.completedAt) - time(a.completedAt));
  return { due, inbox, completed, dueAt, byId };
}

export interface TagGroup {
  tag: TagRef | null;
  tasks: TodayTask[];
}

// Grouped by first tag, in the order of the tag list; untagged (or tagged
// only with tags that no longer exist) last.
export function groupByFirstTag(tasks: readonly TodayTask[], tags: readonly TagRef[]): TagGroup[] {
  const known = new Map(tags.map((t, i) => [t.id, i] as const));
  const groups = new Map<number, TodayTask[]>();
  for (const task of tasks) {
    const first = task.tagIds?.[0];
    const at = first !== undefined && known.has(first) ? known.get(first)! : tags.length;
    let g = groups.get(at);
    if (!g) groups.set(at, (g = []));
    g.push(task);
  }
  return [...groups.keys()].sort((a, b) => a - b).map((i) => ({ tag: tags[i] ?? null, tasks: groups.get(i)! }));
}

// What a task row shows besides its title.
export function taskMarks(task: TodayTask, byId: ReadonlyMap<string, TodayTask>, tags: ReadonlyMap<string, TagRef>, todayStart: number, dueAt?: number) {
  const parent = task.parentId ? byId.get(task.parentId) : undefined;
  const tagList = (task.tagIds ?? []).map((id) => tags.get(id)).filter((t): t is TagRef => !!t);
  return {
    parentTitle: parent && !isArchived(parent) ? parent.title : null,
    dots: tagList.slice(0, 3),
    more: Math.max(0, tagList.length - 3),
    overdue: dueAt !== undefined && dueAt < todayStart,
    priority: priorityOf(task),
    repeats: !!task.recurrence,
  };
}

export const NEW_TAG_COLOR = "#228be6";
export const QUICK_ADD_PRIORITY = 2;

// The quick-add line: each "#word" names a tag (the tasks' own marks) and
// leaves the title; here the title is the text as typed when nothing else
// is left, where the Tasks screen refuses such a line.
export function parseQuickAdd(text: string): { title: string; tagNames: string[] } {
  const { rest, names } = tagMarks(text);
  return { title: rest || text.trim(), tagNames: names };
}

export type TaskMarks = ReturnType<typeof taskMarks>;

// What one row draws: the task and its marks. A row is drawn once per
// model; the section hands a row the same model while neither changed, so
// a reload that leaves a task as it was leaves its row alone.
export interface RowModel {
  task: TodayTask;
  marks: TaskMarks;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (a && b && typeof a === "object" && typeof b === "object") return JSON.stringify(a) === JSON.stringify(b);
  return false;
}

const own = Object.prototype.hasOwnProperty;

// Whether two reads of a record hold the same fields and values. Every
// task of the day is compared on each read, so this walks the keys without
// making lists of them.
export function sameRecord(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  let count = 0;
  for (const k in a) {
    if (!own.call(a, k)) continue;
    if (!own.call(b, k) || !sameValue(a[k], b[k])) return false;
    count++;
  }
  for (const k in b) if (own.call(b, k) && --count < 0) return false;
  return count === 0;
}

// The new read with each unchanged record replaced by the one read before.
export function reuseUnchanged<T extends { id: string }>(before: readonly T[] | undefined, after: readonly T[]): T[] {
  if (!before || before.length === 0) return [...after];
  const old = new Map(before.map((t) => [t.id, t]));
  return after.map((t) => {
    const o = old.get(t.id);
    return o && sameRecord(o, t) ? o : t;
  });
}

const sameMarks = (a: TaskMarks, b: TaskMarks) =>
  a.parentTitle === b.parentTitle && a.more === b.more && a.overdue === b.overdue && a.priority === b.priority && a.repeats === b.repeats &&
  a.dots.length === b.dots.length && a.dots.every((d, i) => d.id === b.dots[i].id && d.name === b.dots[i].name && d.color === b.dots[i].color);

// Row models for the shown tasks, keeping each earlier model whose task and
// marks are unchanged. Answers the models and the cache for the next call.
export function rowModels(
  tasks: readonly TodayTask[], cache: ReadonlyMap<string, RowModel>,
  marksOf: (t: TodayTask) => TaskMarks,
): { rows: RowModel[]; cache: Map<string, RowModel> } {
  const next = new Map<string, RowModel>();
  const rows = tasks.map((task) => {
    const marks = marksOf(task);
    const old = cache.get(task.id);
    const model = old && old.task === task && sameMarks(old.marks, marks) ? old : { task, marks };
    next.set(task.id, model);
    return model;
  });
  return { rows, cache: next };
}
