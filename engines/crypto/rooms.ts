// Room keys, room frames and broadcast groups.
//
// A room's key schedule (constructions in DESIGN.md):
// - the room secret (`generateRoomSecret`, 32 bytes) travels in the room
//   link and never to the service; `roomPublicKey` (secret) is the room's
//   public identity, `deriveRoomMacKey` (secret) the key that proves an
//   announce came from someone holding the secret;
// - `roomSenderIndex` (room public key, participant id) is the index every
//   member computes alike for a participant (one per device and join);
// - `createRoomAnnounce` (room secret, participant id, exchange public key,
//   issuedAt in ms, display name, identity signing secret key?) says who a
//   participant is and where to seal sender keys for it;
//   `verifyRoomAnnounce` (announce, room MAC key, room public key, expected
//   identity public key?) checks it and answers its fields;
// - each participant's sender key (`generateRoomSenderKey`) is a chain:
//   `ratchetRoomSenderKey` gives the next generation's key,
//   `advanceRoomSenderKey` (key, from, to, most steps) several at once, at
//   most MAX_RATCHET_CATCH_UP; no call goes back;
// - `sealRoomSenderKey` (sender key, own exchange secret key, recipient's
//   exchange public key, room public key, sender index, generation) and
//   `openRoomSenderKey` (sealed, own exchange secret key, sender's exchange
//   public key, room public key, sender index, generation) move a sender key
//   to one member; exchange keys are X25519 pairs such as
//   `generateDeviceChannelKeyPair` makes;
// - `deriveRoomFrameKey` (sender key, sender index, generation) gives the
//   AES-256-GCM key and the 12-byte salt the room transform worker uses.
// The room code calls all of this through `roomKeys`, which turns failures
// into `RoomKeyError`.
import type { Arg, EngineCalls } from "../glue/engine.js";
import { utf8Encode } from "../glue/engine.js";
import { expectString, expectText, expectBytes, expectNumber, expectObject, expectArray, isSealedBoxValue } from "./checks.js";
import type { SealedBox } from "./types.js";

export interface RoomFrameKey {
  key: Uint8Array;
  salt: Uint8Array;
}
export interface RoomAnnounce {
  v: 1;
  room: string;
  participantId: string;
  senderIndex: number;
  exchangeKey: string;
  issuedAt: number;
  name: string;
  mac: string;
  identityKey?: string;
  signature?: string;
}
export interface VerifiedRoomAnnounce {
  roomPublicKey: Uint8Array;
  participantId: string;
  senderIndex: number;
  exchangePublicKey: Uint8Array;
  issuedAt: number;
  displayName: string;
  identityPublicKey: Uint8Array | null;
}
export interface RoomFrameHeader {
  senderIndex: number;
  generation: number;
  counter: number;
  // Bytes the header took; the ciphertext follows.
  headerLength: number;
}
export interface RoomClearPrefix {
  codec: string;
  keyFrameBytes: number;
  deltaFrameBytes: number;
}
// The owner's state of a broadcast group. It holds the epoch key: keep it
// only sealed (for example with encryptJSON under the vault key).
export interface BroadcastGroup {
  v: 1;
  groupId: string;
  epoch: number;
  key: string;
  members: { memberId: string; publicKey: string }[];
}
export interface BroadcastSealedKey {
  v: 1;
  groupId: string;
  epoch: number;
  memberId: string;
  box: SealedBox;
}
export interface BroadcastKey {
  groupId: string;
  epoch: number;
  key: Uint8Array;
}

export class RoomKeyError extends Error {
  readonly code: string;
  constructor(code: string, message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "RoomKeyError";
    this.code = code;
  }
}

// The code is the message's leading word when it is a room code.
export function roomKeyErrorCode(message: string): string {
  const word = /^[A-Za-z0-9_]+/.exec(message)?.[0] ?? "";
  return word.startsWith("room_") ? word : "room_crypto";
}

// Plain errors and texts become RoomKeyError; anything else passes through.
export function toRoomKeyError(e: unknown): unknown {
  if (e instanceof Error && e.constructor === Error) return new RoomKeyError(roomKeyErrorCode(e.message), e.message, { cause: e });
  if (typeof e === "string") return new RoomKeyError(roomKeyErrorCode(e), e, { cause: e });
  return e;
}

const unexpected = (op: string): Error => new Error(`WASM boundary: ${op} returned an unexpected shape`);

function framedMembers(members: unknown[], decode: (s: string) => Uint8Array): Uint8Array {
  const parts: Uint8Array[] = [];
  members.forEach((m, i) => {
    const o = expectObject(`members[${i}]`, m);
    parts.push(utf8Encode(expectString(`members[${i}].memberId`, o.memberId)));
    parts.push(decode(expectString(`members[${i}].publicKey`, o.publicKey)));
  });
  let total = 0;
  for (const p of parts) total += 4 + p.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out[at] = p.length >>> 24;
    out[at + 1] = (p.length >>> 16) & 255;
    out[at + 2] = (p.length >>> 8) & 255;
    out[at + 3] = p.length & 255;
    out.set(p, at + 4);
    at += 4 + p.length;
  }
  return out;
}

function roomOperations(engine: EngineCalls) {
  type A = Arg;
  const call = (op: string, ...args: A[]) => engine.call(op, ...args);
  const bytes = (op: string, ...args: A[]): Uint8Array => {
    const r = call(op, ...args);
    if (!(r instanceof Uint8Array)) throw unexpected(op);
    return r;
  };
  const num = (op: string, ...args: A[]): number => {
    const r = call(op, ...args);
    if (typeof r !== "number") throw unexpected(op);
    return r;
  };
  const obj = (op: string, r: unknown, fields: Record<string, string>): Record<string, unknown> => {
    const o = r as Record<string, unknown>;
    if (typeof o !== "object" || o === null) throw unexpected(op);
    for (const [k, t] of Object.entries(fields)) if (typeof o[k] !== t) throw unexpected(op);
    return o;
  };
  const b64 = (s: unknown): Uint8Array => bytes("fromBase64", s as string);
  const optional = (name: string, v: unknown, length: number): Uint8Array | null =>
    v === undefined || v === null ? null : expectBytes(name, v, length);

  const constants = call("constants") as Record<string, number | string>;

  const groupArgs = (group: BroadcastGroup) => {
    const g = expectObject("group", group);
    return [
      expectNumber("group.v", g.v), expectString("group.groupId", g.groupId), expectNumber("group.epoch", g.epoch),
      expectString("group.key", g.key), framedMembers(expectArray("group.members", g.members), b64),
    ] as const;
  };
  const groupOut = (op: string, r: unknown): BroadcastGroup => {
    const o = obj(op, r, { v: "number", groupId: "string", epoch: "number", key: "string" });
    if (!Array.isArray(o.members)) throw unexpected(op);
    return o as unknown as BroadcastGroup;
  };

  const rooms = {
    MAX_RATCHET_CATCH_UP: constants.MAX_RATCHET_CATCH_UP as number,
    DOMAIN_BROADCAST: constants.DOMAIN_BROADCAST as string,

    generateRoomSecret: () => bytes("generateRoomSecret"),
    roomPublicKey: (roomSecret: Uint8Array) => bytes("roomPublicKey", expectBytes("roomSecret", roomSecret, 32)),
    deriveRoomMacKey: (roomSecret: Uint8Array) => bytes("deriveRoomMacKey", expectBytes("roomSecret", roomSecret, 32)),
    roomSenderIndex: (roomPublicKey: Uint8Array, participantId: string) =>
      num("roomSenderIndex", expectBytes("roomPublicKey", roomPublicKey, 32), expectString("participantId", participantId)),
    deriveRoomFrameKey: (senderKey: Uint8Array, senderIndex: number, generation: number): RoomFrameKey => {
      const o = obj("deriveRoomFrameKey", call("deriveRoomFrameKey", expectBytes("senderKey", senderKey, 32),
        expectNumber("senderIndex", senderIndex), expectNumber("generation", generation)), { key: "string", salt: "string" });
      return { key: b64(o.key), salt: b64(o.salt) };
    },

    createRoomAnnounce: (roomSecret: Uint8Array, participantId: string, exchangePublicKey: Uint8Array, issuedAt: number,
      displayName: string, identitySecretKey?: Uint8Array | null): RoomAnnounce =>
      obj("createRoomAnnounce", call("createRoomAnnounce", expectBytes("roomSecret", roomSecret, 32),
        expectString("participantId", participantId), expectBytes("exchangePublicKey", exchangePublicKey, 32),
        expectNumber("issuedAt", issuedAt), expectText("displayName", displayName),
        optional("identitySecretKey", identitySecretKey, 64)),
      { v: "number", room: "string", participantId: "string", senderIndex: "number", mac: "string" }) as unknown as RoomAnnounce,
    verifyRoomAnnounce: (announce: RoomAnnounce, macKey: Uint8Array, roomPublicKey: Uint8Array,
      identityPublicKey?: Uint8Array | null): VerifiedRoomAnnounce => {
      const a = expectObject("announce", announce);
      const opt = (n: string, v: unknown) => (v === undefined || v === null ? null : expectString(n, v));
      const o = obj("verifyRoomAnnounce", call("verifyRoomAnnounce", expectNumber("announce.v", a.v),
        expectString("announce.room", a.room), expectString("announce.participantId", a.participantId),
        expectNumber("announce.senderIndex", a.senderIndex), expectString("announce.exchangeKey", a.exchangeKey),
        expectNumber("announce.issuedAt", a.issuedAt), expectText("announce.name", a.name), expectString("announce.mac", a.mac),
        opt("announce.identityKey", a.identityKey), opt("announce.signature", a.signature),
        expectBytes("macKey", macKey, 32), expectBytes("roomPublicKey", roomPublicKey, 32),
        optional("identityPublicKey", identityPublicKey, 32)),
      { roomPublicKey: "string", participantId: "string", senderIndex: "number", exchangePublicKey: "string",
        issuedAt: "number", displayName: "string" });
      return {
        roomPublicKey: b64(o.roomPublicKey), participantId: o.participantId as string, senderIndex: o.senderIndex as number,
        exchangePublicKey: b64(o.exchangePublicKey), issuedAt: o.issuedAt as number, displayName: o.displayName as string,
        identityPublicKey: typeof o.identityPublicKey === "string" ? b64(o.identityPublicKey) : null,
      };
    },

    generateRoomSenderKey: () => bytes("generateRoomSenderKey"),
    sealRoomSenderKey: (senderKey: Uint8Array, senderSecretKey: Uint8Array, recipientPublicKey: Uint8Array,
      roomPublicKey: Uint8Array, senderIndex: number, generation: number): SealedBox => {
      const r = call("sealRoomSenderKey", expectBytes("senderKey", senderKey, 32), expectBytes("senderSecretKey", senderSecretKey, 32),
        expectBytes("recipientPublicKey", recipientPublicKey, 32), expectBytes("roomPublicKey", roomPublicKey, 32),
        expectNumber("senderIndex", senderIndex), expectNumber("generation", generation));
      if (!isSealedBoxValue(r)) throw unexpected("sealRoomSenderKey");
      return r;
    },
    openRoomSenderKey: (sealed: SealedBox, secretKey: Uint8Array, senderPublicKey: Uint8Array, roomPublicKey: Uint8Array,
      senderIndex: number, generation: number): Uint8Array => {
      if (!isSealedBoxValue(sealed)) throw new Error("room_sender_key_invalid: not a v1 sealed sender key");
      return bytes("openRoomSenderKey", sealed.v, sealed.epk, sealed.salt, sealed.payload.v, sealed.payload.nonce,
        sealed.payload.ciphertext, expectBytes("secretKey", secretKey, 32), expectBytes("senderPublicKey", senderPublicKey, 32),
        expectBytes("roomPublicKey", roomPublicKey, 32), expectNumber("senderIndex", senderIndex),
        expectNumber("generation", generation));
    },
    ratchetRoomSenderKey: (key: Uint8Array) => bytes("ratchetRoomSenderKey", expectBytes("key", key, 32)),
    advanceRoomSenderKey: (key: Uint8Array, fromGeneration: number, toGeneration: number,
      maxSteps = constants.MAX_RATCHET_CATCH_UP as number) =>
      bytes("advanceRoomSenderKey", expectBytes("key", key, 32), expectNumber("fromGeneration", fromGeneration),
        expectNumber("toGeneration", toGeneration), expectNumber("maxSteps", maxSteps)),

    encodeRoomFrameHeader: (senderIndex: number, generation: number, counter: number) =>
      bytes("encodeRoomFrameHeader", expectNumber("senderIndex", senderIndex), expectNumber("generation", generation),
        expectNumber("counter", counter)),
    decodeRoomFrameHeader: (header: Uint8Array): RoomFrameHeader =>
      obj("decodeRoomFrameHeader", call("decodeRoomFrameHeader", expectBytes("header", header)),
        { senderIndex: "number", generation: "number", counter: "number", headerLength: "number" }) as unknown as RoomFrameHeader,
    roomFrameNonce: (salt: Uint8Array, counter: number) =>
      bytes("roomFrameNonce", expectBytes("salt", salt, 12), expectNumber("counter", counter)),
    roomFrameAad: (clearPrefix: Uint8Array, header: Uint8Array) =>
      bytes("roomFrameAad", expectBytes("clearPrefix", clearPrefix), expectBytes("header", header)),
    roomClearPrefixTable: (): RoomClearPrefix[] => {
      const r = call("roomClearPrefixTable");
      if (!Array.isArray(r)) throw unexpected("roomClearPrefixTable");
      return r.map((e) => obj("roomClearPrefixTable", e,
        { codec: "string", keyFrameBytes: "number", deltaFrameBytes: "number" }) as unknown as RoomClearPrefix);
    },
    roomClearPrefixLength: (codec: string, keyFrame: boolean, frameLength: number) =>
      num("roomClearPrefixLength", expectString("codec", codec), keyFrame === true ? 1 : 0, expectNumber("frameLength", frameLength)),
    roomCodecForMimeType: (mimeType: string): string | undefined => {
      const r = call("roomCodecForMimeType", expectText("mimeType", mimeType));
      if (r !== undefined && typeof r !== "string") throw unexpected("roomCodecForMimeType");
      return r;
    },

    broadcastGroupCreate: (groupId: string) =>
      groupOut("broadcastGroupCreate", call("broadcastGroupCreate", expectString("groupId", groupId))),
    broadcastGroupAddMember: (group: BroadcastGroup, memberId: string, publicKey: Uint8Array) =>
      groupOut("broadcastGroupAddMember", call("broadcastGroupAddMember", ...groupArgs(group),
        expectString("memberId", memberId), expectBytes("publicKey", publicKey, 32))),
    broadcastGroupRemoveMember: (group: BroadcastGroup, memberId: string) =>
      groupOut("broadcastGroupRemoveMember", call("broadcastGroupRemoveMember", ...groupArgs(group),
        expectString("memberId", memberId))),
    broadcastGroupSealKeyFor: (group: BroadcastGroup, memberId: string, ownerSecretKey: Uint8Array): BroadcastSealedKey => {
      const o = obj("broadcastGroupSealKeyFor", call("broadcastGroupSealKeyFor", ...groupArgs(group),
        expectString("memberId", memberId), expectBytes("ownerSecretKey", ownerSecretKey, 32)),
      { v: "number", groupId: "string", epoch: "number", memberId: "string" });
      if (!isSealedBoxValue(o.box)) throw unexpected("broadcastGroupSealKeyFor");
      return o as unknown as BroadcastSealedKey;
    },
    broadcastGroupOpenSealedKey: (sealed: BroadcastSealedKey, secretKey: Uint8Array, ownerPublicKey: Uint8Array): BroadcastKey => {
      const s = expectObject("sealed", sealed);
      if (!isSealedBoxValue(s.box)) throw new Error("invalid sealed broadcast key");
      const box = s.box;
      const o = obj("broadcastGroupOpenSealedKey", call("broadcastGroupOpenSealedKey", expectNumber("sealed.v", s.v),
        expectString("sealed.groupId", s.groupId), expectNumber("sealed.epoch", s.epoch), expectString("sealed.memberId", s.memberId),
        box.v, box.epk, box.salt, box.payload.v, box.payload.nonce, box.payload.ciphertext,
        expectBytes("secretKey", secretKey, 32), expectBytes("ownerPublicKey", ownerPublicKey, 32)),
      { groupId: "string", epoch: "number", key: "string" });
      return { groupId: o.groupId as string, epoch: o.epoch as number, key: b64(o.key) };
    },
  };
  return rooms;
}
type RoomCrypto = ReturnType<typeof roomOperations>;

export function createRoomCrypto(engine: EngineCalls) {
  const rooms = roomOperations(engine);
  return { ...rooms, roomKeys: createRoomKeyModule(rooms) };
}

// `f` with its failures turned into RoomKeyErrors.
function guarded<F extends (...a: never[]) => unknown>(f: F): F {
  return ((...a: Parameters<F>) => {
    try {
      return f(...a);
    } catch (e) {
      throw toRoomKeyError(e);
    }
  }) as F;
}

// The room code's way in: the room operations with every failure a
// RoomKeyError, the frame operations together, and the codec lookup.
export function createRoomKeyModule(r: RoomCrypto) {
  const g = guarded;
  return {
    MAX_RATCHET_CATCH_UP: r.MAX_RATCHET_CATCH_UP,
    generateRoomSecret: g(r.generateRoomSecret),
    roomPublicKey: g(r.roomPublicKey),
    roomSenderIndex: g(r.roomSenderIndex),
    deriveRoomMacKey: g(r.deriveRoomMacKey),
    deriveRoomFrameKey: g(r.deriveRoomFrameKey),
    createRoomAnnounce: g(r.createRoomAnnounce),
    verifyRoomAnnounce: g(r.verifyRoomAnnounce),
    generateRoomSenderKey: g(r.generateRoomSenderKey),
    sealRoomSenderKey: g(r.sealRoomSenderKey),
    openRoomSenderKey: g(r.openRoomSenderKey),
    ratchetRoomSenderKey: g(r.ratchetRoomSenderKey),
    advanceRoomSenderKey: g(r.advanceRoomSenderKey),
    encodeRoomFrameHeader: g(r.encodeRoomFrameHeader),
    decodeRoomFrameHeader: g(r.decodeRoomFrameHeader),
    roomFrameNonce: g(r.roomFrameNonce),
    roomFrameAad: g(r.roomFrameAad),
    roomClearPrefixTable: g(r.roomClearPrefixTable),
    roomClearPrefixLength: g(r.roomClearPrefixLength),
    roomCodecForMimeType: g(r.roomCodecForMimeType),
    roomFrameReference: {
      encodeHeader: g(r.encodeRoomFrameHeader),
      decodeHeader: g(r.decodeRoomFrameHeader),
      nonce: g(r.roomFrameNonce),
      aad: g(r.roomFrameAad),
    },
    roomCodecForMimeTypeWasm: g(r.roomCodecForMimeType),
  };
}
export type RoomKeyModule = ReturnType<typeof createRoomKeyModule>;
