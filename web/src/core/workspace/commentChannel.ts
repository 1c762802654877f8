// Comments of a shared File, kept in a map of the File's shared comments
// document that every member's device holds. Each comment is signed by its
// author, each resolution by whoever resolved it, each deletion by whoever
// deleted it, with the account's messaging signing key; a device shows only
// what the record store engine admits: signatures that verify under the
// signing key of a member whose role may comment. A comment, its resolution
// and its deletion are kept under keys of their own, so an edit and a
// resolution made at once on two devices both stay.
import type * as Y from "yjs";
import type { Rec } from "../model/records";
import type { CommentMembers, CommentPerson, CommentsAdapter } from "../store/comments";
import { COMMENT_NOT_FOUND, type CommentsService, type FileComment } from "./comments";

const COMMENT = "c:";
const RESOLUTION = "r:";
const DELETION = "d:";

export interface SharedCommentsDeps {
  comments: () => Promise<CommentsAdapter>;
  // Comment id with its kind's prefix → the signed entry.
  entries: Y.Map<unknown>;
  // The shared File's catalog record.
  file: () => Rec;
  // This account, by its messaging fingerprint.
  me: CommentPerson & { fingerprint: string };
  // A detached Ed25519 signature by this account's signing key, in base64.
  sign: (bytes: Uint8Array) => string;
  // The File's members with their signing keys and roles.
  members: () => CommentMembers;
  newId: () => string;
  now: () => string;
  // An entry left out because it did not verify.
  refused?: (id: string, error: unknown) => void;
}

export interface SharedComments extends CommentsService {
  // Calls the listener when another device's comments arrive.
  subscribe(listener: () => void): () => void;
}

const asRec = (v: unknown): Rec | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);

export function sharedComments(deps: SharedCommentsDeps): SharedComments {
  const fileId = () => String(deps.file().id);
  const profileId = () => String(deps.file().profileId ?? "human");

  // Every admitted record of the map, deleted ones included.
  function admitted(engine: CommentsAdapter): Rec[] {
    const out: Rec[] = [];
    const members = deps.members();
    for (const [key, raw] of deps.entries.entries()) {
      if (!key.startsWith(COMMENT)) continue;
      const id = key.slice(COMMENT.length);
      const entry = asRec(raw);
      if (!entry || entry.id !== id || entry.fileId !== fileId()) continue;
      try {
        const resolution = asRec(deps.entries.get(RESOLUTION + id));
        let rec = engine.admit(null, { ...entry, resolution }, members, profileId(), deps.now());
        const tomb = asRec(deps.entries.get(DELETION + id));
        if (rec && tomb) rec = engine.admit(rec, tomb, members, profileId(), deps.now()) ?? rec;
        if (rec) out.push(rec);
      } catch (e) {
        deps.refused?.(id, e);
      }
    }
    return out;
  }
  const find = (engine: CommentsAdapter, id: string) => {
    const r = admitted(engine).find((x) => x.id === id && x.deleted !== true);
    if (!r) throw new Error(COMMENT_NOT_FOUND);
    return r;
  };
  const signed = (engine: CommentsAdapter, rec: Rec): Rec => ({ ...rec, signature: deps.sign(engine.canonicalBytes(rec)) });
  // The comment's own entry, without the resolution that travels apart.
  function publish(engine: CommentsAdapter, rec: Rec) {
    const entry = engine.toChannel(rec);
    const { resolution, ...comment } = entry;
    const doc = deps.entries.doc;
    const write = () => {
      deps.entries.set(COMMENT + rec.id, { ...comment, resolution: null });
      if (resolution) deps.entries.set(RESOLUTION + rec.id, resolution);
    };
    if (doc) doc.transact(write);
    else write();
  }

  return {
    async list() {
      const engine = await deps.comments();
      return engine.list(admitted(engine), fileId()) as unknown as FileComment[];
    },
    async add(_fileId, input) {
      const engine = await deps.comments();
      const all = admitted(engine).filter((r) => r.deleted !== true);
      const parent = input.parentId ? all.find((r) => r.id === input.parentId) ?? null : null;
      const anchor = parent ? parent.anchor : input.anchor;
      const record = engine.create(deps.file(), { id: deps.newId(), body: input.body, anchor, parentId: input.parentId ?? null, author: deps.me }, deps.now());
      engine.validateParent(record, input.parentId ? parent : null, all.length);
      const rec = signed(engine, record);
      publish(engine, rec);
      return rec as unknown as FileComment;
    },
    async edit(_fileId, id, body) {
      const engine = await deps.comments();
      const rec = signed(engine, engine.edit(deps.file(), find(engine, id), body, deps.me.fingerprint, deps.now()));
      publish(engine, rec);
      return rec as unknown as FileComment;
    },
    async resolve(_fileId, id, resolved) {
      const engine = await deps.comments();
      const next = engine.resolve(deps.file(), find(engine, id), resolved, deps.me, deps.now());
      const rec = { ...next, resolutionSignature: deps.sign(engine.resolutionCanonicalBytes(next)) };
      publish(engine, rec);
      return rec as unknown as FileComment;
    },
    async remove(_fileId, id) {
      const engine = await deps.comments();
      const rec = find(engine, id);
      const owner = Object.entries(deps.members()).find(([, m]) => m.role === "owner" || m.role === "maintainer")?.[0] ?? null;
      engine.validateDelete(deps.file(), rec, { actor: deps.me.fingerprint, owner });
      const deletedAt = deps.now();
      const bytes = engine.deletionCanonicalBytes({ id, fileId: fileId(), deletedBy: deps.me.fingerprint, deletedAt });
      deps.entries.set(DELETION + id, engine.channelTombstone(rec, deps.me.fingerprint, deletedAt, deps.sign(bytes)));
    },
    subscribe(listener) {
      const observe = () => listener();
      deps.entries.observe(observe);
      return () => deps.entries.unobserve(observe);
    },
  };
}
