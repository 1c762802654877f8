// Folders: the records of the folder panel, the profile's system folders,
// and which folders count as hidden.
import { live } from "../model/records";
import type { DirectoriesAdapter } from "../store/directories";
import type { WorkspaceAdapter } from "../store/workspace";
import { readOnce, type RecordStore } from "../store/records";
import type { StoreChanges } from "./changes";
import type { Rec } from "../model/records";

export interface FolderRecord extends Rec {
  id: string;
  name: string;
  parentId: string | null;
  profileId: string;
  sortOrder: number;
  hidden: boolean;
  system: boolean;
  createdAt: string;
}

// How far up a folder's parents are followed; deeper chains (and loops that
// arrive through sync) stop there.
export const MAX_FOLDER_DEPTH = 64;


export const isSystemFolder = (f: Rec) => f.system === true || String(f.id).startsWith("folder-system-");

// The folders that count as hidden: a hidden or system folder, and every
// folder whose chain of parents meets one within MAX_FOLDER_DEPTH levels.
// Each folder's distance to its nearest such ancestor is kept once known,
// so a whole tree costs about one walk per folder, whatever the order.
export function hiddenFolderIds(folders: readonly Rec[]): Set<string> {
  const byId = new Map<string, Rec>();
  for (const f of folders) if (live(f)) byId.set(String(f.id), f);
  const distance = new Map<string, number>();
  const hidden = new Set<string>();
  for (const start of byId.keys()) {
    const chain: string[] = [];
    const seen = new Set<string>();
    let at: string | null = start;
    // The distance above the chain's last folder; undefined: not known.
    let above: number | undefined = Infinity;
    while (at) {
      const known = distance.get(at);
      if (known !== undefined) { above = known; break; }
      const f = byId.get(at);
      // A missing parent, or a loop that arrived through sync, ends the chain.
      if (!f || seen.has(at)) { above = Infinity; break; }
      if (f.hidden === true || isSystemFolder(f)) { distance.set(at, 0); hidden.add(at); above = 0; break; }
      if (chain.length > MAX_FOLDER_DEPTH) { above = undefined; break; }
      seen.add(at);
      chain.push(at);
      at = typeof f.parentId === "string" && f.parentId ? f.parentId : null;
    }
    if (above === undefined) continue;
    for (let i = chain.length - 1, d = above + 1; i >= 0; i--, d++) {
      distance.set(chain[i], d);
      if (d <= MAX_FOLDER_DEPTH) hidden.add(chain[i]);
    }
  }
  return hidden;
}

// Where each folder stands in the tree. Folders merge field by field, so two
// devices that moved folders into each other offline both keep their moves:
// A under B and B under A, a loop no walk from the top reaches, which would
// take both out of sight. Every device holds the same records once synced
// and reads them through the same rule, so all show the same tree: a parent
// that is missing, deleted or the folder itself reads as the top level, and
// in each loop the folder changed last (then the larger id) moves to the top
// level, where the other moves of the loop keep their places under it.
export function settledParents(folders: readonly Rec[]): Map<string, string | null> {
  const byId = new Map<string, Rec>();
  for (const f of folders) if (live(f)) byId.set(String(f.id), f);
  const parent = new Map<string, string | null>();
  for (const [id, f] of byId) {
    const p = typeof f.parentId === "string" && f.parentId && f.parentId !== id && byId.has(f.parentId) ? f.parentId : null;
    parent.set(id, p);
  }
  // 0: not yet walked, 1: on the walk under way, 2: known to reach the top.
  const state = new Map<string, number>();
  const later = (a: string, b: string) => {
    const x = String(byId.get(a)?.updatedAt ?? ""), y = String(byId.get(b)?.updatedAt ?? "");
    return x !== y ? x > y : a > b;
  };
  for (const start of byId.keys()) {
    const path: string[] = [];
    let at: string | null = start;
    while (at !== null && !state.get(at)) {
      state.set(at, 1);
      path.push(at);
      at = parent.get(at) ?? null;
    }
    if (at !== null && state.get(at) === 1) {
      // A loop from `at` to the end of the path: cut it at its latest change.
      const loop = path.slice(path.indexOf(at));
      parent.set(loop.reduce((a, b) => (later(b, a) ? b : a)), null);
    }
    for (const id of path) state.set(id, 2);
  }
  return parent;
}

// The folders with the parents they stand under (see settledParents).
export function settledFolders<T extends Rec>(folders: readonly T[]): T[] {
  const parent = settledParents(folders);
  return folders.map((f) => {
    const p = parent.get(String(f.id));
    return p === undefined || p === (f.parentId ?? null) ? f : { ...f, parentId: p };
  });
}

// One collator for every comparison: localeCompare with options makes one
// per call, which cost the panel tens of milliseconds at 1,000 folders.
const BY_NAME = new Intl.Collator(undefined, { sensitivity: "base" });

// Child folders in the panel's order: by sortOrder, then name.
export function byFolderOrder(a: Rec, b: Rec): number {
  const x = Number(a.sortOrder) || 0, y = Number(b.sortOrder) || 0;
  if (x !== y) return x - y;
  return BY_NAME.compare(String(a.name ?? ""), String(b.name ?? "")) || (String(a.id) < String(b.id) ? -1 : 1);
}

export interface FoldersService {
  list(query?: { profileId?: string }): Promise<FolderRecord[]>;
  get(id: string): Promise<FolderRecord | null>;
  // A given id is taken as it is: a folder every device makes under one
  // fixed id is one folder once they sync.
  create(input: { name: string; parentId?: string | null; profileId?: string; hidden?: boolean; id?: string }): Promise<FolderRecord>;
  rename(id: string, name: string): Promise<FolderRecord>;
  // Writes the profile's system folders that are missing or were altered.
  ensureSystem(profileId: string): Promise<void>;
}

export interface FoldersDeps {
  workspace: WorkspaceAdapter;
  directories: DirectoriesAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

export function foldersService(deps: FoldersDeps, changes: StoreChanges): FoldersService {
  // The profiles whose system folders were found as they should be, until
  // a change to folders is reported (by this tab, another one or sync): the
  // Desk asks on every visit, and the check is a write transaction.
  const ensured = new Set<string>();
  let folderChanges = 0;
  changes.subscribe((names) => {
    if (!names.has("folders")) return;
    folderChanges++;
    ensured.clear();
  });
  return {
    async list(query = {}) {
      const all = await readOnce(deps.store, (tx) => tx.all("folders"));
      return settledFolders(all.filter(live)).filter((f) => !query.profileId || f.profileId === query.profileId) as FolderRecord[];
    },
    async get(id) {
      const f = await deps.store.transaction((tx) => tx.get("folders", id));
      return f && live(f) ? (f as FolderRecord) : null;
    },
    async create({ name, parentId = null, profileId = "human", hidden = false, id }) {
      const made = await deps.store.transaction(async (tx) => {
        const all = await tx.all("folders");
        if (parentId) {
          const parent = all.find((f) => f.id === parentId);
          if (!parent || !live(parent)) throw new Error("v2_workspace_folder_parent_not_found");
        }
        const siblings = all.filter((f) => live(f) && (f.parentId ?? null) === parentId && f.profileId === profileId);
        const folder = deps.workspace.createFolder({ input: { name, parentId, profileId, hidden }, id: id ?? deps.newId(), now: deps.now(), sortOrder: siblings.length });
        await tx.put("folders", folder);
        return folder;
      });
      changes.report(["folders"]);
      return made as FolderRecord;
    },
    async rename(id, name) {
      const done = await deps.store.transaction(async (tx) => {
        const existing = await tx.get("folders", id);
        if (!existing || !live(existing)) throw new Error("v2_workspace_folder_not_found");
        const next: Rec = { ...deps.workspace.updateFolder({ existing, patch: { name } }), updatedAt: deps.now() };
        await tx.put("folders", next);
        return next;
      });
      changes.report(["folders"]);
      return done as FolderRecord;
    },
    async ensureSystem(profileId) {
      if (ensured.has(profileId)) return;
      const at = folderChanges;
      const wrote = await deps.store.transaction(async (tx) => {
        const now = deps.now();
        let count = 0;
        for (const dir of deps.directories.systemDirectories(profileId, now)) {
          const existing = (await tx.get("folders", String(dir.id))) ?? null;
          const next = deps.directories.prepare(existing, profileId, dir, now);
          // A system folder deleted elsewhere comes back: it is written live.
          if (next) { await tx.put("folders", { ...next, deletedAt: undefined }); count++; }
        }
        return count;
      });
      if (wrote) changes.report(["folders"]);
      else if (at === folderChanges) ensured.add(profileId);
    },
  };
}
