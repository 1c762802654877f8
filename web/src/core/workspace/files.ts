// The files service: notes and every other File through the record store
// engine's Files area, with the open and save rules of core/store/files.ts.
import { createFile, dailyFileIn, duplicateFile, openFile, saveFile, setTrashed, updateMetadata, type FileServiceDeps } from "../store/files";
import type { WhereEntry } from "../store/backend";
import { readOnce } from "../store/records";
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

// What a listing of Files shows and filters by: each listed File carries
// its id and these fields alone (an absent one reads as null).
export const LISTED_FIELDS = [
  "title", "derivedTitle", "format", "folderId", "tagIds", "pinned", "updatedAt", "createdAt", "profileId", "oruAccess", "oruExecute", "collab",
] as const;

// Whose Files: one profile's, or every File shared with others.
export type ListedScope = { profileId: string } | { shared: true };

// A first page of a listing in a time order, pinned Files first, cut in
// the database: the Files of the scope not in the trash, in the folder (or
// outside the folders left out), of the format, changed since the time.
export interface FirstPageQuery {
  scope: ListedScope;
  folderId: string | null;
  excludeFolders: readonly string[];
  format: string | null;
  // ISO time; the update time is compared with it.
  updatedSince: string | null;
  order: "recent" | "oldest" | "newest" | "created-first";
  size: number;
}

export interface FirstPage {
  files: Rec[];
  // More match than the page holds.
  more: boolean;
}

// A page of the listing as the database cuts it: the first page's query
// with the page asked for (from 0; past the last page, the last).
export interface PageQuery extends FirstPageQuery {
  page: number;
}
export interface ListedPage {
  files: Rec[];
  // Every File the query keeps, and the page given.
  total: number;
  page: number;
  pageCount: number;
  // The pinned Files and the rest the query keeps, which every page of it
  // shares until the Files change.
  counted: PageCounts;
}
export interface PageCounts {
  pinned: number;
  rest: number;
}

// What the Desk's panels count over the scope's Files (not in the trash),
// counted in the database: each folder's Files, the Files of each format
// text (null: of any other format or none), and each tag set on Files,
// with the latest update time among them (as its text).
export interface FileTallies {
  folders: Map<string, number>;
  formats: Map<string | null, number>;
  tags: Map<string, { files: number; last: string | null }>;
}

export interface FilesService {
  // The listed fields of the scope's Files not in the trash.
  listed(scope: ListedScope): Promise<Rec[]>;
  firstPage(query: FirstPageQuery): Promise<FirstPage>;
  // How many of the scope's Files (not in the trash) each folder holds,
  // counted in the database.
  folderCounts(scope: ListedScope, folderIds: readonly string[]): Promise<Map<string, number>>;
  // With `counted` (an earlier page's of the same query, no change since),
  // the counts are not asked again.
  page(query: PageQuery, counted?: PageCounts): Promise<ListedPage>;
  // Null where the database cannot count them so; the caller then counts
  // every File it reads.
  tallies(scope: ListedScope): Promise<FileTallies | null>;
  // The listed fields of those of these Files the scope lists (the others
  // left out), in no particular order.
  listedOf(scope: ListedScope, ids: readonly string[]): Promise<Rec[]>;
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
  // What a note's text gives it by the rules its save stores: the derived
  // title ("Untitled" when it names nothing) and the word count.
  derivedTitle(text: string): string;
  wordCount(text: string): number;
}

// What follows a note's saved text (its inline tags); its failure never
// fails the save, since the text is stored.
export type TextSaved = (file: { id: string; profileId: string }, content: string) => Promise<unknown>;

// The scope's Files as the Files area's query keeps them: not deleted, not
// in the trash.
function scopeWhere(scope: ListedScope): Record<string, WhereEntry> {
  const kept: Record<string, WhereEntry> = { trashedAt: null, deleted: { ne: true } };
  return "shared" in scope ? { ...kept, collab: { ne: null } } : { ...kept, profileId: scope.profileId };
}

// Whether a File read whole is one the scope's listing shows, as scopeWhere
// asks the database.
function inScope(f: Rec, scope: ListedScope): boolean {
  if (f.deletedAt != null || (f.trashedAt !== undefined && f.trashedAt !== null) || f.deleted === true) return false;
  return "shared" in scope ? f.collab !== undefined && f.collab !== null : f.profileId === scope.profileId;
}

const PAGE_ORDERS = {
  recent: ["updatedAt", "desc"], oldest: ["updatedAt", "asc"], newest: ["createdAt", "desc"], "created-first": ["createdAt", "asc"],
} as const;

// A page's conditions: the pinned Files' and the rest's, in the order asked.
function pageWhere(q: FirstPageQuery) {
  const where: Record<string, WhereEntry> = { ...scopeWhere(q.scope) };
  if (q.folderId !== null) where.folderId = q.folderId;
  else if (q.excludeFolders.length) where.folderId = { notIn: q.excludeFolders };
  if (q.format !== null) where.format = q.format;
  if (q.updatedSince !== null) where.updatedAt = { gte: q.updatedSince };
  const [field, direction] = PAGE_ORDERS[q.order];
  return {
    orderBy: [{ field, direction }] as { field: string; direction: "asc" | "desc" }[],
    pinnedWhere: { ...where, pinned: true }, restWhere: { ...where, pinned: { ne: true } },
  };
}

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
    derivedTitle: (text) => deps.files.derivedTitle(text),
    wordCount: (text) => deps.files.wordCount(text),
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
    listed: (scope) => deps.store.transaction((tx) => tx.find("files", { where: scopeWhere(scope), fields: LISTED_FIELDS })),
    async firstPage(q) {
      const { orderBy, pinnedWhere, restWhere } = pageWhere(q);
      const ask = { orderBy, limit: q.size + 1, fields: LISTED_FIELDS };
      // Both statements at once, outside the queue of writes where the
      // store reads so: the page is what the Desk waits for.
      const [pinned, rest] = await readOnce(deps.store, (tx) =>
        Promise.all([tx.find("files", { ...ask, where: pinnedWhere }), tx.find("files", { ...ask, where: restWhere })]));
      // A File pinned or unpinned between the two statements is listed once.
      const seen = new Set(pinned.map((f) => String(f.id)));
      const files = [...pinned, ...rest.filter((f) => !seen.has(String(f.id)))];
      return { files: files.slice(0, q.size), more: files.length > q.size };
    },
    async folderCounts(scope, folderIds) {
      // Side by side where the store reads outside transactions.
      const counted = await readOnce(deps.store, (tx) =>
        Promise.all(folderIds.map((id) => tx.count("files", { where: { ...scopeWhere(scope), folderId: id } }))));
      return new Map(folderIds.map((id, i) => [id, counted[i]]));
    },
    async page(q, counted) {
      const { orderBy, pinnedWhere, restWhere } = pageWhere(q);
      // The counts first, since they say where the page stands among the
      // pinned Files and the rest; each part a statement of its own, side
      // by side outside the queue of writes (a write landing between them
      // is reported, and the Desk asks again).
      const [pinnedCount, restCount] = counted ? [counted.pinned, counted.rest] : await readOnce(deps.store, (tx) =>
        Promise.all([tx.count("files", { where: pinnedWhere }), tx.count("files", { where: restWhere })]));
      const total = pinnedCount + restCount;
      const pageCount = Math.max(1, Math.ceil(total / q.size));
      const page = Math.min(Math.max(0, Math.floor(q.page) || 0), pageCount - 1);
      const start = page * q.size;
      const fromPinned = Math.max(0, Math.min(q.size, pinnedCount - start));
      const [pinned, rest] = await readOnce(deps.store, (tx) => Promise.all([
        fromPinned > 0 ? tx.find("files", { where: pinnedWhere, orderBy, offset: start, limit: fromPinned, fields: LISTED_FIELDS }) : [],
        fromPinned < q.size
          ? tx.find("files", { where: restWhere, orderBy, offset: Math.max(0, start - pinnedCount), limit: q.size - fromPinned, fields: LISTED_FIELDS })
          : [],
      ]));
      const seen = new Set(pinned.map((f) => String(f.id)));
      const files = [...pinned, ...rest.filter((f) => !seen.has(String(f.id)))].slice(0, q.size);
      return { files, total, page, pageCount, counted: { pinned: pinnedCount, rest: restCount } };
    },
    async tallies(scope) {
      const where = scopeWhere(scope);
      const counted = await readOnce(deps.store, (tx) => (tx.tally
        ? Promise.all([tx.tally("files", { where, by: "folderId" }), tx.tally("files", { where, by: "format" }),
          tx.tally("files", { where, by: "tagIds", each: true, max: "updatedAt" })])
        : Promise.resolve(null)));
      if (!counted || counted.some((c) => c === null)) return null;
      const [folders, formats, tags] = counted as NonNullable<(typeof counted)[number]>[];
      return {
        folders: new Map(folders.filter((r) => r.value).map((r) => [r.value!, r.count])),
        formats: new Map(formats.map((r) => [r.value, r.count])),
        tags: new Map(tags.filter((r) => r.value !== null).map((r) => [r.value!, { files: r.count, last: r.max }])),
      };
    },
    async listedOf(scope, ids) {
      if (!ids.length) return [];
      const read = await readOnce(deps.store, (tx) => tx.getMany("files", ids));
      return read.filter((f) => inScope(f, scope)).map((f) => {
        const listed: Rec = { id: f.id };
        for (const field of LISTED_FIELDS) listed[field] = f[field] ?? null;
        return listed;
      });
    },
    async list(query = {}) {
      const all = await deps.store.transaction((tx) => tx.all("files"));
      return deps.files.query(all, query);
    },
    async create(input) {
      const made = await createFile(deps, { format: "markdown", profileId: "human", ...input });
      changes.report(["files"]);
      return made;
    },
    getDaily: (profileId, day) => deps.store.transaction((tx) => dailyFileIn(deps, tx, profileId, day)),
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
