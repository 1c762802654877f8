// The Desk ("/desk"): every File of the chosen profile in folders, with
// tags, filters, six orders and pages of 50; the Tags and Graph tabs.
import { For, Match, Show, Switch, createEffect, createMemo, createSignal, lazy, on, onCleanup, onMount, Suspense } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { currentLocation, navigate } from "../../core/router/location";
import { usePageState } from "../../core/pageState";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { hiddenFolderIds, byFolderOrder } from "../../core/workspace/folders";
import { filterableKinds, fileKind, filePath } from "../../core/model/fileKinds";
import { NEW_NOTE_EVENT } from "../../core/events";
import { creatableKinds, featureAreas } from "../../core/areas";
import { readLocal, writeLocal } from "../../platform/storage";
import { NotAvailable } from "../../ui/NotAvailable";
import { deskState, DESK_VIEW_MODE_KEY } from "./state";
import { deskData, FILES_FAILED, FILTERS_FAILED, SCOPES, scopeProfile } from "./data";
import { listEntries, prepareEntries, SORT_ORDERS, TIME_FILTERS, type SortOrder, type TimeFilter } from "./listing";
import { panelTags, tagChipStyle } from "./settings";
import { FolderPanel } from "./FolderPanel";
import { FileRow, ChildFolderRow } from "./FileRow";
import "./desk.css";
import { Embed } from "../../ui/Embed";

const TagPanel = lazy(() => import("./TagPanel"));

export const SEARCH_DELAY_MS = 150;
const TABS = [
  { id: "files", label: "Files" },
  { id: "tags", label: "Tags" },
  { id: "graph", label: "Graph" },
] as const;
type Tab = (typeof TABS)[number]["id"];

const ORU_FOLDER_CAPTION = "Oru reads this folder when a conversation starts. Notes to self is Oru's memory; Files you place here are standing instructions.";

export default function DeskView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <Desk runtime={runtime} />;
}

function Desk(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const pages = usePageState();
  const st = () => pages.get(deskState);
  const set = (patch: Partial<ReturnType<typeof deskState.initial>>) => pages.set(deskState, patch);
  const query = () => new URLSearchParams(currentLocation().search);

  // The tab lives in the address and in the screen state; "tasks" was once
  // a Desk tab and now opens Tasks with the rest of the query.
  const tab = (): Tab => {
    const t = query().get("tab");
    return t === "tags" || t === "graph" || t === "files" ? t : (st().activeTab as Tab) ?? "files";
  };
  createEffect(() => {
    const q = query();
    if (q.get("tab") === "tasks") {
      q.delete("tab");
      const rest = q.toString();
      navigate(`/tasks${rest ? `?${rest}` : ""}`, { replace: true });
    } else if (q.get("tab") && q.get("tab") !== st().activeTab) set({ activeTab: tab() });
    // A folder named in the address opens directly, hidden or not.
    const folder = q.get("folder");
    if (folder && folder !== st().selectedFolder) set({ selectedFolder: folder, page: 0 });
  });
  const openTab = (t: Tab) => {
    set({ activeTab: t });
    const q = query();
    q.set("tab", t);
    navigate(`/desk?${q.toString()}`, { replace: true });
  };

  const data = deskData(s, () => st().scope);
  onMount(async () => {
    await data.prepare();
    await data.reload();
  });
  createEffect(on(() => st().scope, () => void data.reload(), { defer: true }));

  // Search applies 150 ms after the last keystroke.
  const [searchText, setSearchText] = createSignal(st().search);
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  const typeSearch = (v: string) => {
    setSearchText(v);
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => set({ search: v, page: 0 }), SEARCH_DELAY_MS);
  };
  onCleanup(() => clearTimeout(searchTimer));

  const [viewMode, setViewMode] = createSignal(readLocal(DESK_VIEW_MODE_KEY) === "grid" ? "grid" : "list");
  const chooseView = (m: "list" | "grid") => { setViewMode(m); writeLocal(DESK_VIEW_MODE_KEY, m); };

  const entries = createMemo(() => {
    const f = data.files();
    return f.state === "ready" ? prepareEntries(f.value, data.inlineTags()) : [];
  });
  const hidden = createMemo(() => hiddenFolderIds(data.folders()));
  const shared = () => st().scope === "shared";
  const folderId = () => (shared() ? null : st().selectedFolder);
  const listing = createMemo(() => listEntries(entries(), hidden(), {
    folderId: folderId(), tagIds: st().selectedTags, search: st().search, time: st().timeFilter as TimeFilter | null,
    type: st().fileTypeFilter, showSystem: st().showSystem, sort: st().sort as SortOrder, page: st().page,
    now: new Date(), weekStartsOn: data.settings().weekStartsOn,
  }));
  const folderById = createMemo(() => new Map(data.folders().map((f) => [f.id, f])));
  const selected = () => (folderId() ? folderById().get(folderId()!) ?? null : null);
  const folderGone = () => !!folderId() && data.filtersReady() && !selected();

  const counts = createMemo(() => {
    const files = new Map<string, number>(), folders = new Map<string, number>();
    for (const e of entries()) if (e.folderId) files.set(e.folderId, (files.get(e.folderId) ?? 0) + 1);
    for (const f of data.folders()) if (f.parentId) folders.set(f.parentId, (folders.get(f.parentId) ?? 0) + 1);
    return { files, folders };
  });
  const childFolders = createMemo(() => {
    if (shared() || st().search.trim() || st().selectedTags.length) return [];
    const parent = folderId();
    return data.folders()
      .filter((f) => (f.parentId ?? null) === parent && (parent !== null || st().showSystem || !hidden().has(f.id)))
      .sort(byFolderOrder);
  });
  const tagsShown = createMemo(() => panelTags(data.tags(), entries(), data.settings()));
  const tagById = createMemo(() => new Map(data.tags().map((t) => [t.id, t])));
  const typeOptions = createMemo(() => {
    const have = new Set(entries().map((e) => e.format));
    return filterableKinds().filter((k) => !data.settings().hideEmptyTypes || have.has(k.format) || st().fileTypeFilter === k.format);
  });

  const selectFolder = (id: string | null) => {
    set({ selectedFolder: id, page: 0 });
    const q = query();
    if (q.has("folder")) { q.delete("folder"); navigate(`/desk${q.toString() ? `?${q}` : ""}`, { replace: true }); }
  };
  const toggleTag = (id: string) => {
    const now = st().selectedTags;
    set({ selectedTags: now.includes(id) ? now.filter((t) => t !== id) : [...now, id], page: 0 });
  };

  const [notice, setNotice] = createSignal<string | null>(null);
  const moveFile = (fileId: string, to: string | null) => {
    s.files.move(fileId, to).catch(() => setNotice("This file could not be moved. Try again."));
  };
  const [menuOpen, setMenuOpen] = createSignal(false);
  async function createKind(format: string) {
    setMenuOpen(false);
    try {
      const made = await s.files.create({
        format, profileId: scopeProfile(st().scope) ?? "human", folderId: folderId(), tagIds: [...st().selectedTags], content: "",
      });
      navigate(filePath(made as { id: string; format: string }));
    } catch (e) {
      setNotice(`Could not create the file: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  const onNewNote = () => { if (tab() === "files") void createKind("markdown"); };
  window.addEventListener(NEW_NOTE_EVENT, onNewNote);
  onCleanup(() => window.removeEventListener(NEW_NOTE_EVENT, onNewNote));

  const kindName = () => (st().fileTypeFilter === "all" ? "" : fileKind(st().fileTypeFilter).label);
  const filtering = () => !!(st().search.trim() || st().selectedTags.length || st().timeFilter || st().fileTypeFilter !== "all");
  const vis = () => data.settings().sectionVisibility;

  return (
    <section class="desk" data-desk-tab={tab()} aria-labelledby="desk-heading">
      <header class="desk-header">
        <h1 id="desk-heading">Desk</h1>
        <div class="desk-tabs" role="tablist" aria-label="Desk views">
          <For each={TABS}>{(t) => (
            <button role="tab" id={`desk-tab-${t.id}`} aria-selected={tab() === t.id} aria-controls={`desk-panel-${t.id}`}
              data-tab={t.id} onClick={() => openTab(t.id)}>{t.label}</button>
          )}</For>
        </div>
        <label class="desk-scope">
          <span class="sr-only">Files of</span>
          <select value={st().scope} onChange={(e) => set({ scope: e.currentTarget.value, selectedFolder: null, selectedTags: [], page: 0 })}>
            <For each={SCOPES}>{(sc) => <option value={sc.id}>{sc.label}</option>}</For>
          </select>
        </label>
        <a class="desk-trash-link" href="/trash">Trash</a>
      </header>

      <Show when={notice()}>{(n) => <p class="desk-notice" role="status">{n()} <button onClick={() => setNotice(null)}>Dismiss</button></p>}</Show>

      <Switch>
        <Match when={tab() === "tags"}>
          <div role="tabpanel" id="desk-panel-tags" aria-labelledby="desk-tab-tags">
            <Suspense fallback={<p class="desk-state">Loading tags…</p>}>
              <TagPanel tags={panelTags(data.tags(), entries(), { ...data.settings(), tagDisplayLimit: null })}
                selected={st().selectedTags} onOpen={(id) => { set({ selectedTags: [id], page: 0 }); openTab("files"); }} />
            </Suspense>
          </div>
        </Match>
        <Match when={tab() === "graph"}>
          <div role="tabpanel" id="desk-panel-graph" aria-labelledby="desk-tab-graph">
            <Embed slot="desk.graph" fallback={<p class="desk-state">The graph is not available in this build.</p>} />
          </div>
        </Match>
        <Match when={true}>
          <div class="desk-files" role="tabpanel" id="desk-panel-files" aria-labelledby="desk-tab-files">
            <aside class="desk-organize" aria-label="Organize">
              <Show when={data.filtersFailed()}>
                <p class="desk-error" role="alert">{FILTERS_FAILED} <button onClick={() => void data.reload()}>Retry</button></p>
              </Show>
              <Show when={vis().folders && !shared()}>
                <FolderPanel folders={data.folders()} hidden={hidden()} showSystem={st().showSystem} selected={folderId()}
                  counts={counts()} onSelect={selectFolder}
                  onCreate={(name) => s.folders.create({ name, parentId: folderId(), profileId: scopeProfile(st().scope) ?? "human" })}
                  onRename={(id, name) => s.folders.rename(id, name)} onDropFile={moveFile} />
                <label class="desk-check">
                  <input type="checkbox" checked={st().showSystem} onChange={(e) => set({ showSystem: e.currentTarget.checked, page: 0 })} />
                  Show system folders
                </label>
              </Show>
              <Show when={vis().tags && tagsShown().length > 0}>
                <section class="desk-section" aria-labelledby="desk-tags-heading">
                  <h2 id="desk-tags-heading">Tags</h2>
                  <div class="desk-tag-list">
                    <For each={tagsShown()}>{(t) => (
                      <button class="desk-tag" style={tagChipStyle(t.color)} aria-pressed={st().selectedTags.includes(t.id)}
                        data-tag={t.id} onClick={() => toggleTag(t.id)}>#{t.name} <span class="desk-count">{t.files}</span></button>
                    )}</For>
                  </div>
                </section>
              </Show>
              <Show when={vis().time}>
                <section class="desk-section" aria-labelledby="desk-time-heading">
                  <h2 id="desk-time-heading">Time</h2>
                  <div class="desk-chips" role="group" aria-labelledby="desk-time-heading">
                    <For each={TIME_FILTERS}>{(f) => (
                      <button aria-pressed={st().timeFilter === f.id} data-time={f.id}
                        onClick={() => set({ timeFilter: st().timeFilter === f.id ? null : f.id, page: 0 })}>{f.label}</button>
                    )}</For>
                  </div>
                </section>
              </Show>
              <Show when={vis().type}>
                <section class="desk-section">
                  <label>
                    <h2>Type</h2>
                    <select class="desk-type" value={st().fileTypeFilter} onChange={(e) => set({ fileTypeFilter: e.currentTarget.value, page: 0 })}>
                      <option value="all">All types</option>
                      <For each={typeOptions()}>{(k) => <option value={k.format}>{k.plural}</option>}</For>
                    </select>
                  </label>
                </section>
              </Show>
            </aside>

            <div class="desk-main">
              <div class="desk-toolbar">
                <input class="desk-search" type="search" placeholder="Search files" aria-label="Search files"
                  value={searchText()} onInput={(e) => typeSearch(e.currentTarget.value)} />
                <label>
                  <span class="sr-only">Order</span>
                  <select class="desk-sort" value={st().sort} onChange={(e) => set({ sort: e.currentTarget.value, page: 0 })}>
                    <For each={SORT_ORDERS}>{(o) => <option value={o.id}>{o.label}</option>}</For>
                  </select>
                </label>
                <div class="desk-chips" role="group" aria-label="View">
                  <button aria-pressed={viewMode() === "list"} onClick={() => chooseView("list")}>List</button>
                  <button aria-pressed={viewMode() === "grid"} onClick={() => chooseView("grid")}>Grid</button>
                </div>
                <div class="desk-new">
                  <button class="primary" aria-haspopup="menu" aria-expanded={menuOpen()} onClick={() => setMenuOpen(!menuOpen())}>New file</button>
                  <Show when={menuOpen()}>
                    <div class="desk-menu" role="menu" onKeyDown={(e) => { if (e.key === "Escape") setMenuOpen(false); }}>
                      <For each={creatableKinds(featureAreas())}>{(k) => (
                        <button role="menuitem" data-new={k.format} onClick={() => void createKind(k.format)}>New {k.label}</button>
                      )}</For>
                    </div>
                  </Show>
                </div>
              </div>

              <Show when={selected()}>{(f) => (
                <div class="desk-crumb">
                  <button onClick={() => selectFolder(null)}>All Files</button>
                  <span aria-hidden="true">/</span>
                  <h2 data-folder-open={f().id}>{f().name}</h2>
                </div>
              )}</Show>
              <Show when={st().scope === "oru" && !folderId()}>
                <p class="desk-caption">{ORU_FOLDER_CAPTION}</p>
              </Show>
              <Show when={folderGone()}>
                <p class="desk-error" role="alert">Folder no longer exists <button onClick={() => selectFolder(null)}>All Files</button></p>
              </Show>

              <Switch>
                <Match when={data.files().state === "loading" || (!data.filtersReady() && !data.filtersFailed())}><p class="desk-state" aria-busy="true">Loading files…</p></Match>
                <Match when={data.files().state === "failed"}>
                  <p class="desk-error" role="alert">{FILES_FAILED} <button onClick={() => void data.reload()}>Retry</button></p>
                </Match>
                <Match when={true}>
                  <Show when={childFolders().length > 0}>
                    <ul class="desk-folders" aria-label="Folders here">
                      <For each={childFolders()}>{(f) => (
                        <ChildFolderRow folder={f} folders={counts().folders.get(f.id) ?? 0} files={counts().files.get(f.id) ?? 0}
                          onOpen={() => selectFolder(f.id)} onDropFile={(id) => moveFile(id, f.id)} />
                      )}</For>
                    </ul>
                  </Show>
                  <Show when={listing().total > 0} fallback={
                    <div class="desk-empty" data-empty="true">
                      <Show when={!filtering()} fallback={<p>{st().search.trim() ? "No files match your search" : kindName() ? `No ${kindName()} files yet` : "No files match your search"}</p>}>
                        <p>No files yet</p>
                        <button class="primary" onClick={() => void createKind("markdown")}>Create your first file</button>
                      </Show>
                    </div>
                  }>
                    <ul class={`desk-list desk-${viewMode()}`} aria-label="Files" data-total={listing().total}>
                      <For each={listing().entries}>{(e) => (
                        <FileRow entry={e} tags={tagById()} services={s} onNotice={setNotice} />
                      )}</For>
                    </ul>
                    <Show when={listing().pageCount > 1}>
                      <nav class="desk-pager" aria-label="Pages">
                        <button disabled={listing().page === 0} onClick={() => set({ page: listing().page - 1 })}>Previous</button>
                        <span data-page={listing().page + 1}>Page {listing().page + 1} of {listing().pageCount}</span>
                        <button disabled={listing().page >= listing().pageCount - 1} onClick={() => set({ page: listing().page + 1 })}>Next</button>
                      </nav>
                    </Show>
                  </Show>
                </Match>
              </Switch>
            </div>
          </div>
        </Match>
      </Switch>
    </section>
  );
}
