// What the Desk reads from the workspace services, kept as signals and read
// again when the store reports a change of a collection it shows.
import { batch, createSignal, onCleanup } from "solid-js";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { FolderRecord } from "../../core/workspace/folders";
import { live, type Rec, type TagRecord } from "../../core/model/records";
import { readDeskSettings, type DeskSettings } from "./settings";
import { inlineTagsByFile } from "../../core/workspace/tags";
import type { FirstPage, FirstPageQuery, ListedPage, ListedScope, PageCounts, PageQuery } from "../../core/workspace/files";
import { talliedTotals, type EntryTotals } from "./listing";

export type Scope = "mine" | "oru" | "shared";
export const SCOPES: readonly { id: Scope; label: string; profileId: string | null }[] = [
  { id: "mine", label: "My Files", profileId: "human" },
  { id: "oru", label: "Oru's Files", profileId: "oru" },
  { id: "shared", label: "Shared Files", profileId: null },
];
// A person's Files ("member:" and their fingerprint) are among the shared.
export const scopeProfile = (scope: string) => (scope.startsWith("member:") ? null : SCOPES.find((s) => s.id === scope)?.profileId ?? "human");

export const FILES_FAILED = "Could not load files.";
export const FILTERS_FAILED = "Could not load Desk filters.";

// The first page the database cuts for the listing's query (null when the
// listing must decide it), and the folders whose Files it counts beside it.
// Asked before the folders are read (`beforeFilters`), the query leaves no
// folder out and is null when it needs what only the filters' read gives.
export interface EarlyPage {
  query(scope: ListedScope, beforeFilters?: boolean): FirstPageQuery | null;
  counted(): readonly string[];
}

// Rows asked beyond the page when the first page is read before the
// folders: those of hidden folders are dropped from it once they are known,
// and the page is still whole unless more than this many were dropped.
export const EARLY_MARGIN = 25;

// The page of the wider query (`early`, no folder left out) without the
// Files of the folders left out: exact when at least a page is left, or
// when the wider query read every match. Null when only the exact query
// can tell.
export function keptPage(early: FirstPage, excludeFolders: readonly string[], size: number): FirstPage | null {
  const out = new Set(excludeFolders);
  const kept = out.size ? early.files.filter((f) => !(typeof f.folderId === "string" && out.has(f.folderId))) : early.files;
  if (kept.length < size && early.more) return null;
  return { files: kept.slice(0, size), more: kept.length > size || early.more };
}

// The listed Files of a profile and the tags their texts name, kept for
// the Desk's next visit until the store reports a change to Files or links,
// and beside them the folders, tags and settings its filters read, until a
// change to those: one scope's at a time, the one the Desk last showed, so
// coming back to it shows its page at once instead of reading and building
// every File again.
interface KeptListing {
  key: string;
  files: Rec[];
  inlineTags: ReadonlyMap<string, string[]>;
}
interface KeptFilters {
  profileId: string;
  folders: FolderRecord[];
  tags: TagRecord[];
  settings: DeskSettings;
}
// Or, while the Desk's queries were all answered in the database, the
// panels' totals and the page it showed.
interface KeptTallies {
  key: string;
  totals: EntryTotals;
  inlineTags: ReadonlyMap<string, string[]>;
  paged: PagedListing;
}
interface Keeper {
  kept: KeptListing | null;
  tallied: KeptTallies | null;
  changes: number;
  filters: KeptFilters | null;
  filterChanges: number;
}
const keepers = new WeakMap<WorkspaceServices, Keeper>();
function listingKeeper(services: WorkspaceServices): Keeper {
  let keeper = keepers.get(services);
  if (!keeper) {
    const made: Keeper = { kept: null, tallied: null, changes: 0, filters: null, filterChanges: 0 };
    // Lives as long as the services: the store's changes end with them.
    services.changes.subscribe((names) => {
      if (names.has("files") || names.has("links")) { made.kept = null; made.tallied = null; made.changes++; }
      if (names.has("folders") || names.has("tags") || names.has("userSettings")) { made.filters = null; made.filterChanges++; }
    });
    keepers.set(services, made);
    keeper = made;
  }
  return keeper;
}

type Load<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed" };

// A page the database cut, under the key of the query that asked for it.
export interface PagedListing {
  key: string;
  page: ListedPage;
}
export const pageKey = (q: PageQuery) => JSON.stringify(q);

// `ownShared` names this account's Files it shares with others: they are
// listed with the Files shared with it.
export function deskData(services: WorkspaceServices, scope: () => string, ownShared: () => Promise<readonly string[]> = async () => []) {
  const [files, setFiles] = createSignal<Load<Rec[]>>({ state: "loading" });
  // The tags notes name in their text, by note id.
  const [inlineTags, setInlineTags] = createSignal<ReadonlyMap<string, string[]>>(new Map());
  const [folders, setFolders] = createSignal<FolderRecord[]>([]);
  const [tags, setTags] = createSignal<TagRecord[]>([]);
  const [settings, setSettings] = createSignal<DeskSettings>(readDeskSettings({}));
  const [filtersFailed, setFiltersFailed] = createSignal(false);
  const [filtersReady, setFiltersReady] = createSignal(false);
  // The first page as the database cut it, shown until every File of the
  // scope is read.
  const [firstPage, setFirstPage] = createSignal<FirstPage | null>(null);
  // With it, the Files of the folders the listing shows above its rows,
  // counted in the database, so those rows are in place before every File
  // is read and nothing moves under the pointer when it is.
  const [firstCounts, setFirstCounts] = createSignal<ReadonlyMap<string, number> | null>(null);
  // While every query the Desk shows is one the database answers exactly
  // (`want`), its page and the panels' totals come from there and no File
  // is read whole; the first query it cannot answer reads every File, and
  // from then on the listing of every File answers all of them.
  const [paged, setPaged] = createSignal<PagedListing | null>(null);
  const [totals, setTotals] = createSignal<EntryTotals | null>(null);
  const [talliesFailed, setTalliesFailed] = createSignal(false);
  let wanted: PageQuery | null | undefined;
  let wholeWanted = false;
  let pendingKey: string | null = null, totalsPending = false;
  let pageRead = 0, totalsRead = 0, pageChanges = -1, totalsChanges = -1;
  // The counts of the query last read, by its key without the page: turning
  // a page reads only its rows (counting 50,000 Files is a scan of them).
  let counts: { key: string; changes: number; counted: PageCounts } | null = null;
  let fileRead = 0, filterRead = 0;
  const keeper = listingKeeper(services);

  const listedScope = (): ListedScope => {
    const profileId = scopeProfile(scope());
    return profileId ? { profileId } : { shared: true };
  };

  async function loadFiles() {
    const mine = ++fileRead;
    const changes = keeper.changes;
    try {
      const listed = listedScope();
      const key = "profileId" in listed ? listed.profileId : null;
      const [list, links, own] = await Promise.all([
        services.files.listed(listed),
        services.links.list({ sourceType: "note", targetType: "tag" }),
        "shared" in listed ? ownSharedFiles() : Promise.resolve([])]);
      if (mine !== fileRead) return;
      const inline = inlineTagsByFile(links);
      // Kept only when nothing changed while it was read.
      if (key !== null && changes === keeper.changes) keeper.kept = { key, files: list, inlineTags: inline };
      setInlineTags(inline);
      const have = new Set(list.map((f) => String(f.id)));
      const added = own.filter((f) => !have.has(String(f.id)));
      // The kept list itself when nothing is added, so its rows prepared
      // once serve the next visit too.
      setFiles({ state: "ready", value: added.length ? [...list, ...added] : list });
      setFirstPage(null);
      setFirstCounts(null);
    } catch {
      if (mine === fileRead) setFiles({ state: "failed" });
    }
  }
  // Kept for the next visit when both were read since the last change.
  function keepTallied() {
    const listed = listedScope();
    const t = totals(), p = paged();
    if (!t || !p || !("profileId" in listed) || pageChanges !== keeper.changes || totalsChanges !== keeper.changes) return;
    keeper.tallied = { key: listed.profileId, totals: t, inlineTags: inlineTags(), paged: p };
  }
  async function loadPage(q: PageQuery, key: string) {
    const mine = ++pageRead;
    const changes = keeper.changes;
    pendingKey = key;
    const countsKey = pageKey({ ...q, page: 0 });
    const known = counts && counts.key === countsKey && counts.changes === changes ? counts.counted : undefined;
    try {
      const page = await services.files.page(q, known);
      if (mine !== pageRead) return;
      counts = { key: countsKey, changes, counted: page.counted };
      pendingKey = null;
      pageChanges = changes;
      setPaged({ key, page });
      keepTallied();
    } catch {
      if (mine === pageRead) { pendingKey = null; setTalliesFailed(true); }
    }
  }
  async function loadTotals() {
    const mine = ++totalsRead;
    const changes = keeper.changes;
    totalsPending = true;
    try {
      const scope = listedScope();
      const [tallies, links] = await Promise.all([
        services.files.tallies(scope), services.links.list({ sourceType: "note", targetType: "tag" })]);
      if (mine !== totalsRead) return;
      // Where the database cannot count them, every File is read.
      if (!tallies) { totalsPending = false; return await readWhole(); }
      const inline = inlineTagsByFile(links);
      // Only the Files whose text names a tag are read, for what their
      // text adds to the tags set on them.
      const named = await services.files.listedOf(scope, [...inline.keys()]);
      if (mine !== totalsRead) return;
      totalsPending = false;
      totalsChanges = changes;
      batch(() => {
        setInlineTags(inline);
        setTotals(talliedTotals(tallies, named, inline));
      });
      keepTallied();
    } catch {
      if (mine === totalsRead) { totalsPending = false; setTalliesFailed(true); }
    }
  }
  function readWhole(): Promise<void> {
    if (wholeWanted) return Promise.resolve();
    wholeWanted = true;
    return files().state !== "ready" ? loadFiles() : Promise.resolve();
  }
  // The query the screen shows, as the database would cut its page; null
  // when only the listing of every File can answer it. Settles when the
  // reads it started have.
  async function want(q: PageQuery | null): Promise<void> {
    wanted = q;
    if (q === null) return readWhole();
    if (wholeWanted || files().state === "ready") return;
    const reads: Promise<void>[] = [];
    if (!totals() && !totalsPending) reads.push(loadTotals());
    const key = pageKey(q);
    if (paged()?.key !== key && pendingKey !== key) reads.push(loadPage(q, key));
    await Promise.all(reads);
  }
  // Shown at once on a visit after one whose queries the database
  // answered, when nothing changed since.
  function showTallied(): boolean {
    const listed = listedScope();
    const { tallied, filters } = keeper;
    if (!tallied || !filters || !("profileId" in listed) || tallied.key !== listed.profileId || filters.profileId !== listed.profileId) return false;
    ++filterRead;
    ++pageRead;
    ++totalsRead;
    pendingKey = null;
    totalsPending = false;
    wholeWanted = false;
    pageChanges = totalsChanges = keeper.changes;
    batch(() => {
      setFiles({ state: "loading" });
      setFirstPage(null);
      setFirstCounts(null);
      setTalliesFailed(false);
      setInlineTags(tallied.inlineTags);
      setTotals(tallied.totals);
      setPaged(tallied.paged);
      showFilters(filters);
    });
    return true;
  }
  // Inside a batch: the folder, tag and settings panels as read.
  function showFilters(filters: Omit<KeptFilters, "profileId">) {
    setFolders(filters.folders);
    setTags(filters.tags);
    setSettings(filters.settings);
    setFiltersFailed(false);
    setFiltersReady(true);
  }
  async function ownSharedFiles(): Promise<Rec[]> {
    const ids = await ownShared().catch(() => [] as readonly string[]);
    const read = await Promise.all(ids.map((id) => services.files.getCatalog(id)));
    return read.filter((f): f is Rec => !!f && live(f) && !f.trashedAt);
  }
  // The listing and filters the Desk showed last, when nothing changed
  // since: shown at once, with nothing to read.
  let shownKept: [KeptListing, KeptFilters] | null = null;
  function showKept(): boolean {
    const listed = listedScope();
    const { kept, filters } = keeper;
    if (!kept || !filters || !("profileId" in listed) || kept.key !== listed.profileId || filters.profileId !== listed.profileId) return false;
    if (shownKept?.[0] === kept && shownKept[1] === filters && files().state === "ready") return true;
    shownKept = [kept, filters];
    wholeWanted = true;
    ++fileRead;
    ++filterRead;
    batch(() => {
      setInlineTags(kept.inlineTags);
      setFiles({ state: "ready", value: kept.files });
      setFirstPage(null);
      setFirstCounts(null);
      showFilters(filters);
    });
    return true;
  }
  // The listing alone, the filters still to be read.
  function keptFiles(): boolean {
    const listed = listedScope();
    const kept = keeper.kept;
    if (!kept || !("profileId" in listed) || kept.key !== listed.profileId) return false;
    ++fileRead;
    setInlineTags(kept.inlineTags);
    setFiles({ state: "ready", value: kept.files });
    return true;
  }
  // The first page, read beside the filters when it can be: without the
  // folders left out and a little longer, then cut once the folders are
  // known (or read again exactly, should too many be left out).
  async function loadFirstPage(early: EarlyPage, filters: Promise<void>) {
    const mine = fileRead;
    const scope = listedScope();
    const waiting = () => mine === fileRead && files().state === "loading";
    const wide = early.query(scope, true);
    const widePage = wide ? services.files.firstPage({ ...wide, size: wide.size + EARLY_MARGIN }) : null;
    widePage?.catch(() => undefined);
    await filters;
    if (!filtersReady()) return;
    const q = early.query(scope);
    if (!q) return;
    try {
      // The page shows as soon as it is read; the folders' counts follow
      // into captions that keep their line meanwhile, so nothing moves.
      const cut = widePage && sameQuery(wide!, q) ? keptPage(await widePage, q.excludeFolders, q.size) : null;
      const paged = cut ? Promise.resolve(cut) : services.files.firstPage(q);
      const counts = services.files.folderCounts(scope, early.counted());
      // Should the page fail first, the counts' failure is not left unhandled.
      counts.catch(() => undefined);
      const page = await paged;
      if (waiting()) setFirstPage(page);
      const counted = await counts;
      if (waiting()) setFirstCounts(counted);
    } catch {
      // The whole read that follows says whether the Files can be read.
    }
  }
  async function loadFilters() {
    const mine = ++filterRead;
    const changes = keeper.filterChanges;
    try {
      const profileId = scopeProfile(scope()) ?? "human";
      const [f, t, s] = await Promise.all([
        services.folders.list({ profileId }), services.tags.list({ profileId }), services.userSettings.read()]);
      if (mine !== filterRead) return;
      const read = readDeskSettings(s);
      if (changes === keeper.filterChanges) keeper.filters = { profileId, folders: f, tags: t, settings: read };
      // One pass over the screen for all of them, not one for each.
      batch(() => {
        showFilters({ folders: f, tags: t, settings: read });
      });
    } catch {
      if (mine === filterRead) setFiltersFailed(true);
    }
  }

  async function prepare() {
    await services.folders.ensureSystem(scopeProfile(scope()) ?? "human").catch(() => undefined);
  }

  const off = services.changes.subscribe((names) => {
    if (names.has("files") || names.has("links")) {
      if (wholeWanted || files().state === "ready") void loadFiles();
      else {
        if (totals() || totalsPending) void loadTotals();
        if (wanted) void loadPage(wanted, pageKey(wanted));
      }
    }
    if (names.has("folders") || names.has("tags") || names.has("userSettings")) void loadFilters();
  });
  onCleanup(off);
  // A visit after one that read everything starts drawn.
  if (!showKept()) showTallied();

  return {
    files, firstPage, firstCounts, inlineTags, folders, tags, settings, filtersFailed, filtersReady, paged, totals, want,
    // The Files could not be read, whole or in the database's pages.
    failed: () => files().state === "failed" || talliesFailed(),
    // The filters first (the first page leaves out hidden folders), then
    // the first page, then every File: the database answers them in turn,
    // so the page is not queued behind the whole read.
    // With the first page, the system folders the profile should have are
    // checked (written once if missing): after the page, since the check is
    // a write transaction that every read sent meanwhile waits behind, and
    // a folder it writes is reported and read again.
    // Without the Desk's queries (`early`), every File is read.
    async reload(early?: EarlyPage) {
      if (early && (showKept() || showTallied())) return void (await prepare());
      shownKept = null;
      ++pageRead;
      ++totalsRead;
      pendingKey = null;
      totalsPending = false;
      wholeWanted = !early;
      batch(() => {
        setFiles({ state: "loading" });
        setFirstPage(null);
        setFirstCounts(null);
        setPaged(null);
        setTotals(null);
        setTalliesFailed(false);
      });
      if (!early) return void (await Promise.all([loadFiles(), loadFilters()]));
      if (keptFiles()) {
        wholeWanted = true;
        await loadFilters();
        return void (await prepare());
      }
      await loadFirstPage(early, loadFilters());
      // What the screen asked for before this reload, asked again.
      if (wanted !== undefined) void want(wanted);
      await prepare();
    },
  };
}
export type DeskData = ReturnType<typeof deskData>;

// The wide query read before the folders asks what the exact one asks,
// apart from the folders it leaves out and its length.
function sameQuery(wide: FirstPageQuery, exact: FirstPageQuery): boolean {
  return JSON.stringify({ ...wide, excludeFolders: [] }) === JSON.stringify({ ...exact, excludeFolders: [] });
}
