// Listen ("/listen"): the library of audio Files (albums and single
// entries), importing files or a folder, playlists (tags), followed
// podcasts, soundscapes, what was played and what is playing.
import { For, Match, Show, Switch, createEffect, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import { navigate } from "../../core/router/location";
import { usePageState } from "../../core/pageState";
import { IMPORT_PAUSED, KIND_LABELS, type AudioFile, type ImportCandidate, type Playlist } from "../../core/data/listen";
import { libraryEntries, playOrder, skippedText, type LibraryEntry } from "../../core/data/listen/library";
import { ENGINE_NOT_READY, listenPodcasts, type DiscoveryService, type SubscriptionItemRecord, type SubscriptionRecord } from "../../core/workspace/discovery";
import { catalog, notAnswering, type Category, type DirectoryEntry } from "../../core/workspace/directory";
import { NotAvailable } from "../../ui/NotAvailable";
import { listenState } from "./state";
import { NowPlaying } from "./PlayerBar";
import { PLAYER_TEXT, play, playerState, timeText } from "./player";
import { HISTORY_TEXT, playHistory, type Played } from "./history";
import { SOUNDSCAPES, startSoundscape } from "./soundscapes";
import "./listen.css";

export const LISTEN_TEXT = {
  importFiles: "Import audio files",
  importHint: "MP3, M4A, WAV, FLAC, OGG or AAC, one or several",
  folder: "A folder",
  folderHint: "An album or a music folder, kept as a folder on your Desk",
  empty: "Nothing to listen to yet. Import audio files or record a voice memo.",
  playlistsIntro: "A playlist is a tag on your audio files. Any tag with audio on it shows up here.",
  allOnPlaylist: "Every audio file is already on this playlist.",
  noPodcasts: "No podcasts followed yet.",
  podcastsStarting: "Podcasts are still starting. Try again in a moment.",
  unfollowed: "Episodes you saved stay in your library.",
  searchShows: "Search by show or host",
  topPodcasts: "Top podcasts",
  directoryFailed: notAnswering("The podcast directory"),
} as const;

const TABS = [["library", "Library"], ["playlists", "Playlists"], ["podcasts", "Podcasts"], ["sounds", "Sounds"], ["history", "History"]] as const;

export default function ListenView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <ListenScreen runtime={runtime} />;
}

const candidateOf = (f: File): ImportCandidate => ({
  name: f.name, type: f.type, relativePath: f.webkitRelativePath || undefined, bytes: async () => new Uint8Array(await f.arrayBuffer()), blob: f,
});

function ListenScreen(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const pages = usePageState();
  const tab = () => pages.get(listenState).activeTab;
  const [files, setFiles] = createSignal<AudioFile[]>([]);
  const [loaded, setLoaded] = createSignal(false);
  let gone = false;
  const refresh = async () => {
    const all = await s.listen.audioFiles().catch(() => []);
    if (!gone) { setFiles(all); setLoaded(true); }
  };
  onMount(() => void refresh());
  onCleanup(s.changes.subscribe((names) => { if (names.has("files") || names.has("tags")) void refresh(); }));
  onCleanup(() => { gone = true; });

  const select = (id: string) => pages.set(listenState, { activeTab: id });
  const onTabKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    const i = TABS.findIndex(([id]) => id === tab());
    const next = TABS[(i + (e.key === "ArrowRight" ? 1 : TABS.length - 1)) % TABS.length][0];
    select(next);
    document.getElementById(`listen-tab-${next}`)?.focus();
  };

  return (
    <section class="listen-screen" data-listen-tab={tab()}>
      <header class="listen-head">
        <h1 class="listen-heading">Listen</h1>
        <div role="tablist" aria-label="Listen" class="listen-tabs" onKeyDown={onTabKey}>
          <For each={TABS}>{([id, label]) => (
            <button type="button" role="tab" id={`listen-tab-${id}`} aria-selected={tab() === id} tabIndex={tab() === id ? 0 : -1}
              aria-controls={`listen-panel-${id}`} onClick={() => select(id)}>{label}</button>
          )}</For>
        </div>
      </header>
      <div role="tabpanel" id={`listen-panel-${tab()}`} aria-labelledby={`listen-tab-${tab()}`} class="listen-panel">
        <Switch>
          <Match when={tab() === "library"}><Library runtime={props.runtime} files={files()} loaded={loaded()} /></Match>
          <Match when={tab() === "playlists"}><Playlists runtime={props.runtime} files={files()} /></Match>
          <Match when={tab() === "podcasts"}><Podcasts runtime={props.runtime} /></Match>
          <Match when={tab() === "sounds"}><Sounds /></Match>
          <Match when={tab() === "history"}><History runtime={props.runtime} /></Match>
        </Switch>
      </div>
      <NowPlaying listen={s.listen} />
    </section>
  );
}

// What was played, newest first; a File gone since reads as not found
// when played again.
function History(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const [gone, setGone] = createSignal<string | null>(null);
  const again = async (p: Played) => {
    const file = await s.listen.audioFile(p.id).catch(() => null);
    if (!file) { setGone(p.id); return; }
    setGone(null);
    void play(s.listen, file);
  };
  const when = (iso: string) => new Date(iso).toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
  return (
    <div class="listen-history">
      <Show when={playHistory().length} fallback={<p class="listen-muted">{HISTORY_TEXT.empty}</p>}>
        <ul class="listen-entries" aria-label="Played">
          <For each={playHistory()}>{(p) => (
            <li class="listen-track" data-played={p.id}>
              <button type="button" class="listen-icon" aria-label={`Play ${p.title}`} onClick={() => void again(p)}>▶</button>
              <a href={`/audio/${encodeURIComponent(p.id)}`} class="listen-track-title"
                onClick={(e) => { e.preventDefault(); navigate(`/audio/${encodeURIComponent(p.id)}`); }}>{p.title}</a>
              <span class="listen-muted">{KIND_LABELS[p.kind] ?? ""}</span>
              <time class="listen-muted" dateTime={p.playedAt}>{when(p.playedAt)}</time>
              <Show when={gone() === p.id}><span class="listen-error" role="alert">{PLAYER_TEXT.notFound}</span></Show>
            </li>
          )}</For>
        </ul>
      </Show>
    </div>
  );
}

function TrackRow(props: { runtime: WorkspaceRuntime; file: AudioFile; list: AudioFile[]; number?: number | null; extra?: any }) {
  const s = props.runtime.services;
  const playing = () => playerState().file?.id === props.file.id;
  const start = () => {
    const at = props.list.findIndex((f) => f.id === props.file.id);
    void play(s.listen, props.file, at >= 0 ? props.list.slice(at + 1) : []);
  };
  return (
    <li class="listen-track" data-track={props.file.id} data-playing={playing() ? "true" : "false"}>
      <button type="button" class="listen-icon" aria-label={`Play ${props.file.title}`} onClick={start}>▶</button>
      <Show when={props.number}><span class="listen-muted listen-number">{props.number}</span></Show>
      <a href={`/audio/${encodeURIComponent(props.file.id)}`} class="listen-track-title"
        onClick={(e) => { e.preventDefault(); navigate(`/audio/${encodeURIComponent(props.file.id)}`); }}>{props.file.title}</a>
      <span class="listen-muted">{[KIND_LABELS[props.file.audio.kind], props.file.audio.artist].filter(Boolean).join(" · ")}</span>
      <span class="listen-muted listen-duration">{props.file.audio.duration !== null ? timeText(props.file.audio.duration) : ""}</span>
      {props.extra}
    </li>
  );
}

interface ImportStatus { at: "idle" | "running" | "done" | "paused"; done?: number; total?: number; created?: number; skipped?: number;
  retained?: ImportCandidate[]; folderName?: string | null; folderId?: string | null }

function Library(props: { runtime: WorkspaceRuntime; files: AudioFile[]; loaded: boolean }) {
  const s = props.runtime.services;
  const entries = createMemo<LibraryEntry[]>(() => libraryEntries(props.files));
  const order = createMemo(() => playOrder(entries()));
  const [status, setStatus] = createSignal<ImportStatus>({ at: "idle" });
  let picker: HTMLInputElement | undefined;
  let folder: HTMLInputElement | undefined;

  async function run(candidates: ImportCandidate[], folderName: string | null, folderId: string | null = null, before = { created: 0, skipped: 0 }) {
    setStatus({ at: "running", done: 0, total: candidates.length });
    const r = await s.listen.importFiles(candidates, { folderName, folderId, onProgress: (p) => setStatus({ at: "running", ...p }) });
    const created = before.created + r.created.length, skipped = before.skipped + r.skipped;
    if (r.failure) setStatus({ at: "paused", created, skipped, retained: r.remaining, folderName, folderId: r.folderId });
    else setStatus({ at: "done", created, skipped });
  }
  const chooseFolder = (list: FileList) => {
    const all = [...list];
    const name = all[0]?.webkitRelativePath?.split("/")[0] || "Imported audio";
    void run(all.map(candidateOf), name);
  };
  const resultText = (st: ImportStatus) => [
    st.created ? `Imported ${st.created} ${st.created === 1 ? "track" : "tracks"}` : st.skipped ? "" : "Nothing imported",
    st.skipped ? skippedText(st.skipped) : "",
  ].filter(Boolean).join(" · ");

  async function newFile(kind: "voice" | "mix") {
    const f = await s.listen.create(kind);
    navigate(`/audio/${encodeURIComponent(f.id)}`);
  }

  return (
    <div class="listen-library">
      <div class="listen-toolbar">
        <input ref={picker} type="file" hidden multiple name="audio-import" accept="audio/*,.mp3,.m4a,.wav,.flac,.ogg,.oga,.opus,.aac"
          onChange={(e) => { const l = e.currentTarget.files; if (l?.length) void run([...l].map(candidateOf), null); e.currentTarget.value = ""; }} />
        <input ref={(el) => { folder = el; el.setAttribute("webkitdirectory", ""); }} type="file" hidden multiple name="audio-folder"
          onChange={(e) => { const l = e.currentTarget.files; if (l?.length) chooseFolder(l); e.currentTarget.value = ""; }} />
        <button type="button" class="listen-primary" title={LISTEN_TEXT.importHint} disabled={status().at === "running"} onClick={() => picker?.click()}>{LISTEN_TEXT.importFiles}</button>
        <button type="button" title={LISTEN_TEXT.folderHint} disabled={status().at === "running"} onClick={() => folder?.click()}>{LISTEN_TEXT.folder}</button>
        <button type="button" onClick={() => void newFile("voice")}>New voice memo</button>
        <button type="button" onClick={() => void newFile("mix")}>New mix</button>
        <button type="button" disabled={!order().some((f) => f.audio.mediaId || f.audio.streamingUrl)}
          onClick={() => { const list = order().filter((f) => f.audio.mediaId || f.audio.streamingUrl); if (list[0]) void play(s.listen, list[0], list.slice(1)); }}>Play All</button>
      </div>
      <Switch>
        <Match when={status().at === "running"}>
          <p class="listen-muted" role="status" aria-busy="true" data-import="running">Importing {status().done} of {status().total}…</p>
        </Match>
        <Match when={status().at === "done"}>
          <p class="listen-muted" role="status" data-import="done">{resultText(status())}</p>
        </Match>
        <Match when={status().at === "paused"}>
          <p class="listen-error" role="alert" data-import="paused">{IMPORT_PAUSED}
            <button type="button" onClick={() => { const st = status(); void run(st.retained ?? [], st.folderName ?? null, st.folderId ?? null, { created: st.created ?? 0, skipped: st.skipped ?? 0 }); }}>Retry</button>
          </p>
        </Match>
      </Switch>
      <Show when={props.loaded && entries().length === 0}><p class="listen-muted">{LISTEN_TEXT.empty}</p></Show>
      <ul class="listen-entries" aria-label="Library">
        <For each={entries()}>{(e) => (
          <Show when={e.kind === "album" ? e : null} fallback={<TrackRow runtime={props.runtime} file={(e as Extract<LibraryEntry, { kind: "single" }>).file} list={order()} />}>
            {(album) => (
              <li class="listen-album" data-album={album().title}>
                <div class="listen-album-head">
                  <strong>{album().title}</strong>
                  <Show when={album().artist}><span class="listen-muted">{album().artist}</span></Show>
                  <button type="button" onClick={() => void play(s.listen, album().tracks[0], album().tracks.slice(1))}>Play album</button>
                </div>
                <ol class="listen-album-tracks">
                  <For each={album().tracks}>{(t) => <TrackRow runtime={props.runtime} file={t} list={album().tracks} number={t.audio.trackNumber} />}</For>
                </ol>
              </li>
            )}
          </Show>
        )}</For>
      </ul>
    </div>
  );
}

function Playlists(props: { runtime: WorkspaceRuntime; files: AudioFile[] }) {
  const s = props.runtime.services;
  const pages = usePageState();
  const selected = () => pages.get(listenState).selectedPlaylistTagId;
  const [lists, setLists] = createSignal<Playlist[]>([]);
  const [made, setMade] = createSignal<Playlist | null>(null);
  const [name, setName] = createSignal("");
  const [picking, setPicking] = createSignal<Set<string>>(new Set());
  const [problem, setProblem] = createSignal<string | null>(null);
  const refresh = async () => setLists(await s.listen.playlists().catch(() => []));
  onMount(() => void refresh());
  onCleanup(s.changes.subscribe((n) => { if (n.has("files") || n.has("tags")) void refresh(); }));
  const current = () => lists().find((p) => p.id === selected()) ?? (made()?.id === selected() ? made() : null);
  const onList = () => new Set(current()?.fileIds ?? []);
  const offList = () => props.files.filter((f) => !onList().has(f.id));

  async function create(e: Event) {
    e.preventDefault();
    setProblem(null);
    try {
      const p = await s.listen.createPlaylist(name());
      setMade(p);
      setName("");
      pages.set(listenState, { selectedPlaylistTagId: p.id });
    } catch (err) {
      setProblem(err instanceof Error ? err.message : String(err));
    }
  }
  async function add() {
    const p = current();
    if (!p) return;
    await s.listen.addToPlaylist(p.id, [...picking()]);
    setPicking(new Set<string>());
    await refresh();
  }
  const addLabel = () => (picking().size === 1 ? "Add 1 track" : `Add ${picking().size} tracks`);

  return (
    <div class="listen-playlists">
      <p class="listen-muted">{LISTEN_TEXT.playlistsIntro}</p>
      <form class="listen-toolbar" onSubmit={create}>
        <input type="text" name="playlist-name" aria-label="Playlist name" placeholder="Playlist name" value={name()} onInput={(e) => setName(e.currentTarget.value)} />
        <button type="submit" class="listen-primary" disabled={!name().trim()}>New playlist</button>
      </form>
      <Show when={problem()}><p class="listen-error" role="alert">{problem()}</p></Show>
      <div class="listen-split">
        <ul class="listen-side" aria-label="Playlists">
          <For each={lists()}>{(p) => (
            <li><button type="button" aria-current={p.id === selected()} onClick={() => pages.set(listenState, { selectedPlaylistTagId: p.id })}>
              <span class="listen-dot" style={{ background: p.color }} />{p.name} <span class="listen-muted">{p.fileIds.length}</span></button></li>
          )}</For>
        </ul>
        <Show when={current()}>
          {(p) => (
            <div class="listen-playlist" data-playlist={p().name}>
              <h2>{p().name}</h2>
              <ul class="listen-entries">
                <For each={props.files.filter((f) => onList().has(f.id))}>{(f, _i) => (
                  <TrackRow runtime={props.runtime} file={f} list={props.files.filter((x) => onList().has(x.id))}
                    extra={<button type="button" onClick={() => void s.listen.removeFromPlaylist(p().id, f.id).then(refresh)}>Remove</button>} />
                )}</For>
              </ul>
              <h3>Add tracks</h3>
              <Show when={offList().length} fallback={<p class="listen-muted">{LISTEN_TEXT.allOnPlaylist}</p>}>
                <ul class="listen-pick">
                  <For each={offList()}>{(f) => (
                    <li><label><input type="checkbox" checked={picking().has(f.id)}
                      onChange={(e) => { const next = new Set(picking()); if (e.currentTarget.checked) next.add(f.id); else next.delete(f.id); setPicking(next); }} /> {f.title}</label></li>
                  )}</For>
                </ul>
                <button type="button" class="listen-primary" disabled={picking().size === 0} onClick={() => void add()}>{addLabel()}</button>
              </Show>
            </div>
          )}
        </Show>
      </div>
    </div>
  );
}

const errorText = (e: unknown) => {
  const m = e instanceof Error ? e.message : String(e);
  return m === ENGINE_NOT_READY ? LISTEN_TEXT.podcastsStarting : m;
};

function Podcasts(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const pages = usePageState();
  const [shows, setShows] = createSignal<{ show: SubscriptionRecord; episodes: SubscriptionItemRecord[] }[] | null>(null);
  const [problem, setProblem] = createSignal<string | null>(null);
  const [note, setNote] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const selected = () => pages.get(listenState).selectedPodcastId;
  const current = () => shows()?.find((x) => x.show.id === selected()) ?? null;
  const load = async () => {
    const all = s.discovery ? await listenPodcasts(s.discovery).catch(() => null) : null;
    if (!all) { setProblem(LISTEN_TEXT.podcastsStarting); return; }
    setShows(all);
  };
  onMount(() => void load());
  async function episode(i: SubscriptionItemRecord, then: "play" | "save") {
    setProblem(null);
    try {
      const f = await s.listen.addEpisode({ title: i.title, audioUrl: i.enclosure?.url ?? "", mimeType: i.enclosure?.type ?? null,
        showTitle: current()?.show.title ?? null, notes: i.summary, duration: i.duration, itemId: i.id });
      if (then === "play") await play(s.listen, f);
      await load();
    } catch (e) {
      setProblem(errorText(e));
    }
  }
  async function act(run: () => Promise<unknown>) {
    setBusy(true);
    setProblem(null);
    setNote(null);
    try { await run(); await load(); } catch (e) { setProblem(errorText(e)); } finally { setBusy(false); }
  }
  const unfollow = (id: string) => act(async () => {
    await s.discovery.subscriptions.unsubscribe(id);
    if (selected() === id) pages.set(listenState, { selectedPodcastId: null });
    setNote(LISTEN_TEXT.unfollowed);
  });
  return (
    <div class="listen-podcasts">
      <Show when={problem()}><p class="listen-error" role="alert">{problem()}</p></Show>
      <Show when={note()}><p class="listen-muted" role="status">{note()}</p></Show>
      <div class="listen-split">
        <div class="listen-side">
          <button type="button" aria-current={selected() === null} onClick={() => pages.set(listenState, { selectedPodcastId: null })}>Find shows</button>
          <Show when={shows() && shows()!.length === 0}><p class="listen-muted">{LISTEN_TEXT.noPodcasts}</p></Show>
          <ul aria-label="Followed shows">
            <For each={shows() ?? []}>{(x) => (
              <li><button type="button" aria-current={x.show.id === selected()} onClick={() => pages.set(listenState, { selectedPodcastId: x.show.id })}>
                {x.show.pinned ? "★ " : ""}{x.show.title}</button></li>
            )}</For>
          </ul>
        </div>
        <Show when={current()} fallback={
          <Show when={shows()}>{(list) => (
            <Directory followed={list().map((x) => x.show)} followedOf={(entries) => s.discovery.subscriptions.followed(entries)} busy={busy()}
              follow={(e) => act(async () => {
                const sub = await s.discovery.subscriptions.follow({ kind: "podcast", feedUrl: e.feedUrl, title: e.title, description: e.description, imageUrl: e.imageUrl });
                setNote(`Following ${sub.title}`);
              })}
              unfollow={unfollow} />
          )}</Show>
        }>
          {(x) => (
            <div class="listen-playlist" data-show={x().show.title}>
              <div class="listen-toolbar">
                <h2>{x().show.title}</h2>
                <button type="button" disabled={busy()} onClick={() => void act(() => s.discovery.subscriptions.refresh(x().show.id))}>Refresh</button>
                <button type="button" disabled={busy()} onClick={() => void unfollow(x().show.id)}>Unfollow</button>
              </div>
              <ul class="listen-entries" aria-label="Episodes">
                <For each={x().episodes}>{(i) => (
                  <li class="listen-track">
                    <button type="button" class="listen-icon" aria-label={`Play ${i.title}`} onClick={() => void episode(i, "play")}>▶</button>
                    <span class="listen-track-title">{i.title}</span>
                    <span class="listen-muted">{i.publishedAt?.slice(0, 10) ?? ""}</span>
                    <span class="listen-muted listen-duration">{i.duration ? timeText(i.duration) : ""}</span>
                    <Show when={!i.importedFileId} fallback={<span class="listen-muted">In your library</span>}>
                      <button type="button" onClick={() => void episode(i, "save")}>{`Save ${i.title} to your library`}</button>
                    </Show>
                  </li>
                )}</For>
              </ul>
              <button type="button" disabled={busy()} data-older onClick={() => void act(() => s.discovery.subscriptions.refresh(x().show.id, { whole: true }))}>
                Load older episodes</button>
            </div>
          )}
        </Show>
      </div>
    </div>
  );
}

// Shows from the service's directory: the top ones overall or in a
// category, or those a search finds by show or host; each followed or not.
function Directory(props: { followed: SubscriptionRecord[]; followedOf: DiscoveryService["subscriptions"]["followed"]; busy: boolean; follow: (e: DirectoryEntry) => Promise<void>; unfollow: (id: string) => Promise<void> }) {
  const [heading, setHeading] = createSignal<string>(LISTEN_TEXT.topPodcasts);
  const [results, setResults] = createSignal<DirectoryEntry[] | null>(null);
  const [categories, setCategories] = createSignal<Category[]>([]);
  const [failed, setFailed] = createSignal(false);
  const [query, setQuery] = createSignal("");
  let asked = 0;
  const show = async (title: string, read: () => Promise<DirectoryEntry[]>) => {
    const ask = ++asked;
    setHeading(title);
    setFailed(false);
    setResults(null);
    try {
      const found = await read();
      if (ask === asked) setResults(found);
    } catch {
      if (ask === asked) setFailed(true);
    }
  };
  onMount(() => {
    void show(LISTEN_TEXT.topPodcasts, () => catalog.top("podcast"));
    catalog.categories("podcast").then(setCategories, () => setCategories([]));
  });
  // Which shown feeds are followed, by the subscriptions' own rule; asked
  // again whenever the followed shows change.
  const [followedBy, setFollowedBy] = createSignal<Map<string, SubscriptionRecord>>(new Map());
  createEffect(() => {
    const list = results(), _followed = props.followed;
    void _followed;
    if (!list?.length) return;
    props.followedOf(list.map((e) => ({ kind: e.kind, feedUrl: e.feedUrl })))
      .then((subs) => setFollowedBy(new Map(list.flatMap((e, i) => (subs[i] ? [[e.feedUrl, subs[i]!] as const] : [])))), () => undefined);
  });
  const followedAs = (e: DirectoryEntry) => followedBy().get(e.feedUrl) ?? null;
  return (
    <section class="listen-playlist listen-directory" aria-label="Find shows">
      <form class="listen-toolbar" role="search" onSubmit={(e) => {
        e.preventDefault();
        const q = query().trim();
        if (q) void show(`Shows matching “${q}”`, () => catalog.search("podcast", q));
      }}>
        <input type="search" name="podcast-search" aria-label={LISTEN_TEXT.searchShows} placeholder={LISTEN_TEXT.searchShows}
          value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
        <button type="submit" disabled={!query().trim()}>Search</button>
      </form>
      <div class="listen-toolbar" role="group" aria-label="Categories">
        <button type="button" aria-pressed={heading() === LISTEN_TEXT.topPodcasts} onClick={() => void show(LISTEN_TEXT.topPodcasts, () => catalog.top("podcast"))}>All</button>
        <For each={categories()}>{(c) => (
          <button type="button" aria-pressed={heading() === `Top in ${c.name}`} onClick={() => void show(`Top in ${c.name}`, () => catalog.category("podcast", c.id))}>{c.name}</button>
        )}</For>
      </div>
      <h2>{heading()}</h2>
      <Switch>
        <Match when={failed()}><p class="listen-error" role="alert">{LISTEN_TEXT.directoryFailed}</p></Match>
        <Match when={results() === null}><p class="listen-muted" aria-busy="true">Loading…</p></Match>
        <Match when={results()!.length === 0}><p class="listen-muted">Nothing found.</p></Match>
        <Match when={results()}>{(list) => (
          <ul class="listen-entries" aria-label={heading()}>
            <For each={list()}>{(e) => {
              const sub = () => followedAs(e);
              return (
                <li class="listen-track listen-show" data-show-result={e.title} data-followed={sub() ? "true" : "false"}>
                  <span class="listen-track-title">{e.title}</span>
                  <span class="listen-muted">{e.author ?? ""}</span>
                  <Show when={sub()} fallback={<button type="button" class="listen-primary" disabled={props.busy} onClick={() => void props.follow(e)}>Follow</button>}>
                    {(f) => <button type="button" disabled={props.busy} onClick={() => void props.unfollow(f().id)}>Unfollow</button>}
                  </Show>
                </li>
              );
            }}</For>
          </ul>
        )}</Match>
      </Switch>
    </section>
  );
}

function Sounds() {
  const [playing, setPlaying] = createSignal<string | null>(null);
  let ctx: AudioContext | null = null;
  let stop: (() => void) | null = null;
  let volume: GainNode | null = null;
  const end = () => { stop?.(); stop = null; setPlaying(null); };
  onCleanup(() => { end(); void ctx?.close(); });
  function toggle(id: string) {
    const was = playing();
    end();
    if (was === id) return;
    ctx ??= new AudioContext();
    if (!volume) { volume = ctx.createGain(); volume.gain.value = 0.6; volume.connect(ctx.destination); }
    void ctx.resume();
    stop = startSoundscape(ctx, id, volume);
    setPlaying(id);
  }
  return (
    <ul class="listen-sounds" aria-label="Soundscapes">
      <For each={SOUNDSCAPES}>{(sc) => (
        <li class="listen-sound" data-sound={sc.id} data-playing={playing() === sc.id ? "true" : "false"}>
          <button type="button" aria-pressed={playing() === sc.id} onClick={() => toggle(sc.id)}>
            <strong>{sc.name}</strong>
            <span class="listen-muted">{sc.description}</span>
            <span class="listen-kind">{sc.group}</span>
          </button>
        </li>
      )}</For>
    </ul>
  );
}
