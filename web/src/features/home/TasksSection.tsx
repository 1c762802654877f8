// The day's tasks by first tag, the undated inbox part and what was done
// within the day, with quick add and title editing in place.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { TagsService } from "../../core/workspace/tags";
import type { StoreChanges } from "../../core/workspace/changes";
import type { Rec } from "../../core/workspace/types";
import { dayEnd, dayStart, todayIso } from "../../core/today";
import {
  NEW_TAG_COLOR, QUICK_ADD_PRIORITY, dayTasks, groupByFirstTag, parseQuickAdd, taskMarks,
  type DayTasks, type TagGroup, type TagRef, type TodayTask,
} from "./tasks";
import { PendingChanges } from "./pending";
import type { TaskListsPort, TodayPlanning, TodayTasksPort } from "./ports";

export interface TasksProps {
  tasks: TodayTasksPort | null;
  lists: TaskListsPort | null;
  tags: TagsService;
  changes: StoreChanges;
  planning: TodayPlanning | null;
  profileId: string;
  day: string;
  check(): void;
  report(error: unknown): void;
}

export const TASKS_UNAVAILABLE = "Tasks unavailable.";
export const ROWS_SHOWN = 40;

// The groups cut after the first n tasks in their order.
export function firstRows(groups: readonly TagGroup[], n: number): TagGroup[] {
  const out: TagGroup[] = [];
  let left = n;
  for (const g of groups) {
    if (left <= 0) break;
    out.push(g.tasks.length <= left ? g : { tag: g.tag, tasks: g.tasks.slice(0, left) });
    left -= g.tasks.length;
  }
  return out;
}
const PRIORITY = ["", "Low", "Medium", "High", "Urgent"];

// Quick add: "#name" marks become tags (found by name ignoring case, else
// made with the quick-add colour); the title is what is left, or the text
// as typed when nothing is.
export async function quickAddTask(
  deps: { tasks: Pick<TodayTasksPort, "create">; tags: TagsService; profileId: string },
  text: string,
  dueDate: string | null,
): Promise<Rec> {
  const { title, tagNames } = parseQuickAdd(text);
  if (!title) throw new Error("Type a title for the task.");
  const existing = await deps.tags.list({ profileId: deps.profileId });
  const tagIds: string[] = [];
  for (const name of tagNames) {
    const found = existing.find((t) => String(t.name).toLowerCase() === name.toLowerCase());
    const tag = found ?? (await deps.tags.create({ name, color: NEW_TAG_COLOR, profileId: deps.profileId }));
    if (!found) existing.push(tag);
    if (!tagIds.includes(tag.id)) tagIds.push(tag.id);
  }
  return deps.tasks.create({ title, tagIds, priority: QUICK_ADD_PRIORITY, dueDate, profileId: deps.profileId });
}

export function TasksSection(props: TasksProps) {
  const [data, setData] = createSignal<{ tasks: TodayTask[]; tags: TagRef[]; lists: { id: string; sortOrder?: number }[] } | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const pending = new PendingChanges();
  const [busyIds, setBusyIds] = createSignal<ReadonlySet<string>>(new Set());

  async function load() {
    if (!props.tasks) { setError(TASKS_UNAVAILABLE); return; }
    try {
      const [tasks, tags, lists] = await Promise.all([
        props.tasks.list({ profileId: props.profileId }),
        props.tags.list({ profileId: props.profileId }),
        props.lists ? props.lists.list({ profileId: props.profileId }) : Promise.resolve([]),
      ]);
      props.check();
      setData({ tasks: tasks as TodayTask[], tags: tags.filter((t) => !String(t.id).startsWith("tag-system-")) as TagRef[], lists: lists as { id: string }[] });
      setError(null);
    } catch (e) {
      if (e instanceof Error && e.message === "Today selection changed") return;
      setError(TASKS_UNAVAILABLE);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.changes.subscribe((names) => { if (names.has("tasks") || names.has("tags") || names.has("taskLists")) void load(); }));
  });

  const range = () => ({ start: dayStart(props.day).getTime(), end: dayEnd(props.day).getTime() });
  const computed = createMemo((): DayTasks | null => {
    const d = data();
    return d ? dayTasks(d.tasks, d.lists, range()) : null;
  });
  const byId = createMemo(() => new Map((data()?.tasks ?? []).map((t) => [t.id, t])));
  const tagMap = createMemo(() => new Map((data()?.tags ?? []).map((t) => [t.id, t])));
  const todayStart = createMemo(() => dayStart(todayIso()).getTime());

  async function change(task: TodayTask, patch: Rec) {
    if (!props.tasks) return;
    const key = `task:${task.id}`;
    try {
      setBusyIds((s) => new Set([...s, task.id]));
      await pending.run(key, async () => {
        props.check();
        const tasks = props.tasks!;
        if (typeof patch.completed === "boolean" && tasks.setCompleted) await tasks.setCompleted(task.id, patch.completed);
        else await tasks.update(task.id, patch);
        if (patch.completed === true) await props.planning?.activities.log("task_complete", { taskId: task.id }).catch(() => undefined);
      });
    } catch (e) {
      props.report(e);
    } finally {
      setBusyIds((s) => { const n = new Set(s); n.delete(task.id); return n; });
    }
  }

  async function add(input: HTMLInputElement, due: string | null) {
    const text = input.value;
    if (!text.trim() || !props.tasks) return;
    try {
      props.check();
      await quickAddTask({ tasks: props.tasks, tags: props.tags, profileId: props.profileId }, text, due);
      input.value = "";
    } catch (e) {
      props.report(e);
    }
  }

  const Row = (p: { task: TodayTask }) => {
    const marks = createMemo(() => taskMarks(p.task, byId(), tagMap(), todayStart(), computed()?.dueAt.get(p.task.id)));
    // The title is text until it is edited: a field per row would make a
    // long day's list slow to draw.
    const [editing, setEditing] = createSignal(false);
    let field: HTMLInputElement | undefined;
    const save = () => {
      if (!field) return;
      const title = field.value.trim();
      setEditing(false);
      if (title && title !== p.task.title) void change(p.task, { title });
    };
    return (
      <li class="today-task" data-task-id={p.task.id} classList={{ done: p.task.completed, overdue: marks().overdue }}>
        <input type="checkbox" checked={p.task.completed} disabled={busyIds().has(p.task.id)}
          aria-label={p.task.completed ? `Mark “${p.task.title}” not done` : `Complete “${p.task.title}”`}
          onChange={(e) => void change(p.task, { completed: e.currentTarget.checked })} />
        <div class="today-task-main">
          <Show when={editing()} fallback={
            <button type="button" class="today-task-title" title="Edit the title" onClick={() => setEditing(true)}>{p.task.title}</button>}>
            <input ref={(el) => { field = el; queueMicrotask(() => { el.focus(); el.select(); }); }} class="today-task-title" value={p.task.title} aria-label="Task title"
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) { e.preventDefault(); save(); }
                else if (e.key === "Escape") { e.preventDefault(); field = undefined; setEditing(false); }
              }}
              onBlur={save} />
          </Show>
          <div class="today-task-meta">
            <Show when={marks().parentTitle}>{(t) => <span class="today-muted">in {t()}</span>}</Show>
            <For each={marks().dots}>{(t) => <span class="today-dot" style={{ background: t.color ?? "var(--fg-accent-primary, #353d6d)" }} title={t.name} />}</For>
            <Show when={marks().more > 0}><span class="today-muted">+{marks().more}</span></Show>
            <Show when={marks().priority > 1}><span class="today-priority" data-priority={marks().priority}>{PRIORITY[marks().priority]}</span></Show>
            <Show when={marks().repeats}><span class="today-muted" title="Repeats">↻</span></Show>
            <Show when={marks().overdue}><span class="today-overdue">Overdue</span></Show>
          </div>
        </div>
      </li>
    );
  };

  // A long day shows its first rows; the rest follow on request, so the
  // section draws within a frame however many tasks are late.
  const [all, setAll] = createSignal(false);
  const groups = createMemo(() => {
    if (!computed()) return [];
    const grouped = groupByFirstTag(computed()!.due, data()!.tags);
    return all() ? grouped : firstRows(grouped, ROWS_SHOWN);
  });
  const hiddenCount = () => (computed() ? computed()!.due.length - groups().reduce((n, g) => n + g.tasks.length, 0) : 0);

  return (
    <section class="today-card today-tasks" aria-labelledby="today-tasks-heading">
      <header class="today-card-head">
        <h2 id="today-tasks-heading">Tasks</h2>
        <a href="/tasks?filter=today">All of today</a>
      </header>
      <Show when={!error()} fallback={
        <div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <form class="today-add" onSubmit={(e) => { e.preventDefault(); void add(e.currentTarget.elements.namedItem("title") as HTMLInputElement, dayEnd(props.day).toISOString()); }}>
          <input name="title" placeholder="Add task for today — #tag to tag it" aria-label="Add task for today" autocomplete="off" />
          <button type="submit">Add</button>
        </form>
        <Show when={computed()} fallback={<p class="today-muted">Loading tasks…</p>}>
          <Show when={groups().length > 0} fallback={<p class="today-muted">Nothing due today</p>}>
            <For each={groups()}>
              {(g) => (
                <div class="today-task-group" data-group={g.tag?.id ?? "untagged"}>
                  <h3>{g.tag ? `#${g.tag.name}` : "Untagged"}</h3>
                  <ul><For each={g.tasks}>{(t) => <Row task={t} />}</For></ul>
                </div>
              )}
            </For>
            <Show when={hiddenCount() > 0}>
              <button type="button" class="today-link-button" onClick={() => setAll(true)}>Show {hiddenCount()} more</button>
            </Show>
          </Show>
          <div class="today-task-group" data-group="inbox">
            <h3><a href="/tasks?filter=inbox">Inbox</a></h3>
            <form class="today-add" onSubmit={(e) => { e.preventDefault(); void add(e.currentTarget.elements.namedItem("title") as HTMLInputElement, null); }}>
              <input name="title" placeholder="Add to the inbox" aria-label="Add to the inbox" autocomplete="off" />
            </form>
            <ul><For each={all() ? computed()!.inbox : computed()!.inbox.slice(0, ROWS_SHOWN)}>{(t) => <Row task={t} />}</For></ul>
            <Show when={!all() && computed()!.inbox.length > ROWS_SHOWN}>
              <button type="button" class="today-link-button" onClick={() => setAll(true)}>Show {computed()!.inbox.length - ROWS_SHOWN} more</button>
            </Show>
          </div>
          <Show when={computed()!.completed.length > 0}>
            <div class="today-task-group" data-group="completed">
              <h3>Completed today</h3>
              <ul><For each={all() ? computed()!.completed : computed()!.completed.slice(0, ROWS_SHOWN)}>{(t) => <Row task={t} />}</For></ul>
            </div>
          </Show>
        </Show>
      </Show>
    </section>
  );
}
