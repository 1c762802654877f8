// A thin layer over SQLCipher's C interface: owned handles, one-statement
// preparation, positional binding, and the error texts the commands embed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::scaffold::sql {

// NULL, INTEGER, REAL, TEXT; a text refers to the caller's bytes, which
// SQLite copies when it is bound.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string_view>;

// The layer's own refusals.
inline constexpr std::string_view kMultipleStatements = "Multiple statements provided";
inline constexpr std::string_view kExecuteReturnedResults = "Execute returned results - did you mean to call query?";
// Text that prepares to no statement at all (empty, blanks or comments only).
inline constexpr std::string_view kNoStatement = "SQL text holds no statement";
std::string wrong_parameter_count(size_t given, int needed);

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Which column feeds which key of a row object: keys come out in ascending
// byte order and a later column of the same name wins.
struct RowShape {
  int columns = 0;
  std::vector<std::string> names;                 // by column
  std::vector<std::pair<std::string, int>> keys;  // key, column
};
RowShape row_shape(sqlite3_stmt* stmt);

// A statement a connection keeps for the next command with the same SQL
// text, with the row shape a query worked out for it.
struct CachedStatement {
  Stmt stmt;
  std::optional<RowShape> shape;
  bool reused = false;  // taken from the cache by the current command
  // Bound to a text large enough that keeping SQLite's copy until the next
  // use would hold memory for nothing; smaller ones are simply rebound.
  bool holds_large_text = false;
};

// The statements of one connection, keyed by SQL text; the least recently
// used one goes when a new one would pass the capacity, so SQL built with
// its values inlined cannot grow it without bound.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 128;

  CachedStatement* find(std::string_view sql);
  CachedStatement* keep(std::string_view sql, Stmt stmt);
  void forget(std::string_view sql);
  void clear();
  size_t size() const { return index_.size(); }

  // Set by the connection's authorizer whenever a statement that changes
  // the schema is prepared; the command that prepared it drops the cache
  // once it is done.
  bool schema_touched = false;
  // The parameter values of the command in progress, kept here so that
  // their storage is reused from one command to the next.
  std::vector<SqlValue> values;

 private:
  using Entry = std::pair<std::string, CachedStatement>;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// An open connection. The destructor closes with sqlite3_close_v2, whose
// failure nobody can act on any more; close() is the checked close.
class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : h_(handle) {}
  Db(Db&& o) noexcept : h_(std::exchange(o.h_, nullptr)), cache_(std::move(o.cache_)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens `path` with `flags`. On failure the engine's message.
  static support::Result<Db> open(const std::filesystem::path& path, int flags);

  // Finalizes the kept statements, then sqlite3_close: refuses (and keeps
  // the handle) while other statements are alive; the error is the engine's
  // text alone.
  support::Status<> close();

  sqlite3* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Runs every statement of `sql` in order, each stepped once; rows are
  // ignored. The first failure ends the batch; the error is the SQL error
  // text (see error_text).
  support::Status<> exec_batch(std::string_view sql);
  // Like exec_batch, but the error is the connection's message only, never
  // the SQL: for batches that hold key material.
  support::Status<> exec_secret_batch(std::string_view sql);

  // The connection's message for `rc`, or the generic description of the
  // result code where the connection has none.
  std::string message(int rc) const;

  // The statement for `sql`, reset and without bindings: the one kept from
  // an earlier command or one prepared now (as prepare_one does, with its
  // errors) and kept. Valid until the next call on this connection.
  support::Result<CachedStatement*> statement(std::string_view sql);
  // Ends a command's use of a kept statement: reset, a large text
  // parameter let go, and the whole cache dropped when the command changed
  // the schema.
  void release(CachedStatement* used);
  // The error text for a failed step of `used`. SQLite prepares a kept
  // statement again by itself after a schema change; when that fails, the
  // text is what preparing the SQL afresh gives (with its offset), as it
  // would have been without the cache. The statement is no longer kept.
  std::string step_failure(CachedStatement* used, std::string_view sql, int rc);
  // Drops what a command left behind when it changed the schema.
  void settle_schema() {
    if (cache_->schema_touched) drop_touched();
  }
  StatementCache& statements() const { return *cache_; }

 private:
  void drop_touched();
  void drop_statements() {
    if (cache_) cache_->clear();
  }
  sqlite3* h_ = nullptr;
  // On the heap so its address, which the authorizer holds, survives moves;
  // null only in a connection moved from.
  std::unique_ptr<StatementCache> cache_ = std::make_unique<StatementCache>();
};

// Prepares exactly one statement. Refuses a text holding a second statement
// after the first ("Multiple statements provided") and a text that holds
// none. A prepare failure with an error offset reads
// "{message} in {sql} at offset {offset}".
support::Result<Stmt> prepare_one(const Db& db, std::string_view sql);

// Binds values 1..n; the count must equal the statement's parameter count.
support::Status<> bind_all(const Db& db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values);
support::Status<> bind_all(const Db& db, CachedStatement* used, const std::vector<SqlValue>& values);

// Prepare (or take the kept statement), bind, step once. Refuses a
// statement whose first step yields a row (after that step). Returns
// nothing; the caller reads the change count.
support::Status<> execute(Db& db, std::string_view sql, const std::vector<SqlValue>& values);
// The same with the binding left to `bind(CachedStatement*)`, which returns
// a Status<> whose error is the engine's text, as bind_all's is.
template <class Bind>
support::Status<> execute_bound(Db& db, std::string_view sql, Bind&& bind) {
  FG_TRY(CachedStatement* used, db.statement(sql));
  auto done = [&]() -> support::Status<> {
    FG_CHECK(bind(used));
    int rc = sqlite3_step(used->stmt.get());
    if (rc == SQLITE_ROW) return support::Err{std::string(kExecuteReturnedResults)};
    if (rc != SQLITE_DONE) return support::Err{db.step_failure(used, sql, rc)};
    return support::ok_unit;
  }();
  db.release(used);
  return done;
}

}  // namespace ferngrove::scaffold::sql
