// The files service: notes and every other File through the record store
// engine's Files area, with the open and save rules of core/store/files.ts.
import { createFile, duplicateFile, openFile, saveFile, setTrashed, updateMetadata, type FileServiceDeps } from "../store/files";
import { loadFileResolution, type ResolutionChoice } from "../store/merges";
import type { StoreChanges } from "./changes";
import type { FileRecord, OpenedFile, Rec } from "../model/records";
import { normalFormat } from "../model/fileKinds";
import { NOTE_TAGS, tagNames } from "../notes/tags";

export interface FileCreate {
  title?: string;
  content?: string;
  format?: string;
  profileId?: string;
  folderId?: string | null;
  tagIds?: string[];
  dailyDate?: string | null;
  titleLocked?: boolean;
  outliner?: boolean;
  id?: string;
}

export interface FilesService {
  open(id: string, options?: { hydrate?: boolean }): Promise<OpenedFile | null>;
  // Saves the changed fields of an opened File and answers it opened anew.
  save(opened: OpenedFile, changes: Partial<FileRecord>): Promise<OpenedFile>;
  getCatalog(id: string): Promise<Rec | null>;
  list(query?: { profileId?: string; folderId?: string | null; tagIds?: string[]; search?: string; format?: string; trashed?: boolean }): Promise<Rec[]>;
  create(input: FileCreate): Promise<Rec>;
  // A copy in the same profile under a new identity, titled as given.
  duplicate(id: string, profileId: string, title: string): Promise<Rec>;
  // The user's own title: saved locked, so the text no longer renames it.
  rename(id: string, title: string): Promise<Rec>;
  setPinned(id: string, pinned: boolean): Promise<Rec>;
  // Into a folder, or out of every folder with null.
  move(id: string, folderId: string | null): Promise<Rec>;
  trash(id: string): Promise<Rec>;
  // The profile's page of a day (not trashed), or null.
  getDaily(profileId: string, day: string): Promise<Rec | null>;
  restore(id: string): Promise<Rec>;
  // A note sync merged with lines of two devices side by side: its text
  // with each such place kept as one side ("local": this device's, as it
  // showed when the merge ran), or both. The caller saves it as an edit.
  resolveConflicts(opened: OpenedFile, content: string, choice: ResolutionChoice): Promise<string>;
}

// What follows a note's saved text (its inline tags); its failure never
// fails the save, since the text is stored.
export type TextSaved = (file: { id: string; profileId: string }, content: string) => Promise<unknown>;

export function filesService(deps: FileServiceDeps, changes: StoreChanges, textSaved?: TextSaved): FilesService {
  let resolution: ReturnType<typeof loadFileResolution> | null = null;
  // The tag names each note's text held when last followed, so that typing
  // which adds or removes no tag costs no extra read of tags and links.
  const followed = new Map<string, string>();
  const follow = async (file: Rec, content: string) => {
    if (!textSaved || normalFormat(file.format) !== "markdown" || file.profileId === "ferngrove") return;
    const key = tagNames(content, NOTE_TAGS).map((n) => n.toLowerCase()).join("\n");
    const id = String(file.id);
    if (followed.get(id) === key) return;
    try {
      await textSaved({ id, profileId: String(file.profileId ?? "human") }, content);
      followed.set(id, key);
    } catch (e) {
      console.warn("[ferngrove] Could not update the note's tags", e);
    }
  };
  return {
    async resolveConflicts(opened, content, choice) {
      resolution ??= loadFileResolution().catch((e) => { resolution = null; throw e; });
      return (await resolution).resolve(opened.catalog, content, choice).content;
    },
    async open(id, options = {}) {
      const opened = await openFile(deps, id, options);
      return opened ? { catalog: opened.catalog, file: opened.file as FileRecord } : null;
    },
    async save(opened, fields) {
      const produced = await saveFile(deps, opened, fields);
      changes.report(["files"]);
      const content = typeof fields.content === "string" ? fields.content : opened.file.content;
      if (typeof fields.content === "string") await follow(opened.file, fields.content);
      return { catalog: produced.catalog, file: { ...opened.file, ...produced.catalog, content } as FileRecord };
    },
    getCatalog: (id) => deps.store.transaction(async (tx) => (await tx.get("files", id)) ?? null),
    async list(query = {}) {
      const all = await deps.store.transaction((tx) => tx.all("files"));
      return deps.files.query(all, query);
    },
    async create(input) {
      const made = await createFile(deps, { format: "markdown", profileId: "human", ...input });
      changes.report(["files"]);
      return made;
    },
    async getDaily(profileId, day) {
      const all = await deps.store.transaction((tx) => tx.all("files"));
      return deps.files.query(all, { profileId }).find((f) => f.dailyDate === day) ?? null;
    },
    async duplicate(id, profileId, title) {
      const copy = await duplicateFile(deps, id, profileId, title);
      changes.report(["files"]);
      return copy;
    },
    async rename(id, title) {
      const clean = title.trim();
      if (!clean) throw new Error("v2_file_title_required");
      const done = await updateMetadata(deps, id, { title: clean, titleLocked: true });
      changes.report(["files"]);
      return done;
    },
    async setPinned(id, pinned) {
      const done = await updateMetadata(deps, id, { pinned });
      changes.report(["files"]);
      return done;
    },
    async move(id, folderId) {
      const done = await updateMetadata(deps, id, { folderId });
      changes.report(["files"]);
      return done;
    },
    async trash(id) {
      const done = await setTrashed(deps, id, true);
      changes.report(["files"]);
      return done;
    },
    async restore(id) {
      const done = await setTrashed(deps, id, false);
      changes.report(["files"]);
      return done;
    },
  };
}
