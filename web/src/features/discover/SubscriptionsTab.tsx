// Subscriptions: what is followed (pinned first), each with its newest
// items, a filter, the full feed on demand, pin and unsubscribe; "Add
// subscription" finds feeds of a kind by Top, Browse or Search, previews
// their newest items and follows them. Papers browse the papers catalogue.
import { For, Show, createResource, createSignal, onCleanup } from "solid-js";
import { SUBSCRIPTION_KINDS, type DiscoveryService, type SubscriptionItemRecord, type SubscriptionRecord } from "../../core/workspace/discovery";
import type { FeedEntry } from "../../core/workspace/feeds";
import type { FilesService } from "../../core/workspace/files";
import type { StoreChanges } from "../../core/workspace/changes";
import { AddSubscription } from "./AddSubscription";
import { itemAge } from "./digest";
import { PROFILE } from "./keys";
import { SAVE_FAILED, bookmarkToToday } from "./save";
import { StoryActions } from "./StoryActions";
import { itemStory } from "./items";

export const IMPORT_FAILED = "Import failed";
const SHOWN_ITEMS = 10;
export const kindLabel = (kind: string) => SUBSCRIPTION_KINDS.find(([k]) => k === kind)?.[1] ?? kind;
export const filterLabel = (kind: string) => kind === "podcast" ? "Filter episodes…" : kind === "paper-feed" ? "Filter papers…" : "Filter articles…";
export const BROWSE_FULL = "Browse full catalog — older episodes don't sync until you add one";

export function SubscriptionsTab(props: { discovery: DiscoveryService; files: FilesService; changes: StoreChanges }) {
  const [subs, { refetch }] = createResource(() => props.discovery.subscriptions.list());
  const [adding, setAdding] = createSignal(false);
  const [status, setStatus] = createSignal<string | null>(null);
  onCleanup(props.changes.subscribe((n) => { if (n.has("subscriptions")) void refetch(); }));
  return (
    <div class="discover-subscriptions">
      <div class="discover-digest-head">
        <h3>Your subscriptions</h3>
        <button type="button" class="discover-button" aria-expanded={adding()} onClick={() => setAdding(!adding())}>Add subscription</button>
      </div>
      <Show when={adding()}>
        <AddSubscription discovery={props.discovery} files={props.files} changes={props.changes} onFollowed={(s) => { setStatus(`Following ${s.title}`); void refetch(); }} />
      </Show>
      <Show when={status()}>{(m) => <p class="discover-status" role="status">{m()}</p>}</Show>
      <Show when={subs.error}><p class="discover-error" role="alert">Subscription engine not ready</p></Show>
      <Show when={subs()}>
        {(list) => (
          <Show when={list().length} fallback={<p class="discover-muted">No subscriptions yet. Add one to see its new items here and on Today.</p>}>
            <ul class="discover-subs">
              <For each={list()}>{(s) => <SubscriptionCard sub={s} discovery={props.discovery} files={props.files} changes={props.changes} report={setStatus} />}</For>
            </ul>
          </Show>
        )}
      </Show>
    </div>
  );
}

function SubscriptionCard(props: { sub: SubscriptionRecord; discovery: DiscoveryService; files: FilesService; changes: StoreChanges; report(m: string): void }) {
  const [filter, setFilter] = createSignal("");
  const [items, { refetch }] = createResource(() => filter(), (text) =>
    props.discovery.items.list({ subscriptionId: props.sub.id, text: text || undefined }));
  const [full, setFull] = createSignal<FeedEntry[] | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [fullError, setFullError] = createSignal<string | null>(null);
  onCleanup(props.changes.subscribe((n) => { if (n.has("subscriptionItems")) void refetch(); }));
  const act = async (f: () => Promise<unknown>, failure: string) => {
    setBusy(true);
    try { await f(); } catch (e) { props.report(`${failure}: ${e instanceof Error ? e.message : String(e)}`); } finally { setBusy(false); }
  };
  const importNote = async (it: SubscriptionItemRecord) => {
    try {
      await props.discovery.items.importAsNote(it.id, { profileId: PROFILE });
      props.report("Saved as new note");
    } catch { props.report(IMPORT_FAILED); }
  };
  const bookmark = async (it: SubscriptionItemRecord) => {
    try {
      const saved = await bookmarkToToday(props.files, itemStory(it, props.sub), PROFILE, new Date());
      props.report(saved.message);
      await props.discovery.items.markSeen(it.id);
    } catch (e) {
      props.report(e instanceof Error && e.message.startsWith("Today’s journal") ? e.message : SAVE_FAILED);
    }
  };
  const now = Date.now();
  return (
    <li class="discover-sub" data-subscription-id={props.sub.id} data-kind={props.sub.kind}>
      <div class="discover-sub-head">
        <h4>{props.sub.title}</h4>
        <span class="discover-chip">{kindLabel(props.sub.kind)}</span>
        <button type="button" class="discover-button" aria-pressed={props.sub.pinned} disabled={busy()}
          onClick={() => void act(() => props.discovery.subscriptions.setPinned(props.sub.id, !props.sub.pinned), "Could not pin")}>
          {props.sub.pinned ? "Unpin" : "Pin"}
        </button>
        <button type="button" class="discover-button" disabled={busy()}
          onClick={() => void act(async () => { const n = await props.discovery.subscriptions.refresh(props.sub.id); props.report(n ? `${n} new from ${props.sub.title}` : `Nothing new from ${props.sub.title}`); }, "Could not refresh")}>
          Refresh
        </button>
        <button type="button" class="discover-button discover-danger" disabled={busy()}
          onClick={() => void act(async () => { await props.discovery.subscriptions.unsubscribe(props.sub.id); props.report(`Unsubscribed from ${props.sub.title}`); }, "Could not unsubscribe")}>
          Unsubscribe
        </button>
      </div>
      <input type="search" class="discover-filter" placeholder={filterLabel(props.sub.kind)} aria-label={filterLabel(props.sub.kind)}
        value={filter()} onInput={(e) => setFilter(e.currentTarget.value)} />
      <Show when={items()}>
        {(list) => (
          <Show when={list().length} fallback={<p class="discover-muted">{filter() ? "Nothing matches." : "No items yet."}</p>}>
            <ul class="discover-items">
              <For each={list().slice(0, SHOWN_ITEMS)}>
                {(it) => (
                  <li class="discover-item" data-item-id={it.id}>
                    <span class="discover-item-title">{it.title || "Untitled"}</span>
                    <span class="discover-muted">{itemAge(it.publishedAt, now)}</span>
                    <StoryActions url={it.url} saved={it.importedFileId ? { kind: "note", fileId: it.importedFileId } : null}
                      bookmark={() => bookmark(it)} saveAsNote={() => importNote(it)} />
                  </li>
                )}
              </For>
            </ul>
          </Show>
        )}
      </Show>
      <Show when={props.sub.feedUrl}>
        <button type="button" class="today-link-button discover-link" aria-expanded={full() !== null}
          onClick={async () => {
            if (full()) { setFull(null); return; }
            try { setFull((await props.discovery.feeds.preview(props.sub.feedUrl!)).entries); setFullError(null); } catch { setFullError("Failed to load catalog"); }
          }}>{BROWSE_FULL}</button>
      </Show>
      <Show when={fullError()}>{(m) => <p class="discover-error" role="alert">{m()}</p>}</Show>
      <Show when={full()}>
        {(entries) => (
          <ul class="discover-items discover-full">
            <For each={entries()}>{(e) => <li><span class="discover-item-title">{e.title || "Untitled"}</span> <span class="discover-muted">{itemAge(e.publishedAt, now)}</span></li>}</For>
          </ul>
        )}
      </Show>
    </li>
  );
}
