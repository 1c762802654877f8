// The task views benchmark, run in the page: every Tasks view (Inbox,
// Today, Upcoming, each list, Done, with the counts and subtasks depth
// first) over 5,000 tasks, against a bare filter and sort of the same
// records for the same five views.
import { buildViews } from "../../web/src/features/tasks/views";
import { dueAt } from "../../web/src/core/tasks/tree";
import type { TaskListRecord, TaskRecord } from "../../web/src/core/model/records";

const N = 5000;
const NOW = new Date(2027, 0, 13, 10);

function records() {
  const lists: TaskListRecord[] = Array.from({ length: 12 }, (_, i) => ({ id: `l${i}`, name: `List ${i}`, color: null, profileId: "human", sortOrder: i }));
  const tasks: TaskRecord[] = [];
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  for (let i = 0; i < N; i++) {
    const r = rnd();
    const parent = i > 10 && r < 0.25 ? `t${Math.floor(rnd() * i)}` : null;
    tasks.push({
      id: `t${i}`, title: `Task ${i}`, completed: r > 0.8, completedAt: r > 0.8 ? new Date(2027, 0, 1 + (i % 12)).toISOString() : null,
      dueDate: rnd() < 0.6 ? dueAt(new Date(2027, 0, 13 + Math.floor(rnd() * 40) - 10)) : null,
      listId: rnd() < 0.5 ? `l${Math.floor(rnd() * 12)}` : null, parentId: parent,
      tagIds: rnd() < 0.3 ? ["g1"] : [], sortOrder: i, rank: null, profileId: "human",
      updatedAt: new Date(2027, 0, 1).toISOString(),
    });
  }
  return { tasks, lists };
}

// The anchor: each view as a plain filter and sort of the records, with no
// parent walks and no depth-first order.
function bare(tasks: TaskRecord[], lists: TaskListRecord[]) {
  const tomorrow = new Date(2027, 0, 14).getTime();
  const open = tasks.filter((t) => !t.completed && !t.archivedAt);
  const times = new Map(tasks.map((t) => [t.id, t.dueDate ? Date.parse(t.dueDate) : null]));
  const time = (t: TaskRecord) => times.get(t.id)!;
  const inbox = open.filter((t) => time(t) === null && !t.listId).sort((a, b) => Number(a.sortOrder) - Number(b.sortOrder));
  const today = open.filter((t) => { const d = time(t); return d !== null && d < tomorrow; }).sort((a, b) => time(a)! - time(b)!);
  const upcoming = open.filter((t) => { const d = time(t); return d !== null && d >= tomorrow; }).sort((a, b) => time(a)! - time(b)!);
  const byList = lists.map((l) => open.filter((t) => t.listId === l.id).sort((a, b) => Number(a.sortOrder) - Number(b.sortOrder)));
  const done = tasks.filter((t) => t.completed).sort((a, b) => String(b.completedAt).localeCompare(String(a.completedAt)));
  return inbox.length + today.length + upcoming.length + byList.length + done.length;
}

// Interleaved runs, the fastest of each: on a shared, loaded machine the
// minimum is the figure least disturbed by others' work.
function race(a: () => unknown, b: () => unknown, runs = 60) {
  let ta = Infinity, tb = Infinity;
  for (let i = 0; i < 5; i++) { a(); b(); }
  for (let i = 0; i < runs; i++) {
    let t0 = performance.now();
    a();
    ta = Math.min(ta, performance.now() - t0);
    t0 = performance.now();
    b();
    tb = Math.min(tb, performance.now() - t0);
  }
  return [ta, tb];
}

declare global {
  interface Window { runTasksBench(): { ours: number; bare: number; rows: number } }
}

window.runTasksBench = () => {
  const { tasks, lists } = records();
  const input = { tasks, lists, tags: [] as string[], now: NOW, lingering: new Set<string>() };
  const v = buildViews(input);
  const rows = v.inbox.length + v.today.length + v.upcoming.length + v.done.length + [...v.lists.values()].reduce((n, r) => n + r.length, 0);
  const [ours, anchor] = race(() => buildViews(input), () => bare(tasks, lists));
  return { ours, bare: anchor, rows };
};
