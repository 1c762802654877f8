// The comments of a shared File, in a document of their own in the File's
// collaboration group (kind "comments"), sealed under the group's key like
// its text. Every entry there is signed by whoever wrote it; a device
// admits an entry only under the signing key it knows for that member —
// its own, or a connected contact's from the connect exchange, never one
// the service hands out — and only for a role the service gives that
// member that may comment. Commenters write this document though not the
// text; viewers write neither and see the panel read-only.
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { Keys } from "../messaging/wire";
import type { MessagingRuntime } from "../messaging/runtime";
import type { Rec } from "../model/records";
import type { CommentMembers, CommentsAdapter } from "../store/comments";
import type { RecordStore } from "../store/records";
import type { StoreChanges } from "../workspace/changes";
import { sharedComments, type SharedComments } from "../workspace/commentChannel";
import { COMMENTS_COLLECTION, type CommentsService } from "../workspace/comments";
import type { CollabService, GroupMember } from "./service";
import { COMMENTERS, liveSession, type LiveSession, type LiveState, type LiveUser, type SocketLike } from "./session";
import type { Cipher } from "./wire";

export const COMMENTS_MAP = "comments";
// How long the members the service named are taken as they are.
const MEMBERS_FRESH_MS = 5_000;

// The members whose comments this device admits: each with the signing key
// it knows for them, and the role the service gives them. A member without
// a known key is left out, so nothing they sign shows.
export function commentMembers(members: readonly GroupMember[], signingKeyOf: (fingerprint: string) => string | null): CommentMembers {
  const out: CommentMembers = {};
  for (const m of members) {
    if (!m.fingerprint) continue;
    const signingKey = signingKeyOf(m.fingerprint);
    if (signingKey) out[m.fingerprint] = { signingKey, role: m.role };
  }
  return out;
}

export interface SharedCommentsOpen {
  fileId: string;
  // The share's text document, the File's one name for every member.
  textDocId: string;
  groupId: string;
  key: Uint8Array;
  // Whether this account owns the share (only the owner makes documents).
  owner: boolean;
  user: LiveUser;
  name: string;
  messaging: MessagingRuntime;
  keys: Keys;
  service: CollabService;
  cipher: Cipher;
  sign: (message: Uint8Array, secretKey: Uint8Array) => Uint8Array;
  comments: () => Promise<CommentsAdapter>;
  store: RecordStore;
  socketUrl: (docId: string, since: number) => Promise<string>;
  makeSocket?: (url: string) => SocketLike;
  now?: () => string;
  newId?: () => string;
}

export interface SharedCommentsHandle {
  comments: CommentsService;
  // What the comments panel listens to: another member's comment arriving.
  changes: StoreChanges;
  fingerprint: string;
  state: () => LiveState | null;
  subscribe(listener: () => void): () => void;
  close(): void;
}

// The comments document of a group: found among the group's documents, or
// made by the owner for a share from before comments travelled.
async function commentsDoc(o: SharedCommentsOpen): Promise<string | null> {
  const found = (await o.service.docs(o.groupId)).docs.find((d) => d.kind === "comments");
  if (found) return found.docId;
  if (!o.owner) return null;
  return (await o.service.createDoc(o.groupId, "comments")).docId;
}

export const COMMENTS_NOT_READY = "The comments of this shared File are not here yet. Try again in a moment.";

export function openSharedComments(o: SharedCommentsOpen): SharedCommentsHandle {
  const now = o.now ?? (() => new Date().toISOString());
  const newId = o.newId ?? (() => globalThis.crypto.randomUUID());
  const listeners = new Set<() => void>();
  const notify = () => { for (const l of [...listeners]) l(); };
  const own = bytesToBase64(o.keys.signingPublicKey);
  let members: CommentMembers = {};
  let membersAt = -Infinity;
  let file: Rec = { id: o.textDocId };
  let session: LiveSession | null = null;
  let closed = false;
  let offState: (() => void) | null = null;
  let offEntries: (() => void) | null = null;

  async function refreshMembers(force = false) {
    if (!force && Date.now() - membersAt < MEMBERS_FRESH_MS) return;
    const named = (await o.service.members(o.groupId)).members;
    const keys = new Map<string, string>();
    for (const m of named) {
      if (!m.fingerprint || m.fingerprint === o.keys.fingerprint) continue;
      const c = await o.messaging.read.contact(m.fingerprint).catch(() => null);
      if (c && c.status === "connected" && !c.blocked && typeof c.signingKey === "string" && base64ToBytes(c.signingKey).length === 32) {
        keys.set(m.fingerprint, c.signingKey);
      }
    }
    members = commentMembers(named, (fp) => (fp === o.keys.fingerprint ? own : keys.get(fp) ?? null));
    membersAt = Date.now();
  }

  let opening: Promise<SharedComments> | null = null;
  function ready(): Promise<SharedComments> {
    opening ??= (async () => {
      const docId = await commentsDoc(o);
      if (!docId) throw new Error(COMMENTS_NOT_READY);
      // Each member keeps the File under an id of its own: the comments
      // name it by the share's text document, which all of them know.
      const local = await o.store.transaction(async (tx) => (await tx.get("files", o.fileId)) ?? null);
      file = { ...(local ?? { format: "markdown" }), id: o.textDocId };
      await refreshMembers(true);
      if (closed) throw new Error("closed");
      const s = liveSession({
        docId, key: o.key, cipher: o.cipher, user: o.user, service: o.service, writers: COMMENTERS,
        socketUrl: (since) => o.socketUrl(docId, since), makeSocket: o.makeSocket,
      });
      session = s;
      offState = s.subscribe(notify);
      s.start();
      await s.synced();
      const c = sharedComments({
        comments: o.comments, entries: s.doc.getMap(COMMENTS_MAP), file: () => file,
        me: { fingerprint: o.keys.fingerprint, name: o.name },
        sign: (bytes) => bytesToBase64(o.sign(bytes, o.keys.signingSecretKey)),
        members: () => members, newId, now,
        refused: (id, e) => console.warn("[comments] an entry was left out", id, e),
      });
      offEntries = c.subscribe(notify);
      notify();
      return c;
    })();
    opening.catch(() => { opening = null; });
    return opening;
  }

  // Writing needs the role to allow it: a refusal reads as the engine's.
  const writable = async () => {
    const c = await ready();
    const st = session?.state();
    if (st && !st.canComment) throw new Error("v2_file_comment_not_allowed: Your role in this share cannot comment.");
    if (st?.revoked) throw new Error("v2_file_comment_not_allowed: This File is no longer shared with you.");
    return c;
  };

  const comments: CommentsService = {
    async list(fileId) {
      const c = await ready();
      await refreshMembers().catch(() => undefined);
      return c.list(fileId);
    },
    add: async (fileId, input) => (await writable()).add(fileId, input),
    edit: async (fileId, id, body) => (await writable()).edit(fileId, id, body),
    resolve: async (fileId, id, resolved) => (await writable()).resolve(fileId, id, resolved),
    remove: async (fileId, id) => (await writable()).remove(fileId, id),
  };

  const panelListeners = new Set<(names: ReadonlySet<string>) => void>();
  const toPanel = () => { for (const l of [...panelListeners]) l(new Set([COMMENTS_COLLECTION])); };
  listeners.add(toPanel);
  const changes: StoreChanges = {
    report: () => toPanel(),
    subscribe(listener) {
      panelListeners.add(listener);
      return () => panelListeners.delete(listener);
    },
    close: () => panelListeners.clear(),
  };

  void ready().catch((e: unknown) => console.warn("[comments] shared comments did not open", e));

  return {
    comments, changes, fingerprint: o.keys.fingerprint,
    state: () => session?.state() ?? null,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close() {
      closed = true;
      offState?.();
      offEntries?.();
      session?.close();
      listeners.clear();
      panelListeners.clear();
    },
  };
}
