// The workspace as a script sees it: the acting profile's open tasks,
// Markdown notes and events, in the field names the sandbox gives them,
// and the device's local time as "YYYY-MM-DDTHH:mm".
import type { WorkspaceServices } from "../../workspace/services";

export type SnapshotServices = Pick<WorkspaceServices, "tasks" | "index" | "tags"> & { planning: Pick<WorkspaceServices["planning"], "events"> };

const pad = (n: number) => String(n).padStart(2, "0");
export const localMinute = (d: Date) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;

export async function readSnapshot(s: SnapshotServices, profileId: string, now = new Date()): Promise<Record<string, unknown>> {
  const [tasks, events, tags] = await Promise.all([
    s.tasks.list({ profileId }),
    s.planning.events.list({ profileId }),
    s.tags.list({ profileId }),
    s.index.load(),
  ]);
  const tagName = new Map(tags.map((t) => [t.id, String(t.name)]));
  const notes = [...s.index.notes()]
    .filter((f) => f.profileId === profileId && !f.trashed && f.format === "markdown")
    .map((f) => ({
      id: f.id, title: f.title || f.derivedTitle, content: f.body ?? "", tags: f.tagIds.map((id) => tagName.get(id)).filter(Boolean),
      format: f.format, updated_at: f.updatedAt,
    }));
  return {
    now: localMinute(now),
    tasks: tasks.filter((t) => !t.archived).map((t) => ({
      id: t.id, title: t.title, completed: !!t.completed, priority: t.priority ?? 1, due_date: t.dueDate ?? null,
    })),
    notes,
    events: events.filter((e) => !e.archived).map((e) => ({
      id: e.id, title: e.title, start_time: e.startTime, end_time: e.endTime, all_day: e.allDay,
      location: e.location, description: e.description,
    })),
    input: null,
    templates: {},
  };
}
