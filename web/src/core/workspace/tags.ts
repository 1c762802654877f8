// Tags, links and the task steps a note needs, through the workspace area.
import { live } from "../model/records";
import type { WorkspaceAdapter } from "../store/workspace";
import { readOnce, type RecordStore } from "../store/records";
import type { StoreChanges } from "./changes";
import type { LinkRecord, Rec, TagRecord } from "../model/records";
import { NOTE_TAGS, tagNames } from "../notes/tags";

export interface WorkspaceDeps {
  workspace: WorkspaceAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

// The fixed palette a new tag takes its colour from, by the number of tags.
export const TAG_PALETTE = ["#dc2626", "#ea580c", "#eab308", "#16a34a", "#0d9488", "#2563eb", "#4f46e5", "#7c3aed", "#db2777", "#92400e"];
export const isSystemTag = (tag: Rec) => String(tag.id).startsWith("tag-system-");

export interface TagsService {
  list(query: { profileId: string }): Promise<TagRecord[]>;
  create(input: { name: string; color?: string; profileId: string }): Promise<TagRecord>;
  // The tags a note's text names ("#name", "#[a name]") become the note's
  // inline tags: a tag the profile lacks is made, each named tag gets an
  // inline tag link from the note, and the links of tags no longer named
  // go. Answers whether anything was written.
  syncInline(file: { id: string; profileId: string }, content: string): Promise<boolean>;
}

// A note's inline tag link: one per note and tag, under an id both make, so
// two devices writing the same tag into a note write the same link.
export const inlineTagLinkId = (fileId: string, tagId: string) => `inline-tag:${fileId}:${tagId}`;
export const isInlineTagLink = (l: Rec) =>
  l.sourceType === "note" && l.targetType === "tag" && l.edgeType === "tag" && (l.metadata as Rec | undefined)?.inline === true;

// The tags each note names in its text, by note id, from the live links.
export function inlineTagsByFile(links: readonly Rec[]): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const l of links) {
    if (!live(l) || !isInlineTagLink(l)) continue;
    const id = String(l.sourceId);
    out.set(id, [...(out.get(id) ?? []), String(l.targetId)]);
  }
  return out;
}

export function tagsService(deps: WorkspaceDeps, changes: StoreChanges): TagsService {
  return {
    async list({ profileId }) {
      const all = await readOnce(deps.store, (tx) => tx.all("tags"));
      return all.filter((t) => live(t) && t.profileId === profileId) as TagRecord[];
    },
    async create({ name, color, profileId }) {
      const made = await deps.store.transaction(async (tx) => {
        const all = (await tx.all("tags")).filter((t) => live(t) && t.profileId === profileId);
        const same = all.find((t) => String(t.name).toLowerCase() === name.trim().toLowerCase());
        if (same) return same;
        const tag = deps.workspace.createTag({
          input: { name, color: color ?? TAG_PALETTE[all.length % TAG_PALETTE.length], profileId },
          id: deps.newId(), now: deps.now(),
        });
        await tx.put("tags", tag);
        return tag;
      });
      changes.report(["tags"]);
      return made as TagRecord;
    },
    async syncInline(file, content) {
      const names = tagNames(content, NOTE_TAGS);
      const wrote = new Set<"tags" | "links">();
      await deps.store.transaction(async (tx) => {
        const tags = (await tx.all("tags")).filter((t) => live(t) && t.profileId === file.profileId);
        const byName = new Map(tags.map((t) => [String(t.name).toLowerCase(), t]));
        const wanted = new Set<string>();
        for (const name of names) {
          let tag = byName.get(name.toLowerCase());
          if (!tag) {
            tag = deps.workspace.createTag({
              input: { name, color: TAG_PALETTE[byName.size % TAG_PALETTE.length], profileId: file.profileId },
              id: deps.newId(), now: deps.now(),
            });
            await tx.put("tags", tag);
            byName.set(name.toLowerCase(), tag);
            wrote.add("tags");
          }
          wanted.add(String(tag.id));
        }
        const held = (await tx.all("links")).filter((l) => live(l) && isInlineTagLink(l) && l.sourceId === file.id);
        const have = new Set(held.map((l) => String(l.targetId)));
        for (const l of held) {
          if (wanted.has(String(l.targetId))) continue;
          await tx.put("links", deps.workspace.updateLink({ existing: l, patch: { deleted: true }, now: deps.now() }));
          wrote.add("links");
        }
        for (const tagId of wanted) {
          if (have.has(tagId)) continue;
          await tx.put("links", deps.workspace.createLink({
            input: { sourceType: "note", sourceId: file.id, targetType: "tag", targetId: tagId, kind: "tag", edgeType: "tag",
              metadata: { inline: true }, profileId: file.profileId },
            id: inlineTagLinkId(file.id, tagId), now: deps.now(),
          }));
          wrote.add("links");
        }
      });
      if (wrote.size) changes.report([...wrote]);
      return wrote.size > 0;
    },
  };
}

export interface LinksService {
  list(query: { sourceType?: string; sourceId?: string; targetType?: string; targetId?: string }): Promise<LinkRecord[]>;
  // A link (not deleted) by its id, or null.
  get(id: string): Promise<LinkRecord | null>;
  // A link under an id its source chose (a sheet row's, say), so that making
  // it twice finds the first; an id already held by a live link is refused
  // with "v2_workspace_link_exists".
  createWithId(id: string, input: Rec): Promise<LinkRecord>;
  delete(id: string): Promise<void>;
}

export function linksService(deps: WorkspaceDeps, changes: StoreChanges): LinksService {
  return {
    async list(query) {
      const all = await readOnce(deps.store, (tx) => tx.all("links"));
      return deps.workspace.queryLinks({ records: all.filter(live), query }) as LinkRecord[];
    },
    async get(id) {
      const link = await deps.store.transaction((tx) => tx.get("links", id));
      return link && live(link) ? (link as LinkRecord) : null;
    },
    async createWithId(id, input) {
      const made = await deps.store.transaction(async (tx) => {
        const held = await tx.get("links", id);
        if (held && live(held)) throw new Error("v2_workspace_link_exists");
        const link = deps.workspace.createLink({ input, id, now: deps.now() });
        await tx.put("links", link);
        return link;
      });
      changes.report(["links"]);
      return made as LinkRecord;
    },
    async delete(id) {
      await deps.store.transaction(async (tx) => {
        const link = await tx.get("links", id);
        if (link && live(link)) await tx.put("links", deps.workspace.updateLink({ existing: link, patch: { deleted: true }, now: deps.now() }));
      });
      changes.report(["links"]);
    },
  };
}
