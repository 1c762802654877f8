// What the Desk reads from the workspace services, kept as signals and read
// again when the store reports a change of a collection it shows.
import { createSignal, onCleanup } from "solid-js";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { FolderRecord } from "../../core/workspace/folders";
import type { Rec, TagRecord } from "../../core/model/records";
import { readDeskSettings, type DeskSettings } from "./settings";
import { inlineTagsByFile } from "../../core/workspace/tags";

export type Scope = "mine" | "oru" | "shared";
export const SCOPES: readonly { id: Scope; label: string; profileId: string | null }[] = [
  { id: "mine", label: "My Files", profileId: "human" },
  { id: "oru", label: "Oru's Files", profileId: "oru" },
  { id: "shared", label: "Shared Files", profileId: null },
];
export const scopeProfile = (scope: string) => SCOPES.find((s) => s.id === scope)?.profileId ?? "human";

export const FILES_FAILED = "Could not load files.";
export const FILTERS_FAILED = "Could not load Desk filters.";

type Load<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed" };

export function deskData(services: WorkspaceServices, scope: () => string) {
  const [files, setFiles] = createSignal<Load<Rec[]>>({ state: "loading" });
  // The tags notes name in their text, by note id.
  const [inlineTags, setInlineTags] = createSignal<ReadonlyMap<string, string[]>>(new Map());
  const [folders, setFolders] = createSignal<FolderRecord[]>([]);
  const [tags, setTags] = createSignal<TagRecord[]>([]);
  const [settings, setSettings] = createSignal<DeskSettings>(readDeskSettings({}));
  const [filtersFailed, setFiltersFailed] = createSignal(false);
  const [filtersReady, setFiltersReady] = createSignal(false);
  let fileRead = 0, filterRead = 0;

  async function loadFiles() {
    const mine = ++fileRead;
    try {
      const s = scope();
      const profileId = scopeProfile(s);
      const [list, links] = await Promise.all([
        profileId ? services.files.list({ profileId }) : services.files.list().then((all) => all.filter((f) => f.collab != null)),
        services.links.list({ sourceType: "note", targetType: "tag" })]);
      if (mine !== fileRead) return;
      setInlineTags(inlineTagsByFile(links));
      setFiles({ state: "ready", value: list });
    } catch {
      if (mine === fileRead) setFiles({ state: "failed" });
    }
  }
  async function loadFilters() {
    const mine = ++filterRead;
    try {
      const profileId = scopeProfile(scope()) ?? "human";
      const [f, t, s] = await Promise.all([
        services.folders.list({ profileId }), services.tags.list({ profileId }), services.userSettings.read()]);
      if (mine !== filterRead) return;
      setFolders(f);
      setTags(t);
      setSettings(readDeskSettings(s));
      setFiltersFailed(false);
      setFiltersReady(true);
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
    files, inlineTags, folders, tags, settings, filtersFailed, filtersReady,
    reload() {
      setFiles({ state: "loading" });
      return Promise.all([loadFiles(), loadFilters()]);
    },
    async prepare() {
      // The system folders the profile should have, written once if missing.
      await services.folders.ensureSystem(scopeProfile(scope()) ?? "human").catch(() => undefined);
    },
  };
}
export type DeskData = ReturnType<typeof deskData>;
