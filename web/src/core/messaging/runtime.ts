// The messaging runtime of an open workspace: the account's messaging
// identity (its keys in the account keychain, registered and announced to
// the service), connect links and requests, sending, the mailbox drain and
// typing signals. Every sender is checked before anything it sent is kept:
// the envelope's signature under the contact's signing key, the sealed box
// under the contact's key, the inner id and time against the envelope's;
// a message id is stored once. Records go through the record store engine's
// identity plans, in one transaction per message. News comes over the
// signal socket; only while it is down does the runtime poll.
import type { Crypto } from "@ferngrove/crypto";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { CredentialStore } from "../credentials";
import { applyPlan, runQuery, type IdentityAdapter } from "../store/identity";
import type { RecordStore, RecordTx } from "../store/records";
import { groupConversationId as groupConversationIdOf, groupOperations, parseGroupControl, type GroupControl } from "./groups";
import { connectAddress, connectErrorText, type LinkSettings } from "./links";
import { parseTimelineControl, timelineOperations, type NewAttachment } from "./timeline";
import type { CommentPolicy } from "./timelineModel";
import { mediaContent, readMedia, sha256Hex, type MediaContent, type MediaMeta } from "./media";
import { FILE_COPY_KIND, FILE_DATA_LIMIT_BYTES, NO_FILE_DATA, NOT_FETCHED, readSnapshot, snapshotBytes, type FileCopyContent, type FileData, type FileSnapshot } from "./fileCopy";
import { MessagingServiceError, type ConnectRequest, type Envelope, type Json, type MessagingService, type SealedValue } from "./service";
import { signalChannel, type SignalChannelDeps } from "./signals";
import {
  EnvelopeRefused, openEnvelope, sealEnvelope, signalStatement, signingKeyStatement,
  type IntroPlaintext, type Keys, type SealedMessage, type SignedSignal,
} from "./wire";
import type { Rec } from "../model/records";

export const IDENTITY_CREDENTIAL = "fg:messaging-identity-v1";
export const PROFILE_RECORD_ID = "self";
export const TYPING_FOR_MS = 6_000;
export const TIMELINE_POLL_MS = 3_000;
// How long a group envelope may wait in the mailbox for its roster.
export const GROUP_WAIT_MS = 10 * 60_000;
// The poll while the signal socket is down, and its longest wait after
// failures in a row.
export const POLL_MS = 2_000;
export const POLL_MAX_MS = 30_000;
const SIGNING_CONTEXT = "messaging-signing";

export interface MessagingDeps {
  crypto: Crypto;
  identity: IdentityAdapter;
  store: RecordStore;
  credentials: CredentialStore;
  service: MessagingService;
  accountId: string;
  deviceId: string;
  // Where connect links point (the app's own origin).
  origin: string;
  now?: () => number;
  newId?: () => string;
  // What this runtime wrote, for the views of other windows.
  changed?: (collections: string[]) => void;
  // A direct message just stored (after its sender was checked), for the
  // areas that act on control payloads (sharing scopes).
  received?: (from: string, type: string, content: string) => Promise<void>;
  // The signal socket's address; without one the runtime only polls.
  socketUrl?: () => Promise<string>;
  socket?: Pick<SignalChannelDeps, "makeSocket" | "online" | "whenOnline">;
  pollMs?: number;
  // Whether the vault is open: timeline actions need it.
  vaultUnlocked?: () => boolean;
}

export type IdentityState =
  | { state: "preparing" }
  | { state: "ready"; fingerprint: string }
  | { state: "attention"; reason: string };

export interface CreatedLink {
  linkId: string;
  fragment: string;
  address: string;
  expiresAt: number;
}

export interface OpenedLink {
  linkId: string;
  fragment: string;
  owner: string;
  displayName: string | null;
  card: SealedValue;
  expiresAt: number;
}

export interface IncomingRequest {
  requestId: string;
  fingerprint: string;
  firstName: string | null;
  lastName: string | null;
  filedAt: number;
}

export interface DrainResult {
  stored: number;
  duplicates: number;
  refused: number;
  waiting: number;
}

export class ConnectFailure extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "ConnectFailure";
  }
}

export const directConversationId = (fingerprint: string) => `direct:${fingerprint}`;

export const IDENTITY_REVEAL = "identity_reveal";
export function parseReveal(type: string, content: string): { groupId: string; name: string } | null {
  if (type !== "text" || !content.startsWith("{")) return null;
  try {
    const p = JSON.parse(content) as Rec;
    const name = typeof p.name === "string" ? p.name.trim().slice(0, 100) : "";
    return p.type === IDENTITY_REVEAL && p.v === 1 && typeof p.groupId === "string" && name ? { groupId: p.groupId, name } : null;
  } catch {
    return null;
  }
}
export { groupConversationId } from "./groups";

interface StoredIdentity {
  v: 1;
  keyPair: string;
  signingSeed: string;
}

export const IDENTITY_UNREACHABLE = "Connect couldn't reach the service to check your messaging identity. Try again in a moment.";
export const IDENTITY_REFUSED = "The service didn't accept this device's messaging identity. Try again; if it keeps happening, sign out and in again.";
export const IDENTITY_FAILED = "Connect couldn't set up your messaging identity on this device. Try again.";

// Why the identity is not ready, as a sentence: the service's codes and
// the engine's messages are not for the screen.
export function attentionReason(e: unknown): string {
  if (!(e instanceof MessagingServiceError)) return IDENTITY_FAILED;
  return e.status === undefined || e.status >= 500 || e.status === 429 ? IDENTITY_UNREACHABLE : IDENTITY_REFUSED;
}

export function messagingRuntime(deps: MessagingDeps) {
  const { crypto, identity, store, service } = deps;
  const nowMs = deps.now ?? (() => Date.now());
  const iso = () => new Date(nowMs()).toISOString();
  const newId = deps.newId ?? (() => globalThis.crypto.randomUUID());
  const listeners = new Set<() => void>();
  const typing = new Map<string, number>(); // fingerprint -> until (ms)
  let keys: Keys | null = null;
  let state: IdentityState = { state: "preparing" };
  let preparing: Promise<IdentityState> | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let ticking: Promise<void> | null = null;
  let again = false;
  let failures = 0;

  const notify = (collections: string[] = []) => {
    if (collections.length) deps.changed?.(collections);
    for (const l of [...listeners]) l();
  };

  function keysFrom(stored: StoredIdentity): Keys {
    const pair = crypto.deserializeMessagingKeyPair(stored.keyPair);
    const signing = crypto.deriveProfileSigningKeypair(base64ToBytes(stored.signingSeed), deps.accountId, SIGNING_CONTEXT);
    return {
      fingerprint: crypto.messagingFingerprint(pair.publicKey), publicKey: pair.publicKey, secretKey: pair.secretKey,
      signingPublicKey: signing.publicKey, signingSecretKey: signing.secretKey,
    };
  }

  // Keys made on one device reach the others through the account keychain.
  // A device that finds the account's identity on the service but not its
  // keys in the keychain waits for them instead of replacing the identity,
  // which would cut off every device that has them.
  async function prepare(): Promise<IdentityState> {
    const kept = await deps.credentials.get(IDENTITY_CREDENTIAL);
    let mine: Keys;
    if (kept) mine = keysFrom(JSON.parse(kept) as StoredIdentity);
    else {
      const registered = await service.ownIdentity();
      if (registered) {
        return { state: "attention", reason: "This account's messaging keys have not reached this device yet. Keep it open while it syncs, then try again." };
      }
      const pair = crypto.generateMessagingKeyPair();
      const stored: StoredIdentity = {
        v: 1, keyPair: crypto.serializeMessagingKeyPair(pair), signingSeed: bytesToBase64(crypto.generateVaultKey()),
      };
      await deps.credentials.set(IDENTITY_CREDENTIAL, JSON.stringify(stored), { kind: "secret", label: "Messaging identity", service: "connect" });
      mine = keysFrom(stored);
    }
    const published = await service.registerKey(bytesToBase64(mine.publicKey));
    if (published.fingerprint !== mine.fingerprint) return { state: "attention", reason: "The service answered with another fingerprint." };
    const signingKey = bytesToBase64(mine.signingPublicKey);
    if (published.signingKey !== signingKey) {
      const signature = bytesToBase64(crypto.sign(signingKeyStatement(mine.fingerprint, mine.signingPublicKey), mine.signingSecretKey));
      await service.announceSigningKey(mine.fingerprint, signingKey, signature);
    }
    keys = mine;
    return { state: "ready", fingerprint: mine.fingerprint };
  }

  async function ready(): Promise<Keys> {
    if (keys) return keys;
    preparing ??= prepare().catch((e: unknown) => ({ state: "attention", reason: attentionReason(e) }) as IdentityState);
    state = await preparing;
    preparing = null;
    // The identity is ready (perhaps after a retry): listen from now on.
    if (keys) listen();
    notify();
    if (!keys) throw new Error(state.state === "attention" ? state.reason : "Connect is not ready");
    return keys;
  }

  const tx = <T>(work: (tx: RecordTx) => Promise<T>) => store.transaction(work);

  const groups = groupOperations({
    crypto, credentials: deps.credentials, tx, iso, newId,
    sendControl: async (fingerprint: string, payload: GroupControl) =>
      (await send(directConversationId(fingerprint), "text", JSON.stringify(payload))).status,
  });

  const timeline = timelineOperations({
    crypto, credentials: deps.credentials, service, tx, nowMs, newId, vaultUnlocked: deps.vaultUnlocked ?? (() => true),
    sendControl: async (fingerprint, payload) => (await send(directConversationId(fingerprint), "text", JSON.stringify(payload))).status,
    notify: (collections) => notify(collections),
  });
  let timelineWatchers = 0;
  let timelineTimer: ReturnType<typeof setInterval> | null = null;
  let timelineReading: Promise<void> | null = null;

  async function contactOf(t: RecordTx, fingerprint: string): Promise<Rec | null> {
    return (await t.get("contacts", fingerprint)) ?? null;
  }

  const keyOf = (contact: Rec, field: "publicKey" | "signingKey"): Uint8Array | null => {
    const v = contact[field];
    if (typeof v !== "string" || !v) return null;
    try {
      const b = base64ToBytes(v);
      return b.length === 32 ? b : null;
    } catch {
      return null;
    }
  };

  async function profile(): Promise<Rec | null> {
    return tx(async (t) => (await t.get("messagingIdentity", PROFILE_RECORD_ID)) ?? null);
  }

  async function writeContact(fields: Rec): Promise<Rec> {
    const contact = await tx(async (t) => {
      const existing = await contactOf(t, fields.fingerprint as string);
      const at = iso();
      const record: Rec = {
        id: fields.fingerprint, fingerprint: fields.fingerprint, publicKey: "", signingKey: "", displayName: "", firstName: null,
        lastName: null, nickname: "", status: "pending", blocked: false, createdAt: at, ...existing, ...fields, updatedAt: at,
      };
      // A key only ever belongs to its fingerprint.
      if (crypto.messagingFingerprint(base64ToBytes(record.publicKey as string)) !== record.fingerprint) {
        throw new ConnectFailure("This link could not be verified");
      }
      await t.put("contacts", record);
      if (record.status === "connected") {
        const id = directConversationId(record.fingerprint as string);
        if (!(await t.get("conversations", id))) {
          await t.put("conversations", {
            id, type: "direct", contactIds: [record.fingerprint], groupId: null, groupName: null, state: "active", lastMessageAt: null,
            lastMessagePreview: null, unreadCount: 0, muted: false, archived: false, createdAt: at, updatedAt: at,
          });
        }
      }
      return record;
    });
    notify(["contacts", "conversations"]);
    return contact;
  }

  // ---- sending ---------------------------------------------------------

  async function deliver(messageId: string): Promise<"sent" | "failed"> {
    const me = await ready();
    const found = await tx(async (t) => {
      const message = await t.get("messages", messageId);
      const conversation = message ? await t.get("conversations", message.conversationId as string) : undefined;
      const members = [];
      for (const fp of (conversation?.contactIds as string[] | undefined) ?? []) members.push(await contactOf(t, fp));
      return { message, conversation, members };
    });
    const { message, conversation, members } = found;
    if (!message || !conversation) throw new Error("v2_messaging_message_not_found");
    let ok = members.length > 0;
    const m: SealedMessage = {
      v: 1, messageId, sentAt: message.createdAt as string, type: message.type as string, content: message.content as string,
    };
    if (conversation.type === "group") {
      ok = true;
      try {
        for (const envelope of await groups.seal(me, conversation.groupId as string, m)) await service.send(envelope);
      } catch {
        ok = false;
      }
    } else for (const contact of members) {
      const publicKey = contact ? keyOf(contact, "publicKey") : null;
      if (!contact || !publicKey || contact.blocked || contact.status !== "connected") { ok = false; continue; }
      try {
        await service.send(sealEnvelope(crypto, me, { fingerprint: contact.fingerprint as string, publicKey }, m));
      } catch {
        ok = false;
      }
    }
    const status = ok ? "sent" : "failed";
    await tx(async (t) => {
      const current = await t.get("messages", messageId);
      const conv = current ? await t.get("conversations", current.conversationId as string) : undefined;
      if (!current || !conv) return;
      await applyPlan(t, identity.messagingWrite({ conversation: conv, message: current, status, now: iso() }));
    });
    notify(["messages"]);
    return status;
  }

  async function send(conversationId: string, type: string, content: string): Promise<{ messageId: string; status: "sent" | "failed" }> {
    await ready();
    const messageId = newId();
    await tx(async (t) => {
      const conversation = await t.get("conversations", conversationId);
      if (!conversation) throw new Error("v2_messaging_conversation_missing");
      await applyPlan(t, identity.messagingWrite({ conversation, message: null, messageId, type, content, status: "sending", now: iso() }));
    });
    notify(["messages", "conversations"]);
    return { messageId, status: await deliver(messageId) };
  }

  // An image or a recording: sealed under a fresh key, uploaded for the
  // conversation's members, then sent as a message that carries the key.
  // A failed upload sends nothing; the caller keeps what was picked.
  async function upload(conversationId: string, bytes: Uint8Array) {
    await ready();
    const conversation = await tx((t) => t.get("conversations", conversationId));
    const recipients = (conversation?.contactIds as string[] | undefined) ?? [];
    if (!conversation || conversation.state !== "active" || !recipients.length) throw new Error("v2_messaging_conversation_closed");
    const key = crypto.generateVaultKey();
    const sealed = crypto.encryptBlob(bytes, key);
    const sha256 = await sha256Hex(sealed);
    const grant = await service.presignMedia({ size: sealed.length, sha256, recipients });
    await service.uploadMedia(grant, sealed);
    return { grant, key, sha256 };
  }

  async function sendMedia(conversationId: string, type: "image" | "voice", bytes: Uint8Array, meta: MediaMeta) {
    const { grant, key, sha256 } = await upload(conversationId, bytes);
    return send(conversationId, type, mediaContent(grant, key, sha256, bytes.length, meta));
  }

  // A copy of a File as it is now: its data sealed and uploaded for the
  // conversation's members, the message naming it.
  async function sendFile(conversationId: string, sourceFileId: string, snapshot: FileSnapshot) {
    const bytes = snapshotBytes(snapshot);
    if (bytes.length > FILE_DATA_LIMIT_BYTES) throw new Error("This file is too large to send.");
    const { grant, key, sha256 } = await upload(conversationId, bytes);
    const content: FileCopyContent = {
      v: 1, kind: FILE_COPY_KIND, title: snapshot.title, format: snapshot.format, sourceFileId,
      data: { mediaId: grant.mediaId, key: bytesToBase64(key), sha256, size: bytes.length },
    };
    return send(conversationId, "file", JSON.stringify(content));
  }

  // A received copy's data, checked against the digest its message carries.
  async function fileData(copy: FileCopyContent & { data: FileData }): Promise<FileSnapshot> {
    let sealed: Uint8Array;
    try {
      sealed = await service.downloadMedia(copy.data.mediaId);
    } catch (e) {
      throw new Error(NOT_FETCHED, { cause: e });
    }
    if ((await sha256Hex(sealed)) !== copy.data.sha256) throw new Error(NO_FILE_DATA);
    let plain: Uint8Array;
    try {
      plain = crypto.decryptBlob(sealed, base64ToBytes(copy.data.key));
    } catch {
      throw new Error(NO_FILE_DATA);
    }
    return readSnapshot(plain, copy);
  }

  // An attachment's bytes, fetched once a page: checked against the digest
  // the message carries before they are opened.
  const media = new Map<string, Promise<Blob>>();
  function openMedia(type: string, content: string): { description: MediaContent; blob: Promise<Blob> } | null {
    const d = readMedia(type, content);
    if (!d) return null;
    // Another message naming the same upload with another digest or key is
    // checked on its own.
    const id = `${d.mediaId} ${d.sha256} ${d.key} ${d.mime}`;
    let blob = media.get(id);
    if (!blob) {
      blob = (async () => {
        const sealed = await service.downloadMedia(d.mediaId);
        if ((await sha256Hex(sealed)) !== d.sha256) throw new Error("The attachment does not match its message.");
        const plain = crypto.decryptBlob(sealed, base64ToBytes(d.key));
        return new Blob([plain as BlobPart], { type: d.mime });
      })();
      blob.catch(() => media.delete(id));
      media.set(id, blob);
    }
    return { description: d, blob };
  }

  // A failed message goes again under its own id: the service delivers an
  // id once, so a retry after a lost answer is not a second message.
  async function retry(messageId: string): Promise<"sent" | "failed"> {
    await tx(async (t) => {
      const message = await t.get("messages", messageId);
      const conversation = message ? await t.get("conversations", message.conversationId as string) : undefined;
      if (!message || !conversation) throw new Error("v2_messaging_message_not_found");
      await applyPlan(t, identity.messagingWrite({ conversation, message, status: "sending", now: iso() }));
    });
    return deliver(messageId);
  }

  // ---- receiving -------------------------------------------------------

  type Verdict = "stored" | "duplicate" | "refused" | "waiting";

  // A drain reads each sender's contact once.
  type Senders = Map<string, Promise<Rec | null>>;
  const senderOf = (senders: Senders, fingerprint: string) => {
    let c = senders.get(fingerprint);
    if (!c) senders.set(fingerprint, c = tx((t) => contactOf(t, fingerprint)));
    return c;
  };

  interface Opened { envelope: Envelope; m: SealedMessage; contact: Rec; publicKey: Uint8Array }

  // A direct envelope's checks: its verdict, or the message it opens to.
  async function openDirect(me: Keys, envelope: Envelope, senders: Senders): Promise<Verdict | Opened> {
    const contact = await senderOf(senders, envelope.from);
    if (!contact || contact.blocked) return "refused";
    // An envelope can arrive before this side heard its request was
    // accepted: it stays in the mailbox until then.
    if (contact.status === "pending") return "waiting";
    if (contact.status !== "connected") return "refused";
    const publicKey = keyOf(contact, "publicKey");
    const signingKey = keyOf(contact, "signingKey");
    if (!publicKey || !signingKey) return "refused";
    try {
      return { envelope, m: openEnvelope(crypto, me, { publicKey, signingKey }, envelope), contact, publicKey };
    } catch (e) {
      if (e instanceof EnvelopeRefused) return "refused";
      throw e;
    }
  }

  // Opened direct messages stored in turn in one transaction: a drain
  // pays for one transaction a run of them, not one a message, and writes
  // each conversation once, as the run's last message left it.
  function storeDirect(batch: readonly Opened[]): Promise<Verdict[]> {
    return tx(async (t) => {
      const verdicts: Verdict[] = [];
      const conversations = new Map<string, Rec | null>();
      const changed = new Set<string>();
      for (const { envelope, m, contact } of batch) {
        const conversationId = directConversationId(envelope.from);
        const existing = (await t.get("messages", m.messageId)) ?? null;
        if (!conversations.has(conversationId)) conversations.set(conversationId, (await t.get("conversations", conversationId)) ?? null);
        let plan;
        try {
          plan = identity.receiveMessage({
            conversation: conversations.get(conversationId)!, existing, sender: contact, conversationId, now: iso(),
            envelope: { messageId: m.messageId, type: m.type, content: m.content, sentAt: m.sentAt },
          });
        } catch {
          verdicts.push("refused");
          continue;
        }
        for (const p of plan.puts) {
          if (p.collection === "conversations" && p.record.id === conversationId) {
            conversations.set(conversationId, p.record);
            changed.add(conversationId);
          } else {
            await t.put(p.collection, p.record);
          }
        }
        verdicts.push(plan.duplicate ? "duplicate" : "stored");
      }
      for (const id of changed) await t.put("conversations", conversations.get(id)!);
      return verdicts;
    });
  }

  // What a stored direct message sets going: its control, a timeline's key,
  // a group's update.
  async function afterDirect(me: Keys, { envelope, m, publicKey }: Opened, verdict: Verdict): Promise<void> {
    if (verdict !== "stored") return;
    if (deps.received) {
      try {
        await deps.received(envelope.from, m.type, m.content);
      } catch (e) {
        console.warn("[messaging] control not applied", e);
      }
    }
    const timelineKey = parseTimelineControl(m.type, m.content);
    if (timelineKey) {
      try {
        await timeline.received(me, envelope.from, publicKey, timelineKey);
      } catch (e) {
        console.warn("[messaging] timeline key", e);
      }
    }
    const control = parseGroupControl(m.type, m.content);
    if (control) {
      try {
        await groups.received(me, envelope.from, publicKey, control);
        notify(["groups", "conversations"]);
      } catch (e) {
        console.warn("[messaging] group update", e);
      }
    }
  }

  // A group message: its sender must be on the group's roster, its seal
  // open under the key of its epoch. One whose roster or key has not come
  // yet waits for it a while.
  async function receiveGroup(me: Keys, envelope: Envelope, receivedAt: string): Promise<Verdict> {
    let opened;
    try {
      opened = await groups.open(me, envelope);
    } catch (e) {
      if (e instanceof EnvelopeRefused) return "refused";
      throw e;
    }
    if (opened === "waiting") return nowMs() - Date.parse(receivedAt) < GROUP_WAIT_MS ? "waiting" : "refused";
    const { message: m, sender, conversation } = opened;
    const contact = await tx((t) => contactOf(t, sender.fingerprint));
    if (contact?.blocked) return "refused";
    const from: Rec = contact?.status === "connected" ? contact : {
      id: sender.fingerprint, fingerprint: sender.fingerprint, publicKey: sender.publicKey, signingKey: sender.signingKey, status: "connected",
    };
    return tx(async (t) => {
      const existing = (await t.get("messages", m.messageId)) ?? null;
      let plan;
      try {
        plan = identity.receiveMessage({
          conversation, existing, sender: from, conversationId: conversation.id as string, now: iso(),
          envelope: { messageId: m.messageId, type: m.type, content: m.content, sentAt: m.sentAt },
        });
      } catch {
        return "refused" as const;
      }
      await applyPlan(t, plan);
      if (!plan.duplicate) await noteReveal(t, conversation.groupId as string, sender.fingerprint, m);
      return plan.duplicate ? "duplicate" as const : "stored" as const;
    });
  }

  // A member who shows their name in a group: the name is kept with the
  // group for those who are not connected to them. It counts only in the
  // group it was sealed for.
  async function noteReveal(t: RecordTx, groupId: string, fingerprint: string, m: SealedMessage): Promise<void> {
    const reveal = parseReveal(m.type, m.content);
    if (!reveal || reveal.groupId !== groupId) return;
    const group = await t.get("groups", groupId);
    if (!group) return;
    const revealedMembers = { ...((group.revealedMembers as Rec | undefined) ?? {}), [fingerprint]: reveal.name };
    await t.put("groups", { ...group, revealedMembers, updatedAt: iso() });
  }

  async function revealInGroup(groupId: string): Promise<"sent" | "failed"> {
    const me = await ready();
    const own = await profile();
    const name = [own?.firstName, own?.lastName].filter((x) => typeof x === "string" && x.trim()).join(" ").trim();
    if (!name) throw new ConnectFailure("Add your name first.");
    const { status } = await send(groupConversationIdOf(groupId), "text", JSON.stringify({ type: IDENTITY_REVEAL, v: 1, groupId, name }));
    if (status === "sent") {
      await tx(async (t) => {
        const group = await t.get("groups", groupId);
        if (group) await t.put("groups", { ...group, revealedMembers: { ...((group.revealedMembers as Rec | undefined) ?? {}), [me.fingerprint]: name }, updatedAt: iso() });
      });
      notify(["groups"]);
    }
    return status;
  }

  // Everything waiting in the mailbox, checked and stored, then
  // acknowledged: refused envelopes too, since they would never check.
  async function drain(): Promise<DrainResult> {
    const me = await ready();
    await pollOutgoing();
    const result: DrainResult = { stored: 0, duplicates: 0, refused: 0, waiting: 0 };
    const done: string[] = [];
    const count = (id: string, verdict: Verdict) => {
      result[verdict === "duplicate" ? "duplicates" : verdict] += 1;
      if (verdict !== "waiting") done.push(id);
    };
    const senders: Senders = new Map();
    // The next page is on its way while this one is checked and stored.
    let next: ReturnType<MessagingService["mailbox"]> | null = service.mailbox(null, 100);
    while (next) {
      const page: Awaited<ReturnType<MessagingService["mailbox"]>> = await next;
      next = page.more && page.messages.length ? service.mailbox(page.cursor, 100) : null;
      // Not left unhandled should this page fail.
      next?.catch(() => undefined);
      // Direct messages in a row are stored together; a group message
      // waits until those before it have had their effect (one of them may
      // carry the group's key).
      let run: { id: string; opened: Opened }[] = [];
      const flush = async () => {
        const batch = run;
        run = [];
        if (!batch.length) return;
        const verdicts = await storeDirect(batch.map((b) => b.opened));
        for (const [i, b] of batch.entries()) {
          await afterDirect(me, b.opened, verdicts[i]);
          count(b.id, verdicts[i]);
        }
      };
      for (const entry of page.messages) {
        if (entry.envelope.group) {
          await flush();
          count(entry.id, await receiveGroup(me, entry.envelope, entry.receivedAt));
          continue;
        }
        const opened = await openDirect(me, entry.envelope, senders);
        if (typeof opened === "string") count(entry.id, opened);
        else run.push({ id: entry.id, opened });
      }
      await flush();
    }
    // What was stored shows before the acknowledgement: one that is lost
    // brings the same envelopes again as duplicates, which tell nobody.
    if (result.stored) notify(["messages", "conversations"]);
    for (let i = 0; i < done.length; i += 500) await service.ack(done.slice(i, i + 500));
    return result;
  }

  // ---- connecting ------------------------------------------------------

  async function setProfile(firstName: string, lastName: string): Promise<Rec> {
    const me = await ready();
    const record = await tx(async (t) => {
      const existing = (await t.get("messagingIdentity", PROFILE_RECORD_ID)) ?? null;
      const plan = identity.profileWrite({
        existing, id: PROFILE_RECORD_ID, firstName, lastName, now: iso(),
        keys: { publicKey: bytesToBase64(me.publicKey), signingKey: bytesToBase64(me.signingPublicKey) },
      }, { deviceId: deps.deviceId });
      await applyPlan(t, plan);
      return plan.puts[0].record;
    });
    notify(["messagingIdentity"]);
    return record;
  }

  async function createConnectLink(settings: LinkSettings): Promise<CreatedLink> {
    const me = await ready();
    const own = await profile();
    const name = settings.includeName && typeof own?.displayName === "string" ? own.displayName : null;
    const linkId = crypto.connectNewLinkId();
    const expiresAt = nowMs() + settings.lifetimeSeconds * 1000;
    const { fragment, card } = crypto.connectCreateLink(me.secretKey, me.signingPublicKey, name, linkId, expiresAt);
    await service.createLink({ linkId, card: card as SealedValue, maxUses: settings.uses, expiresAt });
    return { linkId, fragment, expiresAt, address: connectAddress(deps.origin, linkId, fragment) };
  }

  async function openConnectLink(linkId: string, fragment: string): Promise<OpenedLink> {
    const me = await ready();
    try {
      const info = await service.connectInfo(linkId);
      if (info.owner === me.fingerprint) throw new ConnectFailure("That's your own connect link!");
      const card = crypto.connectOpenCard(info.card, fragment, linkId, info.expiresAt, nowMs());
      // The service names the owner; the card, which only the link's
      // secret opens, must agree.
      if (crypto.messagingFingerprint(card.messagingPublicKey) !== info.owner) throw new ConnectFailure("This link could not be verified");
      return { linkId, fragment, owner: info.owner, displayName: card.displayName ?? null, card: info.card, expiresAt: info.expiresAt };
    } catch (e) {
      if (e instanceof ConnectFailure) throw e;
      throw new ConnectFailure(connectErrorText(e), { cause: e });
    }
  }

  async function sendConnectRequest(link: OpenedLink, options: { anonymous: boolean; label?: string }): Promise<string> {
    const me = await ready();
    const own = await profile();
    const plaintext: IntroPlaintext = { v: 1, signingKey: bytesToBase64(me.signingPublicKey) };
    if (!options.anonymous && own) {
      plaintext.firstName = own.firstName as string;
      plaintext.lastName = own.lastName as string;
    }
    try {
      const card = crypto.connectOpenCard(link.card, link.fragment, link.linkId, link.expiresAt, nowMs());
      const intro = crypto.connectSealIntro(JSON.stringify(plaintext), me.secretKey, link.card, link.fragment, link.linkId, link.expiresAt, nowMs());
      const request = await service.connectRequest(link.linkId, intro);
      await writeContact({
        fingerprint: link.owner, publicKey: bytesToBase64(card.messagingPublicKey), signingKey: bytesToBase64(card.signingPublicKey),
        displayName: card.displayName ?? options.label ?? "", status: request.status === "accepted" ? "connected" : "pending",
      });
      return request.requestId;
    } catch (e) {
      if (e instanceof ConnectFailure) throw e;
      throw new ConnectFailure(connectErrorText(e), { cause: e });
    }
  }

  // An incoming request is shown only when its introduction opens: that
  // proves the visitor holds both its key and the link's secret.
  function openRequest(me: Keys, r: ConnectRequest): { request: IncomingRequest; signingKey: string } | null {
    try {
      const visitorKey = base64ToBytes(r.publicKey);
      if (crypto.messagingFingerprint(visitorKey) !== r.from) return null;
      const opened = crypto.connectOpenIntro(r.intro, me.secretKey, visitorKey, r.filedAt, nowMs());
      const p = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(opened.plaintext)) as IntroPlaintext;
      if (p?.v !== 1 || typeof p.signingKey !== "string" || base64ToBytes(p.signingKey).length !== 32) return null;
      const name = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim().slice(0, 100) : null);
      return { request: { requestId: r.requestId, fingerprint: r.from, firstName: name(p.firstName), lastName: name(p.lastName), filedAt: r.filedAt }, signingKey: p.signingKey };
    } catch {
      return null;
    }
  }

  async function incomingRequests(): Promise<IncomingRequest[]> {
    const me = await ready();
    const { incoming } = await service.connectRequests();
    return incoming.filter((r) => r.status === "pending").map((r) => openRequest(me, r)?.request).filter((r): r is IncomingRequest => !!r);
  }

  async function answerRequest(requestId: string, accept: boolean): Promise<void> {
    const me = await ready();
    const { incoming } = await service.connectRequests();
    const r = incoming.find((x) => x.requestId === requestId);
    const opened = r ? openRequest(me, r) : null;
    if (!r || !opened) throw new ConnectFailure("This link could not be verified");
    if (!accept) {
      await service.reject(requestId);
      return;
    }
    await service.accept(requestId);
    const { firstName, lastName } = opened.request;
    await writeContact({
      fingerprint: r.from, publicKey: r.publicKey, signingKey: opened.signingKey, firstName, lastName,
      displayName: [firstName, lastName].filter(Boolean).join(" "), status: "connected",
    });
  }

  // The requests this side sent that were accepted make their contacts
  // connected; new requests to this side's links are told to the views.
  let incomingSeen = "";
  async function pollOutgoing(): Promise<void> {
    const { outgoing, incoming } = await service.connectRequests();
    const pending = incoming.filter((r) => r.status === "pending").map((r) => r.requestId).join(" ");
    if (pending !== incomingSeen) {
      incomingSeen = pending;
      notify();
    }
    for (const r of outgoing) {
      if (r.status !== "accepted") continue;
      const contact = await tx((t) => contactOf(t, r.to));
      if (contact?.status === "pending") await writeContact({ fingerprint: r.to, status: "connected" });
    }
  }

  // ---- people ----------------------------------------------------------

  async function setBlocked(fingerprint: string, blocked: boolean): Promise<void> {
    await service.block(fingerprint, blocked);
    await tx(async (t) => {
      const c = await contactOf(t, fingerprint);
      if (c) await t.put("contacts", { ...c, blocked, updatedAt: iso() });
    });
    notify(["contacts"]);
  }

  async function removeContact(fingerprint: string): Promise<void> {
    await service.disconnect(fingerprint);
    await tx(async (t) => {
      const c = await contactOf(t, fingerprint);
      if (c) await t.put("contacts", { ...c, status: "removed", updatedAt: iso() });
    });
    notify(["contacts"]);
  }

  // What the user keeps about a contact for themselves.
  async function setDetails(fingerprint: string, details: Rec): Promise<void> {
    await tx(async (t) => {
      const c = await contactOf(t, fingerprint);
      if (c) await t.put("contacts", { ...c, details, updatedAt: iso() });
    });
    notify(["contacts"]);
  }

  async function rename(fingerprint: string, nickname: string): Promise<void> {
    await tx(async (t) => {
      const c = await contactOf(t, fingerprint);
      if (c) await t.put("contacts", { ...c, nickname: nickname.trim().slice(0, 100), updatedAt: iso() });
    });
    notify(["contacts"]);
  }

  // ---- groups ----------------------------------------------------------

  async function changedGroups<T>(work: Promise<T>): Promise<T> {
    const out = await work;
    notify(["groups", "conversations"]);
    return out;
  }

  // ---- typing ----------------------------------------------------------

  async function sendTyping(conversationId: string): Promise<void> {
    const me = await ready();
    const conversation = await tx((t) => t.get("conversations", conversationId));
    const at = nowMs();
    for (const to of (conversation?.contactIds as string[] | undefined) ?? []) {
      const signal: SignedSignal = { type: "typing", at, signature: bytesToBase64(crypto.sign(signalStatement(me.fingerprint, to, "typing", at), me.signingSecretKey)) };
      if (!channel?.send(to, signal as unknown as Json)) await service.signal(to, signal as unknown as Rec).catch(() => undefined);
    }
  }

  // A signal counts only when its sender is a connected contact whose
  // signing key signed it, for this side, lately.
  async function heard(me: Keys, from: string, signal: Json): Promise<boolean> {
    const s = signal as unknown as SignedSignal;
    const contact = await tx((t) => contactOf(t, from));
    const signingKey = contact && contact.status === "connected" && !contact.blocked ? keyOf(contact, "signingKey") : null;
    if (!signingKey || s.type !== "typing" || typeof s.at !== "number" || typeof s.signature !== "string") return false;
    let valid = false;
    try { valid = crypto.verify(signalStatement(from, me.fingerprint, s.type, s.at), base64ToBytes(s.signature), signingKey); } catch { valid = false; }
    // A signed signal replayed later is stale by its own time.
    if (!valid || Math.abs(nowMs() - s.at) > TYPING_FOR_MS) return false;
    typing.set(from, s.at + TYPING_FOR_MS);
    return true;
  }

  async function pollSignals(): Promise<void> {
    const me = await ready();
    let changed = false;
    for (const { from, signal } of await service.signals()) if (await heard(me, from, signal)) changed = true;
    if (changed) notify();
  }

  const typingIn = (conversation: Rec): string[] => {
    const now = nowMs();
    return ((conversation.contactIds as string[] | undefined) ?? []).filter((fp) => (typing.get(fp) ?? 0) > now);
  };

  // ---- reading ---------------------------------------------------------

  const read = {
    conversations: () => tx((t) => runQuery(t, identity.queryPlan({ kind: "conversations" }))),
    messages: (conversationId: string) => tx((t) => runQuery(t, identity.queryPlan({ kind: "conversationMessages", conversationId }))),
    contacts: () => tx((t) => runQuery(t, identity.queryPlan({ kind: "contacts" }))),
    contact: (fingerprint: string) => tx((t) => contactOf(t, fingerprint)),
    conversation: (id: string) => tx(async (t) => (await t.get("conversations", id)) ?? null),
    group: (id: string) => tx(async (t) => (await t.get("groups", id)) ?? null),
    profile,
  };

  async function markRead(conversationId: string): Promise<void> {
    const changed = await tx(async (t) => {
      const c = await t.get("conversations", conversationId);
      if (!c || !c.unreadCount) return false;
      await t.put("conversations", { ...c, unreadCount: 0, updatedAt: iso() });
      return true;
    });
    if (changed) notify(["conversations"]);
  }

  // One catch-up at a time; news that comes during one runs another after
  // it, so nothing told meanwhile waits for the next notice. Answers
  // whether the service was reached.
  async function catchUp(): Promise<boolean> {
    if (!keys) return true;
    if (ticking) {
      again = true;
      await ticking;
      return true;
    }
    let reached = true;
    ticking = (async () => {
      do {
        again = false;
        try {
          await drain();
          // Over the socket signals come by themselves.
          if (!channel?.up()) await pollSignals();
          await timeline.keepFollowers(keys);
          reached = true;
        } catch (e) {
          reached = false;
          if (!(e instanceof MessagingServiceError)) console.warn("[messaging]", e);
          else if (e.status && e.status < 500) reached = true;
        }
      } while (again && running);
    })();
    try {
      await ticking;
    } finally {
      ticking = null;
    }
    return reached;
  }

  // The poll, only while the socket is down: every 2 s, backing off to
  // 30 s while the service cannot be reached. While the socket is up, a
  // catch-up that failed (its acknowledgement lost, say) is tried again on
  // the same clock: no notice comes for what already waits in the mailbox.
  function schedulePoll(retry = false): void {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!running || (channel?.up() && !retry)) return;
    const wait = Math.min(POLL_MAX_MS, (deps.pollMs ?? POLL_MS) * 2 ** Math.min(failures, 4));
    timer = setTimeout(() => {
      timer = null;
      void catchUp().then((reached) => {
        failures = reached ? 0 : failures + 1;
        schedulePoll(!reached);
      });
    }, wait);
  }

  // A catch-up the socket asked for (or its coming up).
  function catchUpNow(): void {
    void catchUp().then((reached) => {
      if (reached) return;
      failures += 1;
      schedulePoll(true);
    });
  }

  function listen(): void {
    if (!running || !keys) return;
    channel?.start();
    catchUpNow();
  }

  const channel = deps.socketUrl ? signalChannel({
    url: deps.socketUrl,
    ...deps.socket,
    changed(up) {
      if (up) {
        // Whatever came while the socket was down.
        if (timer) clearTimeout(timer);
        timer = null;
        failures = 0;
        catchUpNow();
      } else schedulePoll();
    },
    signal(from, signal) {
      if (!keys) return;
      const me = keys;
      void heard(me, from, signal).then((changed) => { if (changed) notify(); }, () => undefined);
    },
    news: catchUpNow,
  }) : null;

  return {
    state: () => state,
    ready,
    fingerprint: () => keys?.fingerprint ?? null,
    publicKey: () => keys?.publicKey ?? null,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setProfile,
    createConnectLink,
    revokeConnectLink: (linkId: string) => service.revokeLink(linkId),
    openConnectLink,
    sendConnectRequest,
    incomingRequests,
    acceptRequest: (id: string) => answerRequest(id, true),
    rejectRequest: (id: string) => answerRequest(id, false),
    createGroup: async (name: string, fingerprints: string[]) => changedGroups(groups.create(await ready(), name, fingerprints)),
    addToGroup: async (groupId: string, fingerprints: string[]) => changedGroups(groups.add(await ready(), groupId, fingerprints)),
    removeFromGroup: async (groupId: string, fingerprint: string) => changedGroups(groups.remove(await ready(), groupId, fingerprint)),
    leaveGroup: async (groupId: string) => changedGroups(groups.leave(await ready(), groupId)),
    endGroup: async (groupId: string) => changedGroups(groups.end(await ready(), groupId)),
    revealInGroup,
    sendText: (conversationId: string, text: string) => send(conversationId, "text", text),
    // A reaction travels as a hidden message of its own conversation.
    react: (conversationId: string, messageId: string, emoji: string, action: "add" | "remove") =>
      send(conversationId, "reaction", JSON.stringify({ messageId, emoji, action })),
    send,
    sendMedia,
    sendFile,
    fileData,
    openMedia,
    retry,
    drain,
    sendTyping,
    pollSignals,
    typingIn,
    setBlocked,
    // A report goes to the service's people; blocking goes with it when asked.
    async report(fingerprint: string, reason: string, details: string, block: boolean): Promise<void> {
      await ready();
      const text = details.trim().slice(0, 1000);
      await service.report({ fingerprint, reason, ...(text ? { details: text } : {}) });
      if (block) await setBlocked(fingerprint, true);
    },
    removeContact,
    rename,
    setDetails,
    markRead,
    read,
    timeline: {
      publish: async (input: { caption: string; attachments?: NewAttachment[]; commentPolicy?: CommentPolicy }) => timeline.publish(await ready(), input),
      comment: async (postId: string, text: string, parentId: string | null = null) => timeline.comment(await ready(), postId, text, parentId),
      toggleLike: async (postId: string) => timeline.toggleLike(await ready(), postId),
      retract: async (postId: string) => timeline.retract(await ready(), postId),
      refresh: async () => timeline.refresh(await ready()),
      feed: async () => timeline.feed(await ready()),
      nextSlot: async () => timeline.nextSlot(await ready()),
      attachment: timeline.attachment,
      locked: () => !(deps.vaultUnlocked ?? (() => true))(),
      // While a view shows the feed it is read again every few seconds: the
      // service tells nobody of a new post or comment.
      watch(): () => void {
        timelineWatchers += 1;
        timelineTimer ??= setInterval(() => {
          if (keys && !timelineReading) {
            timelineReading = timeline.refresh(keys).then(() => undefined, (e: unknown) => {
              if (!(e instanceof MessagingServiceError)) console.warn("[messaging] timeline", e);
            }).finally(() => { timelineReading = null; });
          }
        }, TIMELINE_POLL_MS);
        let done = false;
        return () => {
          if (done) return;
          done = true;
          timelineWatchers -= 1;
          if (!timelineWatchers && timelineTimer) { clearInterval(timelineTimer); timelineTimer = null; }
        };
      },
    },
    comparisonCode: (contactKey: Uint8Array) => (keys ? crypto.connectComparisonCode(keys.publicKey, contactKey) : null),
    // Listens on the signal socket while the page is open, polling the
    // mailbox and signals while it is down.
    start(): void {
      if (running) return;
      running = true;
      schedulePoll();
      void ready().then(listen, () => undefined);
    },
    stop(): void {
      running = false;
      channel?.stop();
      if (timer) clearTimeout(timer);
      timer = null;
      if (timelineTimer) clearInterval(timelineTimer);
      timelineTimer = null;
    },
    // Whether news comes over the signal socket now.
    live: () => channel?.up() ?? false,
    catchUp,
  };
}
export type MessagingRuntime = ReturnType<typeof messagingRuntime>;
