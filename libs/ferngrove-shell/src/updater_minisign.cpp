/*
 * Reads minisign public keys and signatures from text and checks data against them with
 * libsodium's Ed25519. Parsing checks the form only; nothing is proven until verify or
 * verify_prehashed succeeds. Both end in check_signed, which wants two valid signatures: one over
 * the data or its digest, one over the trusted comment. A caller that gets its data in pieces
 * feeds them to a Prehash and hands the finished digest to verify_prehashed.
 */
#include <sodium.h>

#include <cstring>
#include <vector>

#include "ferngrove/shell/minisign.hpp"
#include "ferngrove/support/base64.hpp"

namespace ferngrove::shell::minisign {
namespace {

using support::Err;
using support::err;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits into lines, dropping one trailing "\r" per line (files written on
// Windows) and empty lines at the end, which the minisign tool ignores too.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, whose buffer must outlive them. A blank line in the middle still
  // counts: "a\r\n\nb\n\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

support::Result<std::vector<uint8_t>> decode_line(std::string_view line, std::string_view what) {
  auto bytes = support::base64::decode(line);
  if (!bytes.ok()) return err(std::string(what) + " is not base64: " + bytes.error());
  return std::move(bytes).value();
}

bool init_sodium() {
  // sodium_init returns 1 when the library is already started, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// The id is stored lowest byte first, so the loop runs from the last byte down: 34 12 00 00 00 00
// 00 00 becomes "0000000000001234" and is returned as "1234". An id of all zeros gives "0".
std::string key_id_text(const KeyId& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  // Without leading zeros, as the minisign tool prints it.
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

support::Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) {
    key_line = lines[1];
  } else {
    return err("the public key is not a minisign public key: expected an untrusted comment and a key line");
  }
  FG_TRY(auto bytes, decode_line(key_line, "the public key"));
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the fixed offsets below rely on this
  // check.
  if (bytes.size() != 42) return err("the public key has " + std::to_string(bytes.size()) + " bytes, expected 42");
  if (bytes[0] != 'E' || bytes[1] != 'd') return err("the public key is not an Ed25519 minisign key");
  PublicKey k;
  std::memcpy(k.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(k.key.data(), bytes.data() + 10, 32);
  return k;
}

// The setting holds the text of a key file in base64, so the key itself is decoded twice.
support::Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
  FG_TRY(auto file, decode_line(base64_text, "the public key setting"));
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

support::Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err(
        "the signature is not a minisign signature: expected an untrusted comment, a signature line, a trusted "
        "comment and its signature");
  FG_TRY(auto sig, decode_line(lines[1], "the signature line"));
  if (sig.size() != 74) return err("the signature line has " + std::to_string(sig.size()) + " bytes, expected 74");
  Signature s;
  // The case of the second letter decides: "ED" signs the 64-byte digest, "Ed" the data itself.
  if (sig[0] == 'E' && sig[1] == 'D')
    s.prehashed = true;
  else if (sig[0] == 'E' && sig[1] == 'd')
    s.prehashed = false;
  else
    return err("the signature uses an unknown algorithm");
  std::memcpy(s.key_id.data(), sig.data() + 2, 8);
  std::memcpy(s.signature.data(), sig.data() + 10, 64);
  // The prefix is left out because the second signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  FG_TRY(auto global, decode_line(lines[3], "the trusted comment's signature"));
  if (global.size() != 64)
    return err("the trusted comment's signature has " + std::to_string(global.size()) + " bytes, expected 64");
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

Prehash::Prehash() {
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  init_sodium();
  // Unkeyed, with a 64-byte result; finish has to ask for the same length, once, after the last
  // update.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Prehash::update(std::span<const uint8_t> data) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), data.data(), data.size());
}

std::array<uint8_t, 64> Prehash::finish() {
  std::array<uint8_t, 64> out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
  return out;
}

namespace {

support::Status<> check_signed(const PublicKey& key, const Signature& sig, std::span<const uint8_t> signed_bytes) {
  if (!init_sodium()) return err("the signature cannot be checked: libsodium did not start");
  // A matching id proves nothing, as it is only a label; comparing it first gives an error that
  // names both keys.
  if (sig.key_id != key.key_id)
    return err("the signature was made with key " + key_id_text(sig.key_id) + ", but the trusted key is " +
               key_id_text(key.key_id));
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes.data(), signed_bytes.size(), key.key.data()) !=
      0)
    return err("the signature does not match the data");
  // The second signature covers the 64 signature bytes followed by the comment, 84 bytes for a
  // 20-byte comment. That ties the comment to this signature: one taken from another signature
  // fails here.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("the trusted comment's signature does not match");
  return support::ok_unit;
}

}  // namespace

support::Status<> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message) {
  if (!sig.prehashed) return check_signed(key, sig, message);
  Prehash h;
  h.update(message);
  return verify_prehashed(key, sig, h.finish());
}

support::Status<> verify_prehashed(const PublicKey& key, const Signature& sig, const std::array<uint8_t, 64>& digest) {
  // The digest cannot replace the data when the signature was made over the data itself; that case
  // needs verify.
  if (!sig.prehashed) return err("the signature signs the whole data, not its digest");
  return check_signed(key, sig, digest);
}

}  // namespace ferngrove::shell::minisign
