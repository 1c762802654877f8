// The Tasks screen ("/tasks"): the boards (Inbox, Today, Upcoming), the
// task lists, Done, the tag filter, quick add, drag and drop and the task
// editor. What it shows and every change it makes are the session's
// (tasksSession.ts); this file lays them out.
import { For, Show, createMemo, createSignal, onCleanup, type JSX } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { TaskListRecord } from "../../core/model/records";
import { PRIORITY_LABELS, addDays, dueAt, startOfDay, type Row } from "../../core/tasks/tree";
import { FREQUENCY_LABELS, type RepeatForm } from "../../core/tasks/repeat";
import { NotAvailable } from "../../ui/NotAvailable";
import { useSignInSession } from "../../core/app/Providers";
import { TaskRow, TASK_DRAG_TYPE } from "./TaskRow";
import { TaskEditor } from "./TaskEditor";
import { ColorDialog, DeleteListDialog, NameDialog } from "./ListDialogs";
import { ShareDialog } from "../../ui/share/ShareDialog";
import { quickAddHasTitle } from "./quickAdd";
import { EMPTY_TEXT, LANES, LANE_LABELS, type Lane } from "./views";
import { createTasksSession, type QuickAdd } from "./tasksSession";
import "./tasks.css";

export const LOAD_FAILED = "Could not read this task view";
export const ROWS_AT_ONCE = 100;
// More rows than a lane of a tall window holds, then so many more a frame.
export const FIRST_FRAME_ROWS = 24;
const ROWS_PER_FRAME = 10;

// Calls step once a frame from the frame after the element's first one,
// until step answers false. The screen is built while its data is read,
// before it is in the document, so the frames are counted from the
// element's arrival; a screen closed first stops the calls.
function framesAfterFirst(element: () => Element | undefined, step: () => boolean): void {
  let gone = false;
  onCleanup(() => { gone = true; });
  const next = () => { if (!gone && step()) requestAnimationFrame(next); };
  const wait = () => {
    if (gone) return;
    if (!element()?.isConnected) return void requestAnimationFrame(wait);
    // The frame now starting draws the element; the next ones, the rest.
    requestAnimationFrame(next);
  };
  requestAnimationFrame(wait);
}

export default function TasksView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <TasksScreen runtime={runtime} />;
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
  const session = createTasksSession(props.runtime, useSignedIn());
  const {
    sharing, ready, data, refetch, loaded, home, selectedTags, setSelectedTags, views, selection, choose,
    folded, toggleFold, notice, setNotice, roleOf, canAddTo, dropOnLaneOf, dropIntoList, rowHost,
    shareNotice, setShareNotice, shareHost, stopSharing, leave, clearArmed, clearDone, editorHost, selectedList,
  } = session;

  const quickAdd = (defaults: () => { dueDate: string | null; listId: string | null }) => {
    const [text, setText] = createSignal("");
    const [shake, setShake] = createSignal(false);
    const [more, setMore] = createSignal(false);
    const [priority, setPriority] = createSignal(1);
    const [tagIds, setTagIds] = createSignal<string[]>([]);
    const [freq, setFreq] = createSignal<RepeatForm["freq"]>("none");
    const fill = (f: QuickAdd) => {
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
      const typed: QuickAdd = { text: text(), priority: priority(), tagIds: tagIds(), freq: freq() };
      if (!quickAddHasTitle(typed.text)) return shakeField();
      const d = defaults();
      fill({ text: "", priority: 1, tagIds: [], freq: "none" });
      session.addQuick(typed, d, () => { if (text() === "") fill(typed); });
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
  // A view shows its first rows and more on asking (and always as far as
  // the open task), so a workspace of thousands of tasks paints as fast as
  // one of a few. Of those, the rows that fill a tall window come with the
  // screen's first frame and the rest a few at a time in the next ones, so
  // neither the first paint nor any frame waits for rows below the fold.
  const rows = (list: () => Row[], board: boolean, empty: string) => {
    const byTask = createMemo(() => new Map(list().map((r) => [r.task.id, r])));
    const [asked, setAsked] = createSignal(ROWS_AT_ONCE);
    const [drawn, setDrawn] = createSignal(FIRST_FRAME_ROWS);
    const through = createMemo(() => {
      const open = rowHost.selected();
      return (open ? list().findIndex((r) => r.task.id === open) : -1) + 1;
    });
    const wanted = () => Math.max(asked(), through());
    const ids = createMemo(() => list().slice(0, Math.min(wanted(), Math.max(drawn(), through()))).map((r) => r.task.id));
    const more = () => Math.max(0, list().length - wanted());
    let ul: HTMLUListElement | undefined;
    framesAfterFirst(() => ul, () => {
      // Once the first rows asked for are drawn, every row asked for is.
      const next = drawn() + ROWS_PER_FRAME;
      setDrawn(next >= wanted() ? Infinity : next);
      return next < wanted();
    });
    return (
      <>
        <ul class="task-rows" role="list" ref={ul}>
          <For each={ids()} fallback={<li class="task-empty">{empty}</li>}>
            {(id) => {
              // A row on its way out keeps what it last showed.
              let last = byTask().get(id)!;
              const row = () => (last = byTask().get(id) ?? last);
              return <TaskRow row={row()} host={rowHost} board={board} indentRem={board ? 1 : 1.5} />;
            }}
          </For>
        </ul>
        <Show when={more() > 0}>
          <button type="button" class="task-more" data-more-rows={more()} onClick={() => setAsked(wanted() + ROWS_AT_ONCE)}>
            Show {Math.min(more(), ROWS_AT_ONCE)} more of {more()}
          </button>
        </Show>
      </>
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
    const list = await session.createList(name);
    setDialog(null);
    choose({ kind: "list", id: list.id });
  };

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
              if (name !== null) await session.renameList(d.list, name);
              setDialog(null);
            }} />;
          if (d.kind === "color")
            return <ColorDialog list={d.list} done={(color) => {
              setDialog(null);
              if (color !== undefined) session.recolorList(d.list, color);
            }} />;
          if (d.kind === "share" || d.kind === "people")
            return <ShareDialog title={d.list.name} heading={d.kind === "share" ? `Share ${d.list.name}` : `People in ${d.list.name}`} submit={d.kind === "share" ? "Share" : "Add people"}
              host={shareHost(d.list)} close={() => setDialog(null)} />;
          return <DeleteListDialog list={d.list} open={views().listCounts.get(d.list.id) ?? 0} done={(mode) => { setDialog(null); void session.archiveList(d.list, mode); }} />;
        }}
      </Show>
    </div>
  );
}
