// The Trash ("/trash"): deleted Files, tasks and events, restored or
// deleted for good, and emptied at once.
import { For, Match, Show, Switch, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { TrashItem, TrashKind } from "../../core/data/trash";
import { displayTitle, fileKind } from "../../core/model/fileKinds";
import { relativeTime } from "../../core/relativeTime";
import { FILE_RESTORED_EVENT } from "../../core/events";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { NotAvailable } from "../../ui/NotAvailable";
import "./trash.css";

export const LOAD_FAILED = "Could not load Trash.";
const PRIORITY = ["", "Low", "Medium", "High", "Urgent"];

export default function TrashView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <Trash runtime={runtime} />;
}

const day = (v: unknown) => {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }) : "";
};

export function itemTitle(item: TrashItem): string {
  const r = item.record;
  if (item.kind === "file") return displayTitle(r);
  const t = typeof r.title === "string" ? r.title.trim() : "";
  return t || (item.kind === "event" ? "Untitled event" : "Untitled task");
}

// Under a task: its due date and completion, its priority, and whether it
// repeats.
export function itemMeta(item: TrashItem): string {
  const r = item.record;
  if (item.kind === "file") return fileKind(r.format).label;
  if (item.kind === "event") return [day(r.startTime), r.recurrence ? "Recurring" : ""].filter(Boolean).join(" · ");
  const parts: string[] = [];
  const due = day(r.dueDate);
  if (due) parts.push(`Due: ${due}`);
  if (r.completed === true) parts.push("Completed");
  const p = typeof r.priority === "number" ? r.priority : 1;
  if (p >= 2 && p <= 4) parts.push(PRIORITY[p]);
  return parts.join(" · ") + (r.recurrence ? " · Recurring" : "");
}

export function stayedMessage(n: number): string {
  const head = n === 1 ? "A shared file stayed" : `${n} shared files stayed`;
  return `${head} in Trash: you need to be online to stop sharing or leave ${n === 1 ? "it" : "them"}. Your remaining items are still shown in Trash.`;
}

function Trash(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const [items, setItems] = createSignal<TrashItem[] | null>(null);
  const [failed, setFailed] = createSignal(false);
  const [notice, setNotice] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  let read = 0;

  async function load() {
    const mine = ++read;
    try {
      const list = await s.trash.list();
      if (mine !== read) return;
      setItems(list);
      setFailed(false);
    } catch {
      if (mine === read) setFailed(true);
    }
  }
  onMount(() => void load());
  const off = s.changes.subscribe((names) => { if (names.has("files") || names.has("tasks") || names.has("events")) void load(); });
  onCleanup(off);

  async function run(work: () => Promise<void>) {
    if (busy()) return;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setNotice(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
      await load();
    }
  }
  const restore = (item: TrashItem) => run(async () => {
    await s.trash.restore(item.kind, item.id);
    if (item.kind === "file") window.dispatchEvent(new CustomEvent(FILE_RESTORED_EVENT, { detail: { entityId: item.id, focusTarget: null } }));
  });
  const remove = (item: TrashItem) => run(async () => {
    const series = item.kind === "event" && !!item.record.recurrence;
    const text = series ? "This is a recurring event. All instances will be permanently deleted." : `Permanently delete this ${item.kind}?`;
    if (!(await confirmInApp(text, "Delete Permanently", { subject: itemTitle(item) }))) return;
    await s.trash.deletePermanently(item.kind, item.id);
  });
  const empty = () => run(async () => {
    if (!(await confirmInApp("Empty Trash?", "Empty Trash"))) return;
    const outcome = await s.trash.empty({ online: navigator.onLine !== false });
    setNotice(outcome.stayed ? stayedMessage(outcome.stayed) : null);
  });
  const kindLabel = (k: TrashKind) => (k === "file" ? "File" : k === "task" ? "Task" : "Event");

  return (
    <section class="trash" aria-labelledby="trash-heading">
      <header class="trash-header">
        <h1 id="trash-heading">Trash</h1>
        <a href="/desk">Back to Desk</a>
        <button class="trash-empty" disabled={busy() || !items()?.length} onClick={() => void empty()}>Empty Trash</button>
      </header>
      <Show when={notice()}>{(n) => <p class="trash-notice" role="status">{n()} <button onClick={() => setNotice(null)}>Dismiss</button></p>}</Show>
      <Switch>
        <Match when={failed()}>
          <p class="trash-notice" role="alert">{LOAD_FAILED} <button onClick={() => void load()}>Retry</button></p>
        </Match>
        <Match when={items() === null}><p class="trash-state" aria-busy="true">Loading Trash…</p></Match>
        <Match when={items()!.length === 0}><p class="trash-state" data-empty="true">Trash is empty</p></Match>
        <Match when={true}>
          <ul class="trash-list" aria-label="Deleted items">
            <For each={items()!}>{(item) => (
              <li class="trash-item" data-trash-item={item.id} data-kind={item.kind}>
                <span class="trash-badge">{kindLabel(item.kind)}</span>
                <span class="trash-title">{itemTitle(item)}</span>
                <span class="trash-meta">{itemMeta(item)}</span>
                <Show when={item.retracted}><span class="trash-badge">Retracted file</span></Show>
                <span class="trash-meta" title={item.deletedAt}>{relativeTime(item.deletedAt, new Date(), { dateAfterAWeek: false })}</span>
                <button disabled={busy()} data-action="restore" onClick={() => void restore(item)}>Restore</button>
                <button disabled={busy()} data-action="delete" onClick={() => void remove(item)}>Delete Permanently</button>
              </li>
            )}</For>
          </ul>
        </Match>
      </Switch>
    </section>
  );
}
