// Device keys and where they are kept.
//
// The database state never talks to the keychain directly: it is handed a
// KeyStore. The product hands it KeychainKeyStore, which goes through the
// keychain interface to the desktop's keyring. Nothing in the product
// constructs any other store.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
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

// The accounts the device keys are saved under: one for every plain
// database, one for every v2 database.
inline constexpr std::string_view kDeviceKeyAccount = "scaffold-db";
inline constexpr std::string_view kPersistentKeyAccount = "scaffold-db-v2";

using KeyLoad = support::Result<std::optional<DeviceKey>, keychain::BiometricError>;

// Where device keys are kept. Every call may wait on the keyring, so none is
// made while the registry is locked.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key saved under the account, none, or the store's error (locked,
  // unreachable, failing): only "none" allows a new key to be minted.
  virtual KeyLoad load_device_key(std::string_view account) = 0;
  // Saves a freshly minted key; never replaces one already saved.
  virtual keychain::KeychainStatus save_device_key(std::string_view account, const DeviceKey& key) = 0;
};

// The product's store: the keychain interface, that is the desktop's
// keyring. Without one it refuses every call with "biometric
// authentication not available".
class KeychainKeyStore final : public KeyStore {
 public:
  KeyLoad load_device_key(std::string_view account) override;
  keychain::KeychainStatus save_device_key(std::string_view account, const DeviceKey& key) override;
};

// The device keys of one process, fetched from the store on first need and
// then held in memory (wiped when the state goes). Keys are loaded first; a
// key is minted only when the store answers that it has none, and saved
// before any file is opened with it.
class DeviceKeys {
 public:
  explicit DeviceKeys(std::unique_ptr<KeyStore> store) : store_(std::move(store)) {}

  // The key of plain databases. The error is the open's whole text.
  support::Result<DeviceKey, std::string> plain();
  // The key of v2 databases. A new one is minted only while the folder holds
  // no v2 database (`v2_files_exist` false): once one exists, only its key
  // can open it.
  support::Result<DeviceKey, std::string> persistent(bool v2_files_exist);
  // A key held or saved earlier, never a new one: what inspection probes
  // with. None when the store has none or cannot be reached.
  std::optional<DeviceKey> known(bool v2);

  // Whether a plain key was minted (and saved) by this process; only then
  // may an open set an unreadable plain database aside.
  bool minted() const { return minted_.load(); }

 private:
  support::Result<DeviceKey, std::string> load_or_mint(std::string_view account, bool may_mint,
                                                       std::string_view prefix, bool& minted_now);

  // Held while a key is fetched, so two opens never both mint. Never the
  // registry lock: the fetch waits on the keyring.
  std::mutex mutex_;
  std::unique_ptr<KeyStore> store_;
  std::optional<DeviceKey> plain_, persistent_;
  std::atomic<bool> minted_{false};
};

}  // namespace ferngrove::scaffold
