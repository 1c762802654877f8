// What each Tasks view shows, worked out from the records: the lanes by
// effective due date, the lists, Done, the counts, the tag filter, the
// linger of a task just completed, and what a drop on a lane changes.
import { addDays, depthFirst, dueAt, dueTimes, effectiveDue, indexTasks, isArchived, startOfDay, storedOrder, subtaskCountsByParent, type Row, type TaskIndex } from "../../core/tasks/tree";
import type { TaskListRecord, TaskRecord } from "../../core/model/records";

export type Lane = "inbox" | "today" | "upcoming";
export const LANES: readonly Lane[] = ["inbox", "today", "upcoming"];
export const LANE_LABELS: Record<Lane, string> = { inbox: "Inbox", today: "Today", upcoming: "Upcoming" };
export const EMPTY_TEXT = {
  inbox: "Inbox zero: nothing unsorted",
  today: "Nothing due today",
  upcoming: "No upcoming tasks",
  list: "Nothing in this list yet",
  done: "Nothing done yet",
} as const;

export const LINGER_MS = 600;

export interface ViewInput {
  tasks: readonly TaskRecord[];
  lists: readonly TaskListRecord[];
  // Selected tag ids: a task must carry at least one.
  tags: readonly string[];
  now: Date;
  // Tasks completed in this session that still show in their open view.
  lingering: ReadonlySet<string>;
}

export interface Views {
  byId: TaskIndex;
  // Each parent's subtasks, done and in all.
  subtasks: ReadonlyMap<string, { done: number; total: number }>;
  inbox: Row[];
  today: Row[];
  upcoming: Row[];
  lists: Map<string, Row[]>;
  // Open tasks per list.
  listCounts: Map<string, number>;
  done: Row[];
  counts: { boards: number; lists: number; done: number };
}

// The lane of an effective due date, given when tomorrow starts.
const laneFor = (due: number | null, listed: boolean, tomorrow: number): Lane | null => {
  if (due === null) return listed ? null : "inbox";
  return due < tomorrow ? "today" : "upcoming";
};
const tomorrowOf = (now: Date) => addDays(startOfDay(now), 1).getTime();

// The lane a task's effective due date puts it in; null for a task in a
// list without a due date (it belongs to its list only).
export function laneOf(task: TaskRecord, byId: TaskIndex, now: Date): Lane | null {
  return laneFor(effectiveDue(task, byId), !!task.listId, tomorrowOf(now));
}

// localeCompare's own order, through one collator (localeCompare makes one
// per call).
const COLLATOR = new Intl.Collator();
const byCompletion = (a: TaskRecord, b: TaskRecord) =>
  COLLATOR.compare(String(b.completedAt ?? b.updatedAt ?? ""), String(a.completedAt ?? a.updatedAt ?? ""));

export function buildViews(input: ViewInput): Views {
  const live = input.tasks.filter((t) => !isArchived(t));
  const byId = indexTasks(input.tasks);
  const tagged = (t: TaskRecord) => !input.tags.length || (t.tagIds ?? []).some((id) => input.tags.includes(id));
  const open = (t: TaskRecord) => !t.completed || input.lingering.has(t.id);
  const listPos = new Map(input.lists.map((l, i) => [l.id, i]));
  // Each task's effective due date, its day and lane, worked out once and
  // kept beside it; a due text read once, and the day once per due instant
  // (many tasks share one, and reading a local date is the dear part).
  type Placed = { t: TaskRecord; order: number; due: number; day: number; lane: Lane | null };
  const timeOf = dueTimes();
  const dayOf = new Map<number, number>();
  const tomorrow = tomorrowOf(input.now);
  const placed: Placed[] = live.map((t) => {
    const d = effectiveDue(t, byId, timeOf);
    let start = NaN;
    if (d !== null) {
      start = dayOf.get(d) ?? NaN;
      if (!dayOf.has(d)) dayOf.set(d, (start = startOfDay(new Date(d)).getTime()));
    }
    return { t, order: storedOrder(t), due: d ?? NaN, day: start, lane: laneFor(d, !!t.listId, tomorrow) };
  });
  const stored = placed.sort((a, b) => a.order - b.order || (a.t.id < b.t.id ? -1 : a.t.id > b.t.id ? 1 : 0));
  const visible = stored.filter((p) => open(p.t) && tagged(p.t));
  const listRank = (t: TaskRecord) => (t.listId ? (listPos.get(t.listId) ?? 1e9) + 1 : 0);
  // Sorted by keys worked out once; the sort keeps the stored order of ties.
  const sortedBy = (tasks: Placed[], first: (p: Placed) => number, second: (p: Placed) => number) =>
    tasks.map((p) => ({ t: p.t, a: first(p), b: second(p) })).sort((x, y) => x.a - y.a || x.b - y.b).map((k) => k.t);
  const inLane = (lane: Lane) => visible.filter((p) => p.lane === lane);

  const today = sortedBy(inLane("today"), (p) => p.day, (p) => listRank(p.t));
  const upcoming = sortedBy(inLane("upcoming"), (p) => p.due, () => 0);
  const inbox = inLane("inbox").map((p) => p.t);

  const inList = new Map<string, TaskRecord[]>(input.lists.map((l) => [l.id, []]));
  for (const { t } of visible) if (t.listId) inList.get(t.listId)?.push(t);
  const listCounts = new Map<string, number>(input.lists.map((l) => [l.id, 0]));
  for (const t of live) if (t.listId && !t.completed && listCounts.has(t.listId)) listCounts.set(t.listId, listCounts.get(t.listId)! + 1);
  const lists = new Map<string, Row[]>();
  for (const [id, tasks] of inList) lists.set(id, depthFirst(tasks, byId));
  const done = live.filter((t) => t.completed && tagged(t)).sort(byCompletion);
  const openAll = stored.filter((p) => !p.t.completed);
  return {
    byId,
    subtasks: subtaskCountsByParent(input.tasks),
    inbox: depthFirst(inbox, byId),
    today: depthFirst(today, byId),
    upcoming: depthFirst(upcoming, byId),
    lists,
    listCounts,
    // Done is a flat list: subtasks complete with their parents.
    done: done.map((task) => ({ task, depth: 0, context: null })),
    counts: {
      boards: openAll.filter((p) => p.lane !== null).length,
      lists: openAll.length,
      done: done.length,
    },
  };
}

// The change a drop on a lane makes, or null when the task would not move
// into a different lane.
export function dropOnLane(task: TaskRecord, target: Lane, byId: TaskIndex, now: Date): { dueDate: string | null } | null {
  if (laneOf(task, byId, now) === target) return null;
  const today = startOfDay(now);
  if (target === "inbox") return { dueDate: null };
  if (target === "today") return { dueDate: dueAt(today) };
  const own = effectiveDue(task, byId);
  const tomorrow = addDays(today, 1);
  return own !== null && own >= tomorrow.getTime() ? null : { dueDate: dueAt(tomorrow) };
}

// A drop on a list lane: the list, unless the task is a subtask whose
// parent is present (it follows its parent).
export function dropOnList(task: TaskRecord, listId: string, byId: TaskIndex): { listId: string } | null {
  const parent = typeof task.parentId === "string" ? byId.get(task.parentId) : undefined;
  if (parent && !isArchived(parent)) return null;
  return task.listId === listId ? null : { listId };
}

// Reordering applies beside a task of the same list and parent only.
export const sameSiblings = (a: TaskRecord, b: TaskRecord) =>
  a.id !== b.id && (a.listId ?? null) === (b.listId ?? null) && (a.parentId ?? null) === (b.parentId ?? null);

const MONTH_DAY = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const WEEKDAY = new Intl.DateTimeFormat(undefined, { weekday: "long" });

export type DueTone = "danger" | "warning" | "plain";

// The days a label compares with, worked out once for a clock reading: a
// screen labels every row it draws against the same one.
let days: { now: number; today: number; tomorrow: number; week: number } | null = null;
function daysAround(now: Date) {
  if (days?.now !== now.getTime()) {
    const start = startOfDay(now);
    days = { now: now.getTime(), today: start.getTime(), tomorrow: addDays(start, 1).getTime(), week: addDays(start, 7).getTime() };
  }
  return days;
}

export function dueLabel(due: number, now: Date): { text: string; tone: DueTone } {
  const { today, tomorrow, week } = daysAround(now);
  const day = startOfDay(new Date(due)).getTime();
  if (day < today) return { text: `Overdue · ${MONTH_DAY.format(due)}`, tone: "danger" };
  if (day === today) return { text: "Today", tone: "warning" };
  if (day === tomorrow) return { text: "Tomorrow", tone: "plain" };
  if (day < week) return { text: WEEKDAY.format(due), tone: "plain" };
  return { text: MONTH_DAY.format(due), tone: "plain" };
}

export const QUICK_DUES = [
  { label: "Today", days: 0 },
  { label: "Tomorrow", days: 1 },
  { label: "+1 week", days: 7 },
] as const;

// The folded lanes kept in local storage; anything else is ignored.
export function readFolded(text: string | null): Lane[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? LANES.filter((l) => v.includes(l)) : [];
  } catch {
    return [];
  }
}

export function subtaskQuestion(n: number): string {
  return `${n} open ${n === 1 ? "subtask" : "subtasks"}. Complete ${n === 1 ? "it" : "them"} too?`;
}

// The delete question of a list and its choices.
export function listDeleteText(list: TaskListRecord, open: number): { body: string; keep: string | null; remove: string } {
  if (list.shared) {
    return {
      body: open ? `It's shared, so the list and its ${open} ${open === 1 ? "task" : "tasks"} go to the trash for everyone in it.`
        : "It's shared, so it goes to the trash for everyone in it.",
      keep: null, remove: "Delete list",
    };
  }
  if (!open) return { body: "The list has no open tasks.", keep: null, remove: "Delete list" };
  return {
    body: "They leave the list and keep their dates. Undated ones go to the Inbox.",
    keep: `Keep its ${open} ${open === 1 ? "task" : "tasks"}`,
    remove: `Delete ${open === 1 ? "it" : "them"} too`,
  };
}

// The reference a commit message names the task by.
export const commitReference = (id: string) => `Completes: ${id.slice(0, 12)}`;
