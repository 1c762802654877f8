// keychain-peer dev|release APP_ID set KEY VALUE | get KEY | remove KEY
//
// One session-secret call through the keychain as a build of the given
// kind would make it: each run is a process of its own, since the build's
// namespace is fixed once per process. Prints "ok", "none", "value <text>"
// or "removed <true|false>"; an error's display text goes to standard error
// (exit 1).
#include <cstdio>
#include <string>

#include "ferngrove/keychain/keychain.hpp"

namespace kc = ferngrove::keychain;

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::string build = argv[1], verb = argv[3], key = argv[4];
  kc::init_dev_namespace(build == "dev");
  kc::init_store(argv[2]);
  auto fail = [](const kc::BiometricError& e) {
    std::fprintf(stderr, "%s\n", e.display().c_str());
    return 1;
  };
  if (verb == "set" && argc == 6) {
    auto r = kc::save_session_secret(key, argv[5]);
    if (!r.ok()) return fail(r.error());
    std::printf("ok\n");
  } else if (verb == "get") {
    auto r = kc::load_session_secret(key);
    if (!r.ok()) return fail(r.error());
    if (*r) std::printf("value %s\n", std::string((*r)->text()).c_str());
    else std::printf("none\n");
  } else if (verb == "remove") {
    auto r = kc::remove_session_secret(key);
    if (!r.ok()) return fail(r.error());
    std::printf("removed %s\n", *r ? "true" : "false");
  } else {
    return 2;
  }
  return 0;
}
