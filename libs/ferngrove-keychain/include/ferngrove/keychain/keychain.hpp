// The one door to the operating system's secret store. No store is attached
// on Linux: every save checks its input in full and then refuses with
// NotAvailable, and nothing is ever stored or read back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"

namespace ferngrove::keychain {

struct BiometricError {
  enum class Kind { NotAvailable, NoKey, Cancelled, Failed, InvalidKey, Keychain };
  Kind kind;
  std::string detail;  // Failed, InvalidKey and Keychain only

  static BiometricError not_available() { return {Kind::NotAvailable, {}}; }
  static BiometricError invalid_key(std::string d) { return {Kind::InvalidKey, std::move(d)}; }
  // "biometric authentication not available", "invalid key: {}", ...
  std::string display() const;
};

using KeychainStatus = support::Status<BiometricError>;

// Key text in strict base64; the decoded key must be 32 bytes.
KeychainStatus save_key_b64(std::string_view account, std::string_view key_b64);
// A raw 32-byte secret.
KeychainStatus save_plain_secret(std::string_view account, std::span<const uint8_t> secret);
KeychainStatus create_persistent_secret(std::string_view account, std::span<const uint8_t> secret);
KeychainStatus save_key(std::string_view account, std::span<const uint8_t> secret);
// Neither key nor value may be empty.
KeychainStatus save_session_secret(std::string_view key, std::string_view value);

// The first value set stays for the life of the process.
void init_dev_namespace(bool dev);
// Whether the flag was set, and to what; for tests (nothing here reads it).
bool dev_namespace_is_set();
bool dev_namespace();

}  // namespace ferngrove::keychain
