// What the Desk reads from the workspace services, kept as signals and read
// again when the store reports a change of a collection it shows.
import { batch, createSignal, onCleanup } from "solid-js";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { FolderRecord } from "../../core/workspace/folders";
import { live, type Rec, type TagRecord } from "../../core/model/records";
import { readDeskSettings, type DeskSettings } from "./settings";
import { inlineTagsByFile } from "../../core/workspace/tags";
import type { FirstPage, FirstPageQuery, ListedScope } from "../../core/workspace/files";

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
export interface EarlyPage {
  query(scope: ListedScope): FirstPageQuery | null;
  counted(): readonly string[];
}

type Load<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed" };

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
  let fileRead = 0, filterRead = 0;

  const listedScope = (): ListedScope => {
    const profileId = scopeProfile(scope());
    return profileId ? { profileId } : { shared: true };
  };

  async function loadFiles() {
    const mine = ++fileRead;
    try {
      const listed = listedScope();
      const [list, links, own] = await Promise.all([
        services.files.listed(listed),
        services.links.list({ sourceType: "note", targetType: "tag" }),
        "shared" in listed ? ownSharedFiles() : Promise.resolve([])]);
      if (mine !== fileRead) return;
      setInlineTags(inlineTagsByFile(links));
      const have = new Set(list.map((f) => String(f.id)));
      setFiles({ state: "ready", value: [...list, ...own.filter((f) => !have.has(String(f.id)))] });
      setFirstPage(null);
      setFirstCounts(null);
    } catch {
      if (mine === fileRead) setFiles({ state: "failed" });
    }
  }
  async function ownSharedFiles(): Promise<Rec[]> {
    const ids = await ownShared().catch(() => [] as readonly string[]);
    const read = await Promise.all(ids.map((id) => services.files.getCatalog(id)));
    return read.filter((f): f is Rec => !!f && live(f) && !f.trashedAt);
  }
  async function loadFirstPage(early: EarlyPage) {
    const mine = fileRead;
    const scope = listedScope();
    const q = early.query(scope);
    if (!q) return;
    const waiting = () => mine === fileRead && files().state === "loading";
    try {
      // The page shows as soon as it is read; the folders' counts follow
      // into captions that keep their line meanwhile, so nothing moves.
      const paged = services.files.firstPage(q);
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
    try {
      const profileId = scopeProfile(scope()) ?? "human";
      const [f, t, s] = await Promise.all([
        services.folders.list({ profileId }), services.tags.list({ profileId }), services.userSettings.read()]);
      if (mine !== filterRead) return;
      // One pass over the screen for all of them, not one for each.
      batch(() => {
        setFolders(f);
        setTags(t);
        setSettings(readDeskSettings(s));
        setFiltersFailed(false);
        setFiltersReady(true);
      });
    } catch {
      if (mine === filterRead) setFiltersFailed(true);
    }
  }

  const off = services.changes.subscribe((names) => {
    if (names.has("files") || names.has("links")) void loadFiles();
    if (names.has("folders") || names.has("tags") || names.has("userSettings")) void loadFilters();
  });
  onCleanup(off);

  return {
    files, firstPage, firstCounts, inlineTags, folders, tags, settings, filtersFailed, filtersReady,
    // The filters first (the first page leaves out hidden folders), then
    // the first page, then every File: the database answers them in turn,
    // so the page is not queued behind the whole read.
    async reload(early?: EarlyPage) {
      setFiles({ state: "loading" });
      setFirstPage(null);
      setFirstCounts(null);
      if (!early) return void (await Promise.all([loadFiles(), loadFilters()]));
      await loadFilters();
      if (filtersReady()) await loadFirstPage(early);
      await loadFiles();
    },
    async prepare() {
      // The system folders the profile should have, written once if missing.
      await services.folders.ensureSystem(scopeProfile(scope()) ?? "human").catch(() => undefined);
    },
  };
}
export type DeskData = ReturnType<typeof deskData>;
