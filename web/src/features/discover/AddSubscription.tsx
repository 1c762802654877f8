// Finding something to follow: a kind, then Top, Browse (by category) or
// Search; a result's preview shows its newest items, Follow keeps it. For
// papers the papers catalogue browses by topic and saves to the Desk.
import { For, Match, Show, Switch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { SUBSCRIPTION_KINDS, type DiscoveryService, type SubscriptionRecord } from "../../core/workspace/discovery";
import type { FeedEntry } from "../../core/workspace/feeds";
import type { FilesService } from "../../core/workspace/files";
import type { StoreChanges } from "../../core/workspace/changes";
import { PAPERS_BLURB, PAPERS_NAME, catalog, notAnswering, type Category, type DirectoryEntry, type Paper } from "./catalog";
import { PROFILE } from "./keys";
import { escapeText, linkTarget } from "./markdown";

export const SUBSCRIBE_FAILED = "Subscribe failed";
export const SEARCH_FAILED = "Search failed";
export const CATEGORY_FAILED = "Failed to load category";
export const CATALOG_FAILED = "Failed to load catalog";
const WAYS = ["Top", "Browse", "Search"] as const;
type Way = (typeof WAYS)[number];

export function paperNoteBody(p: Paper): string {
  const parts = [`# ${escapeText(p.title)}`, escapeText(p.authors.join(", "))];
  if (p.summary) parts.push(escapeText(p.summary));
  const url = linkTarget(p.url);
  const pdf = linkTarget(p.pdfUrl);
  const links = [url && `[Abstract](${url})`, pdf && `[PDF](${pdf})`].filter(Boolean);
  if (links.length) parts.push(links.join(" · "));
  return `${parts.join("\n\n")}\n`;
}

export function AddSubscription(props: {
  discovery: DiscoveryService; files: FilesService; changes?: StoreChanges; onFollowed(s: SubscriptionRecord): void;
}) {
  const [kind, setKind] = createSignal<string>("podcast");
  const [way, setWay] = createSignal<Way>("Top");
  const [results, setResults] = createSignal<DirectoryEntry[] | null>(null);
  const [categories, setCategories] = createSignal<Category[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [query, setQuery] = createSignal("");
  const [loading, setLoading] = createSignal(false);
  // The results already followed, by feed address: shown as followed, not
  // offered again.
  const [followed, setFollowed] = createSignal<ReadonlySet<string>>(new Set());
  async function markFollowed() {
    const list = results();
    if (!list?.length) { setFollowed(new Set<string>()); return; }
    try {
      const found = await props.discovery.subscriptions.followed(list);
      if (results() === list) setFollowed(new Set(list.filter((_, i) => found[i]).map((e) => e.feedUrl)));
    } catch {
      // Without the engine every result stays offered; following says why.
    }
  }
  createEffect(on(results, () => void markFollowed()));
  if (props.changes) onCleanup(props.changes.subscribe((n) => { if (n.has("subscriptions")) void markFollowed(); }));

  async function load(f: () => Promise<DirectoryEntry[]>, failure: string) {
    setLoading(true);
    setError(null);
    try { setResults(await f()); } catch { setResults(null); setError(failure); } finally { setLoading(false); }
  }
  async function pick(w: Way) {
    setWay(w);
    setResults(null);
    setCategories(null);
    if (w === "Top") await load(() => catalog.top(kind()), CATALOG_FAILED);
    if (w === "Browse") {
      try { setCategories(await catalog.categories(kind())); setError(null); } catch { setError(CATALOG_FAILED); }
    }
  }
  void pick("Top");

  return (
    <div class="discover-add" role="region" aria-label="Add subscription">
      <div class="discover-add-row">
        <label>Kind{" "}
          <select value={kind()} onChange={(e) => { setKind(e.currentTarget.value); void pick(way()); }}>
            <For each={SUBSCRIPTION_KINDS}>{([k, label]) => <option value={k}>{label}</option>}</For>
          </select>
        </label>
        <div role="group" aria-label="Find by" class="discover-ways">
          <For each={WAYS}>{(w) => <button type="button" class="discover-button" aria-pressed={way() === w} onClick={() => void pick(w)}>{w}</button>}</For>
        </div>
      </div>
      <Switch>
        <Match when={way() === "Browse"}>
          <Show when={categories()}>
            {(cats) => (
              <Show when={cats().length} fallback={<p class="discover-muted">No categories for this kind.</p>}>
                <div class="discover-chips" role="group" aria-label="Categories">
                  <For each={cats()}>{(c) => <button type="button" class="discover-chip-button" onClick={() => void load(() => catalog.category(kind(), c.id), CATEGORY_FAILED)}>{c.name}</button>}</For>
                </div>
              </Show>
            )}
          </Show>
        </Match>
        <Match when={way() === "Search"}>
          <form class="discover-add-row" onSubmit={(e) => { e.preventDefault(); if (query().trim()) void load(() => catalog.search(kind(), query().trim()), SEARCH_FAILED); }}>
            <input type="search" aria-label="Search subscriptions" placeholder="Search by name or author" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
            <button type="submit" class="discover-button">Search</button>
          </form>
        </Match>
      </Switch>
      <Show when={error()}>{(m) => <p class="discover-error" role="alert">{m()}</p>}</Show>
      <Show when={loading()}><p class="discover-muted">Loading…</p></Show>
      <Show when={results()}>
        {(list) => (
          <Show when={list().length} fallback={<p class="discover-muted">Nothing found.</p>}>
            <ul class="discover-results">
              <For each={list()}>
                {(entry) => (
                  <DirectoryResult entry={entry} discovery={props.discovery} followed={followed().has(entry.feedUrl)}
                    onFollowed={(s) => { setFollowed(new Set([...followed(), entry.feedUrl])); props.onFollowed(s); }} />
                )}
              </For>
            </ul>
          </Show>
        )}
      </Show>
      <Show when={kind() === "paper-feed"}><PapersCatalog files={props.files} /></Show>
    </div>
  );
}

function DirectoryResult(props: { entry: DirectoryEntry; discovery: DiscoveryService; followed: boolean; onFollowed(s: SubscriptionRecord): void }) {
  const [preview, setPreview] = createSignal<FeedEntry[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  return (
    <li class="discover-result" data-feed-url={props.entry.feedUrl} data-followed={props.followed ? "" : undefined}>
      <div class="discover-sub-head">
        <h4>{props.entry.title}</h4>
        <Show when={props.entry.author}><span class="discover-muted">{props.entry.author}</span></Show>
        <button type="button" class="discover-button" aria-expanded={preview() !== null} onClick={async () => {
          if (preview()) { setPreview(null); return; }
          try { setPreview((await props.discovery.feeds.preview(props.entry.feedUrl)).entries.slice(0, 3)); setError(null); }
          catch { setError(notAnswering(props.entry.title)); }
        }}>Preview</button>
        <Show when={!props.followed} fallback={<span class="discover-chip discover-followed">Following</span>}>
          <button type="button" class="discover-button discover-primary" disabled={busy()} aria-label={`Follow ${props.entry.title}`} onClick={async () => {
            setBusy(true);
            try {
              const s = await props.discovery.subscriptions.follow({ kind: props.entry.kind, feedUrl: props.entry.feedUrl, title: props.entry.title,
                description: props.entry.description, imageUrl: props.entry.imageUrl });
              setError(null);
              props.onFollowed(s);
            } catch { setError(SUBSCRIBE_FAILED); } finally { setBusy(false); }
          }}>Follow</button>
        </Show>
      </div>
      <Show when={props.entry.description}><p class="discover-muted">{props.entry.description}</p></Show>
      <Show when={error()}>{(m) => <p class="discover-error" role="alert">{m()}</p>}</Show>
      <Show when={preview()}>{(items) => <ul class="discover-preview"><For each={items()}>{(i) => <li>{i.title || "Untitled"}</li>}</For></ul>}</Show>
    </li>
  );
}

function PapersCatalog(props: { files: FilesService }) {
  const [topics, setTopics] = createSignal<Category[] | null>(null);
  const [papers, setPapers] = createSignal<Paper[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [status, setStatus] = createSignal<string | null>(null);
  catalog.paperTopics().then(setTopics, () => setError(notAnswering(PAPERS_NAME)));
  const show = (params: { topic?: string; q?: string }) =>
    catalog.papers(params).then((p) => { setPapers(p); setError(null); }, () => setError(params.topic ? CATEGORY_FAILED : SEARCH_FAILED));
  return (
    <section class="discover-papers" aria-label={PAPERS_NAME}>
      <h4>{PAPERS_NAME}</h4>
      <p class="discover-muted">{PAPERS_BLURB}</p>
      <Show when={topics()}>{(t) => <div class="discover-chips" role="group" aria-label="Topics"><For each={t()}>{(x) => <button type="button" class="discover-chip-button" onClick={() => void show({ topic: x.id })}>{x.name}</button>}</For></div>}</Show>
      <Show when={error()}>{(m) => <p class="discover-error" role="alert">{m()}</p>}</Show>
      <Show when={status()}>{(m) => <p class="discover-status" role="status">{m()}</p>}</Show>
      <Show when={papers()}>
        {(list) => (
          <ul class="discover-results">
            <For each={list()}>
              {(p) => (
                <li class="discover-result">
                  <div class="discover-sub-head">
                    <h4>{p.title}</h4>
                    <button type="button" class="discover-button" onClick={async () => {
                      try {
                        await props.files.create({ title: p.title, content: paperNoteBody(p), format: "markdown", profileId: PROFILE });
                        setStatus(`Saved ${p.title} to your desk`);
                      } catch (e) {
                        setStatus(`Couldn't save "${p.title}": ${e instanceof Error ? e.message : String(e)}`);
                      }
                    }}>Save to Desk</button>
                  </div>
                  <p class="discover-muted">{p.authors.join(", ")}</p>
                </li>
              )}
            </For>
          </ul>
        )}
      </Show>
    </section>
  );
}
