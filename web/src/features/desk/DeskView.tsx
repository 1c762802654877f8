// The Desk ("/desk"): every File of the chosen profile in folders, with
// tags, filters, six orders and pages of 50; the Tags and Graph tabs. What
// it lists and changes is its session's.
import { For, Match, Show, Switch, createSignal, lazy, onCleanup, Suspense } from "solid-js";
import { NEW_NOTE_EVENT } from "../../core/events";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { creatableKinds, featureAreas } from "../../core/areas";
import { NotAvailable } from "../../ui/NotAvailable";
import { FILES_FAILED, FILTERS_FAILED } from "./data";
import { SHARED_WITH_YOU, sharedNote } from "./shared";
import { ShareDialog, type ShareHost } from "../../ui/share/ShareDialog";
import { copyShareHost, fileShareHost, folderNotes, folderShareHost, shareableKind, sharingError, type ShareHostDeps } from "../../core/collab/fileShare";
import { fileKind } from "../../core/model/fileKinds";
import type { CollabRuntime } from "../../core/collab/runtime";
import type { SharingHandle } from "../../core/sharing/open";
import { SORT_ORDERS, TIME_FILTERS } from "./listing";
import { panelTags, tagChipStyle } from "./settings";
import { FolderPanel } from "./FolderPanel";
import { FileRow, ChildFolderRow } from "./FileRow";
import "./desk.css";
import { Embed } from "../../ui/Embed";
import { TABS, deskSession } from "./deskSession";

const TagPanel = lazy(() => import("./TagPanel"));

const ORU_FOLDER_CAPTION = "Oru reads this folder when a conversation starts. Notes to self is Oru's memory; Files you place here are standing instructions.";

export default function DeskView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <Desk runtime={runtime} />;
}

function Desk(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const d = deskSession(props.runtime);
  const { st, set, tab, openTab, data, searchText, typeSearch, viewMode, chooseView, hidden, shared, folderId, listing, selected, folderGone,
    counts, childFolders, tagsShown, tagById, typeOptions, selectFolder, toggleTag, notice, setNotice, moveFile, kindName, filtering, vis,
    provisional, known, totalsNow, totalsKnown, retry } = d;
  const [menuOpen, setMenuOpen] = createSignal(false);
  // The Share dialog of a note or of the open folder.
  const collab = props.runtime.collab as CollabRuntime | undefined;
  const [sharing, setSharing] = createSignal<{ title: string; host: ShareHost } | null>(null);
  const shareDeps = (): ShareHostDeps => ({
    collab: collab!, messaging: props.runtime.messaging, files: s.files, changed: setNotice,
    sendCopy: (props.runtime.sharing as SharingHandle | undefined)?.fileCopies.send,
  });
  const openShare = async (title: string, make: () => Promise<ShareHost>) => {
    try {
      setSharing({ title, host: await make() });
    } catch (e) {
      setNotice(sharingError(e));
    }
  };
  const shareFile = (id: string, title: string) => openShare(title, () => fileShareHost(shareDeps(), { id, title }));
  // A note is worked on together or sent as a copy; the other kinds made
  // to be shared are sent as a copy.
  const shareOf = (e: { id: string; title: string; format: string }) => {
    if (!collab) return undefined;
    if (e.format === "markdown") return () => void shareFile(e.id, e.title);
    const kind = fileKind(e.format);
    if (!shareableKind(kind) || !props.runtime.sharing) return undefined;
    return () => void openShare(e.title, () => copyShareHost(shareDeps(), { id: e.id, kind: kind.label.toLowerCase() }));
  };
  // Every note of the folder and its sub-folders, not only the page shown.
  const shareFolder = (f: { id: string; name: string }) => openShare(f.name, () => folderShareHost(shareDeps(), f, () => folderNotes(s.files, s.folders, f.id)));
  const createKind = (format: string) => {
    setMenuOpen(false);
    return d.createKind(format);
  };
  // The new-note shortcut makes a note while the Files tab shows.
  const onNewNote = () => { if (tab() === "files") void createKind("markdown"); };
  window.addEventListener(NEW_NOTE_EVENT, onNewNote);
  onCleanup(() => window.removeEventListener(NEW_NOTE_EVENT, onNewNote));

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
          <select value={st().scope} onChange={(e) => d.setScope(e.currentTarget.value)}>
            <For each={d.scopes()}>{(sc) => <option value={sc.id}>{sc.label}</option>}</For>
          </select>
        </label>
        <a class="desk-trash-link" href="/trash">Trash</a>
      </header>

      <Show when={notice()}>{(n) => <p class="desk-notice" role="status">{n()} <button onClick={() => setNotice(null)}>Dismiss</button></p>}</Show>

      <Switch>
        <Match when={tab() === "tags"}>
          <div role="tabpanel" id="desk-panel-tags" aria-labelledby="desk-tab-tags">
            {/* A tag's count is its Files': until every File is read the
                panel would say "No tags yet" or count too few. */}
            <Switch>
              <Match when={(!totalsKnown() && !data.failed()) || (!data.filtersReady() && !data.filtersFailed())}>
                <p class="desk-state" aria-busy="true">Loading tags…</p>
              </Match>
              <Match when={data.failed()}>
                <p class="desk-error" role="alert">{FILES_FAILED} <button onClick={() => void retry()}>Retry</button></p>
              </Match>
              <Match when={true}>
                <Suspense fallback={<p class="desk-state" aria-busy="true">Loading tags…</p>}>
                  <TagPanel tags={panelTags(data.tags(), totalsNow().tags, { ...data.settings(), tagDisplayLimit: null })}
                    selected={st().selectedTags} onOpen={d.openTag} />
                </Suspense>
              </Match>
            </Switch>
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
                <p class="desk-error" role="alert">{FILTERS_FAILED} <button onClick={() => void retry()}>Retry</button></p>
              </Show>
              <Show when={vis().folders && !shared()}>
                <FolderPanel folders={data.folders()} hidden={hidden()} showSystem={st().showSystem} selected={folderId()}
                  counts={counts()} onSelect={selectFolder} drawRest={known() || data.files().state !== "loading" || !!data.firstPage()}
                  onCreate={d.createFolder}
                  onRename={(id, name) => s.folders.rename(id, name)} onDropFile={moveFile} />
                <label class="desk-check">
                  <input type="checkbox" checked={st().showSystem} onChange={(e) => set({ showSystem: e.currentTarget.checked, page: 0 })} />
                  Show system folders
                </label>
              </Show>
              <Show when={st().scope === "shared"}>
                <label class="desk-check">
                  <input type="checkbox" data-shared-with-you checked={st().sharedWithYou} onChange={(e) => set({ sharedWithYou: e.currentTarget.checked, page: 0 })} />
                  {SHARED_WITH_YOU}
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
                  <Show when={collab && st().scope === "mine"}>
                    <button class="desk-small" data-action="share-folder" onClick={() => void shareFolder({ id: f().id, name: f().name })}>Share folder</button>
                  </Show>
                </div>
              )}</Show>
              <Show when={st().scope === "oru" && !folderId()}>
                <p class="desk-caption">{ORU_FOLDER_CAPTION}</p>
              </Show>
              <Show when={folderGone()}>
                <p class="desk-error" role="alert">Folder no longer exists <button onClick={() => selectFolder(null)}>All Files</button></p>
              </Show>

              <Switch>
                <Match when={(!known() && !provisional() && !data.failed()) || (!data.filtersReady() && !data.filtersFailed())}><p class="desk-state" aria-busy="true">Loading files…</p></Match>
                <Match when={data.failed()}>
                  <p class="desk-error" role="alert">{FILES_FAILED} <button onClick={() => void retry()}>Retry</button></p>
                </Match>
                <Match when={true}>
                  <Show when={childFolders().length > 0}>
                    <ul class="desk-folders" aria-label="Folders here">
                      <For each={childFolders()}>{(f) => (
                        <ChildFolderRow folder={f} folders={counts().folders.get(f.id) ?? 0} files={counts().files.get(f.id) ?? (counts().partial ? null : 0)}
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
                    {/* The count is known once every File is read, or the
                        database counted the query's. */}
                    <ul class={`desk-list desk-${viewMode()}`} aria-label="Files" data-total={provisional() ? undefined : listing().total}
                      aria-busy={provisional() ? "true" : undefined}>
                      <For each={d.groups()}>{(g) => (
                        <>
                          <Show when={g.label}>
                            <li class="desk-group-heading" data-shared-group={g.label}><h3>{g.label}</h3></li>
                          </Show>
                          <For each={g.entries}>{(e) => (
                            <FileRow entry={e} tags={tagById()} services={s} onNotice={setNotice} note={shared() ? sharedNote(e, d.shares()) : null}
                              onShare={shareOf(e)} />
                          )}</For>
                        </>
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
      <Show when={sharing()}>{(open) => (
        <ShareDialog title={open().title} host={open().host} close={() => setSharing(null)} />
      )}</Show>
    </section>
  );
}
