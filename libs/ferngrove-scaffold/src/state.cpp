#include "ferngrove/scaffold/state.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "text.hpp"

namespace ferngrove::scaffold {

using support::Err;
using support::ok_unit;

ScaffoldSqlState::ScaffoldSqlState(std::unique_ptr<KeyStore> keys, size_t answer_limit)
    : keys_(std::move(keys)), answer_limit_(answer_limit) {}

support::Result<ScaffoldSqlState::Registry> ScaffoldSqlState::connections() {
  auto lock = map_.lock();
  if (!lock) return Err{std::string("scaffold: state poisoned")};
  return std::move(*lock);
}

support::Result<Guarded<ConnectionMap>::ReadLock> ScaffoldSqlState::reading_connections() {
  auto lock = map_.read();
  if (!lock) return Err{std::string("scaffold: state poisoned")};
  return std::move(*lock);
}

support::Result<std::set<std::string>> ScaffoldSqlState::open_databases() {
  FG_TRY(auto registry, connections());
  std::set<std::string> names;
  for (const auto& [key, entry] : *registry) names.insert(key.second);
  return names;
}

support::Status<> validate_db_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return Err{std::string("scaffold: database name must be 1-128 characters")};
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return Err{"scaffold: invalid database name '" + std::string(name) + "'"};
  }
  if (name.find("..") != std::string_view::npos) return Err{"scaffold: invalid database name '" + std::string(name) + "'"};
  return ok_unit;
}

bool is_v2_name(std::string_view name) { return name.starts_with("fgv2."); }

bool is_well_formed_lease(std::string_view lease) {
  if (lease.size() != 36) return false;
  for (char c : lease) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

support::Status<> check_lease(const std::optional<std::string>& entry, const std::optional<std::string>& caller) {
  if (entry.has_value() == caller.has_value() && (!entry || *entry == *caller)) return ok_unit;
  return Err{std::string("scaffold: database is owned by another runtime")};
}

std::filesystem::path database_folder(const std::filesystem::path& data_dir) { return data_dir / "scaffold"; }

std::filesystem::path database_file(const std::filesystem::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".db");
}

SecretText keying_batch(const DeviceKey& key) {
  static constexpr std::string_view head = "PRAGMA key = \"x'";
  static constexpr std::string_view rest = "'\"; PRAGMA cipher_page_size = 4096;";
  SecretText sql(head.size() + 64 + rest.size());
  std::string& t = sql.text();
  t.append(head);
  static constexpr char digits[] = "0123456789abcdef";
  for (uint8_t b : key.bytes()) {
    t.push_back(digits[b >> 4]);
    t.push_back(digits[b & 0xF]);
  }
  t.append(rest);
  return sql;
}

support::Result<sql::Db, KeyedOpenError> open_keyed(const std::filesystem::path& file, std::string_view name,
                                                    const DeviceKey& key) {
  auto opened = sql::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{KeyedOpenError{"scaffold: open " + quoted(file) + ": " + opened.error(), false}};
  sql::Db db = std::move(opened).value();
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  {
    SecretText batch = keying_batch(key);
    // The batch holds the key: its failure text is the engine's message alone.
    auto keyed = db.exec_secret_batch(batch.view());
    if (!keyed) return Err{KeyedOpenError{"scaffold: keying failed: " + keyed.error(), false}};
  }
  auto probe = probe_keyed(db.get());
  std::string at = quoted(file);
  switch (probe.outcome) {
    case Probe::Readable:
      break;
    case Probe::WrongKey:
      return Err{KeyedOpenError{"scaffold: '" + std::string(name) +
                                    "' exists but cannot be read with the device key (wrong key, or a plain-SQLite "
                                    "file at " +
                                    at + ")",
                                true}};
    case Probe::Damaged:
      return Err{KeyedOpenError{"scaffold: '" + std::string(name) + "' is damaged (" + probe.message + "); the file at " +
                                    at + " was left as it is",
                                false}};
    case Probe::Failed:
      return Err{KeyedOpenError{"scaffold: cannot read '" + std::string(name) + "' at " + at + ": " + probe.message, false}};
  }
  return db;
}

namespace {

// Whether some page of the file passes its HMAC under the key given. With a
// wrong key no page does; with the right one only damaged pages fail, so a
// file whose first page alone does not read is damaged, not someone else's.
// (Damage in the first 16 bytes, the salt the keys are derived with, makes
// every page fail and still reads as a wrong key: nothing can tell them
// apart then.)
bool other_pages_verify(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  std::error_code ec;
  const auto size = file && *file ? std::filesystem::file_size(file, ec) : 0;
  const uint64_t pages = ec ? 0 : size / 4096;
  if (pages < 2) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA cipher_integrity_check", -1, &raw, nullptr) != SQLITE_OK || !raw) {
    sqlite3_finalize(raw);
    return false;
  }
  uint64_t failed = 0;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* row = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    std::string_view text = row ? row : "";
    // One row per page that fails; a row of another kind says the check
    // itself could not run.
    if (text.starts_with("HMAC verification failed for page ") || text.starts_with("error reading "))
      ++failed;
    else if (!text.starts_with("page ")) {
      failed = pages;
      break;
    }
  }
  sqlite3_finalize(raw);
  return rc == SQLITE_DONE && failed < pages;
}

}  // namespace

// The key is right when the first page reads: SQLite says "file is not a
// database" only for a first page it cannot make out. That page itself may
// be damaged, though; then the other pages still verify under the key.
// Anything that fails after the first page is damage or a passing
// condition, never a reason to give up the file.
ProbeOutcome probe_keyed(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
  if (rc == SQLITE_OK) {
    rc = raw ? sqlite3_step(raw) : SQLITE_ERROR;
    rc = rc == SQLITE_ROW ? SQLITE_OK : rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  }
  std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(raw);
  switch (rc & 0xFF) {
    case SQLITE_OK: return {Probe::Readable, {}};
    case SQLITE_NOTADB:
      if (other_pages_verify(db)) return {Probe::Damaged, "its first page does not read; the others do with the device key"};
      return {Probe::WrongKey, std::move(message)};
    case SQLITE_CORRUPT: return {Probe::Damaged, std::move(message)};
    case SQLITE_IOERR:
      if (rc == SQLITE_IOERR_SHORT_READ) return {Probe::Damaged, std::move(message)};
      return {Probe::Failed, std::move(message)};
    default: return {Probe::Failed, std::move(message)};
  }
}

namespace {

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(p, ec);
  return !ec;
}

// rename(2) that never replaces an existing target. Where the file system
// has no RENAME_NOREPLACE, link+unlink gives the same guarantee.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

uint64_t set_aside_database_files(const std::filesystem::path& folder, std::string_view name) {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  uint64_t seconds = since.count() < 0 ? 0 : static_cast<uint64_t>(duration_cast<std::chrono::seconds>(since).count());

  std::string base = std::string(name) + ".db";
  std::vector<std::filesystem::path> present;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto p = folder / (base + suffix);
    if (entry_exists(p)) present.push_back(p);
  }
  auto target = [](const std::filesystem::path& p, uint64_t s) {
    return std::filesystem::path(p.native() + ".orphaned-" + std::to_string(s));
  };
  // One seconds value for all files of this setting aside: the first whose
  // names are all free. An earlier copy of the same second is never replaced.
  auto all_free = [&](uint64_t s) {
    for (const auto& p : present)
      if (entry_exists(target(p, s))) return false;
    return true;
  };
  for (int tries = 0; tries < 1000 && !all_free(seconds); ++tries) ++seconds;
  for (const auto& p : present) {
    // A name taken meanwhile moves this file on to a later second.
    uint64_t s = seconds;
    for (int tries = 0; tries < 1000 && rename_noreplace(p, target(p, s)) == EEXIST; ++tries) ++s;
  }
  return seconds;
}

support::Status<> close_slot(ScaffoldConnection& entry) {
  auto slot = entry.connection.lock();
  if (!slot) return Err{std::string("scaffold: connection poisoned")};
  std::optional<sql::Db>& conn = **slot;
  if (!conn) return ok_unit;
  auto closed = conn->close();
  if (!closed) return closed;  // the handle stays in the slot
  conn.reset();
  return ok_unit;
}

namespace {

// Whether preparing a statement with this action changes the schema.
bool changes_schema(int action) {
  switch (action) {
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW: case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX: case SQLITE_ANALYZE: case SQLITE_CREATE_VTABLE: case SQLITE_DROP_VTABLE:
      return true;
    default:
      return false;
  }
}

int authorize(void* cache, int action, const char* a1, const char*, const char*, const char*) {
  if (changes_schema(action)) static_cast<sql::StatementCache*>(cache)->schema_touched = true;
  // No other file is reached through a connection. VACUUM INTO asks for
  // SQLITE_ATTACH of its target when it runs (it attaches the copy), so it
  // is refused here too, at its step ("authorization denied"), before the
  // copy is created; so is a plain VACUUM, which attaches a temporary one.
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && a1 != nullptr) {
    for (const char* p : {"key", "rekey", "hexkey", "hexrekey", "textkey", "textrekey"})
      if (strcasecmp(a1, p) == 0) return SQLITE_DENY;
  }
  return SQLITE_OK;
}

}  // namespace

void install_authorizer(const sql::Db& db) { sqlite3_set_authorizer(db.get(), authorize, &db.statements()); }

}  // namespace ferngrove::scaffold
