// One task in a lane or list: its box, title, due label, tags, subtask
// count and repeat mark; on boards an open task can be dragged.
import { For, Show } from "solid-js";
import { describeRule } from "../../core/tasks/repeat";
import { PRIORITY_LABELS, effectiveDue, priorityOf, type Row, type TaskIndex } from "../../core/tasks/tree";
import type { TagRecord, TaskRecord } from "../../core/model/records";
import { dueLabel } from "./views";

export const TASK_DRAG_TYPE = "application/x-ferngrove-task";

export interface RowHost {
  now(): Date;
  byId(): TaskIndex;
  // The task's subtasks, done and in all.
  subtasks(id: string): { done: number; total: number };
  tags(): readonly TagRecord[];
  canEdit(task: TaskRecord): boolean;
  lingering(id: string): boolean;
  selected(): string | null;
  open(task: TaskRecord): void;
  // Whether the change was written.
  toggle(task: TaskRecord, done: boolean): Promise<boolean>;
  // Where a dragged task was dropped beside this one.
  dropBeside(dragged: string, beside: TaskRecord, after: boolean): boolean;
}

// A box whose change was declined or failed goes back to what its task
// holds: rows and editors are kept over reads, and a declined change brings
// no read to put it back.
export function toggleBox(box: HTMLInputElement, toggle: (done: boolean) => Promise<boolean>, holds: () => boolean): void {
  void toggle(box.checked).then((written) => {
    if (!written) box.checked = holds();
  });
}

export function TaskRow(props: { row: Row; host: RowHost; board: boolean; indentRem: number }) {
  const t = () => props.row.task;
  const due = () => effectiveDue(t(), props.host.byId());
  const label = () => (due() === null ? null : dueLabel(due()!, props.host.now()));
  const counts = () => props.host.subtasks(t().id);
  const tagList = () => (t().tagIds ?? []).map((id) => props.host.tags().find((g) => g.id === id)).filter((g): g is TagRecord => !!g);
  const editable = () => props.host.canEdit(t());
  const draggable = () => props.board && editable() && !t().completed;
  const repeat = () => describeRule(t().recurrence);
  const priority = () => priorityOf(t());
  return (
    <li
      class="task-row"
      classList={{ "task-done": !!t().completed, "task-lingering": props.host.lingering(t().id), "task-selected": props.host.selected() === t().id }}
      style={{ "padding-left": `${Math.min(props.row.depth, 6) * props.indentRem}rem` }}
      data-task-id={t().id}
      draggable={draggable()}
      onDragStart={(e) => {
        if (!draggable() || !e.dataTransfer) return e.preventDefault();
        e.dataTransfer.setData(TASK_DRAG_TYPE, t().id);
        e.dataTransfer.effectAllowed = "move";
      }}
      onDragOver={(e) => {
        if (!props.board || !e.dataTransfer?.types.includes(TASK_DRAG_TYPE)) return;
        e.preventDefault();
        const box = e.currentTarget.getBoundingClientRect();
        e.currentTarget.dataset.dropSide = e.clientY > box.top + box.height / 2 ? "after" : "before";
      }}
      onDragLeave={(e) => { delete e.currentTarget.dataset.dropSide; }}
      onDrop={(e) => {
        const side = e.currentTarget.dataset.dropSide;
        delete e.currentTarget.dataset.dropSide;
        const id = e.dataTransfer?.getData(TASK_DRAG_TYPE);
        if (!props.board || !id) return;
        // Handled here only when it reorders; otherwise the lane takes it.
        if (props.host.dropBeside(id, t(), side === "after")) {
          e.preventDefault();
          e.stopPropagation();
        }
      }}
    >
      <input
        type="checkbox"
        class="task-check"
        checked={!!t().completed}
        disabled={!editable()}
        aria-label={`${t().completed ? "Reopen" : "Complete"} ${t().title}`}
        onChange={(e) => toggleBox(e.currentTarget, (done) => props.host.toggle(t(), done), () => !!t().completed)}
      />
      <button type="button" class="task-open" onClick={() => props.host.open(t())} aria-label={`Open ${t().title}`}>
        <Show when={props.row.context}><span class="task-context">{props.row.context} › </span></Show>
        <span class="task-title">{t().title}</span>
      </button>
      <span class="task-meta">
        <Show when={priority() > 1}><span class={`task-priority p${priority()}`}>{PRIORITY_LABELS[priority() - 1]}</span></Show>
        <Show when={label()}>{(l) => <span class={`task-due tone-${l().tone}`}>{l().text}</span>}</Show>
        <Show when={repeat()}><span class="task-repeat" title={repeat()!}>↻</span></Show>
        <Show when={counts().total}><span class="task-subtasks">{`${counts().done} of ${counts().total} subtasks done`}</span></Show>
        <For each={tagList().slice(0, 3)}>{(g) => <span class="task-tag" style={{ "--tag-color": g.color ?? "currentColor" }}>#{g.name}</span>}</For>
        <Show when={tagList().length > 3}><span class="task-tag-more">+{tagList().length - 3}</span></Show>
        <Show when={!editable()}><span class="task-viewonly">View only</span></Show>
      </span>
    </li>
  );
}
