// Version history of the open File: versions by day, a line comparison of
// the chosen one with the current content, and restore. Every editor shows
// it; a structured File's editor says how its content reads as lines.
import { For, Show, createResource, createSignal, onCleanup } from "solid-js";
import type { HistoryService, ResolvedSnapshot } from "../../core/workspace/history";
import type { StoreChanges } from "../../core/workspace/changes";
import { TRIGGER_LABELS, formatSize, groupByDay, lineDiff } from "./historyFormat";
import "./history.css";

export const LIST_FAILED = "Versions could not be loaded. Try again.";
export const LOAD_FAILED = "This version could not be loaded. Try again.";

export function HistoryPanel(props: {
  fileId: string;
  history: HistoryService;
  changes: StoreChanges;
  // The open content as the lines to compare.
  current: () => string;
  // A version's stored content as the same kind of lines (the text itself
  // when absent).
  asLines?: (content: string) => string;
  // The frame's class from the host's side panels.
  class?: string;
  restore: (snapshot: ResolvedSnapshot) => Promise<void>;
}) {
  const headingId = `history-heading-${props.fileId}`;
  const [version, setVersion] = createSignal(0);
  // Read through `latest` below: a refetch after a save must not suspend the
  // route, which would take the editor (and its focus) off the page.
  const [list] = createResource(version, () => props.history.snapshotsForEntity("file", props.fileId));
  const [chosen, setChosen] = createSignal<ResolvedSnapshot | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const off = props.changes.subscribe((names) => {
    if (names.has("historySnapshots") || names.has("historyContents")) setVersion((v) => v + 1);
  });
  onCleanup(off);

  const choose = async (id: string) => {
    setError(null);
    try {
      setChosen(await props.history.resolve(id));
    } catch {
      setChosen(null);
      setError(LOAD_FAILED);
    }
  };
  const restore = async () => {
    const c = chosen();
    if (!c) return;
    setBusy(true);
    try {
      await props.restore(c);
      setChosen(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class={`history-panel ${props.class ?? ""}`} aria-labelledby={headingId}>
      <h2 id={headingId}>Version history</h2>
      <Show when={!list.error} fallback={<p role="alert">{LIST_FAILED} <button type="button" onClick={() => setVersion((v) => v + 1)}>Retry</button></p>}>
        <Show when={(list.latest ?? []).length} fallback={<p class="history-empty">No earlier versions yet.</p>}>
          <For each={groupByDay(list.latest ?? [])}>
            {(group) => (
              <div class="history-day">
                <h3>{group.label}</h3>
                <ul>
                  <For each={group.rows}>
                    {(s) => (
                      <li>
                        <button type="button" class="history-row" aria-pressed={chosen()?.id === s.id} onClick={() => void choose(s.id)}>
                          <span>{new Date(s.createdAt).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}</span>
                          <span>{TRIGGER_LABELS[s.trigger] ?? s.trigger}</span>
                          <small>{formatSize(s.size)}</small>
                        </button>
                      </li>
                    )}
                  </For>
                </ul>
              </div>
            )}
          </For>
        </Show>
      </Show>
      <Show when={error()}>{(e) => <p role="alert">{e()}</p>}</Show>
      <Show when={chosen()}>
        {(c) => (
          <div class="history-compare">
            <div class="history-diff" role="region" aria-label="Changes from this version to the current text">
              <For each={lineDiff(props.asLines ? props.asLines(c().content) : c().content, props.current())}>
                {(l) => <div class={`history-diff-${l.kind}`}>{l.kind === "added" ? "+ " : l.kind === "removed" ? "− " : "  "}{l.text || " "}</div>}
              </For>
            </div>
            <button type="button" class="primary" disabled={busy()} onClick={() => void restore()}>Restore this version</button>
          </div>
        )}
      </Show>
    </section>
  );
}
