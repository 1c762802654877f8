// Making a task or an event of a row: the suggested fields, editable, then
// the item and its row link.
import { For, Show, createSignal, onMount } from "solid-js";
import type { RowSetup } from "../../core/render";
import type { Column } from "./model";
import { END_BEFORE_START, FIELDS, columnsFor, timeOf, type Chosen, type EventSuggestion, type RowKind, type TaskSuggestion } from "./rowActions";

export type RowActionResult =
  | { kind: "task"; fields: TaskSuggestion }
  | { kind: "event"; fields: EventSuggestion };

export function RowActionDialog(props: {
  kind: RowKind;
  number: number;
  columns: readonly Column[];
  // The suggestion with some fields' columns chosen.
  task: (chosen?: Chosen) => TaskSuggestion;
  event: (chosen?: Chosen) => EventSuggestion;
  // This kind's saved setups; applying one answers its sources or throws.
  setups: readonly RowSetup[];
  applySetup: (setup: RowSetup) => { sources: Record<string, string>; missing: string[] };
  saveSetup: (name: string, sources: Record<string, string>, replacing?: RowSetup) => Promise<RowSetup>;
  onCreate: (r: RowActionResult) => Promise<void>;
  onClose: () => void;
}) {
  const [chosen, setChosen] = createSignal<Chosen>({});
  const [task, setTask] = createSignal(props.task());
  const [event, setEvent] = createSignal(props.event());
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [setup, setSetup] = createSignal<RowSetup | null>(null);
  const [naming, setNaming] = createSignal<string | null>(null);
  const [setupNote, setSetupNote] = createSignal<string | null>(null);
  const sources = () => (props.kind === "task" ? task() : event()).sources;
  // The column feeding each field: the one chosen, else the suggestion's.
  const columnOf = (field: string) => (field in chosen() ? chosen()[field] ?? "" : sources()[field] ?? "");
  const everyColumn = () => Object.fromEntries(FIELDS[props.kind].map(([f]) => [f, columnOf(f)]));
  const choose = (next: Chosen) => {
    setChosen(next);
    if (props.kind === "task") setTask(props.task(next));
    else setEvent(props.event(next));
  };
  const useSetup = (id: string) => {
    setSetupNote(null);
    setError(null);
    const s = props.setups.find((x) => x.id === id) ?? null;
    if (!s) { setSetup(null); return choose({}); }
    try {
      const applied = props.applySetup(s);
      setSetup(s);
      choose(Object.fromEntries(FIELDS[props.kind].map(([f]) => [f, applied.sources[f] ?? ""])));
      if (applied.missing.length) setSetupNote(`This page has no column for: ${applied.missing.map((f) => FIELDS[props.kind].find(([x]) => x === f)?.[1] ?? f).join(", ")}.`);
    } catch (e) {
      setSetup(null);
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const save = async (replacing?: RowSetup) => {
    setError(null);
    try {
      const name = replacing ? replacing.name : (naming() ?? "").trim();
      const made = await props.saveSetup(name, everyColumn(), replacing);
      setSetup(made);
      setNaming(null);
      setSetupNote(replacing ? `Updated ${made.name}.` : `Saved ${made.name}.`);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  let first!: HTMLInputElement;
  onMount(() => first.focus());

  const submit = async (e: Event) => {
    e.preventDefault();
    setError(null);
    let result: RowActionResult;
    if (props.kind === "task") {
      if (!task().title.trim()) return setError("Give the task a title.");
      result = { kind: "task", fields: task() };
    } else {
      const ev = event();
      if (!ev.title.trim()) return setError("Give the event a title.");
      const [start, end] = [timeOf(ev.start), timeOf(ev.end)];
      if (!ev.allDay && (!start || !end)) return setError("Enter times as HH:MM.");
      if (!ev.allDay && end! <= start!) return setError(END_BEFORE_START);
      result = { kind: "event", fields: ev };
    }
    setBusy(true);
    try {
      await props.onCreate(result);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="workspace-overlay sheet-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <form class="sheet-dialog" role="dialog" aria-modal="true" aria-labelledby="sheet-row-action-title" onSubmit={(e) => void submit(e)}>
        <h2 id="sheet-row-action-title">{props.kind === "task" ? `Task from row ${props.number}` : `Event from row ${props.number}`}</h2>
        <div class="sheet-row-setup">
          <label><span>Row setup</span>
            <select name="row-setup" value={setup()?.id ?? ""} onChange={(e) => useSetup(e.currentTarget.value)}>
              <option value="">Suggested</option>
              <For each={props.setups}>{(s) => <option value={s.id}>{s.name}</option>}</For>
            </select>
          </label>
          <Show when={naming() !== null} fallback={
            <div class="sheet-row-setup-actions">
              <button type="button" onClick={() => setNaming("")}>Save current as…</button>
              <Show when={setup()}>{(s) => <button type="button" onClick={() => void save(s())}>Update {s().name} row setup</button>}</Show>
            </div>
          }>
            <div class="sheet-row-setup-actions">
              <input name="row-setup-name" aria-label="Row setup name" value={naming() ?? ""} ref={(el) => queueMicrotask(() => el.focus())}
                onInput={(e) => setNaming(e.currentTarget.value)}
                onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); void save(); } else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); setNaming(null); } }} />
              <button type="button" disabled={!(naming() ?? "").trim()} onClick={() => void save()}>Save</button>
              <button type="button" onClick={() => setNaming(null)}>Cancel</button>
            </div>
          </Show>
          <Show when={setupNote()}>{(n) => <p class="sheet-note" role="status">{n()}</p>}</Show>
          <details class="sheet-row-columns">
            <summary>Columns</summary>
            <For each={FIELDS[props.kind]}>
              {([field, label]) => (
                <label><span>{label} from</span>
                  <select name={`source-${field}`} value={columnOf(field)} onChange={(e) => choose({ ...chosen(), [field]: e.currentTarget.value })}>
                    <option value="">No column</option>
                    <For each={columnsFor(props.kind, field, props.columns)}>{(c) => <option value={c.id}>{c.name}</option>}</For>
                  </select>
                </label>
              )}
            </For>
          </details>
        </div>
        <Show when={props.kind === "task"} fallback={
          <>
            <label><span>Title</span><input ref={first} name="event-title" value={event().title} onInput={(e) => setEvent({ ...event(), title: e.currentTarget.value })} /></label>
            <label><span>Date</span><input type="date" name="event-date" value={event().date} onInput={(e) => setEvent({ ...event(), date: e.currentTarget.value })} /></label>
            <label class="sheet-check"><input type="checkbox" checked={event().allDay}
              onChange={(e) => setEvent({ ...event(), allDay: e.currentTarget.checked, ...(e.currentTarget.checked ? { start: "00:00", end: "23:59" } : {}) })} /><span>All day</span></label>
            <Show when={!event().allDay}>
              <label><span>Start</span><input name="event-start" value={event().start} placeholder="HH:MM" onInput={(e) => setEvent({ ...event(), start: e.currentTarget.value })} /></label>
              <label><span>End</span><input name="event-end" value={event().end} placeholder="HH:MM" onInput={(e) => setEvent({ ...event(), end: e.currentTarget.value })} /></label>
            </Show>
            <label><span>Location</span><input name="event-location" value={event().location} onInput={(e) => setEvent({ ...event(), location: e.currentTarget.value })} /></label>
            <label><span>Description</span><textarea name="event-description" rows={4} value={event().description} onInput={(e) => setEvent({ ...event(), description: e.currentTarget.value })} /></label>
          </>
        }>
          <label><span>Title</span><input ref={first} name="task-title" value={task().title} onInput={(e) => setTask({ ...task(), title: e.currentTarget.value })} /></label>
          <label><span>Due date</span><input type="date" name="task-due" value={task().dueDate ?? ""} onInput={(e) => setTask({ ...task(), dueDate: e.currentTarget.value || null })} /></label>
          <label><span>Priority</span>
            <select name="task-priority" value={String(task().priority)} onChange={(e) => setTask({ ...task(), priority: Number(e.currentTarget.value) })}>
              <option value="1">Low</option><option value="2">Medium</option><option value="3">High</option><option value="4">Urgent</option>
            </select>
          </label>
          <label><span>Description</span><textarea name="task-description" rows={4} value={task().description} onInput={(e) => setTask({ ...task(), description: e.currentTarget.value })} /></label>
        </Show>
        <Show when={error()}>{(e) => <p role="alert" class="sheet-error">{e()}</p>}</Show>
        <div class="sheet-dialog-actions">
          <button type="button" onClick={() => props.onClose()}>Cancel</button>
          <button type="submit" class="primary" disabled={busy()}>{props.kind === "task" ? "Create task" : "Create event"}</button>
        </div>
      </form>
    </div>
  );
}
