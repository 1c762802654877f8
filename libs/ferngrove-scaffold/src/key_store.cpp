/*
 * Holds the 32-byte device key, mints new ones from the kernel's random source and moves them to
 * and from the keychain. Each key object wipes its own bytes when destroyed, copies included.
 * Minting saves nothing; that is a separate call.
 */
#include "ferngrove/scaffold/key_store.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "text.hpp"

namespace ferngrove::scaffold {

using support::Err;

DeviceKey::DeviceKey(std::span<const uint8_t, 32> bytes) { std::memcpy(bytes_.data(), bytes.data(), 32); }
DeviceKey::DeviceKey(const DeviceKey& other) : bytes_(other.bytes_) {}
DeviceKey& DeviceKey::operator=(const DeviceKey& other) {
  bytes_ = other.bytes_;
  return *this;
}
DeviceKey::~DeviceKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
// Takes the same time wherever the bytes differ.
bool DeviceKey::operator==(const DeviceKey& other) const {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

// Wipes the capacity, not just the size, so characters left beyond a shortened text go too.
SecretText::~SecretText() { OPENSSL_cleanse(text_.data(), text_.capacity()); }

support::Result<DeviceKey, std::string> mint_device_key() {
  DeviceKey key;
  auto out = key.bytes();
  size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from what
  // is filled.
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_text(errno)};
    }
    filled += static_cast<size_t>(n);
  }
  return key;
}

KeyLoad KeychainKeyStore::load_device_key(std::string_view account) {
  FG_TRY(auto loaded, keychain::load_plain_secret(account));
  // No stored key is a success with an empty optional, distinct from a keychain error.
  if (!loaded) return std::optional<DeviceKey>{};
  return std::optional<DeviceKey>{DeviceKey(loaded->bytes().first<32>())};
}

keychain::KeychainStatus KeychainKeyStore::save_device_key(std::string_view account, const DeviceKey& key) {
  if (account == kPersistentKeyAccount) return keychain::create_persistent_secret(account, key.bytes());
  return keychain::save_plain_secret(account, key.bytes());
}

}  // namespace ferngrove::scaffold
