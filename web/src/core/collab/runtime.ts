// Shared Files of an open workspace, worked on together: a File shared to
// collaborate lives in a collaboration group on the service, its content in
// the group's live document, sealed under the group's key. The owner makes
// the group and the document, seeds the document with the File's text and
// hands each person the key in a sealed direct message
// ("collab_doc_shared"); a recipient checks with the service that the
// sender owns that group before it keeps the key and makes its own File for
// it. The keys are kept in the account keychain ("fg:collab-docs-v1:" +
// file id), so every device of the account opens the note.
import * as Y from "yjs";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { CredentialStore } from "../credentials";
import { directConversationId, type MessagingRuntime } from "../messaging/runtime";
import type { RecordStore } from "../store/records";
import type { CollabService, GroupMember } from "./service";
import { TEXT_NAME, liveSession, type LiveSession, type LiveUser, type SocketLike } from "./session";
import { seal, type Cipher } from "./wire";
import type { CommentsAdapter } from "../store/comments";
import { openSharedComments, type SharedCommentsHandle } from "./comments";
import type { Rec } from "../model/records";

export const COLLAB_KEY_PREFIX = "fg:collab-docs-v1:";
// A folder this account shared: its people, whom the notes added to it
// later (and to its sub-folders) reach too.
export const COLLAB_FOLDER_PREFIX = "fg:collab-folders-v1:";
export const COLLAB_DOC_SHARED = "collab_doc_shared";
export const NOT_INSTALLED = "v2_collab_owner_not_installed";
export const SHARED_FILE_PREFIX = "shared-";
// How long a note that is arriving may keep its screen waiting.
export const ARRIVAL_WAIT_MS = 60_000;
const FP = /^[0-9a-f]{32}$/;
const ROLES = new Set(["editor", "commenter", "viewer"]);
// The Files whose content a live document holds: a note's text, a Doc's
// rich text (with its page setup and palette beside it), a Page's blocks.
export const SHAREABLE_FORMATS: ReadonlySet<string> = new Set(["markdown", "docs", "page"]);

// A shared File as this account keeps it.
export interface SharedEntry {
  v: 1;
  fileId: string;
  docId: string;
  groupId: string;
  key: string;
  role: string;
  // The owner's fingerprint.
  owner: string;
  ownerName: string;
  title: string;
  // The File's format; absent on entries kept before Docs could be shared
  // (every one of them a note).
  format?: string;
  // Set when the File came with a shared folder: the share's id and the
  // folder's name, which the Desk groups them under.
  folderShareId?: string;
  folderName?: string;
}

export interface DocShared {
  type: typeof COLLAB_DOC_SHARED;
  v: 1;
  docId: string;
  groupId: string;
  key: string;
  role: string;
  title: string;
  format: string;
  ownerName: string;
  folderShareId?: string;
  folderName?: string;
}

export interface Recipient {
  fingerprint: string;
  role: string;
}

export interface FolderShare {
  v: 1;
  folderId: string;
  name: string;
  // The owner's fingerprint: only the owner's devices share what is added.
  owner: string;
  recipients: Recipient[];
  // Notes of the folder whose sharing the owner stopped: they stay unshared.
  stopped?: string[];
}

// Several shares of one folder add up: a person chosen again keeps the
// role chosen last.
export function mergeRecipients(before: readonly Recipient[], added: readonly Recipient[]): Recipient[] {
  const by = new Map(before.map((r) => [r.fingerprint, r.role]));
  for (const r of added) by.set(r.fingerprint, r.role);
  return [...by].map(([fingerprint, role]) => ({ fingerprint, role }));
}

export function parseDocShared(type: string, content: string): DocShared | null {
  if (type !== "text" || !content.startsWith("{")) return null;
  try {
    const p = JSON.parse(content) as Rec;
    if (p.type !== COLLAB_DOC_SHARED || p.v !== 1) return null;
    const texts = ["docId", "groupId", "key", "role", "title", "format", "ownerName"] as const;
    if (texts.some((k) => typeof p[k] !== "string")) return null;
    if (!SHAREABLE_FORMATS.has(p.format as string)) return null;
    if (("folderShareId" in p || "folderName" in p) && (typeof p.folderShareId !== "string" || typeof p.folderName !== "string" || !p.folderShareId)) return null;
    if (!ROLES.has(p.role as string) || base64ToBytes(p.key as string).length !== 32) return null;
    return p as unknown as DocShared;
  } catch {
    return null;
  }
}

// The name and colour others see for this person in a live session.
export function liveUser(displayName: string | null | undefined, fingerprint: string | null | undefined): LiveUser {
  const name = displayName?.trim() || (fingerprint ? fingerprint.slice(0, 8) : "") || "Someone";
  const h = fingerprint && /^[0-9a-fA-F]{4}/.test(fingerprint) ? parseInt(fingerprint.slice(0, 4), 16) % 360 : 0;
  return { name, color: `hsl(${h}, 70%, 50%)` };
}

export class CollabFailure extends Error {
  constructor(readonly code: string, message = code) {
    super(message);
    this.name = "CollabFailure";
  }
}

export interface CollabDeps {
  credentials: () => Promise<CredentialStore>;
  messaging: () => Promise<MessagingRuntime>;
  service: CollabService;
  cipher: Cipher;
  store: RecordStore;
  // The catalog record of a File shared with this account (the record
  // store engine's invite acceptance).
  acceptInvite: (request: Rec) => Promise<Rec>;
  changed: (collections: string[]) => void;
  socketUrl: (docId: string, since: number) => Promise<string>;
  makeSocket?: (url: string) => SocketLike;
  // The record store engine's file comments family and Ed25519 signing,
  // for a shared File's comments.
  comments?: () => Promise<CommentsAdapter>;
  sign?: (message: Uint8Array, secretKey: Uint8Array) => Uint8Array;
  randomKey?: () => Uint8Array;
  now?: () => string;
}

const keyName = (fileId: string) => COLLAB_KEY_PREFIX + fileId;

export function collabRuntime(deps: CollabDeps) {
  const randomKey = deps.randomKey ?? (() => globalThis.crypto.getRandomValues(new Uint8Array(32)));
  const now = deps.now ?? (() => new Date().toISOString());
  // Notes on their way in: the screen that opens one waits for it.
  const arrivals = new Map<string, Promise<boolean>>();
  let started: Promise<void> | null = null;

  // The kept entries under a prefix that read as one; the others are left alone.
  async function kept<T>(prefix: string, read: (value: Rec) => T | null): Promise<T[]> {
    const out: T[] = [];
    for (const value of Object.values(await (await deps.credentials()).readPrefix(prefix))) {
      try {
        const v = JSON.parse(value) as Rec;
        const e = v && typeof v === "object" && v.v === 1 ? read(v) : null;
        if (e) out.push(e);
      } catch { /* an entry that does not read is left alone */ }
    }
    return out;
  }
  const entries = () => kept<SharedEntry>(COLLAB_KEY_PREFIX, (e) =>
    (typeof e.fileId === "string" && typeof e.docId === "string" ? (e as unknown as SharedEntry) : null));
  async function entryFor(fileId: string): Promise<SharedEntry | null> {
    const raw = await (await deps.credentials()).get(keyName(fileId));
    if (!raw) return null;
    try {
      const e = JSON.parse(raw) as SharedEntry;
      return e?.v === 1 ? e : null;
    } catch {
      return null;
    }
  }
  const keep = async (e: SharedEntry) =>
    (await deps.credentials()).set(keyName(e.fileId), JSON.stringify(e), { kind: "secret", label: `Shared ${e.title || "note"}`, service: "collab" });
  const forget = async (fileId: string) => (await deps.credentials()).remove(keyName(fileId));

  const folderShares = () => kept<FolderShare>(COLLAB_FOLDER_PREFIX, (v) => {
    const f = v as unknown as FolderShare;
    if (typeof f.folderId !== "string" || typeof f.owner !== "string" || !Array.isArray(f.recipients)) return null;
    return { ...f, recipients: f.recipients.filter((r) => FP.test(r?.fingerprint) && ROLES.has(r?.role)) };
  });

  async function me() {
    const m = await deps.messaging();
    const keys = await m.ready();
    const own = await m.read.profile().catch(() => null);
    const name = typeof own?.displayName === "string" ? own.displayName : null;
    return { m, fingerprint: keys.fingerprint, name };
  }

  async function sendInvite(m: MessagingRuntime, fingerprint: string, e: SharedEntry, role: string): Promise<boolean> {
    const payload: DocShared = {
      type: COLLAB_DOC_SHARED, v: 1, docId: e.docId, groupId: e.groupId, key: e.key, role, title: e.title, format: e.format ?? "markdown", ownerName: e.ownerName,
      ...(e.folderShareId ? { folderShareId: e.folderShareId, folderName: e.folderName ?? "" } : {}),
    };
    try {
      return (await m.send(directConversationId(fingerprint), "text", JSON.stringify(payload))).status === "sent";
    } catch {
      return false;
    }
  }

  // The File of a share kept in this account's keychain, made when it is
  // not here yet (the keychain entry and the File travel to this
  // account's other devices apart).
  async function materialize(e: SharedEntry): Promise<void> {
    const exists = await deps.store.transaction(async (tx) => (await tx.get("files", e.fileId)) ?? null);
    if (exists) return;
    const catalog = await deps.acceptInvite({
      fileId: e.fileId, format: e.format ?? "markdown", title: e.title, ownerId: e.owner, ownerName: e.ownerName,
      scopeId: e.docId, keyId: 1, role: e.role, invitedAt: null, now: now(),
    });
    await deps.store.transaction(async (tx) => {
      if (!(await tx.get("files", e.fileId))) await tx.put("files", catalog);
    });
    deps.changed(["files"]);
  }

  async function accept(from: string, shared: DocShared): Promise<boolean> {
    // The service says who owns the group: only its owner hands out its key.
    const group = await deps.service.group(shared.groupId);
    if (group.owner !== from || !group.docs.includes(shared.docId) || !group.role || !ROLES.has(group.role)) return false;
    const fileId = SHARED_FILE_PREFIX + shared.docId;
    const e: SharedEntry = {
      v: 1, fileId, docId: shared.docId, groupId: shared.groupId, key: shared.key, role: group.role, owner: from,
      ownerName: shared.ownerName.slice(0, 200), title: shared.title.slice(0, 500), format: shared.format,
      ...(shared.folderShareId ? { folderShareId: shared.folderShareId.slice(0, 100), folderName: (shared.folderName ?? "").slice(0, 200) } : {}),
    };
    await keep(e);
    await materialize(e);
    return true;
  }

  function track(fileId: string, work: Promise<boolean>): Promise<boolean> {
    const p = work.catch((err: unknown) => { console.warn("[collab] shared note did not arrive", err); return false; })
      .finally(() => { if (arrivals.get(fileId) === p) arrivals.delete(fileId); });
    arrivals.set(fileId, p);
    return p;
  }

  // The owner's side: the first share makes the group and its document
  // with the File's content; later ones add people. Answers how many
  // invitations did not go out. A note's text seeds the document as it is;
  // another format writes its own shape into it (`seed`).
  async function shareFile(input: {
    fileId: string; title: string; content: string; recipients: readonly Recipient[]; folder?: { id: string; name: string };
    format?: string; seed?: (doc: Y.Doc) => void;
  }): Promise<{ failed: number }> {
    const format = input.format ?? "markdown";
    if (!SHAREABLE_FORMATS.has(format)) throw new CollabFailure("v2_collab_format_unsupported");
    const recipients = input.recipients.filter((r) => FP.test(r.fingerprint) && ROLES.has(r.role)).map((r) => ({ ...r }));
    if (!recipients.length) throw new CollabFailure("v2_collab_no_recipients", "Choose someone to share with.");
    const self = await me();
    let e = await entryFor(input.fileId);
    if (e && e.owner !== self.fingerprint) throw new CollabFailure("v2_collab_owner_only", "Only the owner shares this note.");
    let failed = 0;
    if (!e) {
      const group = await deps.service.createGroup(recipients);
      const doc = await deps.service.createDoc(group.groupId);
      // Its comments travel in a document of their own, which commenters write.
      await deps.service.createDoc(group.groupId, "comments");
      const key = randomKey();
      const seed = new Y.Doc();
      if (input.seed) input.seed(seed);
      else seed.getText(TEXT_NAME).insert(0, input.content);
      await deps.service.postUpdate(doc.docId, bytesToBase64(seal(deps.cipher, key, doc.docId, "update", Y.encodeStateAsUpdate(seed))));
      seed.destroy();
      e = {
        v: 1, fileId: input.fileId, docId: doc.docId, groupId: group.groupId, key: bytesToBase64(key), role: "owner",
        owner: self.fingerprint, ownerName: self.name ?? "", title: input.title, format,
        ...(input.folder ? { folderShareId: input.folder.id, folderName: input.folder.name } : {}),
      };
      await keep(e);
    } else {
      if (input.folder && e.folderShareId !== input.folder.id) {
        e = { ...e, folderShareId: input.folder.id, folderName: input.folder.name };
        await keep(e);
      }
      for (const r of recipients) {
        try {
          await deps.service.setMember(e.groupId, r.fingerprint, r.role);
        } catch {
          failed++;
          r.role = "";
        }
      }
    }
    for (const r of recipients) if (r.role && !(await sendInvite(self.m, r.fingerprint, e, r.role))) failed++;
    deps.changed(["files"]);
    return { failed };
}

  return {
    entries,
    entryFor,
    // Shared notes reach this account as messages: a screen that shows
    // them (a note, the Desk's Shared Files) has the messaging runtime
    // take its mailbox in.
    start(): Promise<void> {
      started ??= deps.messaging().then(() => undefined, (e: unknown) => {
        started = null;
        console.warn("[collab] shared notes cannot arrive without Connect", e);
      });
      return started;
    },
    async received(from: string, type: string, content: string): Promise<void> {
      const shared = parseDocShared(type, content);
      if (!shared || !FP.test(from)) return;
      await track(SHARED_FILE_PREFIX + shared.docId, accept(from, shared));
    },
    // A File the catalog does not know yet but that is on its way: the
    // promise settles true once it is stored. Null when nothing is coming.
    arriving(fileId: string): Promise<boolean> | null {
      const coming = arrivals.get(fileId);
      if (coming) return coming;
      return track(fileId, (async () => {
        const e = await entryFor(fileId);
        if (!e) return false;
        await materialize(e);
        return true;
      })());
    },

    shareFile,
    // Every note of a folder, to the same people as one folder share: a
    // note shared before keeps its group and gets the new people.
    async shareFolder(input: {
      folderId: string; folderName: string; recipients: readonly Recipient[];
      files: () => Promise<{ fileId: string; title: string; content: string }[]>;
    }): Promise<{ shared: number; failed: number }> {
      if (!input.recipients.some((r) => FP.test(r.fingerprint) && ROLES.has(r.role))) throw new CollabFailure("v2_collab_no_recipients", "Choose someone to share with.");
      const self = await me();
      const creds = await deps.credentials();
      const before = (await folderShares()).find((f) => f.folderId === input.folderId);
      const share: FolderShare = {
        v: 1, folderId: input.folderId, name: input.folderName, owner: self.fingerprint,
        recipients: mergeRecipients(before?.recipients ?? [], input.recipients.filter((r) => FP.test(r.fingerprint) && ROLES.has(r.role))),
        ...(before?.stopped?.length ? { stopped: before.stopped } : {}),
      };
      // Kept first, so that a note added while the others go out follows too.
      await creds.set(COLLAB_FOLDER_PREFIX + input.folderId, JSON.stringify(share), { kind: "secret", label: `Shared folder ${input.folderName}`, service: "collab" });
      let shared = 0, failed = 0;
      for (const f of await input.files()) {
        const done = await shareFile({ ...f, recipients: input.recipients, folder: { id: input.folderId, name: input.folderName } });
        shared++;
        failed += done.failed;
      }
      return { shared, failed };
    },
    folderShares,
    // The notes of a shared folder that are not shared yet go to its
    // people, as part of that folder's share. Answers how many were shared
    // and how many invitations did not go out.
    async followFolder(share: FolderShare, files: readonly { fileId: string; title: string; content: () => Promise<string | null> }[]): Promise<{ shared: number; failed: number }> {
      const self = await me();
      if (share.owner !== self.fingerprint || !share.recipients.length) return { shared: 0, failed: 0 };
      let shared = 0, failed = 0;
      for (const f of files) {
        if (share.stopped?.includes(f.fileId) || (await entryFor(f.fileId))) continue;
        // A note without text yet goes once it has some: its people get
        // it under the title its text gives it.
        const content = await f.content();
        if (content === null || !content.trim()) continue;
        const done = await shareFile({ fileId: f.fileId, title: f.title, content, recipients: share.recipients, folder: { id: share.folderId, name: share.name } });
        shared++;
        failed += done.failed;
      }
      return { shared, failed };
    },
    async members(fileId: string): Promise<GroupMember[]> {
      const e = await entryFor(fileId);
      if (!e) return [];
      return (await deps.service.members(e.groupId)).members;
    },
    async changeMemberRole(fileId: string, fingerprint: string, role: string): Promise<void> {
      const e = await entryFor(fileId);
      if (!e) throw new CollabFailure(NOT_INSTALLED);
      await deps.service.setMember(e.groupId, fingerprint, role);
    },
    async removeMember(fileId: string, fingerprint: string): Promise<void> {
      const e = await entryFor(fileId);
      if (!e) throw new CollabFailure(NOT_INSTALLED);
      await deps.service.removeMember(e.groupId, fingerprint);
    },
    // Everyone else is out at once; the owner's note is its own again,
    // with the text it has now.
    async stopSharing(fileId: string): Promise<void> {
      const e = await entryFor(fileId);
      if (!e) throw new CollabFailure(NOT_INSTALLED);
      await deps.service.endGroup(e.groupId);
      if (e.folderShareId) {
        const creds = await deps.credentials();
        const folder = (await folderShares()).find((f) => f.folderId === e.folderShareId);
        if (folder && !folder.stopped?.includes(fileId)) {
          await creds.set(COLLAB_FOLDER_PREFIX + folder.folderId, JSON.stringify({ ...folder, stopped: [...(folder.stopped ?? []), fileId] }),
            { kind: "secret", label: `Shared folder ${folder.name}`, service: "collab" });
        }
      }
      await forget(fileId);
      deps.changed(["files"]);
    },
    async leave(fileId: string): Promise<void> {
      const e = await entryFor(fileId);
      if (!e) throw new CollabFailure(NOT_INSTALLED);
      const self = await me();
      await deps.service.removeMember(e.groupId, self.fingerprint);
      await forget(fileId);
      deps.changed(["files"]);
    },
    // The live session of a shared File, connecting; null for a File that
    // is not shared.
    async open(fileId: string): Promise<{ session: LiveSession; entry: SharedEntry; fingerprint: string } | null> {
      const e = await entryFor(fileId);
      if (!e) return null;
      const self = await me();
      const session = liveSession({
        docId: e.docId, key: base64ToBytes(e.key), cipher: deps.cipher, user: liveUser(self.name, self.fingerprint),
        service: deps.service, socketUrl: (since) => deps.socketUrl(e.docId, since), makeSocket: deps.makeSocket,
      });
      session.start();
      return { session, entry: e, fingerprint: self.fingerprint };
    },
    // The comments of a shared File, reaching every member; null for a File
    // that is not shared.
    async comments(fileId: string): Promise<SharedCommentsHandle | null> {
      const e = await entryFor(fileId);
      if (!e || !deps.comments || !deps.sign) return null;
      const self = await me();
      const keys = await self.m.ready();
      return openSharedComments({
        fileId, textDocId: e.docId, groupId: e.groupId, key: base64ToBytes(e.key), owner: e.owner === self.fingerprint,
        user: liveUser(self.name, self.fingerprint), name: self.name ?? "", messaging: self.m, keys,
        service: deps.service, cipher: deps.cipher, sign: deps.sign, comments: deps.comments, store: deps.store,
        socketUrl: deps.socketUrl, makeSocket: deps.makeSocket, now,
      });
    },
  };
}
export type CollabRuntime = ReturnType<typeof collabRuntime>;
