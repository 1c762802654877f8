// Cases of the rooms family, run by suite.mjs under every engine.
import { hex, toHex, fill, cat, utf8, assert, eq, throwsWith } from "../../tests/helpers.mjs";

// Runs fn and answers what it threw (failing when it did not throw).
function thrown(fn, what) {
  try {
    fn();
  } catch (e) {
    return e;
  }
  throw new Error(`${what}: did not throw`);
}
// A RoomKeyError with the given code, from the room-key module.
function roomError(fn, code, what) {
  const e = thrown(fn, what);
  eq(e?.name, "RoomKeyError", `${what}: error type (message ${JSON.stringify(e?.message)})`);
  eq(e.code, code, `${what}: code (message ${JSON.stringify(e.message)})`);
  assert(e instanceof Error, `${what}: an Error`);
  return e;
}
function contains(mem, needle) {
  outer: for (let i = 0; i + needle.length <= mem.length; i++) {
    if (mem[i] !== needle[0]) continue;
    for (let j = 1; j < needle.length; j++) if (mem[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}
const same = (a, b) => toHex(a) === toHex(b);
const flipB64 = (crypto, s, at = 0) => crypto.toBase64(crypto.fromBase64(s).map((b, i) => (i === at ? b ^ 1 : b)));

function roomFixture(crypto) {
  const secret = crypto.generateRoomSecret();
  const room = crypto.roomPublicKey(secret);
  const macKey = crypto.deriveRoomMacKey(secret);
  return { secret, room, macKey };
}

export const cases = [
  // Every device must derive the same values: these were computed apart from
  // the engine (OpenSSL's HKDF, HMAC and Ed25519) from the constructions in
  // DESIGN.md, so a changed label or layout shows here.
  ["room key schedule: known answers", ({ crypto }) => {
    const rk = crypto.roomKeys;
    const secret = Uint8Array.from({ length: 32 }, (_, i) => i);
    const room = rk.roomPublicKey(secret);
    eq(toHex(room), "b30433c506b1bd78d21d5eb22ba925639fe536485cbce7fc31f25bc6453c1f91", "room public key");
    eq(toHex(rk.deriveRoomMacKey(secret)), "ddea6a6e727aff98b4543fe0ff88661cf96cac98a548094170090bbc1f36dbfb", "MAC key");
    eq(rk.roomSenderIndex(room, "p-1"), 2526813889, "sender index");
    const k1 = rk.ratchetRoomSenderKey(fill(32, 0x42));
    eq(toHex(k1), "47b0733920d09556dec970b81eb544151cf165dce38ca8e8ec13378807cc5705", "ratchet step");
    const fk = rk.deriveRoomFrameKey(k1, 2526813889, 1);
    eq(toHex(fk.key), "fbe1068bc6eedfcaf470c2205ef7ac4454d079d41bc69a226807baa5f7504d1a", "frame key");
    eq(toHex(fk.salt), "2b359bdcc34761752ff42014", "frame salt");
    eq(rk.createRoomAnnounce(secret, "p-1", fill(32, 7), 1765000000123, "Ana").mac,
      "GFDglSwH/Oyr5QlEXmPW3t+X+yh5WWNYso5vvSAIQOs=", "announce MAC");
  }],

  ["room frame header: encodings, round trips and malformed headers", ({ crypto }) => {
    const { encodeHeader, decodeHeader } = crypto.roomKeys.roomFrameReference;
    const max = 2 ** 53 - 1;
    const table = [
      [[0, 5, 3], "53"],
      [[0, 5, 300], "59012c"],
      [[0, 0, 0], "00"],
      [[0, 7, 7], "77"],
      [[0, 8, 8], "880808"],
      [[1, 0, 0], "c00100000000"],
      // 0x12345678 takes 4 bytes (bits 6-4 = 3), counter 256 two (bits 2-0 = 1).
      [[0, 0x12345678, 256], "b9123456780100"],
      [[0xffffffff, 0xffffffff, max], "fe" + "ff".repeat(8) + "1fffffffffffff"],
    ];
    for (const [[index, generation, counter], want] of table) {
      const h = encodeHeader(index, generation, counter);
      eq(toHex(h), want, `header of ${index}/${generation}/${counter}`);
      const d = decodeHeader(cat(h, fill(20, 0xaa)));
      eq(JSON.stringify(d), JSON.stringify({ senderIndex: index, generation, counter, headerLength: h.length }),
        `decoded ${want} followed by ciphertext`);
    }
    const malformed = [
      ["", "empty header"],
      ["80", "truncated key id"],
      ["c00100", "truncated key id"],
      ["08", "truncated counter"],
      ["0901", "truncated counter"],
      ["0805", "non-minimal counter"],
      ["0900ff", "non-minimal counter"],
      ["8007", "non-minimal key id"],
      ["900001", "non-minimal key id"],
      ["0f2000000000000000", "counter above 2^53 - 1"],
    ];
    for (const [h, why] of malformed) {
      const e = roomError(() => decodeHeader(hex(h)), "room_malformed_header", `header ${h || "(empty)"}`);
      eq(e.message, `room_malformed_header: ${why}`, `message for ${h || "(empty)"}`);
    }
    for (const [args, code] of [
      [[-1, 0, 0], "room_invalid_sender_index"], [[2 ** 32, 0, 0], "room_invalid_sender_index"],
      [[0, 1.5, 0], "room_invalid_generation"], [[0, 0, 2 ** 53], "room_invalid_counter"],
      [[0, 0, NaN], "room_crypto"],
    ])
      roomError(() => encodeHeader(...args), code, `encode ${args}`);
  }],

  ["room frame nonce and additional data", async ({ crypto }) => {
    const { nonce, aad, encodeHeader } = crypto.roomKeys.roomFrameReference;
    const salt = hex("000102030405060708090a0b");
    eq(toHex(nonce(salt, 0)), "000102030405060708090a0b", "counter 0 leaves the salt");
    eq(toHex(nonce(salt, 0x0102)), "000102030405060708090b09", "the counter's low byte into the last byte");
    eq(toHex(nonce(salt, 2 ** 53 - 1)), "00010203041af9f8f7f6f5f4", "largest counter");
    const seen = new Set();
    const counters = [...Array(2000).keys(), 2 ** 32, 2 ** 32 + 1, 2 ** 40, 2 ** 53 - 2, 2 ** 53 - 1];
    for (const c of counters) seen.add(toHex(nonce(salt, c)));
    eq(seen.size, counters.length, "one nonce per counter");
    roomError(() => nonce(salt, 2 ** 53), "room_invalid_counter", "counter past 2^53 - 1");
    roomError(() => nonce(salt.slice(0, 11), 1), "room_crypto", "short salt refused at the boundary");
    throwsWith(() => crypto.roomFrameNonce(salt, -1), "room_invalid_counter: counter must be an integer from 0 to 2^53 - 1",
      "negative counter");
    const h = encodeHeader(7, 2, 300);
    eq(toHex(aad(hex("9d012a"), h)), "9d012a" + toHex(h), "prefix then header");
    eq(toHex(aad(new Uint8Array(0), h)), toHex(h), "no clear prefix");

    // The derived key and salt work as the room transform worker uses them.
    const subtle = globalThis.crypto?.subtle;
    if (!subtle) return;
    const fk = crypto.deriveRoomFrameKey(crypto.generateRoomSenderKey(), 7, 2);
    const key = await subtle.importKey("raw", fk.key, "AES-GCM", false, ["encrypt", "decrypt"]);
    const iv = nonce(fk.salt, 300);
    const sealed = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv, additionalData: aad(hex("9d"), h) }, key, utf8("frame")));
    const opened = new Uint8Array(await subtle.decrypt({ name: "AES-GCM", iv, additionalData: aad(hex("9d"), h) }, key, sealed));
    eq(toHex(opened), toHex(utf8("frame")), "AES-GCM round trip");
    let refused = false;
    try {
      await subtle.decrypt({ name: "AES-GCM", iv, additionalData: aad(hex("9e"), h) }, key, sealed);
    } catch {
      refused = true;
    }
    assert(refused, "a changed clear prefix fails authentication");
  }],

  ["room clear prefixes and codecs", ({ crypto }) => {
    const table = crypto.roomClearPrefixTable();
    eq(JSON.stringify(table), JSON.stringify([
      { codec: "opus", keyFrameBytes: 1, deltaFrameBytes: 1 },
      { codec: "vp8", keyFrameBytes: 10, deltaFrameBytes: 3 },
      { codec: "vp9", keyFrameBytes: 0, deltaFrameBytes: 0 },
    ]), "table");
    const rk = crypto.roomKeys;
    for (const [mime, want] of [["video/VP8", "vp8"], ["audio/opus", "opus"], ["Audio/OPUS", "opus"], ["video/vp9", "vp9"],
      ["video/VP8; profile=0", "vp8"], ["video/H264", undefined], ["audio/vp8", undefined], ["vp8", undefined], ["", undefined]]) {
      eq(rk.roomCodecForMimeTypeWasm(mime), want, `codec of ${JSON.stringify(mime)}`);
      eq(crypto.roomCodecForMimeType(mime), want, `engine codec of ${JSON.stringify(mime)}`);
    }
    for (const [args, want] of [[["vp8", true, 100], 10], [["vp8", false, 100], 3], [["vp8", true, 4], 4], [["opus", false, 0], 0],
      [["vp9", true, 50], 0]])
      eq(rk.roomClearPrefixLength(...args), want, `clear bytes of ${args}`);
    roomError(() => rk.roomClearPrefixLength("h264", true, 10), "room_unknown_codec", "unknown codec");
  }],

  ["room sender keys ratchet forward only; catch-up of 64 steps, not 65", ({ crypto }) => {
    const rk = crypto.roomKeys;
    eq(rk.MAX_RATCHET_CATCH_UP, 64, "constant");
    const k0 = rk.generateRoomSenderKey();
    eq(k0.length, 32, "sender key size");
    const chain = [k0];
    for (let i = 1; i <= 65; i++) chain.push(rk.ratchetRoomSenderKey(chain[i - 1]));
    eq(new Set(chain.map(toHex)).size, chain.length, "every generation has its own key");
    assert(same(rk.advanceRoomSenderKey(k0, 0, 1), chain[1]), "one step is one ratchet");
    assert(same(rk.advanceRoomSenderKey(k0, 10, 74), chain[64]), "64 steps allowed");
    assert(same(rk.advanceRoomSenderKey(chain[3], 3, 3), chain[3]), "zero steps give the key back");
    const gap = roomError(() => rk.advanceRoomSenderKey(k0, 10, 75), "room_generation_gap_too_large", "65 steps");
    eq(gap.message, "room_generation_gap_too_large: 65 steps exceed the limit of 64", "gap message");
    roomError(() => rk.advanceRoomSenderKey(k0, 0, 100, 1000), "room_generation_gap_too_large", "a larger limit is capped");
    roomError(() => rk.advanceRoomSenderKey(k0, 0, 4, 3), "room_generation_gap_too_large", "the caller's smaller limit");
    assert(same(rk.advanceRoomSenderKey(k0, 0, 3, 3), chain[3]), "within the caller's limit");
    // A newer key never yields an older one: going back is refused, and
    // ratcheting only moves further along the chain.
    roomError(() => rk.advanceRoomSenderKey(chain[5], 5, 4), "room_generation_regressed", "backwards");
    for (const k of chain.slice(0, 5)) assert(!same(rk.ratchetRoomSenderKey(chain[5]), k), "no step leads back");
    roomError(() => rk.advanceRoomSenderKey(k0, 2 ** 32 - 1, 2 ** 32), "room_invalid_generation", "generation past 32 bits");
    roomError(() => rk.ratchetRoomSenderKey(new Uint8Array(31)), "room_crypto", "short key refused at the boundary");

    const fk = rk.deriveRoomFrameKey(chain[2], 9, 2);
    eq(fk.key.length, 32, "frame key size");
    eq(fk.salt.length, 12, "salt size");
    const again = rk.deriveRoomFrameKey(chain[2], 9, 2);
    assert(same(fk.key, again.key) && same(fk.salt, again.salt), "deterministic");
    for (const [k, i, g] of [[chain[3], 9, 2], [chain[2], 10, 2], [chain[2], 9, 3]]) {
      const other = rk.deriveRoomFrameKey(k, i, g);
      assert(!same(other.key, fk.key) && !same(other.salt, fk.salt), `frame key of ${i}/${g} differs`);
    }
    roomError(() => rk.deriveRoomFrameKey(k0, 2 ** 32, 0), "room_invalid_sender_index", "sender index past 32 bits");
  }],

  ["room announce: verified fields, refused changes and wrong keys", ({ crypto }) => {
    const rk = crypto.roomKeys;
    const { secret, room, macKey } = roomFixture(crypto);
    eq(room.length, 32, "room public key size");
    assert(same(rk.roomPublicKey(secret), room) && same(rk.deriveRoomMacKey(secret), macKey), "deterministic");
    assert(!same(macKey, room) && !same(macKey, secret), "distinct values");
    const exchange = crypto.generateDeviceChannelKeyPair();
    const id = crypto.deriveProfileSigningKeypair(crypto.generateVaultKey(), "acc_1", "prof_1");
    const T = 1765000000123;

    const plain = rk.createRoomAnnounce(secret, "p-1", exchange.publicKey, T, "");
    const idx = rk.roomSenderIndex(room, "p-1");
    assert(Number.isInteger(idx) && idx >= 0 && idx <= 0xffffffff, "sender index is a 32-bit number");
    assert(idx !== rk.roomSenderIndex(room, "p-2"), "participants get their own index");
    eq(plain.senderIndex, idx, "announce carries the index");
    assert(!("signature" in plain) && !("identityKey" in plain), "unsigned announce");
    const v = rk.verifyRoomAnnounce(JSON.parse(JSON.stringify(plain)), macKey, room);
    eq(JSON.stringify([v.participantId, v.senderIndex, v.issuedAt, v.displayName, v.identityPublicKey]),
      JSON.stringify(["p-1", idx, T, "", null]), "verified fields");
    assert(same(v.exchangePublicKey, exchange.publicKey) && same(v.roomPublicKey, room), "verified keys");

    const signed = rk.createRoomAnnounce(secret, "p-1", exchange.publicKey, T, "Ana ✓", id.secretKey);
    const vs = rk.verifyRoomAnnounce(signed, macKey, room, id.publicKey);
    assert(same(vs.identityPublicKey, id.publicKey), "signed by the identity");
    eq(vs.displayName, "Ana ✓", "name");
    assert(same(rk.verifyRoomAnnounce(signed, macKey, room).identityPublicKey, id.publicKey), "signature checked unasked");

    const other = roomFixture(crypto);
    const otherId = crypto.deriveProfileSigningKeypair(crypto.generateVaultKey(), "acc_2", "prof_2");
    const changes = [
      ["name", { name: "Eve" }, "room_announce_bad_mac"],
      ["time", { issuedAt: T + 1 }, "room_announce_bad_mac"],
      ["exchange key", { exchangeKey: crypto.toBase64(crypto.generateDeviceChannelKeyPair().publicKey) }, "room_announce_bad_mac"],
      ["participant", { participantId: "p-2", senderIndex: rk.roomSenderIndex(room, "p-2") }, "room_announce_bad_mac"],
      ["sender index", { senderIndex: (idx + 1) % 2 ** 32 }, "room_announce_invalid"],
      ["room", { room: crypto.toBase64(other.room) }, "room_announce_wrong_room"],
      ["mac", { mac: flipB64(crypto, signed.mac) }, "room_announce_bad_mac"],
      ["signature", { signature: flipB64(crypto, signed.signature, 10) }, "room_announce_bad_signature"],
      ["identity", { identityKey: crypto.toBase64(otherId.publicKey) }, "room_announce_bad_mac"],
      ["signature dropped", { signature: undefined }, "room_announce_invalid"],
      ["identity and signature dropped", { signature: undefined, identityKey: undefined }, "room_announce_bad_mac"],
      ["version", { v: 2 }, "room_announce_invalid"],
      ["truncated exchange key", { exchangeKey: crypto.toBase64(new Uint8Array(31)) }, "room_announce_invalid"],
    ];
    for (const [what, change, code] of changes)
      roomError(() => rk.verifyRoomAnnounce({ ...signed, ...change }, macKey, room), code, `changed ${what}`);
    roomError(() => rk.verifyRoomAnnounce(signed, other.macKey, room), "room_announce_bad_mac", "another room's MAC key");
    roomError(() => rk.verifyRoomAnnounce(signed, macKey, other.room), "room_announce_wrong_room", "another room's key");
    roomError(() => rk.verifyRoomAnnounce(signed, macKey, room, otherId.publicKey), "room_announce_identity_mismatch",
      "another identity expected");
    roomError(() => rk.verifyRoomAnnounce(plain, macKey, room, id.publicKey), "room_announce_identity_mismatch",
      "an identity expected of an unsigned announce");
    roomError(() => rk.createRoomAnnounce(secret, "p-1", exchange.publicKey, 1.5, ""), "room_invalid_time", "fractional time");
    roomError(() => rk.createRoomAnnounce(secret, "p-1", exchange.publicKey, T, "", id.secretKey.slice(0, 32)), "room_crypto",
      "a 32-byte identity key refused at the boundary");
  }],

  ["room sender keys sealed to one member, bound to room, index and generation", ({ crypto }) => {
    const rk = crypto.roomKeys;
    const { room } = roomFixture(crypto);
    const [alice, bob, carol] = [0, 1, 2].map(() => crypto.generateDeviceChannelKeyPair());
    const key = rk.generateRoomSenderKey();
    const idx = rk.roomSenderIndex(room, "alice");
    const sealed = rk.sealRoomSenderKey(key, alice.secretKey, bob.publicKey, room, idx, 4);
    eq(crypto.fromBase64(sealed.epk).length, 32, "ephemeral key");
    assert(same(rk.openRoomSenderKey(sealed, bob.secretKey, alice.publicKey, room, idx, 4), key), "bob opens it");
    const again = rk.sealRoomSenderKey(key, alice.secretKey, bob.publicKey, room, idx, 4);
    assert(again.payload.ciphertext !== sealed.payload.ciphertext, "every sealing is fresh");

    const flipped = { ...sealed, payload: { ...sealed.payload, ciphertext: flipB64(crypto, sealed.payload.ciphertext, 3) } };
    const refusals = [
      ["another member", [sealed, carol.secretKey, alice.publicKey, room, idx, 4]],
      ["another sender", [sealed, bob.secretKey, carol.publicKey, room, idx, 4]],
      ["another room", [sealed, bob.secretKey, alice.publicKey, roomFixture(crypto).room, idx, 4]],
      ["another index", [sealed, bob.secretKey, alice.publicKey, room, (idx + 1) % 2 ** 32, 4]],
      ["another generation", [sealed, bob.secretKey, alice.publicKey, room, idx, 5]],
      ["a flipped byte", [flipped, bob.secretKey, alice.publicKey, room, idx, 4]],
      ["another salt", [{ ...sealed, salt: flipB64(crypto, sealed.salt) }, bob.secretKey, alice.publicKey, room, idx, 4]],
    ];
    for (const [what, args] of refusals) {
      const e = roomError(() => rk.openRoomSenderKey(...args), "room_sender_key_refused", what);
      eq(e.message, "room_sender_key_refused: the sender key does not open with these keys, room, index and generation", `${what}: message`);
    }
    const noNonce = { ...sealed, payload: { v: 1, ciphertext: sealed.payload.ciphertext } };
    for (const [what, bad] of [["no nonce", noNonce], ["version 2", { ...sealed, v: 2 }], ["not an object", "x"]])
      roomError(() => rk.openRoomSenderKey(bad, bob.secretKey, alice.publicKey, room, idx, 4), "room_sender_key_invalid", what);
    roomError(() => rk.openRoomSenderKey({ ...sealed, epk: crypto.toBase64(new Uint8Array(31)) }, bob.secretKey, alice.publicKey,
      room, idx, 4), "room_sender_key_invalid", "short ephemeral key");
  }],

  ["broadcast groups: sealed keys per member; removal starts a new epoch", ({ crypto }) => {
    const [owner, m1, m2] = [0, 1, 2].map(() => crypto.generateDeviceChannelKeyPair());
    eq(crypto.DOMAIN_BROADCAST, "ferngrove-broadcast-v1", "domain label");
    const g0 = crypto.broadcastGroupCreate("bg_1");
    eq(JSON.stringify([g0.v, g0.groupId, g0.epoch, g0.members]), JSON.stringify([1, "bg_1", 1, []]), "new group");
    eq(crypto.fromBase64(g0.key).length, 32, "epoch key");
    let g = crypto.broadcastGroupAddMember(g0, "m1", m1.publicKey);
    g = crypto.broadcastGroupAddMember(JSON.parse(JSON.stringify(g)), "m2", m2.publicKey);
    eq(JSON.stringify(g.members.map((m) => m.memberId)), '["m1","m2"]', "members in order");
    eq(g.key, g0.key, "adding keeps the epoch key");
    throwsWith(() => crypto.broadcastGroupAddMember(g, "m1", m2.publicKey), "broadcast group already has the member m1", "duplicate");

    const s1 = crypto.broadcastGroupSealKeyFor(g, "m1", owner.secretKey);
    const opened = crypto.broadcastGroupOpenSealedKey(s1, m1.secretKey, owner.publicKey);
    eq(JSON.stringify([opened.groupId, opened.epoch, crypto.toBase64(opened.key)]), JSON.stringify(["bg_1", 1, g.key]), "m1 opens");
    const refused = "broadcast key refused: wrong key, owner, group, epoch or member";
    for (const [what, args] of [
      ["another member's secret", [s1, m2.secretKey, owner.publicKey]],
      ["another owner", [s1, m1.secretKey, m2.publicKey]],
      ["another epoch", [{ ...s1, epoch: 2 }, m1.secretKey, owner.publicKey]],
      ["another group", [{ ...s1, groupId: "bg_2" }, m1.secretKey, owner.publicKey]],
      ["another member id", [{ ...s1, memberId: "m2" }, m1.secretKey, owner.publicKey]],
    ])
      throwsWith(() => crypto.broadcastGroupOpenSealedKey(...args), refused, what);

    const g2 = crypto.broadcastGroupRemoveMember(g, "m1");
    eq(g2.epoch, 2, "removal starts a new epoch");
    assert(g2.key !== g.key, "with a fresh key");
    eq(JSON.stringify(g2.members.map((m) => m.memberId)), '["m2"]', "m1 gone");
    throwsWith(() => crypto.broadcastGroupSealKeyFor(g2, "m1", owner.secretKey), "broadcast group has no member m1", "no key for m1");
    throwsWith(() => crypto.broadcastGroupRemoveMember(g2, "m1"), "broadcast group has no member m1", "removed twice");
    const s2 = crypto.broadcastGroupSealKeyFor(g2, "m2", owner.secretKey);
    eq(crypto.toBase64(crypto.broadcastGroupOpenSealedKey(s2, m2.secretKey, owner.publicKey).key), g2.key, "m2 gets the new key");
    for (const forged of [s2, { ...s2, memberId: "m1" }])
      throwsWith(() => crypto.broadcastGroupOpenSealedKey(forged, m1.secretKey, owner.publicKey), refused, "removed member refused");
    throwsWith(() => crypto.broadcastGroupAddMember({ ...g2, key: "AAAA" }, "m3", m1.publicKey),
      "broadcast group key must be 32 bytes of base64", "damaged state");
    throwsWith(() => crypto.broadcastGroupOpenSealedKey({ ...s2, box: { ...s2.box, payload: {} } }, m2.secretKey, owner.publicKey),
      "invalid sealed broadcast key", "malformed sealed key");
  }],

  ["RoomKeyError: codes from room messages, room_crypto otherwise, other values pass through", ({ crypto }) => {
    const rk = crypto.roomKeys;
    const { room, macKey } = roomFixture(crypto);
    const bob = crypto.generateDeviceChannelKeyPair();
    const sealed = rk.sealRoomSenderKey(rk.generateRoomSenderKey(), bob.secretKey, bob.publicKey, room, 1, 1);
    // A low-order sender key fails inside the engine without a room code.
    const e = roomError(() => rk.openRoomSenderKey(sealed, bob.secretKey, new Uint8Array(32), room, 1, 1), "room_crypto",
      "engine message without a room code");
    eq(e.message, "invalid public key", "the engine's message is kept");
    assert(e.cause instanceof Error && e.cause.message === "invalid public key", "the original error is the cause");
    // The raw engine members throw plain errors.
    eq(thrown(() => crypto.decodeRoomFrameHeader(new Uint8Array(0)), "raw").constructor, Error, "raw members untranslated");

    // Thrown values reach the module through an announce's getter.
    const throwing = (value) => ({ get v() { throw value; } });
    const typeError = new TypeError("not this kind");
    const odd = { code: "custom" };
    eq(thrown(() => rk.verifyRoomAnnounce(throwing(typeError), macKey, room), "type error"), typeError, "a TypeError passes through");
    eq(thrown(() => rk.verifyRoomAnnounce(throwing(odd), macKey, room), "object"), odd, "a non-error value passes through");
    const fromText = roomError(() => rk.verifyRoomAnnounce(throwing("room_custom_code: from a text"), macKey, room),
      "room_custom_code", "a text is translated");
    eq(fromText.message, "room_custom_code: from a text", "text kept as message");
    roomError(() => rk.verifyRoomAnnounce(throwing(new Error("roomish failure")), macKey, room), "room_crypto", "plain error, no code");
    roomError(() => rk.verifyRoomAnnounce(throwing(new Error("room_x")), macKey, room), "room_x", "a bare code");
    roomError(() => rk.verifyRoomAnnounce(throwing("rooms_are_not_room_codes"), macKey, room), "room_crypto", "prefix must be room_");
  }],

  ["rooms family leaves no secret in linear memory", ({ crypto, engine, glue }) => {
    const rk = crypto.roomKeys;
    const secret = utf8("marker-room-secret-0c41f9-32byte");
    const senderKey = utf8("marker-sender-key-7e20ab-32bytes");
    const a = crypto.generateDeviceChannelKeyPair();
    const b = crypto.generateDeviceChannelKeyPair();
    const room = rk.roomPublicKey(secret);
    const macKey = rk.deriveRoomMacKey(secret);
    rk.verifyRoomAnnounce(rk.createRoomAnnounce(secret, "p", a.publicKey, 1, "n"), macKey, room);
    const sealed = rk.sealRoomSenderKey(senderKey, a.secretKey, b.publicKey, room, 3, 9);
    rk.openRoomSenderKey(sealed, b.secretKey, a.publicKey, room, 3, 9);
    const next = rk.advanceRoomSenderKey(senderKey, 9, 12);
    const fk = rk.deriveRoomFrameKey(next, 3, 12);
    const group = crypto.broadcastGroupAddMember(crypto.broadcastGroupCreate("g"), "m", b.publicKey);
    crypto.broadcastGroupOpenSealedKey(crypto.broadcastGroupSealKeyFor(group, "m", a.secretKey), b.secretKey, a.publicKey);
    const mem = new Uint8Array(engine.exports.memory.buffer);
    for (const [what, needle] of [["room secret", secret], ["MAC key", macKey], ["sender key", senderKey],
      ["ratcheted key", next], ["frame key", fk.key], ["group key", crypto.fromBase64(group.key)],
      ["group key text", glue.utf8Encode(group.key)], ["exchange secret", b.secretKey]])
      assert(!contains(mem, needle), `${what} wiped from linear memory`);
    eq(engine.refs.size, 0, "reference table empty after calls");
  }],
];
