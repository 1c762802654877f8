// Making a task or an event of a row: the suggested fields, editable, then
// the item and its row link.
import { Show, createSignal, onMount } from "solid-js";
import { END_BEFORE_START, timeOf, type EventSuggestion, type RowKind, type TaskSuggestion } from "./rowActions";

export type RowActionResult =
  | { kind: "task"; fields: TaskSuggestion }
  | { kind: "event"; fields: EventSuggestion };

export function RowActionDialog(props: {
  kind: RowKind;
  number: number;
  task: TaskSuggestion;
  event: EventSuggestion;
  onCreate: (r: RowActionResult) => Promise<void>;
  onClose: () => void;
}) {
  const [task, setTask] = createSignal(props.task);
  const [event, setEvent] = createSignal(props.event);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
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
