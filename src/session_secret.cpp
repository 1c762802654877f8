#include "session_secret.hpp"

#include "ferngrove/keychain/keychain.hpp"

namespace ferngrove_lib {
namespace {

namespace keychain = ferngrove::keychain;

constexpr size_t kMaxKey = 128;
constexpr size_t kMaxValue = 4096;

// Limits count bytes of UTF-8, not characters.
Status<> check_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKey) return Err{std::string("session secret key must be 1..=128 bytes")};
  return ferngrove::support::ok_unit;
}

Reply set(Invocation& inv) {
  FG_TRY(auto key, inv.string_arg("key"));
  FG_TRY(auto value, inv.string_arg("value"));
  FG_CHECK(check_key(key));
  if (value.empty() || value.size() > kMaxValue)
    return Err{std::string("session secret value must be 1..=4096 bytes")};
  auto saved = keychain::save_session_secret(key, value);
  if (!saved.ok()) return Err{saved.error().display()};
  return Json();
}

// A host without a keyring never stored anything: null, not an error.
Reply get(Invocation& inv) {
  FG_TRY(auto key, inv.string_arg("key"));
  FG_CHECK(check_key(key));
  auto loaded = keychain::load_session_secret(key);
  if (!loaded.ok()) {
    if (loaded.error().kind == keychain::BiometricError::Kind::NotAvailable) return Json();
    return Err{loaded.error().display()};
  }
  if (!*loaded) return Json();
  return Json(std::string((*loaded)->text()));
}

// Removing what is not there is no error; without a keyring nothing can be
// removed, and the caller hears so.
Reply remove(Invocation& inv) {
  FG_TRY(auto key, inv.string_arg("key"));
  FG_CHECK(check_key(key));
  auto removed = keychain::remove_session_secret(key);
  if (!removed.ok()) return Err{removed.error().display()};
  return Json();
}

// Each call waits for the keyring (perhaps an unlock prompt), so none runs
// on the event loop.
constexpr Command kCommands[] = {
    {"session_secret_set", Runs::Task, Caller::Page, set, "key value"},
    {"session_secret_get", Runs::Task, Caller::Page, get, "key"},
    {"session_secret_remove", Runs::Task, Caller::Page, remove, "key"},
};

}  // namespace

std::span<const Command> session_secret_commands() { return kCommands; }

}  // namespace ferngrove_lib
