// Ferns: named personas of the assistant. Making one takes several writes
// (its conversation, the root folder "Ferns" when there is none, its own
// folder, its notes) before the record is stored; if any of them fails, what
// was done is undone in reverse, and the root folder goes only when this
// creation made it and nothing else is in it. The root has one id per
// profile, so two devices making it offline end with one folder.
import { live, type Rec } from "../../model/records";
import type { RecordStore } from "../../store/records";
import type { FoldersService } from "../../workspace/folders";
import type { FilesService } from "../../workspace/files";
import { FERNS_COLLECTION, userText, type ConversationStore, type FernRecord, type OruRecordsAdapter } from "./records";

export const FERN_TEXTS = {
  nameTaken: "Another Fern already has that name.",
  folderTaken: "A folder with that name is already in Ferns on your Desk. Pick another name, or rename that folder.",
  roleTooLong: "Keep the role under 2000 characters.",
  noProvider: "Set up Oru in Settings first: a Fern chats through Oru.",
  notesTitle: "Notes to self",
} as const;
export const ROOT_NAME = "Ferns";
export const MAX_ROLE = 2000;

export const rootFolderId = (profileId: string) =>
  profileId === "human" ? "folder-system-ferns"
    : `folder-system-profile-${[...new TextEncoder().encode(profileId)].map((b) => b.toString(16).padStart(2, "0")).join("")}-ferns`;

export const notesBody = (name: string) => `# ${FERN_TEXTS.notesTitle}\n\nWhat ${name} has learned about how to work for you.`;

// Names compared as the user reads them: letter case aside, accents kept.
const sameName = (a: string, b: string) => a.toLocaleLowerCase() === b.toLocaleLowerCase();
const codePoints = (s: string) => [...s].length;

export interface FernDeps {
  store: RecordStore;
  engine: OruRecordsAdapter;
  conversations: Pick<ConversationStore, "create" | "discard">;
  folders: Pick<FoldersService, "create" | "get" | "rename" | "list">;
  files: Pick<FilesService, "create" | "list">;
  newId: () => string;
  now: () => string;
  profileId?: string;
}

export function fernService(deps: FernDeps) {
  const profileId = deps.profileId ?? "human";
  const read = (r: Rec) => deps.engine.readFern(r);
  const all = async (): Promise<FernRecord[]> => {
    const records = await deps.store.transaction((tx) => tx.all(FERNS_COLLECTION));
    return records.filter((r) => live(r)).map(read).filter((f): f is FernRecord => !!f && !f.deleted);
  };
  const folderLive = (f: Rec) => live(f) && f.archived !== true && !f.trashedAt;
  const childrenOf = async (parentId: string) => (await deps.folders.list({ profileId })).filter((f) => folderLive(f) && f.parentId === parentId);
  const deleteFolder = (id: string) => deps.store.transaction(async (tx) => {
    const f = await tx.get("folders", id);
    if (f && live(f)) await tx.put("folders", { ...f, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
  });
  // A Fern's notes go for good: moved to the trash, then deleted there.
  const discardNote = (id: string) => deps.store.transaction(async (tx) => {
    const f = await tx.get("files", id);
    if (f && live(f)) await tx.put("files", { ...f, trashedAt: deps.now(), deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
  });
  const checkName = (raw: string) => {
    try {
      return deps.engine.normalizeFernName(raw);
    } catch (e) {
      throw new Error(userText(e));
    }
  };
  // The folder a Fern of this name would get must not be there already,
  // named alike in another case; archived folders do not count.
  const checkFolderFree = async (rootId: string, name: string, except?: string) => {
    if ((await childrenOf(rootId)).some((f) => f.id !== except && sameName(String(f.name), name))) throw new Error(FERN_TEXTS.folderTaken);
  };

  return {
    // Pinned first, then by creation, then id; hidden ones only when asked.
    async list(options: { hidden?: boolean } = {}): Promise<FernRecord[]> {
      return (await all()).filter((f) => options.hidden || !f.hidden)
        .sort((a, b) => Number(b.pinned) - Number(a.pinned) || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : a.id < b.id ? -1 : 1));
    },
    async hiddenCount() {
      return (await all()).filter((f) => f.hidden).length;
    },
    async get(id: string): Promise<FernRecord | null> {
      const r = await deps.store.transaction((tx) => tx.get(FERNS_COLLECTION, id));
      return r && live(r) ? read(r) : null;
    },

    async create(input: { name: string; color?: string; role?: string }): Promise<FernRecord> {
      const name = checkName(input.name);
      const role = (input.role ?? "").trim();
      if (codePoints(role) > MAX_ROLE) throw new Error(FERN_TEXTS.roleTooLong);
      if ((await all()).some((f) => sameName(f.name, name))) throw new Error(FERN_TEXTS.nameTaken);
      const undo: (() => Promise<unknown>)[] = [];
      try {
        const conversation = await deps.conversations.create({ title: name });
        undo.push(() => deps.conversations.discard(conversation.id));

        const rootId = rootFolderId(profileId);
        let root = await deps.folders.get(rootId);
        if (!root) {
          root = await deps.folders.create({ id: rootId, name: ROOT_NAME, parentId: null, profileId });
          // Only a root this creation made, and only while it is empty.
          undo.push(async () => { if (!(await childrenOf(rootId)).length) await deleteFolder(rootId); });
        }
        await checkFolderFree(rootId, name);
        const folder = await deps.folders.create({ name, parentId: rootId, profileId });
        undo.push(() => deleteFolder(folder.id));

        const notes = await deps.files.create({ title: FERN_TEXTS.notesTitle, content: notesBody(name), folderId: folder.id, profileId, titleLocked: true });
        undo.push(() => discardNote(String(notes.id)));

        const record = deps.engine.createFern({
          name, role, color: input.color ?? "blue",
          conversationId: conversation.id, folderId: folder.id, notesFileId: String(notes.id),
        }, deps.newId(), deps.now());
        await deps.store.transaction((tx) => tx.put(FERNS_COLLECTION, record));
        return read(record)!;
      } catch (e) {
        for (const step of undo.reverse()) await step().catch(() => undefined);
        throw new Error(userText(e), { cause: e });
      }
    },

    // Renaming moves the folder with the name, after the same checks as
    // making one: the record and the folder are written only when both may.
    async update(id: string, patch: { name?: string; color?: string; role?: string; paused?: boolean; pinned?: boolean; hidden?: boolean; schedule?: FernRecord["schedule"] }) {
      const existing = await deps.store.transaction((tx) => tx.get(FERNS_COLLECTION, id));
      if (!existing || !live(existing)) throw new Error("This Fern is no longer here.");
      const current = read(existing)!;
      const next: Rec = { ...patch };
      let folderRename: string | null = null;
      if (patch.name !== undefined) {
        const name = checkName(patch.name);
        next.name = name;
        if (name !== current.name) {
          if ((await all()).some((f) => f.id !== id && sameName(f.name, name))) throw new Error(FERN_TEXTS.nameTaken);
          const folder = await deps.folders.get(current.folderId);
          if (folder) {
            await checkFolderFree(String(folder.parentId ?? rootFolderId(profileId)), name, folder.id);
            folderRename = folder.id;
          }
        }
      }
      if (patch.role !== undefined && codePoints(patch.role.trim()) > MAX_ROLE) throw new Error(FERN_TEXTS.roleTooLong);
      let updated: Rec;
      try {
        updated = deps.engine.updateFern(existing, next, deps.now());
      } catch (e) {
        throw new Error(userText(e));
      }
      if (folderRename) await deps.folders.rename(folderRename, String(next.name));
      await deps.store.transaction((tx) => tx.put(FERNS_COLLECTION, updated));
      return read(updated)!;
    },

    // The Fern leaves; its conversation and folder stay.
    async remove(id: string) {
      await deps.store.transaction(async (tx) => {
        const r = await tx.get(FERNS_COLLECTION, id);
        if (r && live(r)) await tx.put(FERNS_COLLECTION, { ...r, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
      });
    },

    async identityFor(conversationId: string) {
      const f = (await all()).find((x) => x.conversationId === conversationId);
      return f ? { name: f.name, role: f.role, folderId: f.folderId, notesFileId: f.notesFileId } : null;
    },
  };
}
export type FernService = ReturnType<typeof fernService>;

export const deleteText = (name: string | null) =>
  `${name || "The Fern"} leaves your Ferns. Their chat stays in your Oru conversations and their folder Ferns/${name ?? ""} stays on your Desk with everything in it; move those to Trash yourself if you no longer want them.`;
