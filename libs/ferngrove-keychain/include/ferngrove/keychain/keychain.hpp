// The one door to the operating system's secret store.
//
// On Linux the store is the desktop's keyring, reached over the session bus
// through the freedesktop Secret Service. Every operation checks its input
// in full first. Until init_store names the application, no store is
// attached, and every operation answers as on a host without a keyring:
// saves and loads refuse with NotAvailable.
//
// Each call that reaches the store waits for the keyring's answer (a D-Bus
// round trip, perhaps an unlock prompt the user has to answer), so callers
// run it on a worker thread, never on the event loop and never while
// holding a lock that other work waits on. The calls themselves run
// asynchronously on the library's own GLib context; nothing here touches
// the caller's main context.
#pragma once

#include <cstdint>
#include <optional>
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
  static BiometricError no_key() { return {Kind::NoKey, {}}; }
  static BiometricError cancelled() { return {Kind::Cancelled, {}}; }
  static BiometricError invalid_key(std::string d) { return {Kind::InvalidKey, std::move(d)}; }
  static BiometricError keychain(std::string d) { return {Kind::Keychain, std::move(d)}; }
  // "biometric authentication not available", "invalid key: {}", ...
  std::string display() const;
};

using KeychainStatus = support::Status<BiometricError>;

// Bytes read back from the store; wiped when the value goes away.
class Secret {
 public:
  explicit Secret(std::string bytes) : bytes_(std::move(bytes)) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::string_view text() const { return bytes_; }
  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::string bytes_;
};

// A secret, none stored under the name (nullopt), or the store's error.
using LoadResult = support::Result<std::optional<Secret>, BiometricError>;

// Attaches the Secret Service store for the application with this
// identifier. Items are marked with it and with DEV_NAMESPACE (a build that
// never set the flag counts as a release build), so one build never reads,
// replaces or removes another's. The first identifier set stays.
void init_store(std::string_view application_id);

// ---- raw 32-byte secrets (database device keys) -----------------------------
//
// Saves never replace: an account that already holds a secret keeps it,
// and the save answers Keychain "a secret is already stored for '{}'".
// Nothing here deletes one.

// Key text in strict base64; the decoded key must be 32 bytes. Biometric
// keys are never stored on Linux: after the checks this always refuses with
// NotAvailable.
KeychainStatus save_key_b64(std::string_view account, std::string_view key_b64);
// A raw 32-byte secret.
KeychainStatus save_plain_secret(std::string_view account, std::span<const uint8_t> secret);
KeychainStatus create_persistent_secret(std::string_view account, std::span<const uint8_t> secret);
KeychainStatus save_key(std::string_view account, std::span<const uint8_t> secret);
// The 32 bytes saved for the account. A stored secret of another length is
// the store's fault: Keychain "stored secret for '{}' is not 32 bytes".
LoadResult load_plain_secret(std::string_view account);

// ---- session secrets ----------------------------------------------------------

// Neither key nor value may be empty. Replaces what the key held.
KeychainStatus save_session_secret(std::string_view key, std::string_view value);
LoadResult load_session_secret(std::string_view key);
// Whether anything was removed.
support::Result<bool, BiometricError> remove_session_secret(std::string_view key);

// ---- the build's namespace ----------------------------------------------------

// The first value set stays for the life of the process.
void init_dev_namespace(bool dev);
// Whether the flag was set, and to what.
bool dev_namespace_is_set();
bool dev_namespace();

}  // namespace ferngrove::keychain
