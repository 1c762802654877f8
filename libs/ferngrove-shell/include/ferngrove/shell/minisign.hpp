// minisign signatures, read and checked with libsodium (Ed25519).
//
// A public-key file is an untrusted comment line and the base64 of
// "Ed" || key id (8 bytes) || public key (32 bytes). A signature file is
//   untrusted comment: ...
//   base64("Ed" or "ED" || key id || signature (64 bytes))
//   trusted comment: ...
//   base64(global signature (64 bytes))
// "ED" signs the BLAKE2b-512 digest of the message, "Ed" (older) the message
// itself; the global signature covers signature || trusted comment text, so
// the trusted comment cannot be edited without the secret key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell::minisign {

using KeyId = std::array<uint8_t, 8>;

// The key id as minisign prints it: the little-endian number in upper-case
// hexadecimal, without leading zeros.
std::string key_id_text(const KeyId& id);

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The public-key file's text (two lines), or its key line alone.
support::Result<PublicKey> parse_public_key(std::string_view text);
// The form the settings hold: base64 of the public-key file.
support::Result<PublicKey> parse_public_key_setting(std::string_view base64_text);
support::Result<Signature> parse_signature(std::string_view text);

// BLAKE2b-512 over a message given in pieces, for "ED" signatures of data
// too large to hold.
class Prehash {
 public:
  Prehash();
  void update(std::span<const uint8_t> data);
  std::array<uint8_t, 64> finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Key id first (a signature by another key is reported as such), then the
// signature over the message, then the trusted comment's global signature.
support::Status<> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message);
// For "ED" signatures: `digest` is the message's BLAKE2b-512.
support::Status<> verify_prehashed(const PublicKey& key, const Signature& sig, const std::array<uint8_t, 64>& digest);

}  // namespace ferngrove::shell::minisign
