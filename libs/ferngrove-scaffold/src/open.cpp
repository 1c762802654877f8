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

// The device key of a plain open: the store's saved key where it can give
// one back, else a fresh one that the store must accept before any file is
// touched.
support::Result<DeviceKey> plain_device_key(ScaffoldSqlState& state) {
  if (auto stored = state.keys().stored_device_key()) return std::move(*stored);
  auto minted = mint_device_key();
  if (!minted) return Err{"scaffold: entropy unavailable: " + minted.error()};
  auto saved = state.keys().save_device_key(kDeviceKeyAccount, *minted);
  if (!saved) return Err{"scaffold: cannot persist db key: " + saved.error().display()};
  state.mark_key_minted();
  return std::move(minted).value();
}

// Everything of an open after the registry lookup: folder, key, keyed open
// (with setting aside), pragmas.
support::Result<sql::Db> open_new_connection(ScaffoldSqlState& state, const DataDir& data_dir_of, std::string_view db, const Lease& lease) {
  auto data_dir = data_dir_of();
  if (!data_dir) return Err{"scaffold: no app data dir: " + data_dir.error()};
  fs::path folder = database_folder(*data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"scaffold: cannot create " + quoted(folder) + ": " + ec.message()};

  std::optional<DeviceKey> key;
  if (lease) {
    FG_TRY(bool any_v2, v2_files_exist(folder));
    FG_TRY(key, state.keys().persistent_key(any_v2));
  } else {
    FG_TRY(key, plain_device_key(state));
  }

  fs::path file = database_file(folder, db);
  auto opened = open_keyed(file, db, *key);
  if (!opened && !lease && opened.error().unreadable && state.key_minted()) {
    uint64_t seconds = set_aside_database_files(folder, db);
    std::fprintf(stderr,
                 "scaffold: device key was re-minted; set aside unreadable database '%.*s' as .orphaned-%llu and "
                 "started fresh\n",
                 static_cast<int>(db.size()), db.data(), static_cast<unsigned long long>(seconds));
    opened = open_keyed(file, db, *key);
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
  if (is_v2_name(db) != lease.has_value()) return Err{std::string("scaffold: v2 databases require an owned open")};
  if (lease && !is_well_formed_lease(*lease)) return Err{std::string("scaffold: invalid runtime lease")};

  // Held for the whole open, key store and file work included: opens are
  // serialized across all windows.
  FG_TRY(auto registry, state.connections());
  auto key = connection_key(window, db);
  if (auto found = registry->find(key); found != registry->end()) {
    const auto& held = found->second->lease;
    if (!held && !lease) return ok_unit;
    if (held && lease && *held == *lease) return ok_unit;
    if (held && lease) {
      auto closed = close_slot(*found->second);
      if (!closed) return Err{"scaffold: cannot take over database: " + closed.error()};
      registry->erase(found);
    } else {
      FG_CHECK(check_lease(held, lease));
    }
  }
  FG_TRY(sql::Db conn, open_new_connection(state, data_dir, db, lease));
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
