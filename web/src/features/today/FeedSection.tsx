// New items of the subscriptions shown on Today: the last week's unseen
// ones not yet in the library, newest first, five at most; one can be
// added to the library as a note, which then opens. "Add subscription"
// opens Discover's finder here (lent by the Discover area).
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { StoreChanges } from "../../core/workspace/changes";
import type { DiscoveryService, SubscriptionRecord } from "../../core/workspace/discovery";
import { navigate } from "../../core/router/location";
import { relativeTime } from "../../core/relativeTime";
import { Embed } from "../../ui/Embed";
import { TODAY_SURFACE, todayFeed, type FeedItem } from "./feed";
import { failureShown, newestRead } from "./pending";

export const SUBSCRIPTIONS_UNAVAILABLE = "Subscriptions unavailable.";

export function FeedSection(props: {
  discovery: DiscoveryService | null; changes: StoreChanges; profileId: string; check(): void; report(e: unknown): void;
}) {
  const [items, setItems] = createSignal<{ item: FeedItem; from: string }[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal<string | null>(null);
  const [adding, setAdding] = createSignal(false);
  const read = newestRead();

  async function load() {
    const current = read();
    const d = props.discovery;
    if (!d) { setError(SUBSCRIPTIONS_UNAVAILABLE); return; }
    try {
      const subs = await d.subscriptions.list();
      const shown = subs.filter((s) => s.surfaces.includes(TODAY_SURFACE));
      const all = (await Promise.all(shown.map((s) => d.items.list({ subscriptionId: s.id })))).flat();
      props.check();
      if (!current()) return;
      const names = new Map(subs.map((s: SubscriptionRecord) => [s.id, s.title]));
      setItems(todayFeed(subs, all, Date.now()).map((item) => ({ item, from: names.get(item.subscriptionId) ?? "" })));
      setError(null);
    } catch (e) {
      if (failureShown(e, current)) setError(SUBSCRIPTIONS_UNAVAILABLE);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.changes.subscribe((n) => { if (n.has("subscriptions") || n.has("subscriptionItems")) void load(); }));
  });

  async function add(item: FeedItem) {
    if (!props.discovery || busy()) return;
    setBusy(item.id);
    try {
      props.check();
      const id = await props.discovery.items.importAsNote(item.id, { profileId: props.profileId });
      props.check();
      navigate(`/notes/${encodeURIComponent(id)}?from=today`);
    } catch (e) {
      props.report(e);
    } finally {
      setBusy(null);
    }
  }

  return (
    <section class="today-card today-feed" aria-labelledby="today-feed-heading">
      <header class="today-card-head">
        <h2 id="today-feed-heading">From your subscriptions</h2>
        <button type="button" class="today-link-button" aria-expanded={adding()} aria-controls="today-feed-add" onClick={() => setAdding(!adding())}>
          {adding() ? "Done" : "Add subscription"}
        </button>
      </header>
      <Show when={adding()}>
        <div id="today-feed-add" class="today-feed-add"><Embed slot="today.add-subscription" fallback={<p class="today-muted">{SUBSCRIPTIONS_UNAVAILABLE}</p>} /></div>
      </Show>
      <Show when={!error()} fallback={<div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <Show when={items()} fallback={<p class="today-muted">Loading subscriptions…</p>}>
          {(list) => (
            <Show when={list().length > 0} fallback={<p class="today-muted">Nothing new from your subscriptions this week.</p>}>
              <ul class="today-feed-items">
                <For each={list()}>
                  {(x) => (
                    <li class="today-feed-item" data-item-id={x.item.id}>
                      <button type="button" class="today-link-button" disabled={busy() !== null} onClick={() => void add(x.item)}>
                        Add to library: <strong>{x.item.title || "Untitled"}</strong>
                      </button>
                      <span class="today-muted">{x.from}{x.from ? " · " : ""}{relativeTime(x.item.publishedAt, new Date())}</span>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          )}
        </Show>
      </Show>
    </section>
  );
}
