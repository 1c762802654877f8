// What the Desk works with: the tab and folder the address names, the
// Files of the chosen profile filtered, ordered and paged, the folder and
// tag counts, and the changes the Desk makes (moving a File, a new File or
// folder).
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, untrack } from "solid-js";
import { currentLocation, navigate } from "../../core/router/location";
import { usePageState } from "../../core/pageState";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { CollabRuntime } from "../../core/collab/runtime";
import { hiddenFolderIds, byFolderOrder } from "../../core/workspace/folders";
import { filterableKinds, fileKind, filePath } from "../../core/model/fileKinds";
import { readLocal, writeLocal } from "../../platform/storage";
import { deskState, DESK_VIEW_MODE_KEY } from "./state";
import { deskData, pageKey, scopeProfile, SCOPES, type EarlyPage } from "./data";
import { NO_SHARES, groupRuns, keepShared, listsShared, memberScopes, sharedGroup, sharedInfo, type SharedInfo } from "./shared";
import { entryTotals, firstPageOf, listEntries, pageQueryOf, prepareEntries, preparedEntries, timeFilterStart, type DeskEntry, type EntryTotals, type Listing, type ListingQuery, type SortOrder, type TimeFilter } from "./listing";
import type { ListedScope } from "../../core/workspace/files";
import { panelTags } from "./settings";

export const SEARCH_DELAY_MS = 150;
export const TABS = [
  { id: "files", label: "Files" },
  { id: "tags", label: "Tags" },
  { id: "graph", label: "Graph" },
] as const;
export type Tab = (typeof TABS)[number]["id"];

const NO_TOTALS: EntryTotals = { folders: new Map(), tags: new Map(), formats: new Set() };

// What a row shows of its File.
const ROW_FIELDS = ["updatedAt", "profileId", "oruAccess", "oruExecute", "format"] as const;
function sameRow(a: DeskEntry, b: DeskEntry): boolean {
  return a.title === b.title && a.format === b.format && a.pinned === b.pinned && a.folderId === b.folderId &&
    a.tagIds.join("\n") === b.tagIds.join("\n") && ROW_FIELDS.every((f) => a.file[f] === b.file[f]);
}

// The listing of these entries for a query, worked out once: a visit that
// shows the kept listing with the same filters and order does not filter
// and order every File again.
const listedFor = new WeakMap<readonly DeskEntry[], { key: string; hidden: ReadonlySet<string>; listing: Listing }>();
function sameListing(entries: readonly DeskEntry[], hidden: ReadonlySet<string>, q: ListingQuery): Listing {
  const { now, ...rest } = q;
  const key = JSON.stringify({ ...rest, since: q.time ? timeFilterStart(q.time, now, q.weekStartsOn) : null });
  const known = listedFor.get(entries);
  if (known && known.key === key && sameSet(known.hidden, hidden)) return known.listing;
  const listing = listEntries(entries, hidden, q);
  listedFor.set(entries, { key, hidden, listing });
  return listing;
}
const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a === b || (a.size === b.size && [...a].every((x) => b.has(x)));

export function deskSession(runtime: WorkspaceRuntime) {
  const s = runtime.services;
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

  const collab = runtime.collab as CollabRuntime | undefined;
  // Whose each shared File is, and the people who shared them.
  const [shares, setShares] = createSignal<SharedInfo>(NO_SHARES);
  let sharesRead = 0;
  async function readShares() {
    if (!collab) return;
    const mine = ++sharesRead;
    try {
      const entries = await collab.entries();
      const m = listsShared(st().scope) ? await runtime.messaging?.open().catch(() => null) : runtime.messaging?.current();
      const contacts = m ? await m.read.contacts().catch(() => []) : [];
      if (mine === sharesRead) setShares(sharedInfo(entries, contacts));
    } catch {
      // Without the keychain nothing is known to be shared: the Files still list.
    }
  }
  const offShares = s.changes.subscribe((names) => { if (names.has("files") || names.has("contacts")) void readShares(); });
  onCleanup(offShares);
  const scopes = createMemo(() => [...SCOPES.map(({ id, label }) => ({ id, label })), ...memberScopes(shares())]);

  const data = deskData(s, () => st().scope, async () =>
    (await collab?.entries() ?? []).filter((e) => e.role === "owner").map((e) => e.fileId));
  const listingQuery = (): ListingQuery => ({
    folderId: folderId(), tagIds: st().selectedTags, search: st().search, time: st().timeFilter as TimeFilter | null,
    type: st().fileTypeFilter, showSystem: st().showSystem, sort: st().sort as SortOrder, page: st().page,
    now: new Date(), weekStartsOn: data.settings().weekStartsOn,
  });
  const early: EarlyPage = {
    // Shared Files are grouped, which the database's first page is not.
    // Before the filters are read no folder is known to be left out, and a
    // time filter's week needs the settings.
    query: (scope: ListedScope, beforeFilters = false) => (listsShared(st().scope) || (beforeFilters && st().timeFilter) ? null
      : firstPageOf(listingQuery(), scope, beforeFilters ? new Set() : hiddenFolderIds(data.folders()))),
    counted: () => childFolders().map((f) => f.id),
  };
  onMount(async () => {
    void readShares();
    await data.reload(early);
  });
  createEffect(on(() => st().scope, () => { void data.reload(early); void readShares(); }, { defer: true }));
  // Files shared with this account arrive as messages while this shows them.
  createEffect(on(() => st().scope, (scope) => { if (listsShared(scope)) void collab?.start(); }));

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
    return f.state === "ready" ? preparedEntries(f.value, data.inlineTags()) : [];
  });
  const hidden = createMemo(() => hiddenFolderIds(data.folders()));
  const shared = () => listsShared(st().scope);
  const folderId = () => (shared() ? null : st().selectedFolder);
  // The page the screen shows, as the database cuts it; null when only the
  // listing of every File answers it (a search, a tag, a title order, Notes,
  // the shared Files' groups).
  const pageQuery = createMemo(() => {
    if (!data.filtersReady() && !data.filtersFailed()) return undefined;
    if (shared()) return null;
    const profileId = scopeProfile(st().scope);
    return profileId ? pageQueryOf(listingQuery(), { profileId }, hidden()) : null;
  });
  createEffect(() => {
    const q = pageQuery();
    if (q !== undefined) untrack(() => data.want(q));
  });
  const filesReady = () => data.files().state === "ready";
  // The page the database cut for the query shown (or, while the next is
  // read, the one before it).
  const pagedNow = () => {
    const p = data.paged(), q = pageQuery();
    return p && q && p.key === pageKey(q) ? p : null;
  };
  // Something to list: every File read, or a page the database cut.
  const known = () => filesReady() || !!data.paged();
  const totalsNow = (): EntryTotals => (filesReady() ? entryTotals(entries()) : data.totals() ?? NO_TOTALS);
  const totalsKnown = () => filesReady() || !!data.totals();
  // Until every File is read or the database's page of the query is, the
  // database's first page in its order (or the page shown before).
  const provisional = () => !filesReady() && !pagedNow() && (!!data.paged() || (data.firstPage()?.files.length ?? 0) > 0);
  // A row shown before stays the same row while its File shows the same:
  // reading the Files again (every File after the first page, a change
  // elsewhere) does not replace the rows under the pointer.
  let shownBefore = new Map<string, DeskEntry>();
  const steady = (list: Listing): Listing => {
    const next = new Map<string, DeskEntry>();
    const kept = list.entries.map((e) => {
      const old = shownBefore.get(e.id);
      const same = old && sameRow(old, e) ? old : e;
      next.set(e.id, same);
      return same;
    });
    shownBefore = next;
    return { ...list, entries: kept };
  };
  const listing = createMemo((): Listing => {
    const early = data.firstPage();
    const cut = filesReady() ? null : pagedNow() ?? data.paged();
    if (cut) {
      const { files, total, page, pageCount } = cut.page;
      return steady({ entries: prepareEntries(files, data.inlineTags()), total, page, pageCount });
    }
    if (data.files().state === "loading" && early) {
      const shown = prepareEntries(early.files, data.inlineTags());
      return steady({ entries: shown, total: shown.length, page: 0, pageCount: 1 });
    }
    if (!shared()) return steady(sameListing(entries(), hidden(), listingQuery()));
    const info = shares();
    return steady(listEntries(keepShared(entries(), st().scope, st().sharedWithYou, info), hidden(), listingQuery(), (e) => sharedGroup(e, info).rank));
  });
  // The page's rows in the groups of the Shared Files scope (one group
  // otherwise, and for one person's Files).
  const groups = createMemo(() => {
    const info = shares();
    return st().scope === "shared" ? groupRuns(listing().entries, (e) => sharedGroup(e, info).label) : [{ label: "", entries: listing().entries }];
  });
  const folderById = createMemo(() => new Map(data.folders().map((f) => [f.id, f])));
  const selected = () => (folderId() ? folderById().get(folderId()!) ?? null : null);
  const folderGone = () => !!folderId() && data.filtersReady() && !selected();

  // Until every File is read, the Files of the folders above the rows as the
  // database counted them; a folder missing there has its Files unknown.
  const counts = createMemo(() => {
    const folders = new Map<string, number>();
    for (const f of data.folders()) if (f.parentId) folders.set(f.parentId, (folders.get(f.parentId) ?? 0) + 1);
    if (totalsKnown()) return { files: totalsNow().folders as Map<string, number>, folders, partial: false };
    return { files: new Map(data.firstCounts() ?? []), folders, partial: true };
  });
  const childFolders = createMemo(() => {
    if (shared() || st().search.trim() || st().selectedTags.length) return [];
    const parent = folderId();
    return data.folders()
      .filter((f) => (f.parentId ?? null) === parent && (parent !== null || st().showSystem || !hidden().has(f.id)))
      .sort(byFolderOrder);
  });
  const tagsShown = createMemo(() => panelTags(data.tags(), totalsNow().tags, data.settings()));
  const tagById = createMemo(() => new Map(data.tags().map((t) => [t.id, t])));
  const typeOptions = createMemo(() => {
    const have = totalsNow().formats;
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
  async function createKind(format: string) {
    try {
      const made = await s.files.create({
        format, profileId: scopeProfile(st().scope) ?? "human", folderId: folderId(), tagIds: [...st().selectedTags], content: "",
      });
      navigate(filePath(made as { id: string; format: string }));
    } catch (e) {
      setNotice(`Could not create the file: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  const setScope = (scope: string) => set({ scope, selectedFolder: null, selectedTags: [], page: 0 });
  const openTag = (id: string) => { set({ selectedTags: [id], page: 0 }); openTab("files"); };
  const createFolder = (name: string) => s.folders.create({ name, parentId: folderId(), profileId: scopeProfile(st().scope) ?? "human" });

  const kindName = () => (st().fileTypeFilter === "all" ? "" : fileKind(st().fileTypeFilter).label);
  const filtering = () => !!(st().search.trim() || st().selectedTags.length || st().timeFilter || st().fileTypeFilter !== "all");
  const vis = () => data.settings().sectionVisibility;


  return {
    st, set, tab, openTab, data, provisional, known, totalsNow, totalsKnown, retry: () => data.reload(early), searchText, typeSearch, viewMode, chooseView, entries, hidden, shared, folderId, listing, selected, folderGone,
    counts, childFolders, tagsShown, tagById, typeOptions, selectFolder, toggleTag, notice, setNotice, moveFile, createKind, kindName, filtering,
    vis, setScope, openTag, createFolder, scopes, shares, groups,
  };
}

export type DeskSession = ReturnType<typeof deskSession>;
