/*
 * Derives a room's keys and passes sender keys between its participants. The room secret yields
 * the public key that names the room and the MAC key that createAnnounce and verifyAnnounce use to
 * tie an exchange key to a participant. With exchange keys known, sealSenderKey and openSenderKey
 * carry a sender key to one recipient; frameKey turns it into a frame key and salt, and ratchet or
 * advance moves it to later generations. No state is kept between calls, so the caller tracks each
 * key with its index and generation.
 */
#include "room_keys.hpp"

#include <sodium.h>

namespace fg::crypto::rooms {
namespace {

constexpr std::string_view kBadSecret = "room_invalid_key: room secret must be 32 bytes";
constexpr std::string_view kBadSenderKey = "room_invalid_key: sender key must be 32 bytes";
constexpr std::string_view kBadRoomKey = "room_invalid_key: room public key must be 32 bytes";
constexpr std::string_view kBadIndex = "room_invalid_sender_index: sender index must be an integer from 0 to 4294967295";
constexpr std::string_view kBadGeneration = "room_invalid_generation: generation must be an integer from 0 to 4294967295";
constexpr std::string_view kAnnounceInvalid = "room_announce_invalid: ";

// Everything the room secret gives is HKDF(secret, room label, purpose).
Bytes fromSecret(View secret, std::string_view purpose, size_t n) {
  // The label is the HKDF salt and the purpose its info, so each purpose gives an unrelated key.
  // Changing either text would change the keys of every existing secret.
  return hkdfSha256(secret, view(kLabelRoom), view(purpose), n);
}

// The MAC and the signature both cover these bytes, so neither is part of them. Length prefixes
// keep id "ab" with name "c" apart from id "a" with name "bc". A missing identity key still adds
// an empty part, so the identity must be set before this is called.
Bytes announceBytes(const Announce& a) {
  return framed({view(kLabelRoomAnnounce), a.roomPublicKey, view(a.participantId), be32(a.senderIndex),
                 a.exchangePublicKey, be64(a.issuedAt), view(a.displayName), a.identityPublicKey});
}

// The multi-part calls take the key's length as an argument. The state holds material derived from
// the key, so it is wiped before returning.
Bytes hmac(View key, View message) {
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, message.data(), message.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

// Bad base64 and a wrong length give the same error, naming the field. The exact size matters
// later, where libsodium calls read a fixed number of bytes from these buffers.
Result<Bytes> base64Of(std::string_view text, size_t size, std::string_view field) {
  auto b = fromBase64(text);
  if (!b.ok() || b.value().size() != size) return Err{std::string(kAnnounceInvalid) + "malformed " + std::string(field)};
  return std::move(b.value());
}

// be32 keeps just the low 32 bits, so callers must first check both numbers against kMaxU32;
// otherwise 2^32 would encode like 0.
Bytes senderKeyAd(View roomPublicKey, uint64_t index, uint64_t generation) {
  return framed({view(kLabelRoomSenderKey), roomPublicKey, be32(index), be32(generation)});
}

}  // namespace

Result<Bytes> roomPublicKey(View roomSecret) {
  FG_WASM_CHECK(needSize(roomSecret, kKeyBytes, kBadSecret));
  // The key pair is rebuilt from the seed on each call and just its public half is returned, so
  // one secret always names the same room.
  return ed25519FromSeed(fromSecret(roomSecret, "room signing seed", 32)).publicKey;
}

Result<Bytes> roomMacKey(View roomSecret) {
  FG_WASM_CHECK(needSize(roomSecret, kKeyBytes, kBadSecret));
  return fromSecret(roomSecret, "room mac key", kKeyBytes);
}

// Every member computes the same index for a participant without asking
// anyone: the first four bytes of a hash over the room and the participant.
Result<uint32_t> senderIndex(View roomPublicKey, std::string_view participantId) {
  FG_WASM_CHECK(needSize(roomPublicKey, kKeyBytes, kBadRoomKey));
  if (participantId.empty()) return Err{"room_invalid_participant: participant id must not be empty"};
  Bytes h = sha256(framed({view(kLabelRoomSenderIndex), roomPublicKey, view(participantId)}));
  // The bytes are read big-endian: a hash starting 00 00 01 02 gives index 258.
  return (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
}

// One HKDF step per generation: the next key is computable from the current
// one, never the other way round.
Result<Bytes> ratchet(View senderKey) {
  FG_WASM_CHECK(needSize(senderKey, kKeyBytes, kBadSenderKey));
  // Label and info must match the loop in advance, so that n calls here end at the same key as one
  // advance over n generations.
  return hkdfSha256(senderKey, view(kLabelRoomRatchet), view("next generation"), kKeyBytes);
}

// Runs the ratchet for the distance between two generations: from 3 to 7 takes four steps, if the
// limit allows them. Equal generations return the key unchanged.
Result<Bytes> advance(View senderKey, double fromGeneration, double toGeneration, double maxSteps) {
  FG_WASM_CHECK(needSize(senderKey, kKeyBytes, kBadSenderKey));
  FG_WASM_TRY(from, integerArg(fromGeneration, kMaxU32, kBadGeneration));
  FG_WASM_TRY(to, integerArg(toGeneration, kMaxU32, kBadGeneration));
  FG_WASM_TRY(limit, integerArg(maxSteps, kMaxSafeInteger, "room_invalid_steps: the step limit must be a whole number"));
  // This must come before the subtraction, which is unsigned: 3 - 5 would wrap to a huge step
  // count. An older key cannot be computed in any case.
  if (to < from)
    return Err{"room_generation_regressed: generation " + std::to_string(to) + " is older than " + std::to_string(from)};
  uint64_t steps = to - from;
  // The smaller limit wins. Without a cap, a far-off generation number could demand up to
  // 4294967295 HKDF steps.
  uint64_t cap = limit < kMaxRatchetCatchUp ? limit : kMaxRatchetCatchUp;
  if (steps > cap)
    return Err{"room_generation_gap_too_large: " + std::to_string(steps) + " steps exceed the limit of " +
               std::to_string(cap)};
  Bytes key(senderKey.begin(), senderKey.end());
  for (uint64_t i = 0; i < steps; ++i) key = hkdfSha256(key, view(kLabelRoomRatchet), view("next generation"), kKeyBytes);
  return key;
}

// Index and generation go into the HKDF info, so the same sender key gives a different frame key
// and salt under any other pair.
Result<FrameKey> frameKey(View senderKey, double senderIndex, double generation) {
  FG_WASM_CHECK(needSize(senderKey, kKeyBytes, kBadSenderKey));
  FG_WASM_TRY(index, integerArg(senderIndex, kMaxU32, kBadIndex));
  FG_WASM_TRY(gen, integerArg(generation, kMaxU32, kBadGeneration));
  Bytes okm = hkdfSha256(senderKey, view(kLabelRoomFrame), framed({view("frame key and salt"), be32(index), be32(gen)}),
                         kKeyBytes + kFrameSaltBytes);
  // One 44-byte output is split: the first 32 bytes are the key and the last 12 the salt.
  return FrameKey{Bytes(okm.begin(), okm.begin() + kKeyBytes), Bytes(okm.begin() + kKeyBytes, okm.end())};
}

// The index is computed here from room and participant, not taken from the caller, so it matches
// what verifyAnnounce recomputes.
Result<Announce> createAnnounce(View roomSecret, std::string_view participantId, View exchangePublicKey, double issuedAt,
                                std::string_view displayName, View identitySecretKey) {
  FG_WASM_TRY(room, roomPublicKey(roomSecret));
  FG_WASM_TRY(mk, roomMacKey(roomSecret));
  FG_WASM_TRY(index, senderIndex(room, participantId));
  FG_WASM_CHECK(needSize(exchangePublicKey, kKeyBytes, "room_invalid_key: exchange public key must be 32 bytes"));
  FG_WASM_TRY(at, integerArg(issuedAt, kMaxSafeInteger, "room_invalid_time: issuedAt must be a whole number of milliseconds"));
  // The three empty values are the identity key, the MAC and the signature, which are filled in
  // below.
  Announce a{room, Text(participantId), index, Bytes(exchangePublicKey.begin(), exchangePublicKey.end()), at,
             Text(displayName), {}, {}, {}};
  if (!identitySecretKey.empty()) {
    // The length must be checked before the next call, which reads the public key out of a 64-byte
    // secret key.
    if (identitySecretKey.size() != crypto_sign_SECRETKEYBYTES)
      return Err{"room_invalid_key: identity secret key must be 64 bytes"};
    a.identityPublicKey.resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_ed25519_sk_to_pk(a.identityPublicKey.data(), identitySecretKey.data());
  }
  // The bytes are built after the identity key is set, so the MAC and the signature both bind it.
  Bytes message = announceBytes(a);
  a.mac = hmac(mk, message);
  if (!identitySecretKey.empty()) {
    FG_WASM_TRY(sig, ed25519Sign(message, identitySecretKey));
    a.signature = std::move(sig);
  }
  return a;
}

// Returns the announce once every check has passed: encoding, room, index, MAC, identity,
// signature. When no identity is expected, an unsigned announce passes too and comes back with an
// empty identity key, which the caller must be ready for.
Result<Announce> verifyAnnounce(const AnnounceIn& in, View macKey, View roomPublicKey, View expectedIdentity) {
  FG_WASM_CHECK(needSize(macKey, kKeyBytes, "room_invalid_key: room MAC key must be 32 bytes"));
  FG_WASM_CHECK(needSize(roomPublicKey, kKeyBytes, kBadRoomKey));
  if (in.v != 1) return Err{std::string(kAnnounceInvalid) + "unsupported announce version " + std::to_string(in.v)};
  FG_WASM_TRY(room, base64Of(in.room, kKeyBytes, "room"));
  FG_WASM_TRY(exchange, base64Of(in.exchangeKey, kKeyBytes, "exchange key"));
  FG_WASM_TRY(mac, base64Of(in.mac, crypto_auth_hmacsha256_BYTES, "mac"));
  // Half a pair is refused, so from here on a non-empty signature means there is an identity key
  // to check it with.
  if (in.identityKey.has_value() != in.signature.has_value())
    return Err{std::string(kAnnounceInvalid) + "identity key and signature come together"};
  Bytes identity, signature;
  if (in.identityKey) {
    FG_WASM_TRY(ik, base64Of(*in.identityKey, crypto_sign_PUBLICKEYBYTES, "identity key"));
    FG_WASM_TRY(sg, base64Of(*in.signature, crypto_sign_BYTES, "signature"));
    identity = std::move(ik);
    signature = std::move(sg);
  }
  // Checked ahead of the MAC, so an announce from another room gets its own error and not a bad
  // MAC.
  if (sodium_memcmp(room.data(), roomPublicKey.data(), kKeyBytes) != 0)
    return Err{"room_announce_wrong_room: the announce is for another room"};
  FG_WASM_TRY(index, integerArg(in.senderIndex, kMaxU32, kBadIndex));
  FG_WASM_TRY(at, integerArg(in.issuedAt, kMaxSafeInteger, "room_invalid_time: issuedAt must be a whole number of milliseconds"));
  FG_WASM_TRY(own, senderIndex(room, in.participantId));
  // The index is recomputed from the participant id, so an announce cannot claim the index of
  // someone else.
  if (own != index) return Err{std::string(kAnnounceInvalid) + "sender index does not belong to the participant"};
  Announce a{std::move(room), Text(in.participantId), own, std::move(exchange), at, Text(in.name), std::move(identity),
             std::move(mac), std::move(signature)};
  Bytes message = announceBytes(a);
  // The call takes no key length and reads 32 bytes, which the size check at the top guarantees.
  if (crypto_auth_hmacsha256_verify(a.mac.data(), message.data(), message.size(), macKey.data()) != 0)
    return Err{"room_announce_bad_mac: the announce was not made with this room's key"};
  // Sizes are compared first because an unsigned announce has an empty identity key, and comparing
  // bytes would read past its end.
  if (!expectedIdentity.empty() &&
      (a.identityPublicKey.size() != expectedIdentity.size() ||
       sodium_memcmp(a.identityPublicKey.data(), expectedIdentity.data(), expectedIdentity.size()) != 0))
    return Err{"room_announce_identity_mismatch: the announce is not signed by the expected identity"};
  if (!a.signature.empty() && !ed25519Verify(message, a.signature, a.identityPublicKey))
    return Err{"room_announce_bad_signature: the announce's signature does not verify"};
  return a;
}

Text announceJson(const Announce& a) {
  wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("room", toBase64(a.roomPublicKey)).field("participantId", a.participantId);
  w.field("senderIndex", int64_t(a.senderIndex)).field("exchangeKey", toBase64(a.exchangePublicKey));
  w.field("issuedAt", int64_t(a.issuedAt)).field("name", a.displayName).field("mac", toBase64(a.mac));
  // Both fields are written or neither, which is the pairing verifyAnnounce demands.
  if (!a.identityPublicKey.empty())
    w.field("identityKey", toBase64(a.identityPublicKey)).field("signature", toBase64(a.signature));
  w.end();
  return w.text();
}

// The form handed out after verification: it leaves out the MAC and signature, and writes an
// unsigned announce's identity as null so the member is present either way.
Text verifiedAnnounceJson(const Announce& a) {
  wasm::JsonWriter w;
  w.begin().field("roomPublicKey", toBase64(a.roomPublicKey)).field("participantId", a.participantId);
  w.field("senderIndex", int64_t(a.senderIndex)).field("exchangePublicKey", toBase64(a.exchangePublicKey));
  w.field("issuedAt", int64_t(a.issuedAt)).field("displayName", a.displayName).key("identityPublicKey");
  if (a.identityPublicKey.empty())
    w.raw("null");
  else
    w.str(toBase64(a.identityPublicKey));
  w.end();
  return w.text();
}

// The room key is bound twice, in the key derivation and in the additional data; index and
// generation are bound in the additional data alone.
Result<Text> sealSenderKey(View senderKey, View senderExchangeSecret, View recipientExchangePublic, View roomPublicKey,
                           double senderIndex, double generation) {
  FG_WASM_CHECK(needSize(senderKey, kKeyBytes, kBadSenderKey));
  FG_WASM_CHECK(needSize(roomPublicKey, kKeyBytes, kBadRoomKey));
  FG_WASM_TRY(index, integerArg(senderIndex, kMaxU32, kBadIndex));
  FG_WASM_TRY(gen, integerArg(generation, kMaxU32, kBadGeneration));
  FG_WASM_TRY(box, sealBox(senderKey, senderExchangeSecret, recipientExchangePublic, kLabelRoomSenderKey, roomPublicKey,
                           senderKeyAd(roomPublicKey, index, gen)));
  // boxMembersJson leaves the outer braces off, so they are put back here.
  Text out = "{";
  out += boxMembersJson(box);
  out += "}";
  return out;
}

// Index and generation are what the recipient expects, not values read from the box: a key sealed
// for generation 4 is refused when opened as 5.
Result<Bytes> openSenderKey(const BoxIn& in, View recipientExchangeSecret, View senderExchangePublic, View roomPublicKey,
                            double senderIndex, double generation) {
  FG_WASM_CHECK(needSize(roomPublicKey, kKeyBytes, kBadRoomKey));
  FG_WASM_TRY(index, integerArg(senderIndex, kMaxU32, kBadIndex));
  FG_WASM_TRY(gen, integerArg(generation, kMaxU32, kBadGeneration));
  FG_WASM_TRY(key, openBox(in, recipientExchangeSecret, senderExchangePublic, kLabelRoomSenderKey, roomPublicKey,
                           senderKeyAd(roomPublicKey, index, gen), "room_sender_key_invalid: not a v1 sealed sender key",
                           "room_sender_key_refused: the sender key does not open with these keys, room, index and generation"));
  // openBox authenticates a plaintext of any length, so the size is checked here before the bytes
  // are used as a key.
  if (key.size() != kKeyBytes) return Err{"room_sender_key_invalid: the sealed sender key is not 32 bytes"};
  return key;
}

}  // namespace fg::crypto::rooms
