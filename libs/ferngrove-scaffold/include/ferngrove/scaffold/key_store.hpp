// Device keys and where they are kept.
//
// The database state never talks to the keychain directly: it is handed a
// KeyStore. The product hands it KeychainKeyStore, which goes through the
// keychain interface and so, on Linux, refuses every save and has no
// persistent key. Nothing in the product constructs any other store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferngrove/keychain/keychain.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::scaffold {

// 32 raw key bytes; wiped when the value goes away.
class DeviceKey {
 public:
  DeviceKey() = default;
  explicit DeviceKey(std::span<const uint8_t, 32> bytes);
  DeviceKey(const DeviceKey& other);
  DeviceKey& operator=(const DeviceKey& other);
  ~DeviceKey();

  std::span<const uint8_t, 32> bytes() const { return bytes_; }
  std::span<uint8_t, 32> bytes() { return bytes_; }
  bool operator==(const DeviceKey& other) const;

 private:
  std::array<uint8_t, 32> bytes_{};
};

// Text that holds key material (the keying SQL); wiped when it goes away.
class SecretText {
 public:
  explicit SecretText(size_t capacity) { text_.reserve(capacity); }
  SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();
  // Appends must stay within the reserved capacity so no copy is left behind
  // in a freed buffer.
  std::string& text() { return text_; }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Fills a key from the operating system's random source; the error is the
// system's text.
support::Result<DeviceKey, std::string> mint_device_key();

// The account the device key of plain databases is saved under.
inline constexpr std::string_view kDeviceKeyAccount = "scaffold-db";

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Keeps a freshly minted device key of plain databases.
  virtual keychain::KeychainStatus save_device_key(std::string_view account, const DeviceKey& key) = 0;
  // A device key saved earlier, where the store can give one back. Opens use
  // it instead of minting, and inspection probes files with it.
  virtual std::optional<DeviceKey> stored_device_key() = 0;
  // The key of v2 databases. `v2_files_exist` tells whether the database
  // folder already holds any "fgv2.*.db" file. The error is the whole text
  // the open answers with.
  virtual support::Result<DeviceKey, std::string> persistent_key(bool v2_files_exist) = 0;
};

// The product's store: the keychain interface. On Linux that refuses every
// save with "biometric authentication not available" and keeps nothing.
class KeychainKeyStore final : public KeyStore {
 public:
  keychain::KeychainStatus save_device_key(std::string_view account, const DeviceKey& key) override;
  std::optional<DeviceKey> stored_device_key() override;
  support::Result<DeviceKey, std::string> persistent_key(bool v2_files_exist) override;
};

}  // namespace ferngrove::scaffold
