#include "ferngrove/keychain/keychain.hpp"

#include <string.h>

#include <atomic>
#include <mutex>

#include "ferngrove/support/base64.hpp"
#include "secret_service.hpp"

namespace ferngrove::keychain {
namespace {

using support::Err;

KeychainStatus check_32(size_t size) {
  if (size != 32) return Err{BiometricError::invalid_key("expected 32 bytes, got " + std::to_string(size))};
  return support::ok_unit;
}

// 0 unset, 1 false, 2 true: a single compare-exchange keeps the first value.
std::atomic<int> g_dev_namespace{0};

std::once_flag g_store_once;
std::string g_application;  // written once, before g_store_attached is set
std::atomic<bool> g_store_attached{false};

// The item's name, or nullopt while no store is attached.
std::optional<detail::ItemName> item(std::string_view kind, std::string_view account) {
  if (!g_store_attached.load(std::memory_order_acquire)) return std::nullopt;
  return detail::ItemName{g_application, dev_namespace(), std::string(kind), std::string(account)};
}

constexpr std::string_view kDeviceKey = "device-key";
constexpr std::string_view kSessionSecret = "session-secret";

KeychainStatus save_once(std::string_view account, std::span<const uint8_t> secret) {
  FG_CHECK(check_32(secret.size()));
  auto name = item(kDeviceKey, account);
  if (!name) return Err{BiometricError::not_available()};
  return detail::store(*name, secret, detail::Content::Bytes, false);
}

}  // namespace

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    explicit_bzero(bytes_.data(), bytes_.capacity());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// The whole capacity: a short string keeps its bytes inside the object.
Secret::~Secret() { explicit_bzero(bytes_.data(), bytes_.capacity()); }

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

void init_store(std::string_view application_id) {
  std::call_once(g_store_once, [&] {
    g_application = std::string(application_id);
    g_store_attached.store(true, std::memory_order_release);
    // The front end asks for its session secret as it starts: the keyring's
    // connection is made meanwhile instead of in front of that answer.
    detail::prepare();
  });
}

// Linux has no biometric check, and a vault key kept behind the login
// keyring alone would be weaker than the check it stands for.
KeychainStatus save_key_b64(std::string_view, std::string_view key_b64) {
  auto key = support::base64::decode(key_b64);
  if (!key.ok()) return Err{BiometricError::invalid_key("invalid base64: " + key.error())};
  FG_CHECK(check_32(key->size()));
  explicit_bzero(key->data(), key->size());
  return Err{BiometricError::not_available()};
}

KeychainStatus save_plain_secret(std::string_view account, std::span<const uint8_t> secret) {
  return save_once(account, secret);
}

KeychainStatus create_persistent_secret(std::string_view account, std::span<const uint8_t> secret) {
  return save_once(account, secret);
}

KeychainStatus save_key(std::string_view account, std::span<const uint8_t> secret) {
  return save_once(account, secret);
}

LoadResult load_plain_secret(std::string_view account) {
  auto name = item(kDeviceKey, account);
  if (!name) return Err{BiometricError::not_available()};
  FG_TRY(auto found, detail::lookup(*name));
  if (found && found->bytes().size() != 32)
    return Err{BiometricError::keychain("stored secret for '" + std::string(account) + "' is not 32 bytes")};
  return found;
}

KeychainStatus save_session_secret(std::string_view key, std::string_view value) {
  if (key.empty() || value.empty())
    return Err{BiometricError::invalid_key("session secret key and value must not be empty")};
  auto name = item(kSessionSecret, key);
  if (!name) return Err{BiometricError::not_available()};
  // The refresh token rotates: a save replaces.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  return detail::store(*name, bytes, detail::Content::Text, true);
}

LoadResult load_session_secret(std::string_view key) {
  auto name = item(kSessionSecret, key);
  if (!name) return Err{BiometricError::not_available()};
  return detail::lookup(*name);
}

support::Result<bool, BiometricError> remove_session_secret(std::string_view key) {
  auto name = item(kSessionSecret, key);
  if (!name) return Err{BiometricError::not_available()};
  return detail::clear(*name);
}

void init_dev_namespace(bool dev) {
  int unset = 0;
  g_dev_namespace.compare_exchange_strong(unset, dev ? 2 : 1);
}

bool dev_namespace_is_set() { return g_dev_namespace.load() != 0; }
bool dev_namespace() { return g_dev_namespace.load() == 2; }

}  // namespace ferngrove::keychain
