/*
 * Hands out the two device keys, one for plain and one for v2 databases, from memory once held and
 * otherwise from the key store. Both getters share one load-or-mint routine and keep its result,
 * while a failure is not remembered, so the next call tries the store again. The mutex stays
 * locked across the store calls, so two threads cannot both mint. A third lookup only loads.
 */
#include "ferngrove/scaffold/key_store.hpp"

namespace ferngrove::scaffold {

using support::Err;

// Load; on "none" (and only then) mint and save. A save refused because
// another process saved a key meanwhile gives way to that key: the second
// load finds it. Store errors come back behind `prefix`.
support::Result<DeviceKey, std::string> DeviceKeys::load_or_mint(std::string_view account, bool may_mint,
                                                                 std::string_view prefix, bool& minted_now) {
  auto failed = [&](const keychain::BiometricError& e) { return Err{std::string(prefix) + e.display()}; };
  auto loaded = store_->load_device_key(account);
  if (!loaded) return failed(loaded.error());
  if (*loaded) return std::move(**loaded);
  if (!may_mint) return failed(keychain::BiometricError::no_key());
  auto minted = mint_device_key();
  if (!minted) return Err{"scaffold: entropy unavailable: " + minted.error()};
  auto saved = store_->save_device_key(account, *minted);
  if (saved) {
    minted_now = true;
    return std::move(minted).value();
  }
  auto again = store_->load_device_key(account);
  if (again && *again) return std::move(**again);
  return failed(saved.error());
}

support::Result<DeviceKey, std::string> DeviceKeys::plain() {
  std::lock_guard lock(mutex_);
  if (plain_) return *plain_;
  bool minted_now = false;
  FG_TRY(DeviceKey key, load_or_mint(kDeviceKeyAccount, true, "scaffold: cannot persist db key: ", minted_now));
  // Stays unset when the key was loaded, even one found after a refused save.
  if (minted_now) minted_.store(true);
  plain_ = key;
  return key;
}

// Existing v2 files forbid minting, because a new key could not read them; a missing key is then
// an error.
support::Result<DeviceKey, std::string> DeviceKeys::persistent(bool v2_files_exist) {
  std::lock_guard lock(mutex_);
  if (persistent_) return *persistent_;
  bool minted_now = false;
  FG_TRY(DeviceKey key,
         load_or_mint(kPersistentKeyAccount, !v2_files_exist, "scaffold: persistent key unavailable: ", minted_now));
  persistent_ = key;
  return key;
}

std::optional<DeviceKey> DeviceKeys::known(bool v2) {
  std::lock_guard lock(mutex_);
  std::optional<DeviceKey>& held = v2 ? persistent_ : plain_;
  if (held) return held;
  auto loaded = store_->load_device_key(v2 ? kPersistentKeyAccount : kDeviceKeyAccount);
  // A store error and a missing key look alike to the caller.
  if (!loaded || !*loaded) return std::nullopt;
  held = **loaded;
  return held;
}

}  // namespace ferngrove::scaffold
