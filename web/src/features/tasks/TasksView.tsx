// The Tasks screen ("/tasks"): the boards (Inbox, Today, Upcoming), the
// task lists, Done, the tag filter, quick add, drag and drop and the task
// editor.
import { For, Show, createEffect, createMemo, createResource, createSignal, on, onCleanup, untrack, type JSX } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { currentLocation } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { ListArchiveMode } from "../../core/workspace/tasks";
import type { TagRecord, TaskListRecord, TaskRecord } from "../../core/model/records";
import { PRIORITY_LABELS, addDays, dueAt, isArchived, startOfDay, type Row } from "../../core/tasks/tree";
import { FREQUENCY_LABELS, formFromRule, ruleFromForm, type RepeatForm } from "../../core/tasks/repeat";
import { keyedQueue } from "../../core/tasks/queue";
import { readLocal, writeLocal } from "../../platform/storage";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { NotAvailable } from "../../ui/NotAvailable";
import { useSignInSession } from "../../core/app/Providers";
import { TaskRow, TASK_DRAG_TYPE, type RowHost } from "./TaskRow";
import { TaskEditor, type EditorHost } from "./TaskEditor";
import { ColorDialog, DeleteListDialog, NameDialog } from "./ListDialogs";
import { ShareDialog, type ShareHost } from "./ShareDialog";
import { invitationNotice, leaveText, leftText, sharedText, stoppedText, stopSharingText, UNSHARE_GROUP_REMAINS, type ShareNotice } from "./sharing";
import type { OpenScope } from "../../core/sharing/runtime";
import type { SharingHandle } from "../../core/sharing/open";
import type { WorkspaceServices } from "../../core/workspace/services";
import { quickAddHasTitle, quickAddInput, TAG_CREATION_FAILED } from "./quickAdd";
import type { TaskCommitSource } from "./commits";
import {
  EMPTY_TEXT, LANES, LANE_LABELS, LINGER_MS, buildViews, dropOnLane, dropOnList, laneOf, readFolded, sameSiblings, subtaskQuestion,
  type Lane,
} from "./views";
import { FOLDED_LANES_KEY, tasksState } from "./state";
import { usePageState } from "../../core/pageState";
import "./tasks.css";

export const LOAD_FAILED = "Could not read this task view";
export const PROFILE_ID = "human";
const COLLECTIONS = ["tasks", "taskLists", "tags"];
const EDIT_ROLES = new Set(["maintainer", "editor"]);
// The quick adds' own place in the edit queue.
const QUICK_ADD_KEY = "quick-add";

type Selection = { kind: "boards"; lane: Lane | null } | { kind: "list"; id: string } | { kind: "done" };

export default function TasksView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <TasksScreen runtime={runtime} />;
}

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

function useSignedIn(): () => boolean {
  try {
    const session = useSignInSession();
    return () => !!session.identity();
  } catch {
    return () => false;
  }
}

function TasksScreen(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const extras = props.runtime.services as unknown as Extras;
  const signedIn = useSignedIn();
  const usable = () => COLLECTIONS.every((c) => props.runtime.sync.isUsable(c));
  const [ready, setReady] = createSignal(usable());
  if (!ready()) {
    const poll = setInterval(() => { if (usable()) { setReady(true); clearInterval(poll); } }, 500);
    onCleanup(() => clearInterval(poll));
  }
  const [version, setVersion] = createSignal(0);
  const bump = (names: ReadonlySet<string>) => { if (COLLECTIONS.some((c) => names.has(c)) || names.has("scopeOverlays")) setVersion((v) => v + 1); };
  onCleanup(s.changes.subscribe(bump));
  const sharing = props.runtime.sharing as SharingHandle | undefined;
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
    now, byId: () => views().byId, all: () => loaded().tasks, tags: () => loaded().tags, canEdit,
    lingering: (id) => lingering().has(id), selected: openId, open: (t) => open(t.id), toggle,
    dropBeside(id, beside, after) {
      const task = byDrag(id);
      if (!task || !sameSiblings(task, beside)) return false;
      void edits.run(`task:${task.id}`, () => home(task.id).tasks.reorder(task.id, after ? { after: beside.id } : { before: beside.id }))
        .catch(fail("Could not move this task"));
      return true;
    },
  };

  const quickAdd = (defaults: () => { dueDate: string | null; listId: string | null }) => {
    const [text, setText] = createSignal("");
    const [shake, setShake] = createSignal(false);
    const [more, setMore] = createSignal(false);
    const [priority, setPriority] = createSignal(1);
    const [tagIds, setTagIds] = createSignal<string[]>([]);
    const [freq, setFreq] = createSignal<RepeatForm["freq"]>("none");
    const fill = (f: { text: string; priority: number; tagIds: string[]; freq: RepeatForm["freq"] }) => {
      setText(f.text); setPriority(f.priority); setTagIds(f.tagIds); setFreq(f.freq);
    };
    const shakeField = () => {
      setShake(true);
      setTimeout(() => setShake(false), 300);
    };
    // The field empties as soon as Enter is pressed, so the next task can be
    // typed at once; the adds run one after another, in the order asked,
    // beside whatever else the screen is doing (an add that waited for the
    // busy guard was dropped, and the text typed meanwhile was cleared when
    // the earlier add ended). A failed add puts its text back when the field
    // is still empty.
    const submit = (e: Event) => {
      e.preventDefault();
      const typed = { text: text(), priority: priority(), tagIds: tagIds(), freq: freq() };
      if (!quickAddHasTitle(typed.text)) return shakeField();
      const d = defaults();
      const recurrence = typed.freq === "none" ? null : ruleFromForm({ ...formFromRule(null), freq: typed.freq }, null, new Date());
      fill({ text: "", priority: 1, tagIds: [], freq: "none" });
      void edits.run(QUICK_ADD_KEY, async () => {
        const input = await quickAddInput({
          text: typed.text, dueDate: d.dueDate, listId: d.listId, profileId: PROFILE_ID, priority: typed.priority, tagIds: typed.tagIds, recurrence,
        }, s.tags);
        if (input) await home(input.listId).tasks.create(input);
      }).catch((err: unknown) => {
        if (text() === "") fill(typed);
        fail("Could not add this task")(err);
      });
    };
    // A lane's header names it already: its field says only what it is for,
    // which fits a lane's width, and the label keeps the lane for a reader.
    return (label: string, placeholder = label) => (
      <form class="task-quick-add" classList={{ "task-shake": shake() }} onSubmit={submit}>
        <div class="task-quick-row">
          <input value={text()} placeholder={placeholder} aria-label={label} onInput={(e) => setText(e.currentTarget.value)} />
          <button type="button" class="icon" aria-expanded={more()} aria-label="More options" title="More options" onClick={() => setMore((v) => !v)}>⋯</button>
          <button type="submit">Add</button>
        </div>
        <Show when={more()}>
          <div class="task-quick-options">
            <select aria-label="Priority" value={String(priority())} onChange={(e) => setPriority(Number(e.currentTarget.value))}>
              <For each={PRIORITY_LABELS}>{(l, i) => <option value={String(i() + 1)}>{l}</option>}</For>
            </select>
            <select aria-label="Repeat" value={freq()} onChange={(e) => setFreq(e.currentTarget.value as RepeatForm["freq"])}>
              <For each={Object.entries(FREQUENCY_LABELS)}>{([v, l]) => <option value={v}>{l}</option>}</For>
            </select>
            <For each={loaded().tags}>
              {(g) => (
                <button type="button" class="task-tag" aria-pressed={tagIds().includes(g.id)} style={{ "--tag-color": g.color ?? "currentColor" }}
                  onClick={() => setTagIds((cur) => (cur.includes(g.id) ? cur.filter((x) => x !== g.id) : [...cur, g.id]))}>#{g.name}</button>
              )}
            </For>
          </div>
        </Show>
      </form>
    );
  };

  const laneDefault = (lane: Lane) => () => ({
    dueDate: lane === "today" ? dueAt(startOfDay(new Date())) : lane === "upcoming" ? dueAt(addDays(startOfDay(new Date()), 1)) : null,
    listId: null,
  });
  const laneAdders = Object.fromEntries(LANES.map((l) => [l, quickAdd(laneDefault(l))])) as Record<Lane, (label: string, placeholder?: string) => JSX.Element>;
  const listAdder = quickAdd(() => {
    const sel = selection();
    return { dueDate: null, listId: sel.kind === "list" ? sel.id : null };
  });

  // Every read makes new records, so the rows are keyed by task id: a read
  // coming in updates a row in place, and the box under the pointer (or
  // with the focus) is the same element before and after (a row rebuilt
  // between a press and its release would lose the click).
  const rows = (list: () => Row[], board: boolean, empty: string) => {
    const byTask = createMemo(() => new Map(list().map((r) => [r.task.id, r])));
    const ids = createMemo(() => list().map((r) => r.task.id));
    return (
      <ul class="task-rows" role="list">
        <For each={ids()} fallback={<li class="task-empty">{empty}</li>}>
          {(id) => {
            // A row on its way out keeps what it last showed.
            let last = byTask().get(id)!;
            const row = () => (last = byTask().get(id) ?? last);
            return <TaskRow row={row()} host={rowHost} board={board} indentRem={board ? 1 : 1.5} />;
          }}
        </For>
      </ul>
    );
  };

  const dropZone = (accept: (id: string) => void) => ({
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(TASK_DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
      (e.currentTarget as HTMLElement).dataset.dropping = "true";
    },
    onDragLeave: (e: DragEvent) => { delete (e.currentTarget as HTMLElement).dataset.dropping; },
    onDrop: (e: DragEvent) => {
      delete (e.currentTarget as HTMLElement).dataset.dropping;
      const id = e.dataTransfer?.getData(TASK_DRAG_TYPE);
      if (!id) return;
      e.preventDefault();
      accept(id);
    },
  });

  // List dialogs.
  type ListDialog = { kind: "new" } | { kind: "rename" | "color" | "delete" | "share" | "people"; list: TaskListRecord };
  const [dialog, setDialog] = createSignal<ListDialog | null>(null);
  const [menuFor, setMenuFor] = createSignal<string | null>(null);
  const createList = async (name: string | null) => {
    if (name === null) return void setDialog(null);
    const list = await s.taskLists.create({ name, profileId: PROFILE_ID });
    setDialog(null);
    choose({ kind: "list", id: list.id });
  };
  const archiveList = async (list: TaskListRecord, mode: ListArchiveMode | null) => {
    setDialog(null);
    if (!mode) return;
    await guarded(() => home(list.id).taskLists.archive(list.id, mode)).catch(fail(`Could not delete ${list.name}`));
    const sel = selection();
    if (sel.kind === "list" && sel.id === list.id) choose({ kind: "boards", lane: null });
  };

  // Sharing a list: the people dialogs, stop sharing and leaving.
  const [shareNotice, setShareNotice] = createSignal<ShareNotice | null>(null);
  const sharingFailed = (e: unknown) => { console.warn("[tasks] sharing", e); return e instanceof Error ? e.message : String(e); };
  const shareHost = (list: TaskListRecord): ShareHost => {
    const scopeId = list.shared ? scopeOf(list.id)?.entry.scopeId : undefined;
    return {
      maintainer: !list.shared || roleOf(list) === "maintainer",
      async contacts() {
        const m = await props.runtime.messaging?.open();
        const all = m ? await m.read.contacts() : [];
        return all.filter((c) => c.status === "connected" && !c.blocked).map((c) => ({
          fingerprint: String(c.fingerprint), name: String(c.nickname || c.displayName || String(c.fingerprint).slice(0, 8)),
        }));
      },
      members: async () => (scopeId && sharing ? (await sharing.runtime.members(scopeId)).members : []),
      async add(recipients) {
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
      const prefs = (props.runtime as { preferences?: { read(key: string): unknown } }).preferences;
      return prefs?.read("alwaysShowTaskCommits") === true;
    },
  };

  const selectedList = () => { const sel = selection(); return sel.kind === "list" ? listById(sel.id) ?? null : null; };

  return (
    <div class="tasks-screen" data-view="Tasks">
      <nav class="tasks-nav" aria-label="Task views">
        <h1>Tasks</h1>
        <button type="button" class="tasks-nav-item" aria-current={selection().kind === "boards" ? "page" : undefined}
          onClick={() => choose({ kind: "boards", lane: null })}>
          <span>Boards</span><span class="count">{views().counts.boards}</span>
        </button>
        <div class="tasks-nav-lists">
          <div class="tasks-nav-heading">
            <span>Lists</span><span class="count" aria-label="Open tasks">{views().counts.lists}</span>
            <button type="button" class="icon" aria-label="New list" title="New list" onClick={() => setDialog({ kind: "new" })}>+</button>
          </div>
          <ul role="list">
            <For each={loaded().lists}>
              {(l) => (
                <li class="tasks-list-lane" data-list-id={l.id} {...dropZone((id) => dropIntoList(l.id, id))}>
                  <button type="button" class="tasks-nav-item" aria-current={selectedList()?.id === l.id ? "page" : undefined}
                    onClick={() => choose({ kind: "list", id: l.id })}>
                    <span class="tasks-list-dot" style={{ background: l.color ?? "transparent" }} />
                    <span>{l.name}</span><span class="count">{views().listCounts.get(l.id) ?? 0}</span>
                  </button>
                </li>
              )}
            </For>
          </ul>
        </div>
        <button type="button" class="tasks-nav-item" aria-current={selection().kind === "done" ? "page" : undefined}
          onClick={() => choose({ kind: "done" })}>
          <span>Done</span><span class="count">{views().counts.done}</span>
        </button>
      </nav>

      <main class="tasks-main">
        <Show when={loaded().tags.length}>
          <div class="tasks-tag-filter" role="group" aria-label="Filter by tag">
            <For each={loaded().tags}>
              {(g) => (
                <button type="button" class="task-tag" aria-pressed={selectedTags().includes(g.id)} style={{ "--tag-color": g.color ?? "currentColor" }}
                  onClick={() => setSelectedTags((cur) => (cur.includes(g.id) ? cur.filter((x) => x !== g.id) : [...cur, g.id]))}>
                  #{g.name}
                </button>
              )}
            </For>
          </div>
        </Show>
        <Show when={notice()}>
          <div class="tasks-notice" role="alert">{notice()}<button type="button" onClick={() => setNotice(null)}>Dismiss</button></div>
        </Show>
        <Show when={shareNotice()}>
          {(n) => (
            <div class="tasks-notice tasks-share-notice" role="status">
              <div><strong>{n().title}</strong><Show when={n().body}><p>{n().body}</p></Show></div>
              <Show when={n().retry}><button type="button" onClick={() => { const again = n().retry; setShareNotice(null); again?.(); }}>Try again</button></Show>
              <button type="button" onClick={() => setShareNotice(null)}>Dismiss</button>
            </div>
          )}
        </Show>
        <Show when={ready()} fallback={<p class="tasks-state" role="status">Waiting for the first sync of this workspace…</p>}>
          <Show when={!data.error || data.latest} fallback={
            <div class="tasks-state" role="alert">{LOAD_FAILED} <button type="button" onClick={() => void refetch()}>Retry</button></div>}>
            <Show when={data.latest} fallback={<p class="tasks-state" role="status">Loading tasks…</p>}>
              <Show when={selection().kind === "boards"}>
                <div class="tasks-boards">
                  <For each={LANES}>
                    {(lane) => (
                      <section class="tasks-lane" data-lane={lane} aria-labelledby={`lane-${lane}`}
                        classList={{ "lane-focused": (selection() as { lane?: Lane | null }).lane === lane, "lane-folded": folded().includes(lane) }}
                        {...dropZone((id) => dropOnLaneOf(lane, id))}>
                        <header>
                          <button type="button" class="lane-fold" aria-expanded={!folded().includes(lane)} onClick={() => toggleFold(lane)}>
                            <h2 id={`lane-${lane}`}>{LANE_LABELS[lane]}</h2>
                            <span class="count">{views()[lane].length}</span>
                          </button>
                        </header>
                        <Show when={!folded().includes(lane)}>
                          {laneAdders[lane](`Add to ${LANE_LABELS[lane]}`, "New task")}
                          {rows(() => views()[lane], true, EMPTY_TEXT[lane])}
                        </Show>
                      </section>
                    )}
                  </For>
                </div>
              </Show>
              <Show when={selectedList()}>
                {(list) => (
                  <section class="tasks-list-view" aria-labelledby="list-title">
                    <header class="tasks-list-head">
                      <h2 id="list-title"><span class="tasks-list-dot" style={{ background: list().color ?? "transparent" }} />{list().name}</h2>
                      <div class="tasks-menu">
                        <button type="button" aria-haspopup="menu" aria-expanded={menuFor() === list().id}
                          onClick={() => setMenuFor(menuFor() === list().id ? null : list().id)}>List options</button>
                        <Show when={menuFor() === list().id}>
                          <div role="menu" class="tasks-menu-items" onClick={() => setMenuFor(null)}>
                            <Show when={canAddTo(list().id)}>
                              <button type="button" role="menuitem" onClick={() => setDialog({ kind: "rename", list: list() })}>Rename</button>
                              <button type="button" role="menuitem" onClick={() => setDialog({ kind: "color", list: list() })}>Change color…</button>
                            </Show>
                            <Show when={sharing && !list().shared}>
                              <button type="button" role="menuitem" onClick={() => setDialog({ kind: "share", list: list() })}>Share…</button>
                            </Show>
                            <Show when={list().shared}>
                              <button type="button" role="menuitem" onClick={() => setDialog({ kind: "people", list: list() })}>People…</button>
                              <Show when={roleOf(list()) === "maintainer"} fallback={
                                <button type="button" role="menuitem" onClick={() => void leave(list())}>Leave list…</button>}>
                                <button type="button" role="menuitem" onClick={() => void stopSharing(list())}>Stop sharing…</button>
                              </Show>
                            </Show>
                            <Show when={canAddTo(list().id)}>
                              <button type="button" role="menuitem" onClick={() => setDialog({ kind: "delete", list: list() })}>Delete list…</button>
                            </Show>
                          </div>
                        </Show>
                      </div>
                    </header>
                    <Show when={canAddTo(list().id)} fallback={<p class="task-viewonly">View only</p>}>{listAdder(`Add to ${list().name}`)}</Show>
                    {rows(() => views().lists.get(list().id) ?? [], false, EMPTY_TEXT.list)}
                  </section>
                )}
              </Show>
              <Show when={selection().kind === "done"}>
                <section class="tasks-done" aria-labelledby="done-title">
                  <header class="tasks-list-head">
                    <h2 id="done-title">Done</h2>
                    <Show when={views().done.length}>
                      <button type="button" class="danger" aria-pressed={clearArmed()} title="Move every done task to the trash" onClick={clearDone}>
                        {clearArmed() ? "Click again to clear" : "Clear done"}
                      </button>
                    </Show>
                  </header>
                  {rows(() => views().done, false, EMPTY_TEXT.done)}
                </section>
              </Show>
            </Show>
          </Show>
        </Show>
      </main>

      <TaskEditor host={editorHost} />

      <Show when={dialog()} keyed>
        {(d) => {
          if (d.kind === "new") return <NameDialog title="New list" submit="Add list" done={createList} />;
          if (d.kind === "rename")
            return <NameDialog title="Rename list" initial={d.list.name} submit="Rename" done={async (name) => {
              if (name !== null) await home(d.list.id).taskLists.update(d.list.id, { name });
              setDialog(null);
            }} />;
          if (d.kind === "color")
            return <ColorDialog list={d.list} done={(color) => {
              setDialog(null);
              if (color !== undefined) void home(d.list.id).taskLists.update(d.list.id, { color }).catch(fail(`Could not change the color of ${d.list.name}`));
            }} />;
          if (d.kind === "share" || d.kind === "people")
            return <ShareDialog title={d.kind === "share" ? `Share ${d.list.name}` : `People in ${d.list.name}`} submit={d.kind === "share" ? "Share" : "Add people"}
              host={shareHost(d.list)} close={() => setDialog(null)} />;
          return <DeleteListDialog list={d.list} open={views().listCounts.get(d.list.id) ?? 0} done={(mode) => void archiveList(d.list, mode)} />;
        }}
      </Show>
    </div>
  );
}
