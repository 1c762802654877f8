// The engine exports of the rooms family (see exports.cpp for the calling
// convention). Numbers arrive as doubles, so every generation, counter and
// time up to 2^53 crosses exactly and is checked here, not truncated on the
// way in. Room failures begin with a "room_" code, which the wrapper's
// room-key module turns into its error codes. The glue wipes the stack after
// every call (see boundary.hpp), so no export needs a guard of its own.
#include <sodium.h>

#include "export_helpers.hpp"
#include "primitives.hpp"
#include "broadcast.hpp"
#include "room_frame.hpp"
#include "room_keys.hpp"

using namespace fg::crypto;
using namespace fg::crypto::rooms;
using fg::wasm::Arg;
using fg::wasm::Ref;
using namespace fg::crypto::exports;

namespace {

// Decimal digits are already valid JSON, so no writer is needed. A script reads the number back
// exactly up to 2^53 - 1; the callers pass a 32-bit sender index or a prefix length of at most 10.
Ref numberRef(uint64_t v) { return fg::wasm::jsonRef(std::to_string(v)); }

// Gives nullopt for an argument that is not present, not an empty view, because verifyAnnounce
// tests has_value() to see whether an identity key and a signature came together.
std::optional<std::string_view> optionalText(Arg a) {
  if (!a.present()) return std::nullopt;
  return a.text();
}

// The result holds views into the arguments, so it must not outlive them. The exports pass it
// straight to decodeGroup, whose Group holds its own id, key and members.
GroupIn groupIn(int32_t v, Arg id, double epoch, Arg key, Arg members) {
  return GroupIn{v, id.text(), epoch, key.text(), members.bytes()};
}
// Create, add and remove all answer through here, so each returns the whole group in one JSON
// shape, and an error passes through with its text unchanged.
Result<Text> groupOut(Result<Group>&& g) {
  if (!g.ok()) return Err{g.error()};
  return groupJson(g.value());
}

}  // namespace

// The signing key and the MAC key of a room are both derived from these bytes, so whoever holds
// them can compute both.
FG_EXPORT("generateRoomSecret") Ref op_generateRoomSecret() {
  return fg::wasm::bytesRef(randomBytes(kKeyBytes));
}
FG_EXPORT("roomPublicKey") Ref op_roomPublicKey(IN(secret)) {
  return bytesOut(roomPublicKey(ARG(secret).bytes()));
}
// createAnnounce derives this key for itself from the secret, while verifyRoomAnnounce takes it as
// an argument. A verifier therefore needs this key and the room public key, not the secret.
FG_EXPORT("deriveRoomMacKey") Ref op_deriveRoomMacKey(IN(secret)) {
  return bytesOut(roomMacKey(ARG(secret).bytes()));
}
// The room is given as the raw 32-byte public key, not as base64. The same room and participant
// give the same number on every call.
FG_EXPORT("roomSenderIndex") Ref op_roomSenderIndex(IN(room), IN(participant)) {
  auto r = senderIndex(ARG(room).bytes(), ARG(participant).text());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return numberRef(r.value());
}
// Index and generation go on as doubles because frameKey does the range checks. The key and its
// salt leave together in one object, since roomFrameNonce needs the salt that belongs to this key.
FG_EXPORT("deriveRoomFrameKey") Ref op_deriveRoomFrameKey(IN(key), double index, double generation) {
  auto r = frameKey(ARG(key).bytes(), index, generation);
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  fg::wasm::JsonWriter w;
  w.begin().field("key", toBase64(r.value().key)).field("salt", toBase64(r.value().salt)).end();
  return fg::wasm::jsonRef(w.text());
}

// An empty identity is allowed and gives an announce with a MAC but no identity key or signature.
FG_EXPORT("createRoomAnnounce") Ref op_createRoomAnnounce(IN(secret), IN(participant), IN(exchange), double issuedAt,
                                                        IN(name), IN(identity)) {
  auto r = createAnnounce(ARG(secret).bytes(), ARG(participant).text(), ARG(exchange).bytes(), issuedAt, ARG(name).text(),
                          ARG(identity).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::jsonRef(announceJson(r.value()));
}
// The room comes in twice: `room` is the base64 text carried by the announce, `roomKey` the raw
// key the caller already holds, and verifyAnnounce compares them. An empty `expected` accepts an
// announce from any identity or from none.
FG_EXPORT("verifyRoomAnnounce") Ref op_verifyRoomAnnounce(int32_t v, IN(room), IN(participant), double index, IN(exchange),
                                                        double issuedAt, IN(name), IN(mac), IN(identityKey), IN(signature),
                                                        IN(macKey), IN(roomKey), IN(expected)) {
  // The values are positional and many neighbours are text, so two swapped ones would still
  // compile. Keep them in the order of the struct's fields.
  AnnounceIn in{v, ARG(room).text(), ARG(participant).text(), index, ARG(exchange).text(), issuedAt, ARG(name).text(),
                ARG(mac).text(), optionalText(ARG(identityKey)), optionalText(ARG(signature))};
  auto r = verifyAnnounce(in, ARG(macKey).bytes(), ARG(roomKey).bytes(), ARG(expected).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::jsonRef(verifiedAnnounceJson(r.value()));
}

// This key is random and not derived from the room secret, so knowing the secret is not enough to
// compute it; it has to be sent through sealRoomSenderKey.
FG_EXPORT("generateRoomSenderKey") Ref op_generateRoomSenderKey() {
  return fg::wasm::bytesRef(randomBytes(kKeyBytes));
}
// Here `sk` is the sender's exchange secret and `rpk` the recipient's public key. One call serves
// one recipient, so a key for five participants takes five calls.
FG_EXPORT("sealRoomSenderKey") Ref op_sealRoomSenderKey(IN(key), IN(sk), IN(rpk), IN(room), double index, double generation) {
  return jsonOut(sealSenderKey(ARG(key).bytes(), ARG(sk).bytes(), ARG(rpk).bytes(), ARG(room).bytes(), index, generation));
}
// The roles are reversed from sealing: `sk` is the recipient's secret and `spk` the sender's
// public key. `v` is the version of the box and `pv` that of its payload; both must be 1.
FG_EXPORT("openRoomSenderKey") Ref op_openRoomSenderKey(int32_t v, IN(epk), IN(salt), int32_t pv, IN(n), IN(ct), IN(sk),
                                                      IN(spk), IN(room), double index, double generation) {
  BoxIn in{v, ARG(epk).text(), ARG(salt).text(), pv, ARG(n).text(), ARG(ct).text()};
  return bytesOut(openSenderKey(in, ARG(sk).bytes(), ARG(spk).bytes(), ARG(room).bytes(), index, generation));
}
// The key carries no generation number, so the caller must count one generation up for each call.
FG_EXPORT("ratchetRoomSenderKey") Ref op_ratchetRoomSenderKey(IN(key)) {
  return bytesOut(ratchet(ARG(key).bytes()));
}
// `maxSteps` can lower the built-in catch-up limit but not raise it.
FG_EXPORT("advanceRoomSenderKey") Ref op_advanceRoomSenderKey(IN(key), double from, double to, double maxSteps) {
  return bytesOut(advance(ARG(key).bytes(), from, to, maxSteps));
}

// Small values share one byte: index 0, generation 5 and counter 3 give 0x53. With index 1 and
// generation 0 the key id is 2^32, which takes five bytes, so counter 3 gives C3 01 00 00 00 00.
FG_EXPORT("encodeRoomFrameHeader") Ref op_encodeRoomFrameHeader(double index, double generation, double counter) {
  return bytesOut(encodeFrameHeader(index, generation, counter));
}
// The casts to int64_t lose nothing: index and generation fit 32 bits and decodeFrameHeader
// refuses a counter above 2^53 - 1. `headerLength` tells the caller where the bytes after the
// header begin.
FG_EXPORT("decodeRoomFrameHeader") Ref op_decodeRoomFrameHeader(IN(header)) {
  auto r = decodeFrameHeader(ARG(header).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  const FrameHeader& h = r.value();
  fg::wasm::JsonWriter w;
  w.begin().field("senderIndex", int64_t(h.senderIndex)).field("generation", int64_t(h.generation));
  w.field("counter", int64_t(h.counter)).field("headerLength", int64_t(h.length)).end();
  return fg::wasm::jsonRef(w.text());
}
// The nonce depends on nothing but salt and counter, so a counter must not be used twice with the
// same frame key.
FG_EXPORT("roomFrameNonce") Ref op_roomFrameNonce(IN(salt), double counter) {
  return bytesOut(frameNonce(ARG(salt).bytes(), counter));
}
// The additional data of a frame: its clear prefix followed by its header.
FG_EXPORT("roomFrameAad") Ref op_roomFrameAad(IN(prefix), IN(header)) {
  return fg::wasm::bytesRef(concat({ARG(prefix).bytes(), ARG(header).bytes()}));
}
// The writer makes one object per codec; the brackets and commas of the array around them are
// added by hand.
FG_EXPORT("roomClearPrefixTable") Ref op_roomClearPrefixTable() {
  Text out = "[";
  for (const ClearPrefix& c : clearPrefixTable()) {
    fg::wasm::JsonWriter w;
    w.begin().field("codec", c.codec).field("keyFrameBytes", int64_t(c.keyFrameBytes));
    w.field("deltaFrameBytes", int64_t(c.deltaFrameBytes)).end();
    // The text is longer than the opening bracket once an object has been added, so the first one
    // gets no comma before it.
    if (out.size() > 1) out += ",";
    out += w.text();
  }
  out += "]";
  return fg::wasm::jsonRef(out);
}
// The codec must be spelled as in the table, in lower case, which is how roomCodecForMimeType
// returns it.
FG_EXPORT("roomClearPrefixLength") Ref op_roomClearPrefixLength(IN(codec), int32_t keyFrame, double frameLength) {
  const ClearPrefix* c = findCodec(ARG(codec).text());
  // An unknown codec is an error and not 0, because 0 is a real answer: vp9 keeps nothing clear.
  if (!c) return fg::wasm::errorRef("room_unknown_codec: no clear prefix is known for " + std::string(ARG(codec).text()));
  auto len = integerArg(frameLength, kMaxSafeInteger, "room_invalid_length: frame length must be a whole number");
  if (!len.ok()) return fg::wasm::errorRef(len.error());
  uint64_t n = keyFrame ? c->keyFrameBytes : c->deltaFrameBytes;
  // The prefix cannot be longer than the frame: a vp8 key frame of 6 bytes gives 6, one of 100
  // bytes gives 10.
  return numberRef(n < len.value() ? n : len.value());
}
FG_EXPORT("roomCodecForMimeType") Ref op_roomCodecForMimeType(IN(mime)) {
  auto c = codecForMimeType(ARG(mime).text());
  return c ? fg::wasm::textRef(*c) : fg::wasm::kUndefined;
}

FG_EXPORT("broadcastGroupCreate") Ref op_broadcastGroupCreate(IN(id)) {
  return jsonOut(groupOut(createGroup(ARG(id).text())));
}
// The group is rebuilt from the caller's state on each call, so a malformed state is reported
// before anything about the new member. The returned JSON replaces the state passed in.
FG_EXPORT("broadcastGroupAddMember") Ref op_broadcastGroupAddMember(int32_t v, IN(id), double epoch, IN(key), IN(members),
                                                                  IN(member), IN(pk)) {
  auto g = decodeGroup(groupIn(v, ARG(id), epoch, ARG(key), ARG(members)));
  if (!g.ok()) return fg::wasm::errorRef(g.error());
  return jsonOut(groupOut(addMember(std::move(g.value()), ARG(member).text(), ARG(pk).bytes())));
}
// After a removal the caller has to seal the new key to each remaining member with
// broadcastGroupSealKeyFor, as this call returns just the new state.
FG_EXPORT("broadcastGroupRemoveMember") Ref op_broadcastGroupRemoveMember(int32_t v, IN(id), double epoch, IN(key),
                                                                        IN(members), IN(member)) {
  auto g = decodeGroup(groupIn(v, ARG(id), epoch, ARG(key), ARG(members)));
  if (!g.ok()) return fg::wasm::errorRef(g.error());
  return jsonOut(groupOut(removeMember(std::move(g.value()), ARG(member).text())));
}
// This reads the group without changing it, so the caller's state stays current and the answer is
// the sealed key alone.
FG_EXPORT("broadcastGroupSealKeyFor") Ref op_broadcastGroupSealKeyFor(int32_t v, IN(id), double epoch, IN(key), IN(members),
                                                                    IN(member), IN(owner)) {
  auto g = decodeGroup(groupIn(v, ARG(id), epoch, ARG(key), ARG(members)));
  if (!g.ok()) return fg::wasm::errorRef(g.error());
  return jsonOut(sealKeyFor(g.value(), ARG(member).text(), ARG(owner).bytes()));
}
// Three versions arrive: `v` for the sealed key, `bv` for the box inside it and `pv` for the box's
// payload. The member needs no group state, just its own secret and the owner's public key.
FG_EXPORT("broadcastGroupOpenSealedKey") Ref op_broadcastGroupOpenSealedKey(int32_t v, IN(id), double epoch, IN(member),
                                                                          int32_t bv, IN(epk), IN(salt), int32_t pv, IN(n),
                                                                          IN(ct), IN(sk), IN(owner)) {
  SealedKeyIn in{v, ARG(id).text(), epoch, ARG(member).text(),
                 BoxIn{bv, ARG(epk).text(), ARG(salt).text(), pv, ARG(n).text(), ARG(ct).text()}};
  return jsonOut(openSealedKey(in, ARG(sk).bytes(), ARG(owner).bytes()));
}
