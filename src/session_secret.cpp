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

// No store is attached, so nothing was ever stored under any key.
Reply get(Invocation& inv) {
  FG_TRY(auto key, inv.string_arg("key"));
  FG_CHECK(check_key(key));
  return Json();
}

Reply remove(Invocation& inv) {
  FG_TRY(auto key, inv.string_arg("key"));
  FG_CHECK(check_key(key));
  return Err{keychain::BiometricError::not_available().display()};
}

constexpr Command kCommands[] = {
    {"session_secret_set", Runs::EventLoop, set},
    {"session_secret_get", Runs::EventLoop, get},
    {"session_secret_remove", Runs::EventLoop, remove},
};

}  // namespace

std::span<const Command> session_secret_commands() { return kCommands; }

}  // namespace ferngrove_lib
