// Groups: a maker, a roster and a key per epoch. The maker keeps the
// group's broadcast state (in the account keychain, since it holds the
// epoch key) and sends every member, over their direct channel, the roster
// with the epoch key sealed for that member ("group_key_invite"). A message
// to the group is sealed once under the epoch key and sent to each member
// in an envelope signed for them. Removing a member, or a member leaving,
// starts a new epoch with a fresh key that only the remaining members get,
// so nothing sent after it opens for the one who left. Members need not be
// connected to each other: the roster carries each member's keys, signed
// for by the maker's channel.
import type { BroadcastGroup, BroadcastSealedKey, Crypto } from "@ferngrove/crypto";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { CredentialStore } from "../credentials";
import type { RecordTx } from "../store/records";
import type { Envelope, SealedValue } from "./service";
import { EnvelopeRefused, envelopeStatement, type Keys, type SealedMessage } from "./wire";
import type { Rec } from "../model/records";

export const GROUP_CONTROL = "group_key_invite";
export const GROUP_ENDED = "group_dissolved";
export const groupConversationId = (groupId: string) => `group:${groupId}`;
const credentialOf = (groupId: string) => `fg:messaging-group-v1:${groupId}`;

export interface RosterMember {
  fingerprint: string;
  publicKey: string;
  signingKey: string;
}

// The maker's word on the group: who is in it from this epoch on, and the
// epoch's key for the member it is sent to (none for someone no longer in).
export interface RosterPayload {
  type: typeof GROUP_CONTROL;
  v: 1;
  action: "roster";
  groupId: string;
  name: string;
  epoch: number;
  maker: string;
  members: RosterMember[];
  key: BroadcastSealedKey | null;
}
// A member telling the maker it leaves; the maker then starts a new epoch.
export interface LeavePayload {
  type: typeof GROUP_CONTROL;
  v: 1;
  action: "leave";
  groupId: string;
}
export interface EndedPayload {
  type: typeof GROUP_ENDED;
  v: 1;
  groupId: string;
}
export type GroupControl = RosterPayload | LeavePayload | EndedPayload;

// What a group message holds once its group seal is opened.
export interface GroupMessage extends SealedMessage {
  from: string;
  groupId: string;
  epoch: number;
}

interface KeptGroup {
  v: 1;
  // The maker's broadcast state; absent on members' devices.
  state?: BroadcastGroup;
  // Epoch → key (base64): the current one, and older ones while messages
  // sealed in them may still arrive.
  keys: Record<string, string>;
}

export type GroupState = "active" | "left" | "removed" | "ended";

export function parseGroupControl(type: string, content: string): GroupControl | null {
  if (type !== "text" || !content.startsWith("{")) return null;
  try {
    const p = JSON.parse(content) as GroupControl;
    if (p?.v !== 1 || typeof p.groupId !== "string" || !p.groupId) return null;
    if (p.type === GROUP_ENDED) return p;
    if (p.type === GROUP_CONTROL && (p.action === "leave" || (p.action === "roster" && Array.isArray(p.members) && Number.isInteger(p.epoch)))) return p;
    return null;
  } catch {
    return null;
  }
}

export interface GroupDeps {
  crypto: Crypto;
  credentials: CredentialStore;
  tx: <T>(work: (tx: RecordTx) => Promise<T>) => Promise<T>;
  iso: () => string;
  newId: () => string;
  // Sends a control payload to a connected contact over the direct channel.
  sendControl: (fingerprint: string, payload: GroupControl) => Promise<"sent" | "failed">;
}

const validKey = (v: unknown) => {
  try {
    return typeof v === "string" && base64ToBytes(v).length === 32;
  } catch {
    return false;
  }
};

export function groupOperations(deps: GroupDeps) {
  const { crypto } = deps;

  async function kept(groupId: string): Promise<KeptGroup | null> {
    const v = await deps.credentials.get(credentialOf(groupId));
    return v ? (JSON.parse(v) as KeptGroup) : null;
  }
  const keep = (groupId: string, k: KeptGroup) =>
    deps.credentials.set(credentialOf(groupId), JSON.stringify(k), { kind: "secret", label: "Group key", service: "connect" });

  const record = (groupId: string) => deps.tx(async (t) => (await t.get("groups", groupId)) ?? null);

  // The group record and its conversation, as this member sees them.
  async function writeGroup(me: string, g: { id: string; name: string; maker: string; epoch: number; members: RosterMember[] }, state: GroupState) {
    await deps.tx(async (t) => {
      const at = deps.iso();
      const existing = (await t.get("groups", g.id)) ?? {};
      await t.put("groups", {
        revealedMembers: {}, createdAt: at, ...existing, id: g.id, name: g.name, makerFingerprint: g.maker, epoch: g.epoch,
        memberFingerprints: g.members.map((m) => m.fingerprint), members: g.members, updatedAt: at,
      });
      const id = groupConversationId(g.id);
      const conv = (await t.get("conversations", id)) ?? {
        id, type: "group", groupId: g.id, lastMessageAt: null, lastMessagePreview: null, unreadCount: 0, muted: false, archived: false, createdAt: at,
      };
      const others = g.members.map((m) => m.fingerprint).filter((fp) => fp !== me);
      await t.put("conversations", {
        ...conv, groupName: g.name, contactIds: state === "active" ? others : (conv.contactIds ?? others), state, updatedAt: at,
      });
    });
  }

  async function setState(groupId: string, state: GroupState) {
    await deps.tx(async (t) => {
      const id = groupConversationId(groupId);
      const conv = await t.get("conversations", id);
      if (conv) await t.put("conversations", { ...conv, state, updatedAt: deps.iso() });
    });
  }

  // The maker tells every member (and anyone just taken out) the roster.
  async function announce(me: Keys, name: string, state: BroadcastGroup, roster: RosterMember[], removed: string[]) {
    const base = { type: GROUP_CONTROL, v: 1, action: "roster", groupId: state.groupId, name, epoch: state.epoch, maker: me.fingerprint, members: roster } as const;
    const failed: string[] = [];
    for (const m of state.members) {
      const r = await deps.sendControl(m.memberId, { ...base, key: crypto.broadcastGroupSealKeyFor(state, m.memberId, me.secretKey) });
      if (r !== "sent") failed.push(m.memberId);
    }
    for (const fp of removed) await deps.sendControl(fp, { ...base, key: null });
    return failed;
  }

  // The maker's roster with each member's signing key, from the contacts.
  async function fullRoster(me: Keys, state: BroadcastGroup): Promise<RosterMember[]> {
    const contacts = await deps.tx(async (t) => Promise.all(state.members.map((m) => t.get("contacts", m.memberId))));
    return [
      { fingerprint: me.fingerprint, publicKey: bytesToBase64(me.publicKey), signingKey: bytesToBase64(me.signingPublicKey) },
      ...state.members.map((m, i) => ({ fingerprint: m.memberId, publicKey: m.publicKey, signingKey: (contacts[i]?.signingKey as string) ?? "" })),
    ];
  }

  async function contactKeys(fingerprints: string[]) {
    return deps.tx(async (t) => Promise.all(fingerprints.map(async (fp) => {
      const c = await t.get("contacts", fp);
      if (!c || c.status !== "connected" || c.blocked || !validKey(c.publicKey) || !validKey(c.signingKey)) {
        throw new Error("Only people you are connected to can be added to a group.");
      }
      return { fingerprint: fp, publicKey: base64ToBytes(c.publicKey as string) };
    })));
  }

  async function makerState(me: Keys, groupId: string): Promise<{ k: KeptGroup; state: BroadcastGroup; name: string }> {
    const k = await kept(groupId);
    const g = await record(groupId);
    if (!k?.state || !g || g.makerFingerprint !== me.fingerprint) throw new Error("Only the group's maker can change who is in it.");
    return { k, state: k.state, name: g.name as string };
  }

  async function commit(me: Keys, k: KeptGroup, state: BroadcastGroup, name: string, removed: string[]) {
    k.state = state;
    k.keys[String(state.epoch)] = state.key;
    await keep(state.groupId, k);
    const roster = await fullRoster(me, state);
    await writeGroup(me.fingerprint, { id: state.groupId, name, maker: me.fingerprint, epoch: state.epoch, members: roster }, "active");
    return announce(me, name, state, roster, removed);
  }

  async function remove(me: Keys, groupId: string, fingerprint: string): Promise<string[]> {
    const { k, state, name } = await makerState(me, groupId);
    if (!state.members.some((m) => m.memberId === fingerprint)) return [];
    return commit(me, k, crypto.broadcastGroupRemoveMember(state, fingerprint), name, [fingerprint]);
  }

  return {
    async create(me: Keys, name: string, fingerprints: string[]): Promise<{ groupId: string; conversationId: string; failed: string[] }> {
      const clean = name.trim().slice(0, 100);
      const unique = [...new Set(fingerprints)].filter((fp) => fp !== me.fingerprint);
      if (!clean) throw new Error("Give the group a name.");
      if (!unique.length) throw new Error("Pick at least one person.");
      const members = await contactKeys(unique);
      const groupId = deps.newId().replace(/[^A-Za-z0-9_-]/g, "");
      let state = crypto.broadcastGroupCreate(groupId);
      for (const m of members) state = crypto.broadcastGroupAddMember(state, m.fingerprint, m.publicKey);
      const failed = await commit(me, { v: 1, keys: {} }, state, clean, []);
      return { groupId, conversationId: groupConversationId(groupId), failed };
    },

    // A newcomer gets the current epoch's key: it reads what is sent from now.
    async add(me: Keys, groupId: string, fingerprints: string[]): Promise<string[]> {
      const { k, state: s, name } = await makerState(me, groupId);
      const have = new Set(s.members.map((m) => m.memberId));
      let state = s;
      for (const m of await contactKeys(fingerprints.filter((fp) => !have.has(fp) && fp !== me.fingerprint))) {
        state = crypto.broadcastGroupAddMember(state, m.fingerprint, m.publicKey);
      }
      return commit(me, k, state, name, []);
    },

    remove,

    async leave(me: Keys, groupId: string): Promise<void> {
      const g = await record(groupId);
      if (!g) throw new Error("v2_messaging_group_missing");
      if (g.makerFingerprint === me.fingerprint) throw new Error("The group's maker ends the group instead of leaving it.");
      await deps.sendControl(g.makerFingerprint as string, { type: GROUP_CONTROL, v: 1, action: "leave", groupId });
      await deps.credentials.remove(credentialOf(groupId));
      await setState(groupId, "left");
    },

    async end(me: Keys, groupId: string): Promise<void> {
      const { state } = await makerState(me, groupId);
      for (const m of state.members) await deps.sendControl(m.memberId, { type: GROUP_ENDED, v: 1, groupId });
      await deps.credentials.remove(credentialOf(groupId));
      await setState(groupId, "ended");
    },

    // A control payload that came over `from`'s direct channel (already
    // checked as theirs). Anything that does not fit the group is ignored.
    async received(me: Keys, from: string, fromPublicKey: Uint8Array, p: GroupControl): Promise<void> {
      const g = await record(p.groupId);
      if (g && g.makerFingerprint !== (p.type === GROUP_CONTROL && p.action === "leave" ? me.fingerprint : from)) return;
      if (p.type === GROUP_ENDED) {
        if (g) {
          await deps.credentials.remove(credentialOf(p.groupId));
          await setState(p.groupId, "ended");
        }
        return;
      }
      if (p.action === "leave") {
        if (g) await remove(me, p.groupId, from);
        return;
      }
      if (p.maker !== from || (g && (g.epoch as number) > p.epoch)) return;
      const members = p.members.filter((m) => m && typeof m.fingerprint === "string" && validKey(m.publicKey) && validKey(m.signingKey)
        && crypto.messagingFingerprint(base64ToBytes(m.publicKey)) === m.fingerprint);
      if (members.length !== p.members.length || !members.some((m) => m.fingerprint === from)) return;
      const name = typeof p.name === "string" ? p.name.slice(0, 100) : "";
      const group = { id: p.groupId, name, maker: from, epoch: p.epoch, members };
      if (!members.some((m) => m.fingerprint === me.fingerprint)) {
        if (!g) return;
        await deps.credentials.remove(credentialOf(p.groupId));
        await writeGroup(me.fingerprint, group, "removed");
        return;
      }
      if (!p.key) return;
      const key = crypto.broadcastGroupOpenSealedKey(p.key, me.secretKey, fromPublicKey);
      if (key.groupId !== p.groupId || key.epoch !== p.epoch) return;
      const k = (await kept(p.groupId)) ?? { v: 1, keys: {} };
      k.keys[String(p.epoch)] = bytesToBase64(key.key);
      await keep(p.groupId, k);
      await writeGroup(me.fingerprint, group, "active");
    },

    // The envelopes of one group message, one per member but this side.
    async seal(me: Keys, groupId: string, m: SealedMessage): Promise<Envelope[]> {
      const g = await record(groupId);
      const k = await kept(groupId);
      const epoch = g?.epoch as number;
      const key = k?.keys[String(epoch)];
      if (!g || !key) throw new Error("v2_messaging_group_key_missing");
      const inner: GroupMessage = { ...m, from: me.fingerprint, groupId, epoch };
      const sealed = crypto.encrypt(JSON.stringify(inner), base64ToBytes(key)) as SealedValue;
      return (g.members as RosterMember[]).filter((x) => x.fingerprint !== me.fingerprint).map((x) => {
        const unsigned = { v: 1 as const, from: me.fingerprint, to: x.fingerprint, messageId: m.messageId, sentAt: m.sentAt, sealed, group: { id: groupId, epoch } };
        return { ...unsigned, signature: bytesToBase64(crypto.sign(envelopeStatement(unsigned), me.signingSecretKey)) };
      });
    },

    // A group envelope's message and the roster entry of its sender, or
    // why it is refused: "waiting" when its epoch is newer than this side
    // knows (the roster is on its way).
    async open(me: Keys, e: Envelope): Promise<{ message: GroupMessage; sender: RosterMember; conversation: Rec } | "waiting"> {
      const groupId = e.group!.id;
      const g = await record(groupId);
      if (!g) return "waiting";
      const conversation = await deps.tx(async (t) => (await t.get("conversations", groupConversationId(groupId))) ?? null);
      if (!conversation || conversation.state !== "active") throw new EnvelopeRefused("recipient");
      const sender = (g.members as RosterMember[]).find((x) => x.fingerprint === e.from && x.fingerprint !== me.fingerprint);
      if (!sender) throw new EnvelopeRefused("recipient");
      if (e.to !== me.fingerprint) throw new EnvelopeRefused("recipient");
      let signed = false;
      try {
        signed = crypto.verify(envelopeStatement(e), base64ToBytes(e.signature), base64ToBytes(sender.signingKey));
      } catch {
        signed = false;
      }
      if (!signed) throw new EnvelopeRefused("signature");
      const key = (await kept(groupId))?.keys[String(e.group!.epoch)];
      if (!key) {
        if (e.group!.epoch > (g.epoch as number)) return "waiting";
        throw new EnvelopeRefused("sealed");
      }
      let m: GroupMessage;
      try {
        m = JSON.parse(crypto.decrypt(e.sealed, base64ToBytes(key))) as GroupMessage;
      } catch {
        throw new EnvelopeRefused("sealed");
      }
      if (m?.v !== 1 || m.messageId !== e.messageId || m.sentAt !== e.sentAt || m.from !== e.from || m.groupId !== groupId
        || m.epoch !== e.group!.epoch || typeof m.type !== "string" || typeof m.content !== "string") {
        throw new EnvelopeRefused("mismatch");
      }
      return { message: m, sender, conversation };
    },

    record,
  };
}
export type GroupOperations = ReturnType<typeof groupOperations>;
