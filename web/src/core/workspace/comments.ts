// Comments on Files: threads anchored to what each editor points at, with
// replies, edits by their author, resolution and deletion, through the
// record store engine's file comments family. Writes report "fileComments".
import { live, type Rec } from "../model/records";
import type { CommentsAdapter, CommentPerson } from "../store/comments";
import type { RecordStore, RecordTx } from "../store/records";
import type { StoreChanges } from "./changes";

export const COMMENTS_COLLECTION = "fileComments";

export type CommentAnchor =
  | { kind: "file" }
  | { kind: "passage"; from: number; to: number; quote: string }
  | { kind: "cell"; pageId: string; rowId: string; columnId: string }
  | { kind: "slide"; slideId: string; elementId: string | null }
  | { kind: "element"; pageId: string | null; elementId: string };

export interface FileComment {
  id: string;
  fileId: string;
  parentId: string | null;
  anchor: CommentAnchor;
  body: string;
  author: CommentPerson;
  resolved: boolean;
  resolvedAt: string | null;
  resolvedBy: CommentPerson | null;
  editedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface NewComment {
  body: string;
  anchor: CommentAnchor;
  // The thread a reply answers; a reply takes its thread's anchor.
  parentId?: string | null;
}

export interface CommentsService {
  // The File's threads, each root followed by its replies.
  list(fileId: string): Promise<FileComment[]>;
  add(fileId: string, input: NewComment): Promise<FileComment>;
  edit(fileId: string, id: string, body: string): Promise<FileComment>;
  resolve(fileId: string, id: string, resolved: boolean): Promise<FileComment>;
  remove(fileId: string, id: string): Promise<void>;
}

export interface CommentsDeps {
  comments: () => Promise<CommentsAdapter>;
  store: RecordStore;
  newId: () => string;
  now: () => string;
  // Who writes on this device (a File of one's own: no fingerprint).
  me?: () => CommentPerson;
}

export const COMMENT_NOT_FOUND = "v2_file_comment_not_found";

export function commentsService(deps: CommentsDeps, changes: StoreChanges): CommentsService {
  const me = () => deps.me?.() ?? { fingerprint: null, name: "" };
  const fileOf = async (tx: RecordTx, id: string) => {
    const f = await tx.get("files", id);
    if (!f || !live(f)) throw new Error("v2_file_not_found");
    return f;
  };
  const ofFile = async (tx: RecordTx, fileId: string) =>
    (await tx.all(COMMENTS_COLLECTION)).filter((r) => r.fileId === fileId && live(r));
  const existing = async (tx: RecordTx, fileId: string, id: string) => {
    const r = await tx.get(COMMENTS_COLLECTION, id);
    if (!r || !live(r) || r.fileId !== fileId) throw new Error(COMMENT_NOT_FOUND);
    return r;
  };
  async function write(fn: (tx: RecordTx, engine: CommentsAdapter) => Promise<Rec>): Promise<FileComment> {
    const engine = await deps.comments();
    const rec = await deps.store.transaction((tx) => fn(tx, engine));
    changes.report([COMMENTS_COLLECTION]);
    return rec as unknown as FileComment;
  }

  return {
    async list(fileId) {
      const engine = await deps.comments();
      const all = await deps.store.transaction((tx) => tx.all(COMMENTS_COLLECTION));
      return engine.list(all, fileId) as unknown as FileComment[];
    },
    add: (fileId, input) => write(async (tx, engine) => {
      const file = await fileOf(tx, fileId);
      const parent = input.parentId ? await tx.get(COMMENTS_COLLECTION, input.parentId) ?? null : null;
      const anchor = parent && live(parent) ? parent.anchor : input.anchor;
      const record = engine.create(file, { id: deps.newId(), body: input.body, anchor, parentId: input.parentId ?? null, author: me() }, deps.now());
      engine.validateParent(record, input.parentId ? parent : null, (await ofFile(tx, fileId)).length);
      await tx.put(COMMENTS_COLLECTION, record);
      return record;
    }),
    edit: (fileId, id, body) => write(async (tx, engine) => {
      const file = await fileOf(tx, fileId);
      const next = engine.edit(file, await existing(tx, fileId, id), body, me().fingerprint, deps.now());
      await tx.put(COMMENTS_COLLECTION, next);
      return next;
    }),
    resolve: (fileId, id, resolved) => write(async (tx, engine) => {
      const file = await fileOf(tx, fileId);
      const next = engine.resolve(file, await existing(tx, fileId, id), resolved, me(), deps.now());
      await tx.put(COMMENTS_COLLECTION, next);
      return next;
    }),
    async remove(fileId, id) {
      const engine = await deps.comments();
      await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const record = await existing(tx, fileId, id);
        const actor = me().fingerprint;
        engine.validateDelete(file, record, { actor, owner: actor });
        const at = deps.now();
        // A thread goes with its replies.
        const replies = (await ofFile(tx, fileId)).filter((r) => r.parentId === id);
        for (const r of [record, ...replies]) await tx.put(COMMENTS_COLLECTION, { ...r, deleted: true, deletedAt: at, updatedAt: at });
      });
      changes.report([COMMENTS_COLLECTION]);
    },
  };
}
