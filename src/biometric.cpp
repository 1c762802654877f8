/*
 * Answers the page's biometric key commands on a platform without a biometric check: the query
 * commands answer false, loading is always rejected and clearing succeeds without doing anything.
 * Saving goes through the keychain library and passes its error text on.
 */
#include "biometric.hpp"

#include "ferngrove/keychain/keychain.hpp"

namespace ferngrove_lib {
namespace {

namespace keychain = ferngrove::keychain;

// There is no biometric check on this platform: no key is ever stored.
Reply has_key(Invocation& inv) {
  // Read only so that a missing or mistyped accountId is still rejected.
  FG_TRY(auto account, inv.string_arg("accountId"));
  return Json(false);
}

Reply save_key(Invocation& inv) {
  // keyB64 is read first, so it is the one reported when both are missing.
  FG_TRY(auto key_b64, inv.string_arg("keyB64"));
  FG_TRY(auto account, inv.string_arg("accountId"));
  auto saved = keychain::save_key_b64(account, key_b64);
  if (!saved.ok()) return Err{saved.error().display()};
  return Json();
}

Reply load_key(Invocation& inv) {
  FG_TRY(auto account, inv.string_arg("accountId"));
  return Err{keychain::BiometricError::not_available().display()};
}

Reply clear_key(Invocation& inv) {
  FG_TRY(auto account, inv.string_arg("accountId"));
  return Json();
}

constexpr Command kCommands[] = {
    {"biometric_available", Runs::EventLoop, Caller::Page, answer_false},
    {"has_biometric_key", Runs::EventLoop, Caller::Page, has_key, "accountId"},
    {"save_biometric_key", Runs::EventLoop, Caller::Page, save_key, "keyB64 accountId"},
    {"load_biometric_key", Runs::EventLoop, Caller::Page, load_key, "accountId"},
    {"clear_biometric_key", Runs::EventLoop, Caller::Page, clear_key, "accountId"},
};

}  // namespace

std::span<const Command> biometric_commands() { return kCommands; }

}  // namespace ferngrove_lib
