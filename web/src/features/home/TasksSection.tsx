// The day's tasks by first tag, the undated inbox part and what was done
// within the day, with quick add and title editing in place.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { TagsService } from "../../core/workspace/tags";
import type { StoreChanges } from "../../core/workspace/changes";
import type { Rec } from "../../core/workspace/types";
import { dayEnd, dayStart, todayIso } from "../../core/today";
import {
  NEW_TAG_COLOR, QUICK_ADD_PRIORITY, dayTasks, groupByFirstTag, parseQuickAdd, taskMarks,
  type DayTasks, type TagRef, type TodayTask,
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
const PRIORITY = ["", "Low", "Medium", "High", "Urgent"];

// Quick add: "#name" marks become tags (found by name ignoring case, else
// made with the quick-add colour); the title is what is left, or the text
// as typed when nothing is.
export async function quickAddTask(
  deps: { tasks: TodayTasksPort; tags: TagsService; profileId: string },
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
  const todayStart = () => dayStart(todayIso()).getTime();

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
    const marks = () => taskMarks(p.task, byId(), tagMap(), todayStart(), computed()?.dueAt.get(p.task.id));
    let field!: HTMLInputElement;
    const save = () => {
      const title = field.value.trim();
      if (title && title !== p.task.title) void change(p.task, { title });
      else field.value = p.task.title;
    };
    return (
      <li class="today-task" data-task-id={p.task.id} classList={{ done: p.task.completed, overdue: marks().overdue }}>
        <input type="checkbox" checked={p.task.completed} disabled={busyIds().has(p.task.id)}
          aria-label={p.task.completed ? `Mark “${p.task.title}” not done` : `Complete “${p.task.title}”`}
          onChange={(e) => void change(p.task, { completed: e.currentTarget.checked })} />
        <div class="today-task-main">
          <input ref={field} class="today-task-title" value={p.task.title} aria-label="Task title"
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) { e.preventDefault(); save(); field.blur(); }
              else if (e.key === "Escape") { field.value = p.task.title; field.blur(); }
            }}
            onBlur={save} />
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

  const groups = createMemo(() => (computed() ? groupByFirstTag(computed()!.due, data()!.tags) : []));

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
          </Show>
          <div class="today-task-group" data-group="inbox">
            <h3><a href="/tasks?filter=inbox">Inbox</a></h3>
            <form class="today-add" onSubmit={(e) => { e.preventDefault(); void add(e.currentTarget.elements.namedItem("title") as HTMLInputElement, null); }}>
              <input name="title" placeholder="Add to the inbox" aria-label="Add to the inbox" autocomplete="off" />
            </form>
            <ul><For each={computed()!.inbox}>{(t) => <Row task={t} />}</For></ul>
          </div>
          <Show when={computed()!.completed.length > 0}>
            <div class="today-task-group" data-group="completed">
              <h3>Completed today</h3>
              <ul><For each={computed()!.completed}>{(t) => <Row task={t} />}</For></ul>
            </div>
          </Show>
        </Show>
      </Show>
    </section>
  );
}
