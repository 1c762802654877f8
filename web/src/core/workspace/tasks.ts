// The tasks and task lists services: creation, changes, completion with its
// cascade (open subtasks, the linked note's line, the next occurrence of a
// repeating task), archiving with the markers taken out of linked notes,
// order, and the lists with what happens to their tasks.
import { live } from "../model/records";
import { openFile, saveFile, type FileServiceDeps } from "../store/files";
import { createTask, identityExists, updateTask, type WorkspaceAdapter } from "../store/workspace";
import { readOnce, type ReadTx, type RecordStore, type RecordTx } from "../store/records";
import { setFirstTaskDone, stripTaskMarker } from "../notes/taskLines";
import { nextOccurrence, occurrenceId } from "../tasks/repeat";
import { descendants, isArchived, storedOrder } from "../tasks/tree";
import { TAG_PALETTE } from "./tags";
import type { StoreChanges } from "./changes";
import type { LinkRecord, Rec, TaskListRecord, TaskRecord } from "../model/records";

export interface TaskDeps {
  workspace: WorkspaceAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
  // Reading and writing the notes that carry task lines.
  files: FileServiceDeps;
  // Failures that are only logged (a note line that could not follow).
  warn?: (message: string, error: unknown) => void;
}

// A new task: its title and any of the record's own fields.
export type TaskInput = { id?: string; title: string } & Partial<Pick<TaskRecord,
  "description" | "completed" | "priority" | "dueDate" | "recurrence" | "tagIds" | "parentId" | "listId" | "rank" | "profileId">>;

export interface Completion {
  // Every task this completion changed, subtasks first, the task last.
  changed: TaskRecord[];
  // The next occurrence of a repeating task, when one was made.
  next: TaskRecord | null;
}

export interface TasksService {
  list(query?: { profileId?: string; archived?: boolean }): Promise<TaskRecord[]>;
  get(id: string): Promise<TaskRecord | null>;
  create(input: TaskInput): Promise<TaskRecord>;
  // Only the known fields of the right type are applied; others are dropped.
  update(id: string, patch: Rec): Promise<TaskRecord>;
  // Completing also completes every open descendant first, switches the
  // linked note lines and makes a repeating task's next occurrence.
  setCompleted(id: string, completed: boolean): Promise<Completion>;
  // The open descendants completing a task would complete too.
  openSubtasks(id: string): Promise<TaskRecord[]>;
  reorder(id: string, place: { before?: string; after?: string }): Promise<void>;
  // Moves the task and its subtasks to the trash; linked notes lose the
  // markers and the links go.
  archive(id: string): Promise<void>;
  // Clearing done tasks: each given task alone (an open subtask of a done
  // one stays), markers and links as for one.
  archiveMany(ids: readonly string[]): Promise<number>;
  createFromFile(fileId: string, input: TaskInput): Promise<TaskRecord>;
  unlinkFromFile(fileId: string, taskId: string, deleteTask?: boolean): Promise<void>;
}

// Manual order: the rank where one was set, else the creation order.
export { storedOrder };
const isText = (v: unknown): v is string => typeof v === "string";
const textOrNull = (v: unknown) => v === null || typeof v === "string";

// A task patch: each known field of the right type, the others dropped.
export function cleanTaskPatch(patch: Rec): Rec {
  const out: Rec = {};
  const keep = (k: string, ok: (v: unknown) => boolean) => { if (k in patch && ok(patch[k])) out[k] = patch[k]; };
  keep("title", (v) => isText(v) && v.trim() !== "");
  keep("description", isText);
  keep("completed", (v) => typeof v === "boolean");
  keep("priority", (v) => typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 4);
  keep("dueDate", textOrNull);
  keep("recurrence", textOrNull);
  keep("tagIds", (v) => Array.isArray(v) && v.every(isText));
  keep("parentId", textOrNull);
  keep("listId", textOrNull);
  keep("rank", (v) => v === null || (typeof v === "number" && Number.isFinite(v)));
  return out;
}

function createInput(input: TaskInput): Rec {
  const { id: _id, ...rest } = input;
  const out: Rec = { ...cleanTaskPatch(rest as Rec), title: input.title.trim() };
  if (typeof input.profileId === "string" && input.profileId) out.profileId = input.profileId;
  return out;
}

export function tasksService(deps: TaskDeps, changes: StoreChanges): TasksService {
  const warn = deps.warn ?? ((m: string, e: unknown) => console.warn(m, e instanceof Error ? e.message : e));
  const tasksOf = (tx: ReadTx) => tx.all("tasks") as Promise<TaskRecord[]>;

  const linkedNotes = async (taskIds: readonly string[]) => {
    const wanted = new Set(taskIds);
    const links = (await deps.store.transaction((tx) => tx.all("links"))) as LinkRecord[];
    return links.filter((l) => live(l) && l.targetType === "task" && wanted.has(l.targetId) && l.sourceType === "note");
  };

  // Rewrites one linked note; the write goes through only while the body
  // read is still the stored one. Failures are logged, never thrown.
  const rewriteNote = async (fileId: string, change: (text: string) => string) => {
    try {
      const opened = await openFile(deps.files, fileId);
      if (!opened) return false;
      const before = String(opened.file.content ?? "");
      const after = change(before);
      if (after === before) return false;
      await saveFile(deps.files, opened, { content: after });
      return true;
    } catch (e) {
      warn(`task line of note ${fileId} not updated`, e);
      return false;
    }
  };

  const followNoteLines = async (changed: readonly TaskRecord[]) => {
    if (!changed.length) return false;
    const done = new Map(changed.map((t) => [t.id, !!t.completed]));
    let wrote = false;
    for (const link of await linkedNotes([...done.keys()]))
      wrote = (await rewriteNote(link.sourceId, (text) => setFirstTaskDone(text, link.targetId, done.get(link.targetId)!))) || wrote;
    return wrote;
  };

  // The next occurrence of a completed repeating task, with the open
  // subtree continued under it; nothing when the series ends or the
  // occurrence is there already.
  const nextOf = async (tx: RecordTx, done: TaskRecord, tasks: TaskRecord[]) => {
    if (!isText(done.recurrence) || !isText(done.dueDate) || !done.title.trim() || isArchived(done)) return null;
    const next = nextOccurrence(done.recurrence, done.dueDate);
    if (!next) return null;
    const id = occurrenceId(done.id, next.key);
    if (identityExists(tasks, id, "tasks")) return null;
    const now = deps.now();
    const fields: Rec = {
      title: done.title, description: done.description ?? "", priority: done.priority ?? 1, tagIds: done.tagIds ?? [],
      parentId: done.parentId ?? null, listId: done.listId ?? null, rank: done.rank ?? null,
      profileId: done.profileId ?? "human", dueDate: next.dueDate, recurrence: next.recurrence,
    };
    let task = deps.workspace.createTask({ input: fields, id, now, sortOrder: tasks.length });
    if (task.parentId) {
      try {
        deps.workspace.validateTaskParent({ task, tasks });
      } catch {
        // The parent went meanwhile: the occurrence stands on its own.
        task = { ...task, parentId: null };
      }
    }
    const placed = deps.workspace.placeTaskTree({ task, tasks, listPatched: task.listId != null, now });
    for (const t of placed.slice(1)) await tx.put("tasks", t);
    await tx.put("tasks", placed[0]);
    const withNext = [...tasks, placed[0] as TaskRecord];
    const subtree = deps.workspace.continueTaskSubtree({
      completed: done, tasks: withNext, nextParentId: id, nextParentDue: next.dueDate, now, sortOrder: withNext.length,
    });
    for (const t of subtree) if (!identityExists(withNext, String(t.id), "tasks")) await tx.put("tasks", t);
    return placed[0] as TaskRecord;
  };

  const archiveTree = async (ids: readonly string[], withSubtasks: boolean) => {
    const archived = await deps.store.transaction(async (tx) => {
      const tasks = await tasksOf(tx);
      const byId = new Map(tasks.map((t) => [t.id, t]));
      const out: TaskRecord[] = [];
      const seen = new Set<string>();
      for (const id of ids) {
        const task = byId.get(id);
        if (!task || !live(task) || isArchived(task) || seen.has(id)) continue;
        const tree = (withSubtasks
          ? deps.workspace.archiveTaskTree({ existing: task, tasks: tasks.filter(live), now: deps.now() })
          : [deps.workspace.archiveTask({ existing: task, now: deps.now() })]) as TaskRecord[];
        for (const t of tree) {
          if (seen.has(t.id)) continue;
          seen.add(t.id);
          await tx.put("tasks", t);
          out.push(t);
        }
      }
      return out;
    });
    if (!archived.length) return 0;
    const links = await linkedNotes(archived.map((t) => t.id));
    let wrote = false;
    for (const link of links) wrote = (await rewriteNote(link.sourceId, (text) => stripTaskMarker(text, link.targetId))) || wrote;
    if (links.length) {
      await deps.store.transaction(async (tx) => {
        for (const l of links) await tx.put("links", deps.workspace.updateLink({ existing: l, patch: { deleted: true }, now: deps.now() }));
      });
    }
    changes.report([...(links.length ? ["links"] : []), ...(wrote ? ["files"] : []), "tasks"]);
    return archived.length;
  };

  return {
    async list(query = {}) {
      const all = await readOnce(deps.store, tasksOf);
      return all.filter((t) => live(t) && (query.profileId === undefined || t.profileId === query.profileId) && (!!query.archived || !isArchived(t)));
    },
    get: (id) => deps.store.transaction(async (tx) => ((await tx.get("tasks", id)) as TaskRecord | undefined) ?? null),
    async create(input) {
      if (typeof input.title !== "string" || !input.title.trim()) throw new Error("v2_workspace_task_title_required");
      const made = await createTask(deps, { ...createInput(input), ...(input.id ? { id: input.id } : {}) });
      changes.report(["tasks"]);
      return made as TaskRecord;
    },
    async update(id, patch) {
      const task = await updateTask(deps, id, cleanTaskPatch(patch));
      changes.report(["tasks"]);
      return task as TaskRecord;
    },
    openSubtasks: (id) => deps.store.transaction(async (tx) =>
      descendants(id, (await tasksOf(tx)).filter(live)).filter((t) => !t.completed && !isArchived(t))),
    async setCompleted(id, completed) {
      const result = await deps.store.transaction(async (tx) => {
        const tasks = await tasksOf(tx);
        const task = tasks.find((t) => t.id === id);
        if (!task || !live(task)) throw new Error("v2_workspace_task_not_found");
        if (!!task.completed === completed) return { changed: [] as TaskRecord[], next: null };
        const changed: TaskRecord[] = [];
        if (completed) {
          for (const d of descendants(id, tasks.filter(live))) {
            if (d.completed || isArchived(d)) continue;
            const next = deps.workspace.updateTask({ existing: d, patch: { completed: true }, now: deps.now() }) as TaskRecord;
            await tx.put("tasks", next);
            changed.push(next);
          }
        }
        const done = deps.workspace.updateTask({ existing: task, patch: { completed }, now: deps.now() }) as TaskRecord;
        await tx.put("tasks", done);
        changed.push(done);
        const current = tasks.map((t) => changed.find((c) => c.id === t.id) ?? t);
        const next = completed ? await nextOf(tx, done, current) : null;
        return { changed, next };
      });
      if (!result.changed.length) return result;
      const wrote = await followNoteLines(result.changed);
      changes.report(wrote ? ["tasks", "files"] : ["tasks"]);
      return result;
    },
    async reorder(id, place) {
      await deps.store.transaction(async (tx) => {
        const tasks = (await tasksOf(tx)).filter(live);
        const moving = tasks.find((t) => t.id === id);
        if (!moving) throw new Error("v2_workspace_task_not_found");
        // The engine places the task between the neighbours it is given:
        // the one it should follow and the one it should precede.
        const siblings = tasks
          .filter((t) => t.id !== id && (t.parentId ?? null) === (moving.parentId ?? null) && (t.listId ?? null) === (moving.listId ?? null))
          .sort((a, b) => storedOrder(a) - storedOrder(b));
        const anchor = siblings.findIndex((t) => t.id === (place.before ?? place.after));
        if (anchor < 0) throw new Error("v2_workspace_task_not_found");
        const follows = place.before ? siblings[anchor - 1]?.id ?? null : siblings[anchor].id;
        const precedes = place.before ? siblings[anchor].id : siblings[anchor + 1]?.id ?? null;
        const moved = deps.workspace.reorderTask({ taskId: id, tasks, before: follows, after: precedes });
        const now = deps.now();
        for (const t of moved) await tx.put("tasks", { ...t, updatedAt: now });
      });
      changes.report(["tasks"]);
    },
    async archive(id) {
      await archiveTree([id], true);
    },
    archiveMany: (ids) => archiveTree(ids, false),
    async createFromFile(fileId, input) {
      const made = await deps.store.transaction(async (tx) => {
        const source = await tx.get("files", fileId);
        if (!source) throw new Error("v2_file_not_found");
        const tasks = await tx.all("tasks");
        const taskId = input.id || deps.newId();
        const taken = identityExists(tasks, taskId, "tasks");
        if (taken) throw taken;
        const { task, link } = deps.workspace.createTaskFromFile({
          source, input: createInput(input), taskId, linkId: deps.newId(), now: deps.now(), sortOrder: tasks.length,
        });
        await tx.put("tasks", task);
        await tx.put("links", link);
        return task as TaskRecord;
      });
      changes.report(["tasks", "links"]);
      return made;
    },
    async unlinkFromFile(fileId, taskId, deleteTask = false) {
      await deps.store.transaction(async (tx) => {
        const links = (await tx.all("links")).filter(
          (l) => live(l) && l.sourceType === "note" && l.sourceId === fileId && l.targetType === "task" && l.targetId === taskId);
        for (const l of links) await tx.put("links", deps.workspace.updateLink({ existing: l, patch: { deleted: true }, now: deps.now() }));
        if (deleteTask) {
          const task = await tx.get("tasks", taskId);
          if (task && live(task)) await tx.put("tasks", deps.workspace.archiveTask({ existing: task, now: deps.now() }));
        }
      });
      changes.report(deleteTask ? ["links", "tasks"] : ["links"]);
    },
  };
}

export type ListArchiveMode = "move_to_inbox" | "archive";

export interface TaskListsService {
  list(query?: { profileId?: string }): Promise<TaskListRecord[]>;
  // A list without a colour given takes the palette's next one.
  create(input: { name: string; color?: string | null; profileId: string }): Promise<TaskListRecord>;
  update(id: string, patch: { name?: string; color?: string | null }): Promise<TaskListRecord>;
  // A shared list always goes to the trash with its tasks.
  archive(id: string, mode: ListArchiveMode): Promise<void>;
}

export function taskListsService(deps: Omit<TaskDeps, "files">, changes: StoreChanges): TaskListsService {
  const listsOf = async (tx: ReadTx) => ((await tx.all("taskLists")) as TaskListRecord[]).filter((l) => live(l) && !l.archivedAt);
  return {
    async list(query = {}) {
      const lists = await readOnce(deps.store, listsOf);
      return lists
        .filter((l) => query.profileId === undefined || l.profileId === query.profileId)
        .sort((a, b) => (Number(a.sortOrder ?? 0) - Number(b.sortOrder ?? 0)) || a.name.localeCompare(b.name));
    },
    async create({ name, color, profileId }) {
      const made = await deps.store.transaction(async (tx) => {
        const all = await tx.all("taskLists");
        const mine = (await listsOf(tx)).filter((l) => l.profileId === profileId);
        const chosen = color === undefined ? TAG_PALETTE[mine.length % TAG_PALETTE.length] : color;
        const list = deps.workspace.createTaskList({ input: { name, color: chosen, profileId }, id: deps.newId(), now: deps.now(), sortOrder: all.length });
        await tx.put("taskLists", list);
        return list;
      });
      changes.report(["taskLists"]);
      return made as TaskListRecord;
    },
    async update(id, patch) {
      const clean: Rec = {};
      if (typeof patch.name === "string") clean.name = patch.name;
      if (patch.color === null || typeof patch.color === "string") clean.color = patch.color;
      const next = await deps.store.transaction(async (tx) => {
        const existing = await tx.get("taskLists", id);
        if (!existing || !live(existing)) throw new Error("v2_workspace_task_list_not_found");
        const updated = deps.workspace.updateTaskList({ existing, patch: clean, now: deps.now() });
        await tx.put("taskLists", updated);
        return updated;
      });
      changes.report(["taskLists"]);
      return next as TaskListRecord;
    },
    async archive(id, mode) {
      await deps.store.transaction(async (tx) => {
        const list = await tx.get("taskLists", id);
        if (!list || !live(list)) throw new Error("v2_workspace_task_list_not_found");
        const tasks = (await tx.all("tasks")).filter(live);
        const tasksGo = list.shared || mode === "archive" ? "archive" : "inbox";
        // Subtasks of the list's tasks go with them, wherever they are filed.
        const inList = tasks.filter((t) => t.listId === id).map((t) => String(t.id));
        const changed = deps.workspace.archiveTaskList({ existing: list, tasks, tasksGo, now: deps.now() });
        const written = new Set<string>();
        for (const r of changed) {
          if (r.id === id) await tx.put("taskLists", r);
          else { await tx.put("tasks", r); written.add(String(r.id)); }
        }
        if (tasksGo === "archive") {
          const now = deps.now();
          for (const root of inList)
            for (const d of descendants(root, tasks as TaskRecord[]))
              if (!written.has(d.id) && !isArchived(d)) { await tx.put("tasks", deps.workspace.archiveTask({ existing: d, now })); written.add(d.id); }
        }
      });
      changes.report(["taskLists", "tasks"]);
    },
  };
}
