// The task editor beside the views: title, notes, priority, due date,
// repeat rule, tags, list, subtasks, the trash and the commits panel.
import { For, Show, Suspense, createEffect, createResource, createSignal, on, onCleanup } from "solid-js";
import { DEFAULT_COUNT, FREQUENCY_LABELS, UNIT_LABELS, WEEKDAYS, formFromRule, ruleFromForm, type RepeatForm } from "../../core/tasks/repeat";
import { PRIORITY_LABELS, addDays, dueAt, dueTime, isArchived, priorityOf, startOfDay } from "../../core/tasks/tree";
import type { TagRecord, TaskListRecord, TaskRecord } from "../../core/model/records";
import { commitReference, QUICK_DUES } from "./views";
import { findTaskCommits, type CommitSearch, type TaskCommitSource } from "./commits";
import { toggleBox } from "./TaskRow";

export interface EditorHost {
  task(): TaskRecord | null;
  all(): readonly TaskRecord[];
  lists(): readonly TaskListRecord[];
  tags(): readonly TagRecord[];
  canEdit(task: TaskRecord): boolean;
  update(task: TaskRecord, patch: Record<string, unknown>): Promise<void>;
  // Whether the change was written.
  toggle(task: TaskRecord, done: boolean): Promise<boolean>;
  addSubtask(parent: TaskRecord, title: string): Promise<void>;
  trash(task: TaskRecord): Promise<void>;
  open(id: string): void;
  close(): void;
  // The notes that carry the task's line.
  linkedNotes(task: TaskRecord): Promise<{ id: string; title: string }[]>;
  signedIn(): boolean;
  commits(): TaskCommitSource | null;
  alwaysShowCommits(): boolean;
}

const dateField = (due: unknown) => {
  const t = dueTime(due);
  if (t === null) return "";
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const fromDateField = (v: string) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v);
  return m ? dueAt(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))) : null;
};

export function TaskEditor(props: { host: EditorHost }) {
  const h = props.host;
  return (
    // One editor per task: each read of the data hands over a new record
    // of the same task, and an editor made again for it lost what was being
    // typed and the focus.
    <Show when={h.task()?.id} keyed>
      {(id) => <EditorBody host={h} id={id} />}
    </Show>
  );
}

function EditorBody(props: { host: EditorHost; id: string }) {
  const h = props.host;
  const task = () => h.task() ?? ({ id: props.id, title: "", completed: false } as TaskRecord);
  const editable = () => h.canEdit(task());
  const [title, setTitle] = createSignal(task().title);
  const [description, setDescription] = createSignal(String(task().description ?? ""));
  const [repeat, setRepeat] = createSignal<RepeatForm>(formFromRule(task().recurrence));
  const [subtask, setSubtask] = createSignal("");
  const [showCommits, setShowCommits] = createSignal(h.alwaysShowCommits());
  // Another device's change shows unless the field is being edited.
  createEffect(on(() => [task().title, task().description, task().recurrence], () => {
    if (document.activeElement?.closest?.(".task-editor-title") == null) setTitle(task().title);
    if (document.activeElement?.closest?.(".task-editor-notes") == null) setDescription(String(task().description ?? ""));
    setRepeat(formFromRule(task().recurrence));
  }, { defer: true }));

  const save = (patch: Record<string, unknown>) => void h.update(task(), patch);
  const saveTitle = () => {
    const v = title().trim();
    if (!v) return setTitle(task().title);
    if (v !== task().title) save({ title: v });
  };
  const saveRepeat = (form: RepeatForm) => {
    setRepeat(form);
    const rule = ruleFromForm(form, task().recurrence, new Date());
    if (rule !== (task().recurrence ?? null)) save({ recurrence: rule });
  };
  const [notes] = createResource(() => task().updatedAt ?? task().id, () => h.linkedNotes(task()));
  const children = () => h.all().filter((t) => t.parentId === task().id && t.id !== task().id && !isArchived(t));
  const tagOn = (id: string) => (task().tagIds ?? []).includes(id);

  return (
    <aside class="task-editor" aria-label="Task details">
      <header class="task-editor-head">
        <input type="checkbox" checked={!!task().completed} disabled={!editable()} aria-label="Completed"
          onChange={(e) => toggleBox(e.currentTarget, (done) => h.toggle(task(), done), () => !!task().completed)} />
        <input class="task-editor-title" value={title()} disabled={!editable()} aria-label="Title"
          onInput={(e) => setTitle(e.currentTarget.value)} onBlur={saveTitle}
          onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); e.currentTarget.blur(); } }} />
        <button type="button" class="icon" aria-label="Close details" onClick={() => h.close()}>×</button>
      </header>
      <Show when={!editable()}><p class="task-viewonly">View only</p></Show>
      <label class="task-field">
        <span>Notes</span>
        <textarea class="task-editor-notes" rows={4} value={description()} disabled={!editable()}
          onInput={(e) => setDescription(e.currentTarget.value)}
          onBlur={() => { if (description() !== String(task().description ?? "")) save({ description: description() }); }} />
      </label>
      <label class="task-field">
        <span>Priority</span>
        <select value={String(priorityOf(task()))} disabled={!editable()} onChange={(e) => save({ priority: Number(e.currentTarget.value) })}>
          <For each={PRIORITY_LABELS}>{(label, i) => <option value={String(i() + 1)}>{label}</option>}</For>
        </select>
      </label>
      <div class="task-field">
        <label for="task-due">Due</label>
        <div class="task-due-row">
          <input id="task-due" type="date" value={dateField(task().dueDate)} disabled={!editable()}
            onChange={(e) => save({ dueDate: fromDateField(e.currentTarget.value) })} />
          <For each={QUICK_DUES}>
            {(q) => <button type="button" disabled={!editable()} onClick={() => save({ dueDate: dueAt(addDays(startOfDay(new Date()), q.days)) })}>{q.label}</button>}
          </For>
          <Show when={task().dueDate}><button type="button" disabled={!editable()} onClick={() => save({ dueDate: null })}>No date</button></Show>
        </div>
      </div>
      <fieldset class="task-field task-repeat-form" disabled={!editable()}>
        <legend>Repeat</legend>
        <select aria-label="Repeat" value={repeat().freq} onChange={(e) => saveRepeat({ ...repeat(), freq: e.currentTarget.value as RepeatForm["freq"] })}>
          <For each={Object.entries(FREQUENCY_LABELS)}>{([v, label]) => <option value={v}>{label}</option>}</For>
        </select>
        <Show when={repeat().freq !== "none" ? repeat().freq : null} keyed>
          {(freq) => (
            <>
              <label class="inline">Every
                <input type="number" min="1" max="99" value={repeat().interval} aria-label="Interval"
                  onChange={(e) => saveRepeat({ ...repeat(), interval: Number(e.currentTarget.value) })} />
                {UNIT_LABELS[freq as keyof typeof UNIT_LABELS]}
              </label>
              <Show when={freq === "WEEKLY"}>
                <div class="task-weekdays" role="group" aria-label="Days">
                  <For each={WEEKDAYS}>
                    {(d) => (
                      <label class="inline"><input type="checkbox" checked={repeat().days.includes(d)}
                        onChange={(e) => saveRepeat({ ...repeat(), days: e.currentTarget.checked ? [...repeat().days, d] : repeat().days.filter((x) => x !== d) })} />{d}</label>
                    )}
                  </For>
                </div>
              </Show>
              <div class="task-repeat-end" role="radiogroup" aria-label="Ends">
                <label class="inline"><input type="radio" name="repeat-end" checked={repeat().end === "never"} onChange={() => saveRepeat({ ...repeat(), end: "never" })} />Never</label>
                <label class="inline"><input type="radio" name="repeat-end" checked={repeat().end === "count"} onChange={() => saveRepeat({ ...repeat(), end: "count", count: repeat().count || DEFAULT_COUNT })} />After
                  <input type="number" min="1" max="999" value={repeat().count} aria-label="Times" disabled={repeat().end !== "count"}
                    onChange={(e) => saveRepeat({ ...repeat(), count: Number(e.currentTarget.value) })} /> times</label>
                <label class="inline"><input type="radio" name="repeat-end" checked={repeat().end === "until"} onChange={() => saveRepeat({ ...repeat(), end: "until" })} />On date
                  <input type="date" value={repeat().until} aria-label="End date" disabled={repeat().end !== "until"}
                    onChange={(e) => saveRepeat({ ...repeat(), until: e.currentTarget.value })} /></label>
              </div>
            </>
          )}
        </Show>
      </fieldset>
      <div class="task-field">
        <span>Tags</span>
        <div class="task-tag-picker" role="group" aria-label="Tags">
          <For each={h.tags()} fallback={<span class="task-muted">No tags yet. Add #name to a new task's title.</span>}>
            {(g) => (
              // Tag changes pass on view-only lists too.
              <button type="button" class="task-tag" aria-pressed={tagOn(g.id)} style={{ "--tag-color": g.color ?? "currentColor" }}
                onClick={() => save({ tagIds: tagOn(g.id) ? (task().tagIds ?? []).filter((x) => x !== g.id) : [...(task().tagIds ?? []), g.id] })}>
                #{g.name}
              </button>
            )}
          </For>
        </div>
      </div>
      <label class="task-field">
        <span>List</span>
        <select value={task().listId ?? ""} disabled={!editable()} onChange={(e) => save({ listId: e.currentTarget.value || null })}>
          <option value="">No list</option>
          <For each={h.lists()}>{(l) => <option value={l.id}>{l.name}</option>}</For>
        </select>
      </label>
      <section class="task-field" aria-label="Subtasks">
        <span>Subtasks</span>
        <ul class="task-subtask-list">
          <For each={children()}>
            {(c) => (
              <li>
                <input type="checkbox" checked={!!c.completed} disabled={!h.canEdit(c)} aria-label={`Complete ${c.title}`}
                  onChange={(e) => toggleBox(e.currentTarget, (done) => h.toggle(c, done), () => !!c.completed)} />
                <button type="button" class="link" onClick={() => h.open(c.id)}>{c.title}</button>
              </li>
            )}
          </For>
        </ul>
        <Show when={editable()}>
          <form class="task-subtask-add" onSubmit={(e) => {
            e.preventDefault();
            const v = subtask().trim();
            if (v) void h.addSubtask(task(), v).then(() => setSubtask(""));
          }}>
            <input value={subtask()} placeholder="Add a subtask" aria-label="Add a subtask" onInput={(e) => setSubtask(e.currentTarget.value)} />
            <button type="submit">Add</button>
          </form>
        </Show>
      </section>
      {/* Its own boundary: reading the linked notes again blanks this
          section only, not the whole screen. */}
      <Suspense>
        <Show when={(notes() ?? []).length}>
          <section class="task-field" aria-label="Linked notes">
            <span>Linked notes</span>
            <ul class="task-subtask-list">
              <For each={notes()}>
                {(n) => <li><a href={`/notes/${encodeURIComponent(n.id)}?from=tasks&highlight=${encodeURIComponent(task().id)}`}>{n.title || "Untitled"}</a></li>}
              </For>
            </ul>
          </section>
        </Show>
      </Suspense>
      <div class="task-editor-actions">
        <button type="button" aria-expanded={showCommits()} onClick={() => setShowCommits((v) => !v)}>Commits</button>
        <Show when={editable()}><button type="button" class="danger" onClick={() => void h.trash(task())}>Move to trash</button></Show>
      </div>
      <Show when={showCommits() || h.alwaysShowCommits()}>
        <CommitsPanel host={h} task={task()} />
      </Show>
    </aside>
  );
}

function CommitsPanel(props: { host: EditorHost; task: TaskRecord }) {
  const [copied, setCopied] = createSignal(false);
  const [search, setSearch] = createSignal<CommitSearch | null>(null);
  const [busy, setBusy] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(commitReference(props.task.id));
      setCopied(true);
      clearTimeout(timer);
      timer = setTimeout(() => setCopied(false), 1500);
    } catch (e) {
      console.warn("task reference not copied", e instanceof Error ? e.message : e);
    }
  };
  const find = async () => {
    setBusy(true);
    try {
      setSearch(await findTaskCommits(props.host.commits(), props.host.signedIn(), props.task.id, props.host.all().map((t) => t.id)));
    } catch (e) {
      setSearch({ kind: "message", text: `Could not read commits (${e instanceof Error ? e.message : String(e)})` });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="task-commits" aria-label="Commits">
      <div class="task-commit-ref">
        <code>{commitReference(props.task.id)}</code>
        <button type="button" onClick={() => void copy()}>{copied() ? "Copied" : "Copy"}</button>
      </div>
      <button type="button" disabled={busy()} onClick={() => void find()}>{busy() ? "Finding…" : "Find commits"}</button>
      <Show when={search()}>
        {(s) => {
          const r = s();
          if (r.kind === "message") return <p class="task-muted" role="status">{r.text}</p>;
          return (
            <>
              <Show when={r.failed}><p role="alert">{r.failed}</p></Show>
              <ul>
                <For each={r.commits} fallback={<li class="task-muted">No commits mention this task.</li>}>
                  {(c) => <li><a href={c.url} target="_blank" rel="noopener noreferrer">{c.repository} {c.hash.slice(0, 7)}</a> {c.subject}{c.completes ? " · completes" : ""}</li>}
                </For>
              </ul>
            </>
          );
        }}
      </Show>
    </section>
  );
}
