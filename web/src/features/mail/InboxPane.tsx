// The inbox list and the reading pane of one connected account.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { Inbox, InboxView } from "./inbox";
import { updatedLabel } from "./rows";
import Reading from "./Reading";

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
}

export default function InboxPane(props: { inbox: Inbox; email: string; onDisconnect(): void }) {
  const [view, setView] = createSignal<InboxView>(props.inbox.state());
  const [now, setNow] = createSignal(Date.now());
  const [focusRow, setFocusRow] = createSignal(0);
  onCleanup(props.inbox.subscribe(setView));
  let list: HTMLUListElement | undefined;

  const rows = () => view().listing?.rows ?? [];
  const unread = (uid: number, serverUnread: boolean) => serverUnread && !view().read.has(uid);
  const focusAt = (i: number) => {
    const n = rows().length;
    if (n === 0) return;
    const at = Math.max(0, Math.min(n - 1, i));
    setFocusRow(at);
    (list?.querySelectorAll<HTMLButtonElement>("button.mail-row")[at])?.focus();
  };

  const onKey = (e: KeyboardEvent) => {
    if (isEditable(e.target) || document.querySelector("[aria-modal=true]")) return;
    if (e.key === "j" || e.key === "ArrowDown") { e.preventDefault(); focusAt(focusRow() + 1); }
    else if (e.key === "k" || e.key === "ArrowUp") { e.preventDefault(); focusAt(focusRow() - 1); }
  };
  const stale = () => { setNow(Date.now()); props.inbox.refreshIfStale(); };
  const visible = () => { if (document.visibilityState === "visible") stale(); };
  onMount(() => {
    window.addEventListener("keydown", onKey);
    window.addEventListener("focus", stale);
    document.addEventListener("visibilitychange", visible);
    const tick = setInterval(() => setNow(Date.now()), 30_000);
    onCleanup(() => clearInterval(tick));
  });
  onCleanup(() => {
    window.removeEventListener("keydown", onKey);
    window.removeEventListener("focus", stale);
    document.removeEventListener("visibilitychange", visible);
  });

  return (
    <div class="mail-inbox" data-inbox>
      <div class="mail-list-pane">
        <header class="mail-toolbar">
          <div>
            <h2>Inbox</h2>
            <span class="mail-muted" data-mail-account>{props.email}</span>
          </div>
          <div class="mail-actions">
            <span class="mail-muted" aria-live="polite" data-updated>
              {view().refreshing ? "Updating…" : view().updatedAt !== null ? updatedLabel(view().updatedAt!, now()) : ""}
            </span>
            <button type="button" onClick={() => void props.inbox.fetchFirstPage()} disabled={view().refreshing}>Refresh</button>
            <button type="button" onClick={() => props.onDisconnect()}>Disconnect</button>
          </div>
        </header>
        <Show when={view().error}><p class="mail-error" role="alert" data-mail-error>{view().error}</p></Show>
        <Show when={view().listing} fallback={<p class="mail-muted" role="status">Loading your inbox…</p>}>
          <Show when={rows().length > 0} fallback={<p class="mail-muted">Your inbox is empty.</p>}>
            <p class="mail-muted mail-count" data-mail-count>{rows().length} of {view().listing!.total}</p>
            <ul class="mail-list" ref={list} aria-label="Messages">
              <For each={rows()}>
                {(row, i) => (
                  <li>
                    <button type="button" classList={{ "mail-row": true, unread: unread(row.uid, row.unread), selected: view().selected === row.uid }}
                      tabIndex={i() === focusRow() ? 0 : -1} aria-current={view().selected === row.uid ? "true" : undefined}
                      data-uid={row.uid} onFocus={() => setFocusRow(i())} onClick={() => void props.inbox.open(row.uid)}>
                      <span class="mail-sender">{row.sender}</span>
                      <span class="mail-date">{row.dateLabel}</span>
                      <span class="mail-subject">{row.subject}</span>
                      <span class="mail-snippet">{row.snippet}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
            <Show when={view().listing!.hasOlder}>
              <button type="button" class="mail-older" disabled={view().loadingOlder} onClick={() => void props.inbox.fetchOlder()} data-load-older>
                {view().loadingOlder ? "Loading…" : "Load older"}
              </button>
            </Show>
          </Show>
        </Show>
      </div>
      <Reading opened={view().opened} onClose={() => props.inbox.close()} />
    </div>
  );
}
