#include "ferngrove/keychain/keychain.hpp"

#include <atomic>

#include "ferngrove/support/base64.hpp"

namespace ferngrove::keychain {
namespace {

using support::Err;

KeychainStatus refuse() { return Err{BiometricError::not_available()}; }

KeychainStatus check_32(size_t size) {
  if (size != 32) return Err{BiometricError::invalid_key("expected 32 bytes, got " + std::to_string(size))};
  return support::ok_unit;
}

// 0 unset, 1 false, 2 true: a single compare-exchange keeps the first value.
std::atomic<int> g_dev_namespace{0};

}  // namespace

std::string BiometricError::display() const {
  switch (kind) {
    case Kind::NotAvailable: return "biometric authentication not available";
    case Kind::NoKey: return "no biometric key found";
    case Kind::Cancelled: return "biometric authentication cancelled";
    case Kind::Failed: return "biometric authentication failed: " + detail;
    case Kind::InvalidKey: return "invalid key: " + detail;
    case Kind::Keychain: return "keychain error: " + detail;
  }
  return {};
}

KeychainStatus save_key_b64(std::string_view, std::string_view key_b64) {
  auto key = support::base64::decode(key_b64);
  if (!key.ok()) return Err{BiometricError::invalid_key("invalid base64: " + key.error())};
  FG_CHECK(check_32(key->size()));
  return refuse();
}

KeychainStatus save_plain_secret(std::string_view, std::span<const uint8_t> secret) {
  FG_CHECK(check_32(secret.size()));
  return refuse();
}

KeychainStatus create_persistent_secret(std::string_view account, std::span<const uint8_t> secret) {
  return save_plain_secret(account, secret);
}

KeychainStatus save_key(std::string_view account, std::span<const uint8_t> secret) {
  return save_plain_secret(account, secret);
}

KeychainStatus save_session_secret(std::string_view key, std::string_view value) {
  if (key.empty() || value.empty())
    return Err{BiometricError::invalid_key("session secret key and value must not be empty")};
  return refuse();
}

void init_dev_namespace(bool dev) {
  int unset = 0;
  g_dev_namespace.compare_exchange_strong(unset, dev ? 2 : 1);
}

bool dev_namespace_is_set() { return g_dev_namespace.load() != 0; }
bool dev_namespace() { return g_dev_namespace.load() == 2; }

}  // namespace ferngrove::keychain
