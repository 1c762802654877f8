// Opening, closing, and the closing of a destroyed window's databases.
#include <cstdio>
#include <system_error>

#include "ferngrove/scaffold/commands.hpp"
#include "text.hpp"

namespace ferngrove::scaffold {

using support::Err;
using support::ok_unit;
namespace fs = std::filesystem;

namespace {

// Whether the folder holds any "fgv2.*.db" file; the errors are the open's.
support::Result<bool> v2_files_exist(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err{"scaffold: cannot inspect persistent databases: " + ec.message()};
  bool found = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err{"scaffold: cannot inspect database: " + ec.message()};
    std::string file = utf8_lossy(it->path().filename().native());
    if (file.starts_with("fgv2.") && file.ends_with(".db")) found = true;
  }
  if (ec) return Err{"scaffold: cannot inspect database: " + ec.message()};
  return found;
}

// What an open finds registered under its (window, name).
enum class Found { Nothing, Reuse, TakeOver };

support::Result<Found> look_up(const ConnectionMap& registry, const ConnectionKey& key, const Lease& lease) {
  auto found = registry.find(key);
  if (found == registry.end()) return Found::Nothing;
  const auto& held = found->second->lease;
  if (!held && !lease) return Found::Reuse;
  if (held && lease && *held == *lease) return Found::Reuse;
  if (held && lease) return Found::TakeOver;
  FG_CHECK(check_lease(held, lease));
  return Found::Nothing;
}

// The folder and the device key, made ready before the registry is locked:
// fetching a key waits on the keyring.
struct Prepared {
  fs::path folder;
  DeviceKey key;
};

support::Result<Prepared> prepare(ScaffoldSqlState& state, const DataDir& data_dir_of, const Lease& lease) {
  auto data_dir = data_dir_of();
  if (!data_dir) return Err{"scaffold: no app data dir: " + data_dir.error()};
  fs::path folder = database_folder(*data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"scaffold: cannot create " + quoted(folder) + ": " + ec.message()};
  if (lease) {
    FG_TRY(bool any_v2, v2_files_exist(folder));
    FG_TRY(DeviceKey key, state.keys().persistent(any_v2));
    return Prepared{std::move(folder), std::move(key)};
  }
  FG_TRY(DeviceKey key, state.keys().plain());
  return Prepared{std::move(folder), std::move(key)};
}

// Whether any window other than `window` has `db` open.
bool open_elsewhere(const ConnectionMap& registry, std::string_view window, std::string_view db) {
  for (const auto& [key, entry] : registry)
    if (key.second == db && key.first != window) return true;
  return false;
}

// Keyed open (with setting aside) and pragmas, under the registry lock.
support::Result<sql::Db> open_file(ScaffoldSqlState& state, const ConnectionMap& registry, const Prepared& ready,
                                   std::string_view window, std::string_view db, const Lease& lease) {
  fs::path file = database_file(ready.folder, db);
  auto opened = open_keyed(file, db, ready.key);
  // Only a file that a key minted here cannot read is set aside, and never
  // one another window still has open: its files stay under its connection.
  if (!opened && !lease && opened.error().unreadable && state.key_minted() && !open_elsewhere(registry, window, db)) {
    uint64_t seconds = set_aside_database_files(ready.folder, db);
    std::fprintf(stderr,
                 "scaffold: device key was re-minted; set aside unreadable database '%.*s' as .orphaned-%llu and "
                 "started fresh\n",
                 static_cast<int>(db.size()), db.data(), static_cast<unsigned long long>(seconds));
    opened = open_keyed(file, db, ready.key);
  }
  if (!opened) return Err{std::move(opened).error().text};
  sql::Db conn = std::move(opened).value();

  auto pragmas = conn.exec_batch("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000; PRAGMA synchronous = NORMAL;");
  if (!pragmas) return Err{"scaffold: pragmas failed: " + pragmas.error()};  // conn closes on return
  install_authorizer(conn);
  return conn;
}

}  // namespace

support::Status<> open_scaffold_database(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window, std::string_view db,
                                         const Lease& lease) {
  FG_CHECK(validate_db_name(db));
  // Each mismatch says which way round it is: the caller of an owned open
  // has given a lease and needs to hear about the name.
  if (is_v2_name(db) && !lease) return Err{std::string("scaffold: v2 databases require an owned open")};
  if (!is_v2_name(db) && lease)
    return Err{std::string("scaffold: an owned open is only for v2 databases, whose names begin with \"fgv2.\"")};
  if (lease && !is_well_formed_lease(*lease)) return Err{std::string("scaffold: invalid runtime lease")};
  auto key = connection_key(window, db);
  {
    FG_TRY(auto registry, state.connections());
    FG_TRY(Found found, look_up(*registry, key, lease));
    if (found == Found::Reuse) return ok_unit;
  }

  FG_TRY(Prepared ready, prepare(state, data_dir, lease));

  // Held for the file work: opens of files are serialized across all
  // windows. The registry may have changed while the key was fetched.
  FG_TRY(auto registry, state.connections());
  FG_TRY(Found found, look_up(*registry, key, lease));
  if (found == Found::Reuse) return ok_unit;
  if (found == Found::TakeOver) {
    auto entry = registry->find(key);
    auto closed = close_slot(*entry->second);
    if (!closed) return Err{"scaffold: cannot take over database: " + closed.error()};
    registry->erase(entry);
  }
  FG_TRY(sql::Db conn, open_file(state, *registry, ready, window, db, lease));
  registry->emplace(std::move(key), std::make_shared<ScaffoldConnection>(std::move(conn), lease));
  return ok_unit;
}

support::Status<> scaffold_sql_open(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window, std::string_view db) {
  return open_scaffold_database(state, data_dir, window, db, std::nullopt);
}

support::Result<std::string> scaffold_sql_open_owned(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window,
                                                     std::string_view db, std::string_view lease) {
  FG_CHECK(open_scaffold_database(state, data_dir, window, db, std::string(lease)));
  return std::string(lease);
}

support::Status<> scaffold_sql_close(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                     const Lease& lease) {
  FG_TRY(auto registry, state.connections());
  auto found = registry->find(connection_key(window, db));
  if (found == registry->end()) return ok_unit;
  FG_CHECK(check_lease(found->second->lease, lease));
  auto closed = close_slot(*found->second);
  if (!closed) return Err{"scaffold: database close failed: " + closed.error()};
  registry->erase(found);
  return ok_unit;
}

void close_window(ScaffoldSqlState& state, std::string_view window) {
  auto registry = state.connections();
  if (!registry) return;
  for (auto it = registry.value()->begin(); it != registry.value()->end();) {
    if (it->first.first != window) {
      ++it;
      continue;
    }
    // Removed whatever the close says; a connection that refused to close
    // is closed for good when its last reference goes.
    std::string name = it->first.second;
    std::shared_ptr<ScaffoldConnection> entry = std::move(it->second);
    it = registry.value()->erase(it);
    auto closed = close_slot(*entry);
    if (!closed) {
      std::fprintf(stderr, "scaffold: closing window '%.*s' left '%s' to drop: %s\n", static_cast<int>(window.size()),
                   window.data(), name.c_str(), closed.error().c_str());
    }
  }
}

}  // namespace ferngrove::scaffold
