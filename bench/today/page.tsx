// Today's sections over 5,000 tasks and 1,000 events, in the page: each
// section's derivation of what it shows from the records, and the section
// drawn in the document from a store answering at once, each beside a bare
// filter of the same records (what any view of them costs at least).
import { render } from "solid-js/web";
import { storeChanges } from "../../web/src/core/workspace/changes";
import { addDays, dayEnd, dayStart, todayIso } from "../../web/src/core/planning/today";
import { dayTasks, groupByFirstTag, taskMarks, type TodayTask } from "../../web/src/features/today/tasks";
import { birthdaysOn, daySchedule, type ScheduleItem } from "../../web/src/features/today/schedule";
import { average, completionRate, cyclePhase, sleepGrade, streak, trend, type Entry } from "../../web/src/features/today/routines";
import { ROWS_SHOWN, TasksSection } from "../../web/src/features/today/TasksSection";
import { ScheduleSection } from "../../web/src/features/today/ScheduleSection";
import { RoutinesSection } from "../../web/src/features/today/RoutinesSection";
import type { TodayPlanning } from "../../web/src/features/today/ports";
// The sections are drawn styled, as the screen shows them.
import css from "../../web/src/features/today/today.css?inline";

const style = document.createElement("style");
style.textContent = css;
document.head.append(style);

const day = todayIso();
const start = dayStart(day).getTime();
const end = dayEnd(day).getTime();
const H = 3_600_000;

// Tasks as a year of use leaves them: most done, some ahead, a few due or
// late, an inbox, subtasks under a tenth, up to five tags each.
function tasks(n: number): TodayTask[] {
  const out: TodayTask[] = [];
  for (let i = 0; i < n; i++) {
    const r = i % 100;
    const t: TodayTask = { id: `t${i}`, title: `Task ${i}`, completed: false, sortOrder: i, listId: i % 7 ? `l${i % 5}` : null,
      tagIds: Array.from({ length: i % 6 }, (_, k) => `g${(i + k) % 20}`), priority: (i % 4) + 1 };
    if (r < 70) { t.completed = true; t.completedAt = new Date(start - (i % 365) * 24 * H + 10 * H).toISOString(); t.dueDate = t.completedAt; }
    else if (r < 90) t.dueDate = new Date(end + ((i % 60) + 1) * 24 * H).toISOString();
    else if (r < 95) t.dueDate = new Date(start - (i % 10) * 24 * H + 9 * H).toISOString();
    if (i % 11 === 0 && i > 0) t.parentId = `t${i - 1}`;
    out.push(t);
  }
  return out;
}

// Events over two months around the day; the expansion is the planning
// service's, so the section is handed occurrences.
function occurrences(n: number) {
  return Array.from({ length: n }, (_, i) => {
    const s = start + ((i % 61) - 30) * 24 * H + (i % 14) * H;
    const allDay = i % 9 === 0;
    const e = s + (1 + (i % 3)) * H;
    const sd = todayIso(new Date(s));
    return { id: `e${i}`, seriesId: `e${i}`, n: 0, start: new Date(s).toISOString(), end: new Date(e).toISOString(), startDay: sd, endDay: sd, allDay,
      event: { id: `e${i}`, title: `Event ${i}`, color: null } };
  });
}

const TASKS = tasks(5000);
const OCCURRENCES = occurrences(1000);
const TAGS = Array.from({ length: 20 }, (_, i) => ({ id: `g${i}`, name: `tag${i}`, color: "#2563eb", profileId: "human" }));
const LISTS = Array.from({ length: 5 }, (_, i) => ({ id: `l${i}`, sortOrder: i }));
const ROUTINES = ["sleep", "hydration", "period", "custom"].map((kind, i) => ({
  id: `r${i}`, kind, name: kind, color: "#6366f1", icon: "x", enabled: true, private: false, showOnCalendar: true, showOnToday: true,
  sortOrder: i, config: kind === "period" ? { cycleLength: 28, periodDuration: 5 } : {}, createdAt: "", updatedAt: "",
}));
// A year of entries per routine.
const ENTRIES: Entry[] = ROUTINES.flatMap((r) => Array.from({ length: 365 }, (_, k) => ({
  id: `${r.id}-${addDays(day, -k)}`, routineId: r.id, date: addDays(day, -k), kind: r.kind as Entry["kind"], completed: k % 5 !== 0,
  data: r.kind === "sleep" ? { duration: 6 + (k % 3), quality: ["poor", "fair", "good", "great"][k % 4] } : r.kind === "period" ? { day: (k % 28) + 1 } : { count: k % 9 },
  createdAt: "", updatedAt: "",
})));

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
// Ten runs a sample: one run may be near the timer's resolution.
function time(run: () => unknown, rounds = 30): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    for (let k = 0; k < 10; k++) run();
    times.push((performance.now() - t0) / 10);
  }
  return median(times);
}

let sink = 0;
function derive() {
  const tasksOurs = time(() => {
    const d = dayTasks(TASKS, LISTS, { start, end });
    const groups = groupByFirstTag(d.due, TAGS);
    const byId = new Map(TASKS.map((t) => [t.id, t]));
    const tagMap = new Map(TAGS.map((t) => [t.id, t]));
    for (const t of [...d.due, ...d.inbox, ...d.completed]) sink += taskMarks(t, byId, tagMap, start, d.dueAt.get(t.id)).dots.length;
    sink += groups.length;
  });
  const tasksBare = time(() => { sink += TASKS.filter((t) => !t.completed && (!t.dueDate || Date.parse(t.dueDate) <= end)).length; });
  const items: ScheduleItem[] = OCCURRENCES.map((o) => ({ id: o.id, title: o.event.title, allDay: o.allDay, start: Date.parse(o.start), end: Date.parse(o.end), startDay: o.startDay, endDay: o.endDay }));
  const scheduleOurs = time(() => { sink += daySchedule([...birthdaysOn([], day), ...items], day).length; });
  const scheduleBare = time(() => { sink += items.filter((i) => i.start <= end && i.end > start).length; });
  const routinesOurs = time(() => {
    for (const r of ROUTINES) {
      const es = ENTRIES.filter((e) => e.routineId === r.id);
      sink += streak(es, day) + completionRate(es, day) + (average(es, "duration") ?? 0) + (trend(es, "count") ? 1 : 0) + (sleepGrade(es) ? 1 : 0);
      sink += cyclePhase(es, r.config, day).kind.length;
    }
  });
  const routinesBare = time(() => { for (const r of ROUTINES) sink += ENTRIES.filter((e) => e.routineId === r.id && e.completed).length; });
  return { tasks: [tasksOurs, tasksBare], schedule: [scheduleOurs, scheduleBare], routines: [routinesOurs, routinesBare] };
}

// One turn of the event loop without the 4 ms clamp of nested timers.
const yieldTask = () => new Promise<void>((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });

// A section drawn from a store that answers at once: from the mount to its
// rows in the document, after one untimed warm-up; `ready` is a selector
// that must match or a test of the mount. Fifteen samples, since one turn
// may lose its core on a busy machine.
async function drawn(mount: (el: HTMLElement) => () => void, ready: string | ((el: HTMLElement) => boolean)): Promise<number> {
  const isReady = typeof ready === "string" ? (el: HTMLElement) => !!el.querySelector(ready) : ready;
  const times: number[] = [];
  for (let i = 0; i < 16; i++) {
    const el = document.createElement("div");
    document.body.append(el);
    const t0 = performance.now();
    const dispose = mount(el);
    // Both sides pay the same turn of the loop: the section's store answers
    // in microtasks, the anchor at once.
    do await yieldTask(); while (!isReady(el));
    void el.getBoundingClientRect().height;
    const t = performance.now() - t0;
    if (i > 0) times.push(t);
    dispose();
    el.remove();
    await new Promise((r) => setTimeout(r, 0));
  }
  return median(times);
}

function bareRows(rows: number): Promise<number> {
  // The anchor: the same number of plain list rows from a filter.
  return drawn((el) => {
    const list = document.createElement("ul");
    for (let i = 0; i < rows; i++) { const li = document.createElement("li"); li.textContent = `Row ${i}`; list.append(li); }
    const mark = document.createElement("i");
    mark.className = "done";
    el.append(list, mark);
    return () => undefined;
  }, ".done");
}

async function draw() {
  const changes = storeChanges();
  const fakeTags = { list: async () => TAGS, create: async () => TAGS[0] };
  const tasksPort = { list: async () => TASKS, create: async () => TASKS[0], update: async () => TASKS[0] };
  const planning = {
    events: { occurrences: async () => ({ occurrences: OCCURRENCES, warnings: [] }), create: async () => ({}) },
    people: { list: async () => [] },
    routines: { listConfigs: async () => ROUTINES, listEntries: async () => ENTRIES, putEntry: async () => ({}), putConfig: async () => ({}), removeConfig: async () => undefined },
    activities: { list: async () => [], log: async () => ({}), stats: async () => ({ totalKarma: 0, level: "", currentStreak: 0, longestStreak: 0, lastActiveDate: null }) },
  } as unknown as TodayPlanning;
  const noop = () => undefined;
  const d = dayTasks(TASKS, LISTS, { start, end });
  const shownRows = (n: number) => Math.min(n, ROWS_SHOWN);
  const taskRows = shownRows(d.due.length) + shownRows(d.inbox.length) + shownRows(d.completed.length);
  const section = (el: HTMLElement) => render(() => <TasksSection tasks={tasksPort} lists={{ list: async () => LISTS as never }} tags={fakeTags as never} changes={changes}
    planning={planning} profileId="human" day={day} check={noop} report={noop} />, el);
  // The section's first frame, which holds the rows a window can show...
  const tasksDrawn = await drawn(section, ".today-task-group[data-group=inbox]");
  // ...and every row it shows, the rest drawn in the frame after.
  const tasksAllRows = await drawn(section, (el) => el.querySelectorAll(".today-task").length >= taskRows);
  // After one shown task changed: the store reads every task again (new
  // objects, as a real read gives) and the section redraws what changed.
  const redrawTimes: number[] = [];
  for (let i = 0; i < 16; i++) {
    let answer: TodayTask[] = TASKS;
    const port = { list: async () => answer, create: async () => TASKS[0], update: async () => TASKS[0] };
    const el = document.createElement("div");
    document.body.append(el);
    const dispose = render(() => <TasksSection tasks={port} lists={{ list: async () => LISTS as never }} tags={fakeTags as never} changes={changes}
      planning={planning} profileId="human" day={day} check={noop} report={noop} />, el);
    do await yieldTask(); while (!el.querySelector(".today-task-group[data-group=inbox]"));
    const target = el.querySelector<HTMLElement>(".today-task[data-task-id]")!.dataset.taskId!;
    const renamed = `Renamed ${i}`;
    answer = TASKS.map((t) => (t.id === target ? { ...t, title: renamed } : { ...t }));
    const t0 = performance.now();
    changes.report(["tasks"]);
    do await yieldTask(); while (el.querySelector(`[data-task-id="${target}"] .today-task-title`)?.textContent !== renamed);
    void el.getBoundingClientRect().height;
    if (i > 0) redrawTimes.push(performance.now() - t0);
    dispose();
    el.remove();
    await new Promise((r) => setTimeout(r, 0));
  }
  const dayEvents = daySchedule(OCCURRENCES.map((o) => ({ id: o.id, title: "", allDay: o.allDay, start: Date.parse(o.start), end: Date.parse(o.end), startDay: o.startDay, endDay: o.endDay })), day)
    .reduce((n, g) => n + g.items.length, 0);
  const scheduleDrawn = await drawn((el) => render(() => <ScheduleSection planning={planning} changes={changes} profileId="human" day={day} isToday timeFormat="12h"
    check={noop} report={noop} />, el), ".today-part");
  const routinesDrawn = await drawn((el) => render(() => <RoutinesSection planning={planning} changes={changes} day={day} timeFormat="12h" check={noop} report={noop} />, el), ".today-routine-list");
  return {
    tasks: [tasksDrawn, await bareRows(taskRows), taskRows],
    tasksAllRows: [tasksAllRows, await bareRows(taskRows), taskRows],
    taskChanged: [[...redrawTimes].sort((a, b) => a - b)[redrawTimes.length >> 1], await bareRows(taskRows), taskRows],
    schedule: [scheduleDrawn, await bareRows(dayEvents), dayEvents],
    routines: [routinesDrawn, await bareRows(ROUTINES.length), ROUTINES.length],
  };
}

declare global {
  interface Window { runTodayBench(): Promise<unknown> }
}
window.runTodayBench = async () => ({ derive: derive(), draw: await draw(), sink });
