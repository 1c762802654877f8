// What the Tasks screen works with: the tasks, lists and tags of the
// workspace and of the lists shared with it (read again on every change
// that touches them), the view chosen and the task open (both kept in the
// address), the lanes' folding, and every change the screen makes, each
// task's edits queued one after another. The screen (TasksView.tsx) owns
// the quick add fields, the dialogs and the drag and drop.
import { createEffect, createMemo, createResource, createSignal, on, onCleanup, untrack } from "solid-js";
import { currentLocation } from "../../core/router/location";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { ListArchiveMode } from "../../core/workspace/tasks";
import type { TagRecord, TaskListRecord, TaskRecord } from "../../core/model/records";
import { isArchived } from "../../core/tasks/tree";
import { formFromRule, ruleFromForm, type RepeatForm } from "../../core/tasks/repeat";
import { keyedQueue } from "../../core/tasks/queue";
import { readLocal, writeLocal } from "../../platform/storage";
import { confirmInApp } from "../../ui/ConfirmDialog";
import type { RowHost } from "./TaskRow";
import type { EditorHost } from "./TaskEditor";
import type { ShareDialogHost, ShareRoles } from "../../ui/share/ShareDialog";
import { invitationNotice, leaveText, leftText, sharedText, stoppedText, stopSharingText, UNSHARE_GROUP_REMAINS, type ShareNotice } from "./sharing";
import type { OpenScope } from "../../core/sharing/runtime";
import type { SharingHandle } from "../../core/sharing/open";
import type { WorkspaceServices } from "../../core/workspace/services";
import { quickAddInput, TAG_CREATION_FAILED } from "./quickAdd";
import type { TaskCommitSource } from "./commits";
import { LINGER_MS, buildViews, dropOnLane, dropOnList, laneOf, readFolded, sameSiblings, subtaskQuestion, type Lane } from "./views";
import { FOLDED_LANES_KEY, tasksState } from "./state";
import { usePageState } from "../../core/pageState";

export const PROFILE_ID = "human";
const COLLECTIONS = ["tasks", "taskLists", "tags"];
const EDIT_ROLES = new Set(["maintainer", "editor"]);
// The quick adds' own place in the edit queue.
const QUICK_ADD_KEY = "quick-add";
const NO_SUBTASKS = { done: 0, total: 0 } as const;

export type Selection = { kind: "boards"; lane: Lane | null } | { kind: "list"; id: string } | { kind: "done" };
export interface QuickAdd { text: string; priority: number; tagIds: string[]; freq: RepeatForm["freq"] }

interface Loaded {
  tasks: TaskRecord[];
  lists: TaskListRecord[];
  tags: TagRecord[];
  // Shared lists and their tasks, by record id: the scope that holds them.
  scopeOf: Map<string, OpenScope<WorkspaceServices>>;
}

// What the runtime may add beside the workspace services: the activity
// log, the list sharing roles, the git commits and the preference.
interface Extras {
  planning?: { activities?: { log(type: string, data?: Record<string, unknown>): Promise<unknown> } };
  taskListRoles?: { roleOf(list: TaskListRecord): string | null };
  taskCommits?: TaskCommitSource;
}

export type TasksSession = ReturnType<typeof createTasksSession>;

// A list's roles: its maintainer (the owner) and editors change its
// tasks, viewers only their tags.
export const LIST_ROLES: ShareRoles = { labels: { maintainer: "Owner", editor: "Can edit", viewer: "View only" }, pickable: ["editor", "viewer"], owner: "maintainer" };

export function createTasksSession(runtime: WorkspaceRuntime, signedIn: () => boolean) {
  const s = runtime.services;
  const extras = runtime.services as unknown as Extras;
  const usable = () => COLLECTIONS.every((c) => runtime.sync.isUsable(c));
  const [ready, setReady] = createSignal(usable());
  if (!ready()) {
    const poll = setInterval(() => { if (usable()) { setReady(true); clearInterval(poll); } }, 500);
    onCleanup(() => clearInterval(poll));
  }
  const [version, setVersion] = createSignal(0);
  const bump = (names: ReadonlySet<string>) => { if (COLLECTIONS.some((c) => names.has(c)) || names.has("scopeOverlays")) setVersion((v) => v + 1); };
  onCleanup(s.changes.subscribe(bump));
  const sharing = runtime.sharing as SharingHandle | undefined;
  if (sharing) {
    onCleanup(sharing.runtime.subscribe(bump));
    void sharing.runtime.start().then(() => setVersion((v) => v + 1), () => undefined);
    // Shared lists follow the others' changes while the screen is open.
    const refresh = () => { if (document.visibilityState !== "hidden") void sharing.runtime.refresh("taskList"); };
    const every = setInterval(refresh, 10_000);
    window.addEventListener("focus", refresh);
    onCleanup(() => { clearInterval(every); window.removeEventListener("focus", refresh); });
  }
  const [data, { refetch }] = createResource(
    () => (ready() ? version() : false),
    async (): Promise<Loaded> => {
      const [tasks, lists, tags, shared] = await Promise.all([
        s.tasks.list({ profileId: PROFILE_ID }), s.taskLists.list({ profileId: PROFILE_ID }), s.tags.list({ profileId: PROFILE_ID }),
        sharing ? sharing.taskLists.load().catch((e: unknown) => { console.warn("[tasks] shared lists", e); return null; }) : null,
      ]);
      if (!shared) return { tasks, lists, tags, scopeOf: new Map() };
      const known = new Set(tags.map((g) => g.id));
      return {
        tasks: [...tasks, ...shared.tasks],
        lists: [...lists, ...shared.lists],
        tags: [...tags, ...shared.tags.filter((g) => !known.has(g.id) && known.add(g.id))],
        scopeOf: shared.scopeOf,
      };
    },
  );
  const loaded = () => data.latest ?? { tasks: [], lists: [], tags: [], scopeOf: new Map() };
  // The services that hold a record: a shared list's scope, else the workspace's own.
  const scopeOf = (id: string | null | undefined) => (id ? loaded().scopeOf.get(id) : undefined);
  const home = (id: string | null | undefined) => scopeOf(id)?.services ?? s;

  // The clock moves the lanes at midnight.
  const [now, setNow] = createSignal(new Date());
  const tick = setInterval(() => setNow(new Date()), 60_000);
  onCleanup(() => clearInterval(tick));

  const page = usePageState();
  const selectedTags = () => page.get(tasksState).selectedTags;
  const setSelectedTags = (next: (cur: string[]) => string[]) => page.set(tasksState, { selectedTags: next(selectedTags()) });
  const [lingering, setLingering] = createSignal<ReadonlySet<string>>(new Set());
  const timers = new Set<ReturnType<typeof setTimeout>>();
  onCleanup(() => timers.forEach(clearTimeout));
  const linger = (id: string) => {
    setLingering((prev) => new Set([...prev, id]));
    const timer = setTimeout(() => {
      timers.delete(timer);
      setLingering((prev) => { const next = new Set(prev); next.delete(id); return next; });
    }, LINGER_MS);
    timers.add(timer);
  };

  const views = createMemo(() => buildViews({ tasks: loaded().tasks, lists: loaded().lists, tags: selectedTags(), now: now(), lingering: lingering() }));
  const listById = (id: string | null | undefined) => loaded().lists.find((l) => l.id === id);

  // Where the address points when the screen opens: ?filter= picks a
  // view, ?open= a task. Moving within the screen rewrites the address in
  // place (so a reload comes back here) without rebuilding the screen.
  const params = new URLSearchParams(currentLocation().search);
  const [chosen, setChosen] = createSignal<Selection | null>(null);
  const [openId, setOpenId] = createSignal(params.get("open"));
  const openTask = () => { const id = openId(); return id ? loaded().tasks.find((t) => t.id === id && !isArchived(t)) ?? null : null; };
  const viewOf = (task: TaskRecord): Selection | null => {
    if (task.completed) return { kind: "done" };
    const lane = laneOf(task, views().byId, now());
    if (lane) return { kind: "boards", lane };
    return task.listId ? { kind: "list", id: task.listId } : null;
  };
  const selection = createMemo<Selection>(() => {
    const c = chosen();
    if (c) return c;
    const f = params.get("filter");
    if (f === "completed") return { kind: "done" };
    if (f === "inbox" || f === "today" || f === "upcoming") return { kind: "boards", lane: f };
    return { kind: "boards", lane: null };
  });
  const shows = (sel: Selection, id: string) => {
    const v = views();
    const rows = sel.kind === "done" ? v.done : sel.kind === "list" ? v.lists.get(sel.id) ?? [] : [...v.inbox, ...v.today, ...v.upcoming];
    return rows.some((r) => r.task.id === id);
  };
  // A task opened by address brings up the view that holds it; once shown,
  // the view stays while the task changes (completing it does not jump to
  // Done). Only the first data counts: every later read would ask again, and
  // one that comes back after a completed task stopped lingering moved the
  // screen to Done.
  const hasData = createMemo(() => data.latest !== undefined);
  createEffect(on([openId, hasData], ([id, ready]) => {
    if (!id || !ready) return;
    const task = untrack(openTask);
    const want = task && untrack(() => viewOf(task));
    if (want && !untrack(() => shows(selection(), task.id))) setChosen(want);
  }));
  const writeAddress = () => {
    const sel = selection();
    const q = new URLSearchParams();
    const filter = sel.kind === "done" ? "completed" : sel.kind === "boards" ? sel.lane : null;
    if (filter) q.set("filter", filter);
    if (openId()) q.set("open", openId()!);
    const text = q.toString();
    history.replaceState(history.state, "", text ? `/tasks?${text}` : "/tasks");
  };
  const choose = (sel: Selection) => {
    setChosen(sel);
    writeAddress();
  };
  const open = (id: string | null) => {
    setOpenId(id);
    writeAddress();
  };

  const [folded, setFolded] = createSignal<Lane[]>(readFolded(readLocal(FOLDED_LANES_KEY)));
  const toggleFold = (lane: Lane) => {
    const next = folded().includes(lane) ? folded().filter((l) => l !== lane) : [...folded(), lane];
    setFolded(next);
    writeLocal(FOLDED_LANES_KEY, JSON.stringify(next));
  };

  const [notice, setNotice] = createSignal<string | null>(null);
  const fail = (what: string) => (e: unknown) => {
    console.warn(what, e instanceof Error ? e.message : e);
    setNotice(e instanceof Error && e.message === TAG_CREATION_FAILED ? TAG_CREATION_FAILED : `${what}.`);
  };

  const roleOf = (list: TaskListRecord | undefined) => {
    if (!list || !list.shared) return "maintainer";
    return scopeOf(list.id)?.entry.role ?? extras.taskListRoles?.roleOf(list) ?? null;
  };
  const canEdit = (task: TaskRecord) => EDIT_ROLES.has(roleOf(listById(task.listId)) ?? "");
  const canAddTo = (listId: string | null) => EDIT_ROLES.has(roleOf(listById(listId)) ?? "");

  const edits = keyedQueue();
  const [busy, setBusy] = createSignal(false);
  const guarded = async (work: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    try { await work(); } finally { setBusy(false); }
  };

  // Answers whether the change was written (toggleBox puts a box back when
  // it was not).
  const toggle = (task: TaskRecord, done: boolean): Promise<boolean> => {
    if (!canEdit(task)) return Promise.resolve(false);
    return edits.run(`task:${task.id}`, async () => {
      if (done) {
        const open = await home(task.id).tasks.openSubtasks(task.id);
        if (open.length && !(await confirmInApp(subtaskQuestion(open.length), "Complete all"))) return false;
        linger(task.id);
      }
      const result = await home(task.id).tasks.setCompleted(task.id, done);
      for (const t of result.changed) if (t.completed) void extras.planning?.activities?.log("task_complete", { taskId: t.id })?.catch(() => undefined);
      return true;
    }).catch((e: unknown) => {
      fail("Could not change this task")(e);
      return false;
    });
  };
  // A reader of a shared list changes only its own tags on a task: kept as
  // an overlay in its own workspace.
  const update = (task: TaskRecord, patch: Record<string, unknown>) =>
    edits.run(`task:${task.id}`, async () => {
      const scope = scopeOf(task.id);
      if (scope && !canEdit(task)) {
        const keys = Object.keys(patch);
        if (keys.length === 1 && keys[0] === "tagIds" && Array.isArray(patch.tagIds) && sharing) {
          await sharing.taskLists.setOverlayTags(scope.entry.scopeId, task.id, patch.tagIds as string[]);
        }
        return;
      }
      await home(task.id).tasks.update(task.id, patch);
    }).catch(fail("Could not save this task"));

  const byDrag = (id: string) => loaded().tasks.find((t) => t.id === id && !t.completed && !isArchived(t) && canEdit(t));
  const dropOnLaneOf = (lane: Lane, id: string) => {
    const task = byDrag(id);
    const patch = task && dropOnLane(task, lane, views().byId, now());
    if (task && patch) void update(task, patch);
  };
  const dropIntoList = (listId: string, id: string) => {
    const task = byDrag(id);
    const patch = task && canAddTo(listId) && dropOnList(task, listId, views().byId);
    if (task && patch) void update(task, patch);
  };
  const rowHost: RowHost = {
    now, byId: () => views().byId, subtasks: (id) => views().subtasks.get(id) ?? NO_SUBTASKS, tags: () => loaded().tags, canEdit,
    lingering: (id) => lingering().has(id), selected: openId, open: (t) => open(t.id), toggle,
    dropBeside(id, beside, after) {
      const task = byDrag(id);
      if (!task || !sameSiblings(task, beside)) return false;
      void edits.run(`task:${task.id}`, () => home(task.id).tasks.reorder(task.id, after ? { after: beside.id } : { before: beside.id }))
        .catch(fail("Could not move this task"));
      return true;
    },
  };

  // A quick add's task, written in the order asked beside whatever else the
  // screen is doing; a failed one calls restore so the field can take its
  // text back.
  const addQuick = (typed: QuickAdd, defaults: { dueDate: string | null; listId: string | null }, restore: () => void) => {
    const recurrence = typed.freq === "none" ? null : ruleFromForm({ ...formFromRule(null), freq: typed.freq }, null, new Date());
    void edits.run(QUICK_ADD_KEY, async () => {
      const input = await quickAddInput({
        text: typed.text, dueDate: defaults.dueDate, listId: defaults.listId, profileId: PROFILE_ID, priority: typed.priority, tagIds: typed.tagIds, recurrence,
      }, s.tags);
      if (input) await home(input.listId).tasks.create(input);
    }).catch((err: unknown) => {
      restore();
      fail("Could not add this task")(err);
    });
  };
  // The list dialogs' changes (the dialogs themselves are the view's).
  const createList = (name: string) => s.taskLists.create({ name, profileId: PROFILE_ID });
  const renameList = (list: TaskListRecord, name: string) => home(list.id).taskLists.update(list.id, { name });
  const recolorList = (list: TaskListRecord, color: string | null) =>
    void home(list.id).taskLists.update(list.id, { color }).catch(fail(`Could not change the color of ${list.name}`));
  const archiveList = async (list: TaskListRecord, mode: ListArchiveMode | null) => {
    if (!mode) return;
    await guarded(() => home(list.id).taskLists.archive(list.id, mode)).catch(fail(`Could not delete ${list.name}`));
    const sel = selection();
    if (sel.kind === "list" && sel.id === list.id) choose({ kind: "boards", lane: null });
  };

  // Sharing a list: the people dialogs, stop sharing and leaving.
  const [shareNotice, setShareNotice] = createSignal<ShareNotice | null>(null);
  const sharingFailed = (e: unknown) => { console.warn("[tasks] sharing", e); return e instanceof Error ? e.message : String(e); };
  const shareHost = (list: TaskListRecord): ShareDialogHost => {
    const scopeId = list.shared ? scopeOf(list.id)?.entry.scopeId : undefined;
    return {
      kind: "list", roles: LIST_ROLES, errorText: (e) => (e instanceof Error ? e.message : String(e)),
      owner: !list.shared || roleOf(list) === "maintainer",
      async contacts() {
        const m = await runtime.messaging?.open();
        const all = m ? await m.read.contacts() : [];
        return all.filter((c) => c.status === "connected" && !c.blocked).map((c) => ({
          fingerprint: String(c.fingerprint), name: String(c.nickname || c.displayName || String(c.fingerprint).slice(0, 8)),
        }));
      },
      members: async () => (scopeId && sharing ? (await sharing.runtime.members(scopeId)).members : []),
      async share(recipients) {
        if (!sharing) return;
        if (!scopeId) {
          const done = await sharing.taskLists.share({ listId: list.id, recipients });
          setShareNotice(done.failed ? { ...invitationNotice(done.name, done.failed), title: sharedText(done.name) } : { title: sharedText(done.name) });
        } else {
          const { failed } = await sharing.taskLists.addPeople({ scopeId, title: list.name, recipients });
          setShareNotice(invitationNotice(list.name, failed));
        }
      },
      changeRole: async (fingerprint, role) => { if (scopeId && sharing) await sharing.taskLists.changeRole({ scopeId, fingerprint, role }); },
      remove: async (fingerprint) => { if (scopeId && sharing) await sharing.taskLists.removePerson({ scopeId, fingerprint }); },
    };
  };
  const stopSharing = async (list: TaskListRecord, asked = false) => {
    const scopeId = scopeOf(list.id)?.entry.scopeId;
    if (!scopeId || !sharing) return;
    if (!asked && !(await confirmInApp(stopSharingText(list.name), "Stop sharing", { subject: list.name }))) return;
    try {
      await sharing.taskLists.stopSharing({ listId: list.id, scopeId });
      setShareNotice({ title: stoppedText(list.name) });
    } catch (e) {
      const code = (e as { code?: string })?.code;
      setShareNotice({ title: `Could not stop sharing ${list.name}`, body: sharingFailed(e), retry: code === UNSHARE_GROUP_REMAINS ? () => void stopSharing(list, true) : undefined });
    }
  };
  const leave = async (list: TaskListRecord) => {
    const scopeId = scopeOf(list.id)?.entry.scopeId;
    if (!scopeId || !sharing) return;
    if (!(await confirmInApp(leaveText(list.name), "Leave list", { subject: list.name }))) return;
    try {
      await sharing.taskLists.leave(scopeId);
      choose({ kind: "boards", lane: null });
      setShareNotice({ title: leftText(list.name) });
    } catch (e) {
      setShareNotice({ title: `Could not leave ${list.name}`, body: sharingFailed(e) });
    }
  };

  const [clearArmed, setClearArmed] = createSignal(false);
  let clearTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(clearTimer));
  const clearDone = () => {
    if (!clearArmed()) {
      setClearArmed(true);
      clearTimer = setTimeout(() => setClearArmed(false), 3000);
      return;
    }
    clearTimeout(clearTimer);
    setClearArmed(false);
    const byHome = new Map<WorkspaceServices, string[]>();
    for (const t of views().done.map((r) => r.task).filter(canEdit)) byHome.set(home(t.id), [...(byHome.get(home(t.id)) ?? []), t.id]);
    void guarded(async () => { for (const [svc, ids] of byHome) await svc.tasks.archiveMany(ids); }).catch(fail("Could not clear done tasks"));
  };

  const editorHost: EditorHost = {
    task: openTask, all: () => loaded().tasks, lists: () => loaded().lists, tags: () => loaded().tags, canEdit,
    update: (t, p) => update(t, p), toggle,
    addSubtask: (parent, title) => guarded(async () => {
      await home(parent.id).tasks.create({ title, parentId: parent.id, listId: parent.listId ?? null, profileId: PROFILE_ID, priority: 1 });
    }).catch(fail("Could not add this subtask")),
    trash: (t) => edits.run(`task:${t.id}`, async () => { await home(t.id).tasks.archive(t.id); open(null); }).catch(fail("Could not move this task to the trash")),
    open: (id) => open(id), close: () => open(null),
    async linkedNotes(task) {
      const links = await s.links.list({ targetType: "task", targetId: task.id });
      const notes = await Promise.all(links.filter((l) => l.sourceType === "note").map(async (l) => {
        const c = await s.files.getCatalog(l.sourceId);
        return c && !c.trashedAt ? { id: l.sourceId, title: String(c.title || c.derivedTitle || "") } : null;
      }));
      return notes.filter((n): n is { id: string; title: string } => n !== null);
    },
    signedIn, commits: () => extras.taskCommits ?? null,
    alwaysShowCommits: () => {
      const prefs = (runtime as { preferences?: { read(key: string): unknown } }).preferences;
      return prefs?.read("alwaysShowTaskCommits") === true;
    },
  };

  const selectedList = () => { const sel = selection(); return sel.kind === "list" ? listById(sel.id) ?? null : null; };

  return {
    sharing, ready, data, refetch, loaded, home, now, selectedTags, setSelectedTags, views, listById, selection, choose, open,
    folded, toggleFold, notice, setNotice, fail, roleOf, canEdit, canAddTo, dropOnLaneOf, dropIntoList, rowHost, addQuick,
    createList, renameList, recolorList, archiveList, shareNotice, setShareNotice, shareHost, stopSharing, leave, clearArmed, clearDone,
    editorHost, selectedList,
  };
}
