// The engine exports of the links family (see exports.cpp for the calling
// convention). Structured values (statements, schemas, introductions,
// sealed statuses) arrive as JSON text; times arrive as script numbers.
#include <sodium.h>

#include "links.hpp"
#include "export_helpers.hpp"
#include "primitives.hpp"

using namespace fg::links;
using fg::wasm::Arg;
using fg::wasm::Ref;
using namespace fg::crypto::exports;

namespace {

// Keeps an absent argument apart from a present but empty one. connectCreateLink relies on this:
// no name is allowed, an empty name is an error.
std::optional<std::string_view> optText(Arg a) {
  return a.present() ? std::optional<std::string_view>(a.text()) : std::nullopt;
}
// The same distinction for bytes, used below for keys the caller may leave out.
std::optional<View> optBytes(Arg a) { return a.present() ? std::optional<View>(a.bytes()) : std::nullopt; }

// Associated data for index records. Sealing and opening both build it here, so a change to the
// label or the framing makes records sealed earlier unreadable.
Bytes indexAd(Arg recordId) { return fg::crypto::framed({fg::crypto::view(fg::crypto::kDomainIndexRecord), recordId.bytes()}); }

}  // namespace

// Making an id returns plain text rather than a Result, so it goes straight to textRef. Calls that
// can fail go through jsonOut, textOut or boolOut instead.
FG_EXPORT("connectNewLinkId") Ref op_connectNewLinkId() { return fg::wasm::textRef(connectNewLinkId()); }
FG_EXPORT("connectCreateLink") Ref op_connectCreateLink(IN(sk), IN(spk), IN(name), IN(id), double expiry) {
  return jsonOut(connectCreateLink(ARG(sk).bytes(), ARG(spk).bytes(), optText(ARG(name)), ARG(id).text(), expiry));
}
// The sealed card arrives as three separate arguments and is put together here in the order
// version, nonce, ciphertext. Both text fields are still base64 and are decoded in openCard.
FG_EXPORT("connectOpenCard") Ref op_connectOpenCard(int32_t v, IN(n), IN(c), IN(frag), IN(id), double expiry, double now) {
  return jsonOut(connectOpenCard({v, ARG(n).text(), ARG(c).text()}, ARG(frag).text(), ARG(id).text(), expiry, now));
}
// The expiry must be the one the link was created with, since the card's key is derived from it.
FG_EXPORT("connectSealIntro") Ref op_connectSealIntro(IN(pt), IN(sk), int32_t v, IN(n), IN(c), IN(frag), IN(id),
                                                    double expiry, double now) {
  return jsonOut(connectSealIntro(ARG(pt).bytes(), ARG(sk).bytes(), {v, ARG(n).text(), ARG(c).text()}, ARG(frag).text(),
                                  ARG(id).text(), expiry, now));
}
// The visitor's public key and the filing time come from the caller, not from the introduction; a
// wrong visitor key makes opening fail.
FG_EXPORT("connectOpenIntro") Ref op_connectOpenIntro(IN(intro), IN(sk), IN(vpk), double filedAt, double now) {
  return jsonOut(connectOpenIntro(ARG(intro).text(), ARG(sk).bytes(), ARG(vpk).bytes(), filedAt, now));
}
// Text that cannot be read as an introduction answers false, not an error.
FG_EXPORT("connectIsLinkIntro") Ref op_connectIsLinkIntro(IN(intro)) {
  return fg::wasm::boolRef(connectIsLinkIntro(ARG(intro).text()));
}
FG_EXPORT("connectComparisonCode") Ref op_connectComparisonCode(IN(a), IN(b)) {
  return textOut(connectComparisonCode(ARG(a).bytes(), ARG(b).bytes()));
}

FG_EXPORT("attestSignature") Ref op_attestSignature(IN(input), IN(sk)) {
  return jsonOut(attestSignature(ARG(input).text(), ARG(sk).bytes()));
}
FG_EXPORT("attestationStatementCanonicalJson") Ref op_attestationStatementCanonicalJson(IN(statement)) {
  return textOut(attestationStatementCanonicalJson(ARG(statement).text()));
}
// The content and the key may each be left out. They then arrive as nullopt, not as empty values.
FG_EXPORT("verifyAttestation") Ref op_verifyAttestation(IN(att), IN(content), IN(pk)) {
  return fg::wasm::jsonRef(verifyAttestation(ARG(att).text(), optText(ARG(content)), optBytes(ARG(pk))));
}

FG_EXPORT("activityStatusConstants") Ref op_activityStatusConstants() {
  return fg::wasm::jsonRef(activityStatusConstants());
}
FG_EXPORT("activityStatusCurrent") Ref op_activityStatusCurrent(IN(chosen), double lastActive, double now) {
  return textOut(activityStatusCurrent(ARG(chosen).text(), lastActive, now));
}
// The signing key is optional and is passed on as nullopt when absent; the sealing key is always
// passed as bytes.
FG_EXPORT("activityStatusSeal") Ref op_activityStatusSeal(IN(state), IN(key), IN(subject), double now, IN(ssk)) {
  return textOut(activityStatusSeal(ARG(state).text(), ARG(key).bytes(), ARG(subject).text(), now, optBytes(ARG(ssk))));
}
FG_EXPORT("activityStatusOpen") Ref op_activityStatusOpen(IN(sealed), IN(key), IN(subject), double now, IN(spk)) {
  return jsonOut(activityStatusOpen(ARG(sealed).text(), ARG(key).bytes(), ARG(subject).text(), now, optBytes(ARG(spk))));
}
// An absent last state is passed as nullopt, which is distinct from a state given as empty text.
FG_EXPORT("activityStatusWriteDue") Ref op_activityStatusWriteDue(double lastWritten, IN(lastState), IN(state), double now) {
  return boolOut(activityStatusWriteDue(lastWritten, optText(ARG(lastState)), ARG(state).text(), now));
}

FG_EXPORT("capabilitySchemaSign") Ref op_capabilitySchemaSign(IN(schema), IN(sk)) {
  return jsonOut(capabilitySchemaSign(ARG(schema).text(), ARG(sk).bytes()));
}
FG_EXPORT("capabilitySchemaVerify") Ref op_capabilitySchemaVerify(IN(signed_), IN(pk)) {
  return fg::wasm::boolRef(capabilitySchemaVerify(ARG(signed_).text(), optBytes(ARG(pk))));
}
// The canonical form is held as text but must leave as bytes, so the success case gets its own
// conversion instead of textOut.
FG_EXPORT("capabilitySchemaCanonicalBytes") Ref op_capabilitySchemaCanonicalBytes(IN(schema)) {
  return fg::wasm::answer(capabilitySchemaCanonicalBytes(ARG(schema).text()),
                          [](Text& t) { return fg::wasm::bytesRef(fg::crypto::view(t)); });
}
FG_EXPORT("capabilitySchemaCanonicalHash") Ref op_capabilitySchemaCanonicalHash(IN(schema)) {
  return textOut(capabilitySchemaCanonicalHash(ARG(schema).text()));
}
// The current schema may be absent and is then passed as nullopt, not as empty text to be parsed.
FG_EXPORT("capabilitySchemaAcceptOver") Ref op_capabilitySchemaAcceptOver(IN(candidate), IN(current)) {
  return boolOut(capabilitySchemaAcceptOver(ARG(candidate).text(), optText(ARG(current))));
}
FG_EXPORT("capabilitySchemaCapabilitiesFor") Ref op_capabilitySchemaCapabilitiesFor(IN(schema), IN(role)) {
  return jsonOut(capabilitySchemaCapabilitiesFor(ARG(schema).text(), ARG(role).text()));
}
FG_EXPORT("capabilitySchemaIsFresh") Ref op_capabilitySchemaIsFresh(IN(schema), double now) {
  return boolOut(capabilitySchemaIsFresh(ARG(schema).text(), now));
}
FG_EXPORT("capabilitySchemaRevocationRequiresRotation") Ref op_capabilitySchemaRevocationRequiresRotation(IN(prev), IN(next)) {
  return boolOut(capabilitySchemaRevocationRequiresRotation(ARG(prev).text(), ARG(next).text()));
}
FG_EXPORT("capabilityCarriesKey") Ref op_capabilityCarriesKey(IN(schema), IN(cap)) {
  return boolOut(capabilityCarriesKey(ARG(schema).text(), ARG(cap).text()));
}

// Index records: sealed under the caller's key and bound to the record's
// identifier, so one record's ciphertext never opens as another's.
FG_EXPORT("indexRecordSeal") Ref op_indexRecordSeal(IN(pt), IN(key), IN(id)) {
  if (ARG(key).bytes().size() != fg::crypto::kKeyBytes) return fg::wasm::errorRef("key must be 32 bytes");
  // An absent id and one of zero length are both refused, since the id is what ties the ciphertext
  // to its record.
  if (!ARG(id).present() || ARG(id).len == 0) return fg::wasm::errorRef("index record id must not be empty");
  return fg::wasm::jsonRef(fg::crypto::sealedValueJson(fg::crypto::seal(ARG(pt).bytes(), ARG(key).bytes(), indexAd(ARG(id)))));
}
FG_EXPORT("indexRecordOpen") Ref op_indexRecordOpen(int32_t v, IN(n), IN(c), IN(key), IN(id)) {
  // The version is tested before anything is decoded, so a value of another version is reported by
  // its number and not as a damaged one.
  if (v != 1) return fg::wasm::errorRef("unsupported sealed value version " + std::to_string(v));
  auto nonce = fg::crypto::fromBase64(ARG(n).text());
  auto ct = fg::crypto::fromBase64(ARG(c).text());
  if (!nonce.ok() || !ct.ok()) return fg::wasm::errorRef("invalid sealed value");
  // The associated data is rebuilt from the id given now. If it is not the id used for sealing,
  // authentication fails and no plaintext comes back.
  auto plain = fg::crypto::open(nonce.value(), ct.value(), ARG(key).bytes(), indexAd(ARG(id)));
  if (!plain.ok()) return fg::wasm::errorRef(plain.error());
  // A view into the decrypted buffer, not a copy, so plain has to stay alive until the answer has
  // been made from it.
  std::string_view text(reinterpret_cast<const char*>(plain.value().data()), plain.value().size());
  // Sealing takes arbitrary bytes while opening answers with text, so the check belongs here.
  // Bytes that are not UTF-8 can be sealed but are refused on opening.
  if (!validUtf8(text)) return fg::wasm::errorRef("index record is not UTF-8 text");
  return fg::wasm::textRef(text);
}

// The identifier a snapshot content travels under: keyed, so the service
// cannot test a guess of the content against it, and the same for every
// device that holds the key.
FG_EXPORT("snapshotContentWireId") Ref op_snapshotContentWireId(IN(key), IN(hash)) {
  if (ARG(key).bytes().size() != fg::crypto::kKeyBytes) return fg::wasm::errorRef("key must be 32 bytes");
  // Without this test, every content with a missing hash would get the same identifier under one
  // key.
  if (!ARG(hash).present() || ARG(hash).len == 0) return fg::wasm::errorRef("canonical hash must not be empty");
  // The MAC runs under a key derived for this purpose alone, so the caller's key is not used
  // directly. The label and the info text are part of the identifier: changing either changes
  // every id.
  Bytes mac_key = fg::crypto::hkdfSha256(ARG(key).bytes(), fg::crypto::view(kLabelSnapshotContent),
                                         fg::crypto::view("wire id"), crypto_auth_hmacsha256_KEYBYTES);
  Bytes mac(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, mac_key.data(), mac_key.size());
  // The hash is authenticated as the bytes that were passed in, so the same hash in another
  // spelling, such as upper-case hex, gives another identifier.
  crypto_auth_hmacsha256_update(&st, ARG(hash).ptr, size_t(ARG(hash).len));
  crypto_auth_hmacsha256_final(&st, mac.data());
  // The state holds data derived from the MAC key, so it is wiped once the tag is out.
  sodium_memzero(&st, sizeof st);
  // The 32-byte tag becomes 64 lower-case hex characters.
  return fg::wasm::textRef(toHex(mac));
}
