// Tasks linked from the note: tick, unlink, delete; each opens in Tasks.
import { For, Show, createResource } from "solid-js";
import type { LinksService } from "../../core/workspace/tags";
import type { TasksService } from "../../core/workspace/tasks";
import type { TaskRecord } from "../../core/model/records";

export const TASKS_FAILED = "Could not load linked tasks.";

export function TasksPanel(props: {
  fileId: string;
  version: () => number;
  links: LinksService;
  tasks: TasksService;
  toggled: (task: TaskRecord, done: boolean) => Promise<void>;
  unlink: (task: TaskRecord, deleteTask: boolean) => Promise<void>;
}) {
  // Read through `latest`: a refetch must not suspend the route around the
  // editor.
  const [linked, { refetch }] = createResource(props.version, async () => {
    const links = await props.links.list({ sourceType: "note", sourceId: props.fileId, targetType: "task" });
    const tasks = await Promise.all(links.map((l) => props.tasks.get(l.targetId)));
    return tasks.filter((t): t is TaskRecord => t !== null && !t.archived && !t.deleted);
  });
  return (
    <section class="note-panel" aria-labelledby="note-tasks-heading">
      <h2 id="note-tasks-heading">Linked tasks</h2>
      <Show when={!linked.error} fallback={<p role="alert">{TASKS_FAILED} <button type="button" onClick={() => void refetch()}>Retry</button></p>}>
        <Show when={(linked.latest ?? []).length} fallback={<p class="note-empty">No tasks are linked from this note.</p>}>
          <ul class="note-tasks">
            <For each={linked.latest}>
              {(t) => (
                <li>
                  <label>
                    <input type="checkbox" checked={!!t.completed} onChange={(e) => void props.toggled(t, e.currentTarget.checked).then(refetch)} />
                    <a href={`/tasks?open=${encodeURIComponent(t.id)}`}>{t.title}</a>
                  </label>
                  <button type="button" onClick={() => void props.unlink(t, false).then(refetch)}>Unlink</button>
                  <button type="button" onClick={() => void props.unlink(t, true).then(refetch)}>Delete</button>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </section>
  );
}
