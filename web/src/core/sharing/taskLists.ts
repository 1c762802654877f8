// Shared task lists: a list and its tasks move into a sharing scope of
// their own when first shared, and back into the maintainer's workspace
// when sharing stops. Members who only read keep their own tag changes on
// a shared task as an overlay in their own workspace ("scopeOverlays"),
// which the service and the others never see.
import { live, type Rec, type TagRecord, type TaskListRecord, type TaskRecord } from "../model/records";
import type { RecordStore, RecordTx } from "../store/records";
import { descendants } from "../tasks/tree";
import type { StoreChanges } from "../workspace/changes";
import type { WorkspaceServices } from "../workspace/services";
import { SCOPE_OVERLAYS, type OpenScope, type Recipient, type SharingRuntime } from "./runtime";

export interface SharedTasks {
  lists: TaskListRecord[];
  tasks: TaskRecord[];
  tags: TagRecord[];
  // Record id (list or task) → the open scope that holds it.
  scopeOf: Map<string, OpenScope<WorkspaceServices>>;
}

export const overlayId = (scopeId: string, taskId: string) => `${scopeId}:${taskId}`;

export function sharedTaskLists(deps: { sharing: SharingRuntime<WorkspaceServices>; own: RecordStore; ownChanges: StoreChanges; now: () => string }) {
  const { sharing } = deps;

  const gone = (r: Rec): Rec => ({ ...r, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
  const back = (r: Rec): Rec => ({ ...r, deleted: false, deletedAt: null, updatedAt: deps.now() });

  // The list, its tasks (subtasks wherever they are filed) and the tags they carry.
  async function listContents(tx: RecordTx, listId: string) {
    const list = await tx.get("taskLists", listId);
    if (!list || !live(list)) throw new Error("v2_workspace_task_list_not_found");
    const tasks = (await tx.all("tasks")).filter(live) as TaskRecord[];
    const ids = new Set<string>();
    for (const t of tasks) if (t.listId === listId) { ids.add(t.id); for (const d of descendants(t.id, tasks)) ids.add(d.id); }
    const moving = tasks.filter((t) => ids.has(t.id));
    const tagIds = new Set(moving.flatMap((t) => t.tagIds ?? []));
    const tags = (await tx.all("tags")).filter((g) => live(g) && tagIds.has(String(g.id)));
    return { list: list as TaskListRecord, tasks: moving, tags };
  }

  async function load(): Promise<SharedTasks> {
    const out: SharedTasks = { lists: [], tasks: [], tags: [], scopeOf: new Map() };
    const overlays = new Map((await deps.own.transaction((tx) => tx.all(SCOPE_OVERLAYS))).filter(live).map((o) => [String(o.id), o]));
    for (const scope of await sharing.scopes("taskList")) {
      const read = await scope.store.transaction(async (tx) => ({
        lists: (await tx.all("taskLists")).filter((l) => live(l) && !l.archivedAt) as TaskListRecord[],
        tasks: (await tx.all("tasks")) as TaskRecord[],
        tags: (await tx.all("tags")).filter(live) as TagRecord[],
      }));
      const writes = sharing.canWrite(scope.entry);
      for (const l of read.lists) { out.lists.push({ ...l, shared: true, scopeId: scope.entry.scopeId }); out.scopeOf.set(l.id, scope); }
      for (const t of read.tasks) {
        const overlay = writes ? undefined : overlays.get(overlayId(scope.entry.scopeId, t.id));
        out.tasks.push(overlay && Array.isArray(overlay.tagIds) ? { ...t, tagIds: overlay.tagIds as string[] } : t);
        out.scopeOf.set(t.id, scope);
      }
      out.tags.push(...read.tags);
    }
    return out;
  }

  return {
    load,
    roleOf: async (scopeId: string) => (await sharing.entries()).find((e) => e.scopeId === scopeId)?.role ?? null,

    // A reader's own tags on a shared task.
    async setOverlayTags(scopeId: string, taskId: string, tagIds: string[]): Promise<void> {
      await deps.own.transaction(async (tx) => {
        const id = overlayId(scopeId, taskId);
        const existing = await tx.get(SCOPE_OVERLAYS, id);
        await tx.put(SCOPE_OVERLAYS, { createdAt: deps.now(), ...existing, id, scopeId, entityId: taskId, tagIds, deleted: false, deletedAt: null, updatedAt: deps.now() });
      });
      deps.ownChanges.report([SCOPE_OVERLAYS, "tasks"]);
    },

    async share(input: { listId: string; recipients: readonly Recipient[] }): Promise<{ name: string; scopeId: string; failed: number }> {
      const contents = await deps.own.transaction((tx) => listContents(tx, input.listId));
      const scope = await sharing.create("taskList", input.listId, contents.list.name);
      const scopeId = scope.entry.scopeId;
      await scope.store.transaction(async (tx) => {
        for (const g of contents.tags) await tx.put("tags", g);
        await tx.put("taskLists", { ...contents.list, shared: true, scopeId });
        for (const t of contents.tasks) await tx.put("tasks", t);
      });
      await deps.own.transaction(async (tx) => {
        await tx.put("taskLists", gone(contents.list));
        for (const t of contents.tasks) await tx.put("tasks", gone(t));
      });
      deps.ownChanges.report(["taskLists", "tasks"]);
      void scope.sync.runtime.requestSync({ retryBlocked: true }).catch(() => undefined);
      const { failed } = await sharing.addPeople(scopeId, input.recipients);
      return { name: contents.list.name, scopeId, failed };
    },

    addPeople: (input: { scopeId: string; title: string; recipients: readonly Recipient[] }) => sharing.addPeople(input.scopeId, input.recipients),
    removePerson: (input: { scopeId: string; fingerprint: string }) => sharing.removePerson(input.scopeId, input.fingerprint),
    changeRole: (input: { scopeId: string; fingerprint: string; role: string }) => sharing.changeRole(input.scopeId, input.fingerprint, input.role),

    async stopSharing(input: { listId: string; scopeId: string }): Promise<void> {
      await sharing.stopSharing(input.scopeId, async (scope) => {
        const contents = await scope.store.transaction((tx) => listContents(tx, input.listId));
        await deps.own.transaction(async (tx) => {
          for (const g of contents.tags) if (!(await tx.get("tags", String(g.id)))) await tx.put("tags", g);
          await tx.put("taskLists", back({ ...contents.list, shared: false, scopeId: null }));
          for (const t of contents.tasks) await tx.put("tasks", back(t));
        });
        deps.ownChanges.report(["taskLists", "tasks", "tags"]);
      });
    },

    leave: (scopeId: string) => sharing.leave(scopeId),
  };
}
export type SharedTaskLists = ReturnType<typeof sharedTaskLists>;
