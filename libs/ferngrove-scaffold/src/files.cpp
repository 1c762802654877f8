// Inspection, retirement and deletion of database files.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "ferngrove/scaffold/commands.hpp"
#include "text.hpp"

namespace ferngrove::scaffold {

using support::Err;
using support::ok_unit;
namespace fs = std::filesystem;
namespace json = support::json;

namespace {

ScaffoldDatabaseInspection row(std::string_view name, const char* state, const char* reason = nullptr) {
  ScaffoldDatabaseInspection r{std::string(name), state, std::nullopt};
  if (reason) r.reason = reason;
  return r;
}

// "readable", "probe_failed" or "key_mismatch"; the probe connection is
// closed before returning. Only a first page the key cannot read is a
// mismatch; a file damaged further on is "probe_failed".
const char* probe_keyed_read_only(const fs::path& file, const DeviceKey& key) {
  auto opened = sql::Db::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened) return "probe_failed";
  SecretText batch = keying_batch(key);
  if (!opened->exec_secret_batch(batch.view())) return "probe_failed";
  switch (probe_keyed(opened->get()).outcome) {
    case Probe::Readable: return "readable";
    case Probe::WrongKey: return "key_mismatch";
    default: return "probe_failed";  // damaged or busy: never set aside
  }
}

// Only digits after ".orphaned-": the set-aside copies this system writes.
bool orphan_of(std::string_view file, std::string_view stem) {
  std::string prefix = std::string(stem) + ".orphaned-";
  if (!file.starts_with(prefix) || file.size() == prefix.size()) return false;
  for (char c : file.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

using Inspector = ScaffoldDatabaseInspection (*)(const fs::path&, std::string_view, const std::optional<DeviceKey>&,
                                                 const std::set<std::string>&);

support::Result<std::vector<ScaffoldDatabaseInspection>> inspect_all(ScaffoldSqlState& state, const DataDir& data_dir_of,
                                                                     const std::vector<std::string>& databases,
                                                                     Inspector each, bool hold_registry) {
  auto data_dir = data_dir_of();
  if (!data_dir) return Err{"scaffold: no app data dir: " + data_dir.error()};
  fs::path folder = database_folder(*data_dir);
  // Each name is probed with the key of its kind, one the store already
  // holds: inspection never mints. Fetched before the registry is locked.
  bool any_plain = false, any_v2 = false;
  for (const auto& name : databases) (is_v2_name(name) ? any_v2 : any_plain) = true;
  std::optional<DeviceKey> plain_key = any_plain ? state.keys().known(false) : std::nullopt;
  std::optional<DeviceKey> v2_key = any_v2 ? state.keys().known(true) : std::nullopt;
  // Retirement keeps the registry locked while it renames files, so no open
  // of the same name can start between the snapshot and the renaming.
  std::optional<ScaffoldSqlState::Registry> held;
  std::set<std::string> open_names;
  if (hold_registry) {
    FG_TRY(auto registry, state.connections());
    for (const auto& [key, entry] : *registry) open_names.insert(key.second);
    held.emplace(std::move(registry));
  } else {
    FG_TRY(open_names, state.open_databases());
  }
  std::vector<ScaffoldDatabaseInspection> rows;
  for (const auto& name : databases) {
    FG_CHECK(validate_db_name(name));
    rows.push_back(each(folder, name, is_v2_name(name) ? v2_key : plain_key, open_names));
  }
  return rows;
}

}  // namespace

json::Value to_json(const ScaffoldDatabaseInspection& r) {
  json::Value v = json::Value::object();
  v.set("database", r.database);
  v.set("state", r.state);
  if (r.reason) v.set("reason", *r.reason);
  return v;
}

json::Value to_json(const std::vector<ScaffoldDatabaseInspection>& rows) {
  json::Array out;
  for (const auto& r : rows) out.push_back(to_json(r));
  return json::Value(std::move(out));
}

ScaffoldDatabaseInspection inspect_database_file(const fs::path& folder, std::string_view name,
                                                 const std::optional<DeviceKey>& key,
                                                 const std::set<std::string>& open_names) {
  if (open_names.count(std::string(name))) return row(name, "readable");
  fs::path file = database_file(folder, name);
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return row(name, "absent");
  if (!key) return row(name, "unknown", "secret_missing");
  std::string outcome = probe_keyed_read_only(file, *key);
  if (outcome == "readable") return row(name, "readable");
  if (outcome == "probe_failed") return row(name, "unknown", "probe_failed");
  return row(name, "blocked", "key_mismatch");
}

// Only a file that a device key was tried on and could not read is set
// aside. Without a key nothing can tell an unreadable file from one a saved
// key would read, so such a file ("unknown", "secret_missing") stays where
// it is.
ScaffoldDatabaseInspection retire_unreadable_database_file(const fs::path& folder, std::string_view name,
                                                           const std::optional<DeviceKey>& key,
                                                           const std::set<std::string>& open_names) {
  ScaffoldDatabaseInspection first = inspect_database_file(folder, name, key, open_names);
  if (first.state != "blocked") return first;
  uint64_t seconds = set_aside_database_files(folder, name);
  std::fprintf(stderr, "scaffold: legacy database '%.*s' is unreadable (%s); set aside as .orphaned-%llu\n",
               static_cast<int>(name.size()), name.data(), first.reason->c_str(),
               static_cast<unsigned long long>(seconds));
  ScaffoldDatabaseInspection second = inspect_database_file(folder, name, key, open_names);
  if (second.state == "absent") return row(name, "set_aside");
  return second;
}

support::Result<std::vector<ScaffoldDatabaseInspection>> scaffold_sql_inspect(
    ScaffoldSqlState& state, const DataDir& data_dir, const std::vector<std::string>& databases) {
  return inspect_all(state, data_dir, databases, inspect_database_file, false);
}

support::Result<std::vector<ScaffoldDatabaseInspection>> scaffold_sql_retire_unreadable(
    ScaffoldSqlState& state, const DataDir& data_dir, const std::vector<std::string>& databases) {
  return inspect_all(state, data_dir, databases, retire_unreadable_database_file, true);
}

bool belongs_to_database(std::string_view file, std::string_view db) {
  std::string base = std::string(db) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string stem = base + suffix;
    if (file == stem || orphan_of(file, stem)) return true;
  }
  return false;
}

support::Status<> scaffold_sql_delete(ScaffoldSqlState& state, const DataDir& data_dir_of, std::string_view window,
                                      std::string_view db, const Lease& lease) {
  FG_CHECK(validate_db_name(db));
  // Held to the end, file removal included.
  FG_TRY(auto registry, state.connections());
  if (auto own = registry->find(connection_key(window, db)); own != registry->end())
    FG_CHECK(check_lease(own->second->lease, lease));
  // A generation's database still open in another window is that window's
  // live data: deleting it would close the connection under its work.
  if (is_v2_name(db)) {
    for (const auto& [key, entry] : *registry)
      if (key.second == db && key.first != window)
        return Err{"scaffold: database '" + std::string(db) + "' is open in another window"};
  }

  // Every window's connection of this name goes, whatever its lease (for a
  // v2 name that is the caller's own only).
  for (auto it = registry->begin(); it != registry->end();) {
    if (it->first.second != db) {
      ++it;
      continue;
    }
    std::string label = it->first.first;
    std::shared_ptr<ScaffoldConnection> entry = std::move(it->second);
    it = registry->erase(it);
    auto closed = close_slot(*entry);
    if (!closed)
      std::fprintf(stderr, "scaffold: deleting '%.*s' dropped window '%s's connection: %s\n",
                   static_cast<int>(db.size()), db.data(), label.c_str(), closed.error().c_str());
  }

  auto data_dir = data_dir_of();
  if (!data_dir) return Err{"scaffold: no app data dir: " + data_dir.error()};
  fs::path folder = database_folder(*data_dir);
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return ok_unit;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err{"scaffold: cannot inspect " + quoted(folder) + ": " + ec.message()};

  std::vector<std::string> problems;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8_lossy(it->path().filename().native());
    if (!belongs_to_database(name, db)) continue;
    if (unlink(it->path().c_str()) != 0)
      problems.push_back("cannot delete " + quoted(it->path()) + ": " + system_text(errno));
  }
  if (ec) problems.push_back("cannot inspect database artifact: " + ec.message());
  if (problems.empty()) return ok_unit;
  std::string joined;
  for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
  return Err{"scaffold: one or more database artifacts could not be deleted: " + joined};
}

}  // namespace ferngrove::scaffold
