// The inbox of one connected account, sorted: the views (Letters, the
// Doorstep, Reading, Receipts, the two piles, Turned away), the list of the
// chosen view and the reading pane.
import { For, Match, Show, Switch, createEffect, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { MailMessage } from "./client";
import type { Clipper } from "./clips";
import type { Inbox, InboxView } from "./inbox";
import { messageKey } from "./keys";
import { updatedLabel, type InboxRow } from "./rows";
import { LABELS, LET_IN, VIEW_ORDER, buildViews, sameMessage, stackLabel, type ViewId } from "./sorting";
import type { SortingStore, SortingView } from "./sortingStore";
import { setMailBadge } from "./badge";
import Actions from "./Actions";
import Reading, { Stack, type ActionsFor, type StackItem } from "./Reading";

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
}

// What the screen shows of each account while the page lives.
interface Screen { view: ViewId; picks: Set<number> }
const screens = new Map<string, Screen>();
export const forgetScreen = (accountId: string) => screens.delete(accountId);

const CAPTIONS: Partial<Record<ViewId, string>> = {
  reading: "Your newsletters as one continuous read.",
  toReply: "One after another, when you have a moment to answer.",
  keepClose: "Kept within reach, on all your devices.",
};
const EMPTY: Record<ViewId, string> = {
  letters: "No letters yet. Let people in to Letters from your Doorstep.",
  doorstep: "No one new at the door.",
  reading: "Nothing to read yet. Let newsletters in to Reading from your Doorstep.",
  receipts: "No receipts yet.",
  toReply: "Nothing to reply to.",
  keepClose: "Nothing kept close.",
  turnedAway: "No one has been turned away.",
};

type Pane = { kind: "none" } | { kind: "open" } | { kind: "stack"; title: string; items: StackItem[] };

export default function InboxPane(props: {
  inbox: Inbox; sorting: SortingStore; clipper: Clipper | null; accountId: string; email: string; notice?: string | null; onDisconnect(): void;
}) {
  const [view, setView] = createSignal<InboxView>(props.inbox.state());
  const [sort, setSort] = createSignal<SortingView>(props.sorting.state());
  const screen = screens.get(props.accountId) ?? { view: "letters" as ViewId, picks: new Set<number>() };
  screens.set(props.accountId, screen);
  const [current, setCurrent] = createSignal<ViewId>(screen.view);
  const [picks, setPicks] = createSignal<ReadonlySet<number>>(screen.picks);
  const [pane, setPane] = createSignal<Pane>(props.inbox.state().opened ? { kind: "open" } : { kind: "none" });
  const [now, setNow] = createSignal(Date.now());
  const [focusRow, setFocusRow] = createSignal(0);
  onCleanup(props.inbox.subscribe(setView));
  onCleanup(props.sorting.subscribe(setSort));
  let list: HTMLDivElement | undefined;

  const listing = () => view().listing;
  const views = createMemo(() => buildViews(listing()?.rows ?? [], sort().sorting, view().read));
  createEffect(() => setMailBadge(views().badge));
  createEffect(() => { screen.view = current(); });
  createEffect(() => { screen.picks = new Set(picks()); });
  // A new UID validity drops the picks with the read marks.
  createEffect(() => {
    const picked = picks();
    if (picked.size > 0 && view().read.size === 0 && !listing()?.rows.some((r) => picked.has(r.uid))) setPicks(new Set<number>());
  });

  const keyOf = (uid: number, m: MailMessage) => messageKey(m.messageId, listing()?.uidValidity ?? null, uid);
  const unread = (row: InboxRow) => row.unread && !view().read.has(row.uid);
  const count = (id: ViewId) => {
    const v = views();
    return id === "letters" ? v.fresh.length + v.earlier.length : id === "doorstep" ? v.doorstep.length
      : id === "reading" ? v.reading.length : id === "receipts" ? v.receipts.length : id === "toReply" ? v.toReply.length
        : id === "keepClose" ? v.keepClose.length : v.turnedAway.length;
  };
  const choose = (id: ViewId) => { setCurrent(id); setFocusRow(0); };

  const rowsOfView = (): InboxRow[] => {
    const v = views();
    const id = current();
    return id === "letters" ? [...v.fresh, ...v.earlier] : id === "reading" ? v.reading : id === "receipts" ? v.receipts : [];
  };
  const open = (row: InboxRow) => { setPane({ kind: "open" }); void props.inbox.open(row.uid); };
  const togglePick = (uid: number) => {
    const next = new Set(picks());
    if (!next.delete(uid)) next.add(uid);
    setPicks(next);
  };
  const readFrom = (row: InboxRow) => {
    const rows = views().reading;
    const at = Math.max(0, rows.findIndex((r) => r.uid === row.uid));
    setPane({ kind: "stack", title: LABELS.reading, items: rows.slice(at).map((r) => ({ uid: r.uid })) });
  };
  const activate = (row: InboxRow, e?: MouseEvent) => {
    if (current() === "letters" && (e?.shiftKey || picks().size > 0)) togglePick(row.uid);
    else if (current() === "reading") readFrom(row);
    else open(row);
  };
  const readPicks = () => {
    const order = rowsOfView().filter((r) => picks().has(r.uid));
    setPane({ kind: "stack", title: stackLabel(order.length).replace(/^Read as a stack/, "A stack"), items: order.map((r) => ({ uid: r.uid })) });
  };
  const pileStack = (id: "toReply" | "keepClose") =>
    setPane({ kind: "stack", title: LABELS[id], items: views()[id].map((p) => ({ uid: p.uid, expectedKey: p.messageKey })) });

  const focusables = () => [...(list?.querySelectorAll<HTMLElement>("[data-row]") ?? [])];
  const focusAt = (i: number) => {
    const all = focusables();
    if (all.length === 0) return;
    const at = Math.max(0, Math.min(all.length - 1, i));
    setFocusRow(at);
    all[at].focus();
  };
  const onKey = (e: KeyboardEvent) => {
    if (isEditable(e.target) || document.querySelector("[aria-modal=true]") || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "j" || e.key === "ArrowDown") { e.preventDefault(); focusAt(focusRow() + 1); }
    else if (e.key === "k" || e.key === "ArrowUp") { e.preventDefault(); focusAt(focusRow() - 1); }
    else if (e.key === "x" && current() === "letters") {
      const uid = Number(focusables()[focusRow()]?.dataset.uid);
      if (uid) { e.preventDefault(); togglePick(uid); }
    } else if (e.key === "Enter") {
      const el = focusables()[focusRow()];
      if (!el || document.activeElement !== el) return;
      e.preventDefault();
      const row = rowsOfView().find((r) => r.uid === Number(el.dataset.uid));
      if (row) { if (current() === "reading") readFrom(row); else open(row); }
      else el.click();
    }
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

  const actions: ActionsFor = (uid, message, text) => (
    <Actions messageKey={keyOf(uid, message)} uid={uid} message={message} sorting={props.sorting} view={sort()} clipper={props.clipper} textElement={text} />
  );

  const Row = (p: { row: InboxRow }) => {
    return (
      <li>
        <button type="button" classList={{ "mail-row": true, unread: unread(p.row), selected: view().selected === p.row.uid, picked: picks().has(p.row.uid) }}
          tabIndex={-1} data-row data-uid={p.row.uid} aria-current={view().selected === p.row.uid ? "true" : undefined}
          aria-pressed={current() === "letters" && picks().size > 0 ? picks().has(p.row.uid) : undefined}
          aria-label={current() === "letters" && picks().size > 0 ? `Pick “${p.row.subject}”` : undefined}
          onFocus={(e) => setFocusRow(focusables().indexOf(e.currentTarget))} onClick={(e) => activate(p.row, e)}>
          <span class="mail-sender">{p.row.sender}</span>
          <span class="mail-date">{p.row.dateLabel}</span>
          <span class="mail-subject">{p.row.subject}</span>
          <span class="mail-snippet">{p.row.snippet}</span>
        </button>
      </li>
    );
  };
  const Rows = (p: { rows: InboxRow[]; label: string }) => (
    <ul class="mail-list" aria-label={p.label}><For each={p.rows}>{(row) => <Row row={row} />}</For></ul>
  );

  return (
    <div class="mail-inbox" data-inbox>
      <div class="mail-list-pane">
        <header class="mail-toolbar">
          <div>
            <h2>Inbox <Show when={views().badge > 0}><span class="mail-badge" data-mail-badge aria-label={`${views().badge} unread`}>{views().badge}</span></Show></h2>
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
        <nav class="mail-views" aria-label="Sorting">
          <For each={VIEW_ORDER}>
            {(id) => (
              <button type="button" data-view={id} aria-current={current() === id ? "page" : undefined} onClick={() => choose(id)}>
                {LABELS[id]} <span class="mail-view-count">{count(id)}</span>
              </button>
            )}
          </For>
        </nav>
        <Show when={props.notice}><p class="mail-muted" role="status" data-mail-notice>{props.notice}</p></Show>
        <Show when={view().error}><p class="mail-error" role="alert" data-mail-error>{view().error}</p></Show>
        <Show when={sort().error}><p class="mail-error" role="alert" data-sorting-error>{sort().error}</p></Show>
        <Show when={listing()} fallback={<p class="mail-muted" role="status">Loading your inbox…</p>}>
          <p class="mail-muted mail-count" data-mail-count>{listing()!.rows.length} of {listing()!.total}</p>
          <Show when={CAPTIONS[current()]}><p class="mail-caption">{CAPTIONS[current()]}</p></Show>
          <div class="mail-view-body" ref={list} data-current-view={current()}>
            <Switch>
              <Match when={current() === "letters"}>
                <Show when={count("letters") > 0} fallback={<p class="mail-muted">{EMPTY.letters}</p>}>
                  <Show when={picks().size > 0}>
                    <div class="mail-actions mail-actions-start">
                      <button type="button" class="primary" data-read-stack onClick={readPicks}>{stackLabel(picks().size)}</button>
                      <button type="button" onClick={() => setPicks(new Set<number>())}>Clear picks</button>
                    </div>
                  </Show>
                  <Show when={views().fresh.length > 0}><h3 class="mail-section">New</h3><Rows rows={views().fresh} label="New" /></Show>
                  <Show when={views().earlier.length > 0}><h3 class="mail-section">Earlier</h3><Rows rows={views().earlier} label="Earlier" /></Show>
                </Show>
              </Match>
              <Match when={current() === "reading" || current() === "receipts"}>
                <Show when={rowsOfView().length > 0} fallback={<p class="mail-muted">{EMPTY[current()]}</p>}>
                  <Rows rows={rowsOfView()} label={LABELS[current()]} />
                </Show>
              </Match>
              <Match when={current() === "doorstep"}>
                <Show when={views().doorstep.length > 0} fallback={<p class="mail-muted">{EMPTY.doorstep}</p>}>
                  <ul class="mail-list mail-doorstep" aria-label="Doorstep">
                    <For each={views().doorstep}>
                      {(d) => (
                        <li class="mail-door" data-doorstep={d.address}>
                          <div class="mail-door-who">
                            <span class="mail-sender">{d.sender}</span>
                            <span class="mail-muted">{d.address} · {d.count} {d.count === 1 ? "message" : "messages"} · new sender</span>
                            <span class="mail-subject">{d.latest.subject}</span>
                          </div>
                          <div class="mail-actions mail-actions-start" role="group" aria-label={`Where ${d.sender}’s mail goes`}>
                            <For each={LET_IN}>
                              {(box, i) => (
                                <button type="button" data-row={i() === 0 ? "" : undefined} classList={{ primary: d.suggested === box }} data-let-in={box}
                                  onClick={() => void props.sorting.decide(d.address, box)}>
                                  {LABELS[box]}{d.suggested === box ? " (suggested)" : ""}
                                </button>
                              )}
                            </For>
                            <button type="button" data-turn-away onClick={() => void props.sorting.decide(d.address, "turnedAway")}>Turn away</button>
                          </div>
                        </li>
                      )}
                    </For>
                  </ul>
                </Show>
              </Match>
              <Match when={current() === "toReply" || current() === "keepClose"}>
                <Show when={views()[current() as "toReply"].length > 0} fallback={<p class="mail-muted">{EMPTY[current()]}</p>}>
                  <div class="mail-actions mail-actions-start">
                    <button type="button" data-read-pile onClick={() => pileStack(current() as "toReply")}>
                      {stackLabel(views()[current() as "toReply"].length)}
                    </button>
                  </div>
                  <ul class="mail-list" aria-label={LABELS[current()]}>
                    <For each={views()[current() as "toReply"]}>
                      {(p) => (
                        <li>
                          <button type="button" class="mail-row" tabIndex={-1} data-row data-pile-entry={p.messageKey}
                            onClick={() => setPane({ kind: "stack", title: LABELS[p.pile], items: [{ uid: p.uid, expectedKey: p.messageKey }] })}>
                            <span class="mail-sender">{p.from}</span>
                            <span class="mail-date">{new Date(p.addedAt).toLocaleDateString(undefined, { month: "short", day: "numeric" })}</span>
                            <span class="mail-subject">{p.subject}</span>
                          </button>
                        </li>
                      )}
                    </For>
                  </ul>
                </Show>
              </Match>
              <Match when={current() === "turnedAway"}>
                <Show when={views().turnedAway.length > 0} fallback={<p class="mail-muted">{EMPTY.turnedAway}</p>}>
                  <ul class="mail-list" aria-label="Turned away">
                    <For each={views().turnedAway}>
                      {(s) => (
                        <li class="mail-door" data-turned-away={s.address}>
                          <span class="mail-sender">{s.address}</span>
                          <button type="button" data-row data-undo onClick={() => void props.sorting.decide(s.address, null)}>Remove from {LABELS.turnedAway}</button>
                        </li>
                      )}
                    </For>
                  </ul>
                </Show>
              </Match>
            </Switch>
          </div>
          <Show when={listing()!.hasOlder}>
            <button type="button" class="mail-older" disabled={view().loadingOlder} onClick={() => void props.inbox.fetchOlder()} data-load-older>
              {view().loadingOlder ? "Loading…" : "Load older"}
            </button>
          </Show>
        </Show>
      </div>
      <Switch fallback={<Reading opened={view().opened} onClose={() => { props.inbox.close(); setPane({ kind: "none" }); }} actions={actions} />}>
        <Match when={pane().kind === "stack" && (pane() as Extract<Pane, { kind: "stack" }>)}>
          {(p) => <Stack inbox={props.inbox} title={p().title} items={p().items} same={(k, uid, m) => sameMessage(k, m, listing()?.uidValidity ?? null, uid)} actions={actions} onClose={() => setPane({ kind: "none" })} />}
        </Match>
      </Switch>
    </div>
  );
}
