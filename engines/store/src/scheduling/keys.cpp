// The link's address texts, the keys derived from its secret, slot
// identifiers and the claim's proof.
#include <sodium.h>

#include "civil.hpp"
#include "scheduling/scheduling.hpp"
#include "scheduling/util.hpp"

namespace fg::store::scheduling {

// sodium_bin2hex also writes a closing zero byte, so the buffer is one longer than the text and
// that byte is popped off again. The digits are lower case, which unhex relies on.
std::string hex(const uint8_t* p, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

// Accepts exactly 2 * n lower-case digits. sodium_hex2bin would take upper case as well, so the
// loop before it leaves one accepted spelling per value.
std::optional<wasm::Bytes> unhex(std::string_view s, size_t n) {
  if (s.size() != n * 2) return std::nullopt;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  wasm::Bytes out(n);
  size_t len = 0;
  if (sodium_hex2bin(out.data(), n, s.data(), s.size(), nullptr, &len, nullptr) != 0 || len != n) return std::nullopt;
  return out;
}

// The length macro counts the closing zero byte, so the string is cut back to the text itself. 16
// bytes give 22 characters and 32 bytes give 43.
std::string base64url(const uint8_t* p, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Exactly `n` bytes from their unpadded base64url text, and only from the
// one text that encodes them (no trailing bits set).
std::optional<wasm::Bytes> fromBase64url(std::string_view s, size_t n) {
  // This is the unpadded length rounded up: for n = 16 it is 66 / 3 = 22, for n = 32 it is 130 / 3
  // = 43. Padded text is too long and stops here.
  if (s.size() != (n * 4 + 2) / 3) return std::nullopt;
  wasm::Bytes out(n);
  size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, sodium can stop at a character outside the alphabet and still
  // report success, so both the byte count and the end position are compared.
  if (sodium_base642bin(out.data(), n, s.data(), s.size(), nullptr, &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      len != n || end != s.data() + s.size())
    return std::nullopt;
  // 22 characters carry 132 bits but a slug has 128, so the last character has 4 spare bits.
  // Encoding again and comparing makes sure those don't yield a second text for the same slug.
  if (base64url(out.data(), n) != s) return std::nullopt;
  return out;
}

Result<std::string> encodeSlug(wasm::View bytes) {
  if (bytes.size() != kSlugBytes) return code("scheduling_slug_invalid", "a slug is made of 16 bytes");
  return base64url(bytes.data(), bytes.size());
}

// Checks the form only, so success doesn't mean that a link with this slug exists.
Status validateSlug(std::string_view slug) {
  if (!fromBase64url(slug, kSlugBytes)) return code("scheduling_slug_invalid", "not a link of this app");
  return wasm::okStatus();
}

Result<std::string> encodeSecret(wasm::View bytes) {
  if (bytes.size() != kSecretBytes) return code("scheduling_secret_invalid", "a secret is made of 32 bytes");
  return base64url(bytes.data(), bytes.size());
}

// One leading '#' is dropped, so a page may pass the fragment as the browser reports it. A second
// '#' leaves 44 characters and is refused.
Result<wasm::Bytes> secretBytes(std::string_view fragment) {
  if (!fragment.empty() && fragment.front() == '#') fragment.remove_prefix(1);
  auto b = fromBase64url(fragment, kSecretBytes);
  if (!b) return code("scheduling_secret_invalid", "the link is incomplete");
  return std::move(*b);
}

Result<std::string> decodeSecret(std::string_view fragment) {
  FG_WASM_TRY(b, secretBytes(fragment));
  return hex(b.data(), b.size());
}

// A key of its own per purpose and slug, so a snapshot of one link never
// opens under another's address and the service's proof key opens nothing.
wasm::Bytes derive(const wasm::Bytes& secret, std::string_view label, std::string_view slug, size_t n) {
  // n is the length of the key and also a parameter of the BLAKE2b hash, so a 16-byte key is not
  // the start of a 32-byte one. It must stay within the 16 to 64 bytes that crypto_generichash
  // supports, since the return codes aren't looked at.
  wasm::Bytes out(n);
  crypto_generichash_state st;
  crypto_generichash_init(&st, secret.data(), secret.size(), n);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(label.data()), label.size());
  // The zero byte marks where the label ends. Without it, label "ab" with slug "c" would hash the
  // same bytes as "a" with "bc".
  uint8_t zero = 0;
  crypto_generichash_update(&st, &zero, 1);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(slug.data()), slug.size());
  crypto_generichash_final(&st, out.data(), n);
  return out;
}

// The slug is checked first, so keys are derived only for its one accepted spelling.
Result<LinkKeys> linkKeys(std::string_view fragment, std::string_view slug) {
  FG_WASM_CHECK(validateSlug(slug));
  FG_WASM_TRY(secret, secretBytes(fragment));
  LinkKeys k;
  // The labels are part of the key. Changing one gives different keys for existing links, so
  // snapshots already sealed, proofs or slot ids made with the old keys would no longer match.
  k.snapshot = derive(secret, "ferngrove-schedule-snapshot-v1", slug, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  k.proof = derive(secret, "ferngrove-schedule-proof-v1", slug, crypto_auth_hmacsha256_KEYBYTES);
  k.slot = derive(secret, "ferngrove-schedule-slot-v1", slug, crypto_shorthash_siphashx24_KEYBYTES);
  return k;
}

Result<Value> deriveLinkKeys(std::string_view secret, std::string_view slug) {
  FG_WASM_TRY(k, linkKeys(secret, slug));
  Value out = Value::object();
  out.set("snapshotKey", Value(hex(k.snapshot.data(), k.snapshot.size())));
  out.set("proofKey", Value(hex(k.proof.data(), k.proof.size())));
  out.set("slotKey", Value(hex(k.slot.data(), k.slot.size())));
  return out;
}

// A keyed PRF of the slot's times (SipHash with a 128-bit output): the
// service cannot tell the times from the ids, and a year of slots costs
// next to nothing.
void slotIdInto(const wasm::Bytes& slotKey, int64_t startMs, int64_t endMs, char (&out)[32]) {
  // Both times are laid out low byte first in fixed places, start then end, so an id doesn't
  // depend on the machine's byte order. A startMs of 258 begins with the bytes 2, 1.
  uint8_t msg[16];
  for (int i = 0; i < 8; ++i) {
    msg[i] = uint8_t(uint64_t(startMs) >> (8 * i));
    msg[8 + i] = uint8_t(uint64_t(endMs) >> (8 * i));
  }
  uint8_t h[crypto_shorthash_siphashx24_BYTES];
  static_assert(sizeof h * 2 == sizeof out);
  // The key's length isn't checked here: callers must bring 16 bytes, as unhex and linkKeys do.
  crypto_shorthash_siphashx24(h, msg, sizeof msg, slotKey.data());
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof h; ++i) {
    out[2 * i] = digits[h[i] >> 4];
    out[2 * i + 1] = digits[h[i] & 15];
  }
}

std::string slotIdWith(const wasm::Bytes& slotKey, int64_t startMs, int64_t endMs) {
  char id[32];
  slotIdInto(slotKey, startMs, endMs, id);
  // The id array has no closing zero byte, so its length has to be given.
  return std::string(id, sizeof id);
}

Result<std::string> slotId(std::string_view slotKeyHex, int64_t startMs, int64_t endMs) {
  auto key = unhex(slotKeyHex, crypto_shorthash_siphashx24_KEYBYTES);
  if (!key) return code("scheduling_key_invalid", "a slot key is 32 hex digits");
  if (endMs <= startMs) return code("scheduling_slot_invalid", "a slot ends after it starts");
  return slotIdWith(*key, startMs, endMs);
}

namespace {
// Each part is written with its length in front, so text can't move from one part to the next
// unnoticed. Slug "ab" and version 7 add a zero byte, "2:ab", a zero byte and "1:7". Signer and
// verifier share this function, and a change to it invalidates proofs already made.
std::string proofMessage(std::string_view slug, int64_t version, std::string_view slotId, std::string_view box) {
  std::string m = "ferngrove-schedule-claim-v1";
  // Kept in a named string because the loop holds only a view of it.
  const std::string v = std::to_string(version);
  for (std::string_view part : {slug, std::string_view(v), slotId, box}) {
    m += '\0';
    m += std::to_string(part.size());
    m += ':';
    m += part;
  }
  return m;
}
}  // namespace

Result<std::string> claimProof(std::string_view proofKeyHex, std::string_view slug, int64_t version, std::string_view slotId,
                               std::string_view box) {
  auto key = unhex(proofKeyHex, crypto_auth_hmacsha256_KEYBYTES);
  if (!key) return code("scheduling_key_invalid", "a proof key is 64 hex digits");
  std::string m = proofMessage(slug, version, slotId, box);
  uint8_t mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const uint8_t*>(m.data()), m.size(), key->data());
  return hex(mac, sizeof mac);
}

// Rebuilds the message and lets sodium compare the codes in constant time. Hex that unhex refuses,
// upper case included, counts as a failed proof.
bool verifyClaimProof(std::string_view proofKeyHex, std::string_view slug, int64_t version, std::string_view slotId,
                      std::string_view box, std::string_view proof) {
  auto given = unhex(proof, crypto_auth_hmacsha256_BYTES);
  auto key = unhex(proofKeyHex, crypto_auth_hmacsha256_KEYBYTES);
  if (!given || !key) return false;
  std::string m = proofMessage(slug, version, slotId, box);
  return crypto_auth_hmacsha256_verify(given->data(), reinterpret_cast<const uint8_t*>(m.data()), m.size(), key->data()) == 0;
}

// Each identifier is 1 to 64 letters, digits, '-' or '_', so the result is at most 8 + 64 + 1 + 64
// = 137 characters.
Result<std::string> bookingEventId(std::string_view linkId, std::string_view claimId) {
  auto safe = [](std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
    return true;
  };
  if (!safe(linkId) || !safe(claimId)) return code("scheduling_claim_invalid", "a link and a claim identifier");
  return "booking-" + std::string(linkId) + "-" + std::string(claimId);
}

}  // namespace fg::store::scheduling
