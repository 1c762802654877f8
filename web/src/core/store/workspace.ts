// The "V2 workspace" area: folders, tags, links, tasks, task lists and
// templates through the record store engine, and the task steps that run
// around the engine's operations inside one storage transaction.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { RecordStore, RecordTx } from "./records";
import type { Rec } from "../model/records";

export const WORKSPACE_OPERATIONS = [
  "v2WorkspaceCreateTask", "v2WorkspaceCreateTaskFromFile", "v2WorkspaceCreateTaskList", "v2WorkspaceCreateFolder",
  "v2WorkspaceCreateLink", "v2WorkspaceCreateTag", "v2WorkspaceCreateTemplate", "v2WorkspacePutTemplate",
  "v2WorkspaceUpdateTask", "v2WorkspaceUpdateTaskList", "v2WorkspaceUpdateLink", "v2WorkspaceUpdateFolder",
  "v2WorkspaceUpdateTag", "v2WorkspaceUpdateTemplate", "v2WorkspaceDeleteFolder", "v2WorkspaceDeleteTag",
  "v2WorkspaceDeleteTemplate", "v2WorkspaceArchiveTask", "v2WorkspaceArchiveTaskTree", "v2WorkspaceArchiveTaskList",
  "v2WorkspaceContinueTaskSubtree", "v2WorkspacePlaceTaskTree", "v2WorkspaceReorderTask", "v2WorkspaceQueryTasks",
  "v2WorkspaceQueryLinks", "v2WorkspaceQueryOwned", "v2WorkspaceValidateTaskParent", "v2WorkspaceValidateTaskList",
] as const;

export const WORKSPACE_AREA: AreaSpec<(typeof WORKSPACE_OPERATIONS)[number]> = {
  area: "V2 workspace",
  context: "V2 workspace requires store-WASM",
  operations: WORKSPACE_OPERATIONS,
};

type Ops = Operations<(typeof WORKSPACE_OPERATIONS)[number]>;

export function workspaceAdapter(ops: Ops) {
  const j = json;
  return {
    createTask: (a: { input: Rec; id: string; now: string; sortOrder: number }) =>
      parsed<Rec>(ops.v2WorkspaceCreateTask(j(a.input), a.id, a.now, a.sortOrder)),
    createTaskFromFile: (a: { source: Rec; input: Rec; taskId: string; linkId: string; now: string; sortOrder: number }) =>
      parsed<{ task: Rec; link: Rec }>(
        ops.v2WorkspaceCreateTaskFromFile(j(a.source), j(a.input), a.taskId, a.linkId, a.now, a.sortOrder)),
    createTaskList: (a: { input: Rec; id: string; now: string; sortOrder: number }) =>
      parsed<Rec>(ops.v2WorkspaceCreateTaskList(j(a.input), a.id, a.now, a.sortOrder)),
    createFolder: (a: { input: Rec; id: string; now: string; sortOrder: number }) =>
      parsed<Rec>(ops.v2WorkspaceCreateFolder(j(a.input), a.id, a.now, a.sortOrder)),
    createLink: (a: { input: Rec; id: string; now: string }) => parsed<Rec>(ops.v2WorkspaceCreateLink(j(a.input), a.id, a.now)),
    createTag: (a: { input: Rec; id: string; now: string }) => parsed<Rec>(ops.v2WorkspaceCreateTag(j(a.input), a.id, a.now)),
    createTemplate: (a: { kind: string; input: Rec; id: string; now: string; sortOrder: number }) =>
      parsed<Rec>(ops.v2WorkspaceCreateTemplate(a.kind, j(a.input), a.id, a.now, a.sortOrder)),
    putTemplate: (a: { kind: string; existing: Rec | null; input: Rec; id: string; now: string; sortOrder: number; systemSeed: boolean }) =>
      parsed<Rec>(ops.v2WorkspacePutTemplate(a.kind, a.existing ? j(a.existing) : null, j(a.input), a.id, a.now, a.sortOrder, a.systemSeed)),
    updateTask: (a: { existing: Rec; patch: Rec; now: string }) => parsed<Rec>(ops.v2WorkspaceUpdateTask(j(a.existing), j(a.patch), a.now)),
    updateTaskList: (a: { existing: Rec; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2WorkspaceUpdateTaskList(j(a.existing), j(a.patch), a.now)),
    updateLink: (a: { existing: Rec; patch: Rec; now: string }) => parsed<Rec>(ops.v2WorkspaceUpdateLink(j(a.existing), j(a.patch), a.now)),
    updateFolder: (a: { existing: Rec; patch: Rec }) => parsed<Rec>(ops.v2WorkspaceUpdateFolder(j(a.existing), j(a.patch))),
    updateTag: (a: { existing: Rec; patch: Rec }) => parsed<Rec>(ops.v2WorkspaceUpdateTag(j(a.existing), j(a.patch))),
    updateTemplate: (a: { kind: string; existing: Rec; patch: Rec }) =>
      parsed<Rec>(ops.v2WorkspaceUpdateTemplate(a.kind, j(a.existing), j(a.patch))),
    deleteFolder: (a: { existing: Rec }) => parsed<Rec>(ops.v2WorkspaceDeleteFolder(j(a.existing))),
    deleteTag: (a: { existing: Rec }) => parsed<Rec>(ops.v2WorkspaceDeleteTag(j(a.existing))),
    deleteTemplate: (a: { existing: Rec }) => parsed<Rec>(ops.v2WorkspaceDeleteTemplate(j(a.existing))),
    archiveTask: (a: { existing: Rec; now: string }) => parsed<Rec>(ops.v2WorkspaceArchiveTask(j(a.existing), a.now)),
    archiveTaskTree: (a: { existing: Rec; tasks: Rec[]; now: string }) =>
      parsed<Rec[]>(ops.v2WorkspaceArchiveTaskTree(j(a.existing), j(a.tasks), a.now)),
    archiveTaskList: (a: { existing: Rec; tasks: Rec[]; tasksGo: "archive" | "inbox"; now: string }) =>
      parsed<Rec[]>(ops.v2WorkspaceArchiveTaskList(j(a.existing), j(a.tasks), a.tasksGo, a.now)),
    continueTaskSubtree: (a: { completed: Rec; tasks: Rec[]; nextParentId: string; nextParentDue: string | null; now: string; sortOrder: number }) =>
      parsed<Rec[]>(ops.v2WorkspaceContinueTaskSubtree(j(a.completed), j(a.tasks), a.nextParentId, a.nextParentDue, a.now, a.sortOrder)),
    placeTaskTree: (a: { task: Rec; tasks: Rec[]; listPatched: boolean; now: string }) =>
      parsed<Rec[]>(ops.v2WorkspacePlaceTaskTree(j(a.task), j(a.tasks), a.listPatched, a.now)),
    reorderTask: (a: { taskId: string; tasks: Rec[]; before?: string | null; after?: string | null }) =>
      parsed<Rec[]>(ops.v2WorkspaceReorderTask(a.taskId, j(a.tasks), a.before ?? null, a.after ?? null)),
    queryTasks: (a: { records: Rec[]; query: Rec }) => parsed<Rec[]>(ops.v2WorkspaceQueryTasks(j(a.records), j(a.query))),
    queryLinks: (a: { records: Rec[]; query: Rec }) => parsed<Rec[]>(ops.v2WorkspaceQueryLinks(j(a.records), j(a.query))),
    queryOwned: (a: { records: Rec[]; query: Rec; sortOrder: "manual" | "name" | "created" }) =>
      parsed<Rec[]>(ops.v2WorkspaceQueryOwned(j(a.records), j(a.query), a.sortOrder)),
    validateTaskParent: (a: { task: Rec; tasks: Rec[] }) => void ops.v2WorkspaceValidateTaskParent(j(a.task), j(a.tasks)),
    validateTaskList: (a: { task: Rec; lists: Rec[] }) => void ops.v2WorkspaceValidateTaskList(j(a.task), j(a.lists)),
  };
}
export type WorkspaceAdapter = ReturnType<typeof workspaceAdapter>;

export async function loadWorkspace(handle = storeWasm()): Promise<WorkspaceAdapter> {
  return workspaceAdapter(await loadOperations(handle, WORKSPACE_AREA));
}

// An identifier already taken, deleted records included: a soft-deleted
// record keeps its identity until it is purged, and reusing it would let the
// deletion's sync overwrite the new record.
export function identityExists(records: Rec[], id: string, collection: string): Error | null {
  return records.some((r) => r.id === id) ? new Error(`v2_workspace_${collection}_identity_exists`) : null;
}

// Writes the placed task last: the others first, so no reader sees the task
// under a parent or in a list its subtree has not followed into yet.
async function writePlacement(tx: RecordTx, placed: Rec[]): Promise<Rec> {
  if (placed.length === 0) throw new Error("v2_workspace_task_placement_empty");
  for (const t of placed.slice(1)) await tx.put("tasks", t);
  await tx.put("tasks", placed[0]);
  return placed[0];
}

export interface TaskServiceDeps {
  workspace: WorkspaceAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

// Creating a task, step by step, inside one transaction.
export async function createTask(deps: TaskServiceDeps, input: Rec & { id?: string }): Promise<Rec> {
  const { id: given, ...fields } = input;
  const id = typeof given === "string" && given ? given : deps.newId();
  return deps.store.transaction(async (tx) => {
    const tasks = await tx.all("tasks");
    const now = deps.now();
    const task = deps.workspace.createTask({ input: fields, id, now, sortOrder: tasks.length });
    if (task.parentId) deps.workspace.validateTaskParent({ task, tasks });
    const taken = identityExists(tasks, id, "tasks");
    if (taken) throw taken;
    const placed = deps.workspace.placeTaskTree({ task, tasks, listPatched: task.listId != null, now });
    if (placed[0]?.listId) deps.workspace.validateTaskList({ task: placed[0], lists: await tx.all("taskLists") });
    return writePlacement(tx, placed);
  });
}

// An update places the tree again only when the parent or the list changed.
export async function updateTask(deps: TaskServiceDeps, id: string, patch: Rec): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    const tasks = await tx.all("tasks");
    const existing = tasks.find((t) => t.id === id);
    if (!existing) throw new Error("v2_workspace_task_not_found");
    const now = deps.now();
    const task = deps.workspace.updateTask({ existing, patch, now });
    const parentChanged = "parentId" in patch && patch.parentId !== existing.parentId;
    const listChanged = "listId" in patch && patch.listId !== existing.listId;
    if (!parentChanged && !listChanged) {
      await tx.put("tasks", task);
      return task;
    }
    if (task.parentId) deps.workspace.validateTaskParent({ task, tasks });
    const placed = deps.workspace.placeTaskTree({ task, tasks, listPatched: listChanged, now });
    if (placed[0]?.listId) deps.workspace.validateTaskList({ task: placed[0], lists: await tx.all("taskLists") });
    return writePlacement(tx, placed);
  });
}
