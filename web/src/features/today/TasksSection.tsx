// The day's tasks by first tag, the undated inbox part and what was done
// within the day, with quick add and title editing in place.
import { For, Show, createMemo, createSelector, createSignal, onCleanup, onMount, type JSX } from "solid-js";
import type { TagsService } from "../../core/workspace/tags";
import type { StoreChanges } from "../../core/workspace/changes";
import type { Rec } from "../../core/model/records";
import { dayEnd, dayStart, todayIso } from "../../core/planning/today";
import {
  NEW_TAG_COLOR, QUICK_ADD_PRIORITY, dayTasks, groupByFirstTag, parseQuickAdd, reuseUnchanged, rowModels, taskMarks,
  type DayTasks, type RowModel, type TagGroup, type TagRef, type TodayTask,
} from "./tasks";
import type { FocusTimer } from "./focusTimer";
import { clockText } from "../../core/planning/focus";
import { PendingChanges, failureShown, newestRead } from "./pending";
import type { TaskListsPort, TodayPlanning, TodayTasksPort } from "./ports";

export interface TasksProps {
  tasks: TodayTasksPort | null;
  lists: TaskListsPort | null;
  tags: TagsService;
  changes: StoreChanges;
  planning: TodayPlanning | null;
  // The screen's focus timer; rows offer it when there is one.
  focus?: FocusTimer | null;
  profileId: string;
  day: string;
  check(): void;
  report(error: unknown): void;
}

export const TASKS_UNAVAILABLE = "Tasks unavailable.";
export const ROWS_SHOWN = 40;
// More rows than a tall window shows of the section.
export const FIRST_FRAME_ROWS = 24;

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
  deps: { tasks: Pick<TodayTasksPort, "create">; tags: Pick<TagsService, "list" | "create">; profileId: string },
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
  // Shared by every row: which one edits its title, which have a change
  // under way. A selector wakes only the rows whose answer changed.
  const [editingId, setEditingId] = createSignal<string | null>(null);
  const isEditing = createSelector(editingId);
  const [busyIds, setBusyIds] = createSignal<ReadonlySet<string>>(new Set());
  const isBusy = createSelector(busyIds, (id: string, set: ReadonlySet<string>) => set.has(id));

  const read = newestRead();
  async function load() {
    const current = read();
    if (!props.tasks) { setError(TASKS_UNAVAILABLE); return; }
    try {
      const [tasks, tags, lists] = await Promise.all([
        props.tasks.list({ profileId: props.profileId }),
        props.tags.list({ profileId: props.profileId }),
        props.lists ? props.lists.list({ profileId: props.profileId }) : Promise.resolve([]),
      ]);
      props.check();
      if (!current()) return;
      // Tasks read as they were keep their objects, so their rows stay.
      const first = !data();
      setData({ tasks: reuseUnchanged(data()?.tasks, tasks as TodayTask[]),
        tags: tags.filter((t) => !String(t.id).startsWith("tag-system-")) as TagRef[], lists: lists as { id: string }[] });
      setError(null);
      if (first) drawRestNextFrame();
    } catch (e) {
      if (failureShown(e, current)) setError(TASKS_UNAVAILABLE);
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

  // Answers whether the change was made.
  async function change(task: TodayTask, patch: Rec): Promise<boolean> {
    if (!props.tasks) return false;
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
      return true;
    } catch (e) {
      props.report(e);
      return false;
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

  // A long day shows its first rows; the rest follow on request.
  const [all, setAll] = createSignal(false);
  // The section's first frame draws only the rows a window can hold, in
  // order through the parts; the rest of what is shown is drawn once that
  // frame is painted (a task after the frame's callbacks), below the fold
  // where no one has scrolled to it yet.
  const [firstFrame, setFirstFrame] = createSignal(true);
  let gone = false;
  onCleanup(() => { gone = true; });
  const drawRestNextFrame = () => requestAnimationFrame(() => setTimeout(() => { if (!gone) setFirstFrame(false); }));
  const shownCounts = createMemo(() => {
    const c = computed();
    if (!c) return { due: 0, inbox: 0, completed: 0 };
    const per = (n: number) => (all() ? n : Math.min(n, ROWS_SHOWN));
    const wanted = { due: per(c.due.length), inbox: per(c.inbox.length), completed: per(c.completed.length) };
    if (!firstFrame()) return wanted;
    const due = Math.min(wanted.due, FIRST_FRAME_ROWS);
    const inbox = Math.min(wanted.inbox, FIRST_FRAME_ROWS - due);
    return { due, inbox, completed: Math.min(wanted.completed, FIRST_FRAME_ROWS - due - inbox) };
  });
  const cut = <T,>(xs: readonly T[], part: "inbox" | "completed") => xs.slice(0, shownCounts()[part]);
  const groups = createMemo(() => {
    const c = computed();
    if (!c) return [];
    return firstRows(groupByFirstTag(c.due, data()!.tags), shownCounts().due);
  });
  // What waits for "Show more", not for the next frame.
  const hiddenCount = () => (computed() && !all() ? Math.max(0, computed()!.due.length - ROWS_SHOWN) : 0);

  // The rows' models, made once per change of the shown tasks for all rows
  // together; a model whose task and marks did not change is kept, and with
  // it its row.
  let cache = new Map<string, RowModel>();
  const models = createMemo(() => {
    const c = computed();
    const d = data();
    if (!c || !d) return null;
    const byId = c.byId;
    const tagMap = new Map(d.tags.map((t) => [t.id, t]));
    const todayStart = dayStart(todayIso()).getTime();
    const shown = [...groups().flatMap((g) => g.tasks), ...cut(c.inbox, "inbox"), ...cut(c.completed, "completed")];
    const made = rowModels(shown, cache, (t) => taskMarks(t, byId, tagMap, todayStart, c.dueAt.get(t.id)));
    cache = made.cache;
    return made.cache;
  });
  const modelsOf = (tasks: readonly TodayTask[]) => {
    const m = models();
    return m ? tasks.map((t) => m.get(t.id)!).filter(Boolean) : [];
  };
  // Groups are drawn by key, so a reload keeps each group's list.
  const groupKey = (g: TagGroup) => g.tag?.id ?? "untagged";
  const groupKeys = createMemo(() => groups().map(groupKey), [], { equals: (a, b) => a.length === b.length && a.every((k, i) => k === b[i]) });
  const groupOf = (key: string) => groups().find((g) => groupKey(g) === key);

  const Row = (p: { model: RowModel }) => {
    // Everything but the busy mark, the title field and the timer is fixed
    // for the model: the row draws it once, without effects of its own.
    const { task, marks } = p.model;
    const id = task.id;
    const title = task.title;
    const done = task.completed;
    const label = done ? `Mark “${title}” not done` : `Complete “${title}”`;
    const rowClass = `today-task${done ? " done" : ""}${marks.overdue ? " overdue" : ""}`;
    // Plain values only below: the compiler then sets each once instead of
    // giving every mark an effect of its own.
    const meta: JSX.Element[] = [];
    const parentTitle = marks.parentTitle;
    const inParent = `in ${parentTitle}`;
    if (parentTitle) meta.push(<span class="today-muted">{inParent}</span>);
    for (const t of marks.dots) {
      const name = t.name;
      const background = t.color ?? "var(--fg-accent-primary, #353d6d)";
      meta.push(<span class="today-dot" style={{ background }} title={name} />);
    }
    const more = `+${marks.more}`;
    if (marks.more > 0) meta.push(<span class="today-muted">{more}</span>);
    const priority = marks.priority;
    const priorityText = PRIORITY[priority];
    if (priority > 1) meta.push(<span class="today-priority" data-priority={priority}>{priorityText}</span>);
    if (marks.repeats) meta.push(<span class="today-muted" title="Repeats">↻</span>);
    if (marks.overdue) meta.push(<span class="today-overdue">Overdue</span>);
    let field: HTMLInputElement | undefined;
    const save = () => {
      if (!field) return;
      const next = field.value.trim();
      field = undefined;
      setEditingId(null);
      if (next && next !== title) void change(task, { title: next });
    };
    const focus = props.focus;
    return (
      <li class={rowClass} data-task-id={id}>
        <input type="checkbox" checked={done} disabled={isBusy(id)} aria-label={label}
          onClick={(e) => {
            // A refused change puts the box back.
            const box = e.currentTarget;
            void change(task, { completed: box.checked }).then((ok) => { if (!ok) box.checked = done; });
          }} />
        <div class="today-task-main">
          {/* The title is text until it is edited: a field per row would
              make a long day's list slow to draw. */}
          {isEditing(id) ? (
            <input ref={(el) => { field = el; queueMicrotask(() => { el.focus(); el.select(); }); }} class="today-task-title" value={title} aria-label="Task title"
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) { e.preventDefault(); save(); }
                else if (e.key === "Escape") { e.preventDefault(); field = undefined; setEditingId(null); }
              }}
              onBlur={save} />
          ) : (
            <button type="button" class="today-task-title" title="Edit the title" onClick={() => setEditingId(id)}>{title}</button>
          )}
          {/* The marks never change for the model: appended once, not
              reconciled as a list. */}
          <div class="today-task-meta" ref={(el) => el.append(...(meta as Node[]))} />
        </div>
        {focus && !done ? (
          <button type="button" class="today-timer-button" aria-pressed={focus.isRunning(id)}
            onClick={() => (focus.isRunning(id) ? undefined : focus.start({ id, title }))}>
            {focus.isRunning(id) ? "Timer running" : "Start timer"}
          </button>
        ) : null}
      </li>
    );
  };

  const rowsOf = (tasks: () => readonly TodayTask[]) => <For each={modelsOf(tasks())}>{(m) => <Row model={m} />}</For>;

  return (
    <section class="today-card today-tasks" aria-labelledby="today-tasks-heading">
      <header class="today-card-head">
        <h2 id="today-tasks-heading">Tasks</h2>
        <a href="/tasks?filter=today">All of today</a>
      </header>
      <Show when={props.focus?.state().running}>
        {(r) => (
          <div class="today-focus" role="timer" aria-live="off" data-focus-task={r().taskId}>
            <span>Focus: <strong>{r().title}</strong></span>
            <span class="today-focus-clock">{clockText(props.focus!.left())} left</span>
            <button type="button" class="today-link-button" onClick={() => props.focus!.stop()}>Stop</button>
          </div>
        )}
      </Show>
      <Show when={!error()} fallback={
        <div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <form class="today-add" onSubmit={(e) => { e.preventDefault(); void add(e.currentTarget.elements.namedItem("title") as HTMLInputElement, dayEnd(props.day).toISOString()); }}>
          <input name="title" placeholder="Add task for today — #tag to tag it" aria-label="Add task for today" autocomplete="off" />
          <button type="submit">Add</button>
        </form>
        <Show when={computed()} fallback={<p class="today-muted">Loading tasks…</p>}>
          <Show when={groupKeys().length > 0} fallback={<p class="today-muted">Nothing due today</p>}>
            <For each={groupKeys()}>
              {(key) => {
                const tag = () => groupOf(key)?.tag ?? null;
                return (
                  <div class="today-task-group" data-group={key}>
                    <h3>{tag() ? `#${tag()!.name}` : "Untagged"}</h3>
                    <ul>{rowsOf(() => groupOf(key)?.tasks ?? [])}</ul>
                  </div>
                );
              }}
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
            <ul>{rowsOf(() => cut(computed()!.inbox, "inbox"))}</ul>
            <Show when={!all() && computed()!.inbox.length > ROWS_SHOWN}>
              <button type="button" class="today-link-button" onClick={() => setAll(true)}>Show {computed()!.inbox.length - ROWS_SHOWN} more</button>
            </Show>
          </div>
          <Show when={computed()!.completed.length > 0}>
            <div class="today-task-group" data-group="completed">
              <h3>Completed today</h3>
              <ul>{rowsOf(() => cut(computed()!.completed, "completed"))}</ul>
            </div>
          </Show>
        </Show>
      </Show>
    </section>
  );
}
