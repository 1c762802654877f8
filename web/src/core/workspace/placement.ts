// Where imported items go: the folder along their folder names (found or
// made, from the top, user folders only, names compared exactly) and their
// tag ids (found by name ignoring case, else made in the profile). Both are
// cached for the whole import, so a thousand notes of one folder look it up
// once.
import type { Rec } from "../model/records";

export interface PlacementFolders {
  list(query?: { profileId?: string }): Promise<Rec[]>;
  create(input: { name: string; parentId?: string | null; profileId?: string }): Promise<Rec>;
}

export interface PlacementTags {
  list(query: { profileId: string }): Promise<Rec[]>;
  create(input: { name: string; profileId: string }): Promise<Rec>;
}

export interface Placement {
  folderFor(names: readonly string[]): Promise<string | null>;
  tagIdsFor(names: readonly string[]): Promise<string[]>;
}

const isSystem = (f: Rec) => f.system === true || String(f.id).startsWith("folder-system-");

export function createPlacement(deps: { folders?: PlacementFolders; tags: PlacementTags; profileId: string }): Placement {
  let folders: Promise<Rec[]> | null = null;
  const made = new Map<string, Promise<string>>();
  let tags: Promise<Map<string, string>> | null = null;
  const tagMade = new Map<string, Promise<string>>();

  const userFolders = () => (folders ??= deps.folders!.list({ profileId: deps.profileId }).then((all) => all.filter((f) => !isSystem(f))));

  async function child(parentId: string | null, name: string, key: string): Promise<string> {
    const cached = made.get(key);
    if (cached) return cached;
    const work = (async () => {
      const found = (await userFolders()).find((f) => f.name === name && (f.parentId ?? null) === parentId);
      if (found) return String(found.id);
      const created = await deps.folders!.create({ name, parentId, profileId: deps.profileId });
      return String(created.id);
    })();
    made.set(key, work);
    // A failed creation is tried again by the next item, not remembered.
    work.catch(() => made.delete(key));
    return work;
  }

  return {
    async folderFor(names) {
      if (!names.length) return null;
      if (!deps.folders) throw new Error("Folders cannot be created right now.");
      let parent: string | null = null;
      let key = "";
      for (const name of names) {
        key += `/${name}`;
        parent = await child(parent, name, key);
      }
      return parent;
    },
    async tagIdsFor(names) {
      const byName = await (tags ??= deps.tags.list({ profileId: deps.profileId })
        .then((all) => new Map(all.map((t) => [String(t.name).toLowerCase(), String(t.id)]))));
      const ids: string[] = [];
      for (const name of names) {
        const lower = name.trim().toLowerCase();
        if (!lower) continue;
        let id = byName.get(lower);
        if (!id) {
          let pending = tagMade.get(lower);
          if (!pending) {
            pending = deps.tags.create({ name: name.trim(), profileId: deps.profileId }).then((t) => String(t.id));
            tagMade.set(lower, pending);
            pending.catch(() => tagMade.delete(lower));
          }
          id = await pending;
          byName.set(lower, id);
        }
        if (!ids.includes(id)) ids.push(id);
      }
      return ids;
    },
  };
}
