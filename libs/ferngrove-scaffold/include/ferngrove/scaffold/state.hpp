// The registry of open databases: one connection per (window label,
// database name), each behind its own lock, with the runtime lease it was
// opened under.
//
// Lock order is always registry, then a connection's own lock. Statement
// commands take a second reference to the entry, release the registry and
// only then lock the connection, so statements on different connections run
// in parallel while a close waits (registry held) for a running statement.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ferngrove/scaffold/guarded.hpp"
#include "ferngrove/scaffold/key_store.hpp"
#include "ferngrove/scaffold/sql.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::scaffold {

struct ScaffoldConnection {
  ScaffoldConnection(sql::Db db, std::optional<std::string> lease_id)
      : connection(std::in_place, std::move(db)), lease(std::move(lease_id)) {}
  // Empty once closed.
  Guarded<std::optional<sql::Db>> connection;
  const std::optional<std::string> lease;
};

using ConnectionKey = std::pair<std::string, std::string>;  // (window label, database name)
using ConnectionKeyView = std::pair<std::string_view, std::string_view>;
// Orders keys as their views, so a statement finds its entry without
// copying the two names first.
struct ConnectionKeyLess {
  using is_transparent = void;
  static ConnectionKeyView view(const ConnectionKey& k) { return {k.first, k.second}; }
  static ConnectionKeyView view(const ConnectionKeyView& k) { return k; }
  // One comparison of each name rather than the pair's two.
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    ConnectionKeyView x = view(a), y = view(b);
    int first = x.first.compare(y.first);
    return first != 0 ? first < 0 : x.second < y.second;
  }
};
using ConnectionMap = std::map<ConnectionKey, std::shared_ptr<ScaffoldConnection>, ConnectionKeyLess>;

inline ConnectionKey connection_key(std::string_view window, std::string_view db) {
  return {std::string(window), std::string(db)};
}

// Resolves the application data directory; the error is the shell's text.
// The commands that touch files are handed one by the caller.
using DataDir = std::function<support::Result<std::filesystem::path, std::string>()>;

class ScaffoldSqlState {
 public:
  // The largest answer a query may give, in bytes of its JSON text. The
  // answer is held whole on its way to the page, and WebKit copies it once
  // more, so a query over a whole large table would cost several times its
  // size; it is refused as soon as its text passes this.
  static constexpr size_t kAnswerLimit = size_t{128} << 20;

  explicit ScaffoldSqlState(std::unique_ptr<KeyStore> keys, size_t answer_limit = kAnswerLimit);
  ScaffoldSqlState(const ScaffoldSqlState&) = delete;
  ScaffoldSqlState& operator=(const ScaffoldSqlState&) = delete;

  using Registry = Guarded<ConnectionMap>::Lock;
  // "scaffold: state poisoned" when a thread failed while holding it.
  support::Result<Registry> connections();
  // The same for a reader that changes no entry.
  support::Result<Guarded<ConnectionMap>::ReadLock> reading_connections();
  // Names with an entry in any window.
  support::Result<std::set<std::string>> open_databases();

  DeviceKeys& keys() { return keys_; }
  size_t answer_limit() const { return answer_limit_; }

  // Set the first time a freshly minted device key was saved by the key
  // store during the life of this state (the product has one state per
  // process); never cleared. Only then may an unreadable plain database be
  // set aside on open.
  bool key_minted() const { return keys_.minted(); }

 private:
  Guarded<ConnectionMap> map_;
  DeviceKeys keys_;
  const size_t answer_limit_;
};

// ---- rules shared by the commands -----------------------------------------

support::Status<> validate_db_name(std::string_view name);
bool is_v2_name(std::string_view name);
// 36 bytes of hexadecimal digits (either case) and "-".
bool is_well_formed_lease(std::string_view lease);
support::Status<> check_lease(const std::optional<std::string>& entry, const std::optional<std::string>& caller);

// The folder `scaffold` of a data directory, and the file of a database.
std::filesystem::path database_folder(const std::filesystem::path& data_dir);
std::filesystem::path database_file(const std::filesystem::path& folder, std::string_view name);

// The raw-key batch for a device key:
//   PRAGMA key = "x'<64 lower-case hex digits>'"; PRAGMA cipher_page_size = 4096;
SecretText keying_batch(const DeviceKey& key);

// Keyed open of a database file (created when missing) with the readability
// probe. `unreadable` is set only when the key cannot read the file's first
// page: a wrong key, or a file that is no database of ours. A file the key
// reads but that is damaged further on, or one kept busy by another
// process, is not unreadable.
struct KeyedOpenError {
  std::string text;
  bool unreadable = false;
};
// The readability probe on a keyed connection ("SELECT count(*) FROM
// sqlite_master" to its row). WrongKey: the key cannot read the first page.
// Damaged: the first page reads, a later one does not. Failed: anything else
// (a lock held too long by another process, an I/O error).
enum class Probe { Readable, WrongKey, Damaged, Failed };
struct ProbeOutcome {
  Probe outcome;
  std::string message;  // the engine's, unless Readable
};
ProbeOutcome probe_keyed(sqlite3* db);

support::Result<sql::Db, KeyedOpenError> open_keyed(const std::filesystem::path& file, std::string_view name,
                                                    const DeviceKey& key);

// Moves whichever of the database file and its "-wal" and "-shm" files exist
// to "<file>.orphaned-<seconds>"; never replaces an existing entry (a clash
// moves on to the next second). Failures are ignored. Returns the seconds.
uint64_t set_aside_database_files(const std::filesystem::path& folder, std::string_view name);

// Closes the connection of one entry; on refusal the connection stays and
// the error is the engine's text alone.
support::Status<> close_slot(ScaffoldConnection& entry);

// Refuses ATTACH, DETACH and the key pragmas on a connection, so front-end
// SQL can neither reach other files nor change or read the keying; tells
// the connection's statement cache when a statement changes the schema.
void install_authorizer(const sql::Db& db);

}  // namespace ferngrove::scaffold
