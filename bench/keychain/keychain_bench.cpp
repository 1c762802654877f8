// fg-keychain-bench
//
// Database opens with the device key in the desktop's keyring
// (gnome-keyring-daemon on a private session bus, started here):
// 1. The first open of a process (the key fetched from the keyring, then
//    the keyed open), against `secret-tool lookup` of the same item plus a
//    bare SQLCipher raw-key open, in the same run (target: at most 1.5x).
// 2. Later opens with the key held in memory, against the bare raw-key open
//    alone (target: at most 1.1x).
// Each figure is the best of several runs.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "../../tests/support/secret_service.hpp"
#include "../scaffold/open_anchor.hpp"
#include "ferngrove/keychain/keychain.hpp"
#include "ferngrove/scaffold/commands.hpp"

using namespace ferngrove::scaffold;
namespace fs = std::filesystem;
namespace kc = ferngrove::keychain;

using ferngrove::scaffold::bench::best_ms;

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "fg-keychain-bench: %s\n", what.c_str());
  std::exit(1);
}

void check(const ferngrove::support::Status<>& s, const char* what) {
  if (!s.ok()) die(std::string(what) + ": " + s.error());
}

void bare(const fs::path& file, const DeviceKey& key) {
  std::string failed;
  sqlite3* db = bench::bare_open(file, key, failed);
  if (!db) die(failed);
  sqlite3_close(db);
}

}  // namespace

int main() {
  fg_test::PrivateBus bus;
  fg_test::Keyring keyring(bus);
  keyring.start();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  kc::init_store("app.ferngrove.bench");

  fs::path data = fg_test::make_temp_dir("fg-keychain-bench");
  DataDir data_dir = [data]() -> ferngrove::support::Result<fs::path> { return data; };
  const std::string w = "main";
  {
    ScaffoldSqlState state(std::make_unique<KeychainKeyStore>());
    check(scaffold_sql_open(state, data_dir, w, "bench"), "create");
    check(scaffold_sql_exec(state, w, "bench", "CREATE TABLE t(x); INSERT INTO t VALUES (1)", {}, std::nullopt), "fill");
    check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  }
  auto stored = kc::load_plain_secret(kDeviceKeyAccount);
  if (!stored.ok() || !*stored) die("the key was not saved");
  DeviceKey key((*stored)->bytes().first<32>());
  fs::path file = database_file(database_folder(data), "bench");

  // ---- 1. first open: the key from the keyring -------------------------------
  double first = best_ms(10, [&] {
    ScaffoldSqlState state(std::make_unique<KeychainKeyStore>());
    check(scaffold_sql_open(state, data_dir, w, "bench"), "first open");
    check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  });
  double lookup = best_ms(10, [&] {
    auto o = keyring.secret_tool({"lookup", "application", "app.ferngrove.bench", "build", "release", "kind",
                                  "device-key", "account", std::string(kDeviceKeyAccount)});
    if (o.status != 0 || o.out.size() != 32) die("secret-tool lookup: " + o.err);
  });
  double bare_ms = best_ms(20, [&] { bare(file, key); });
  std::printf("first open (key from the keyring): %.2f ms; secret-tool lookup %.2f ms + bare raw-key open %.2f ms: "
              "ratio %.2fx (target <= 1.50x)\n",
              first, lookup, bare_ms, first / (lookup + bare_ms));

  // ---- 2. later opens: the key in memory -------------------------------------
  ScaffoldSqlState state(std::make_unique<KeychainKeyStore>());
  check(scaffold_sql_open(state, data_dir, w, "bench"), "warm");
  check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  double later = best_ms(30, [&] {
    check(scaffold_sql_open(state, data_dir, w, "bench"), "later open");
    check(scaffold_sql_close(state, w, "bench", std::nullopt), "close");
  });
  bare_ms = best_ms(30, [&] { bare(file, key); });
  std::printf("later open (key in memory): %.3f ms; bare raw-key open: %.3f ms: ratio %.2fx (target <= 1.10x)\n", later,
              bare_ms, later / bare_ms);

  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
