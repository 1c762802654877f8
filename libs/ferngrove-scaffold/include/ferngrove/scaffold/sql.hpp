// A thin layer over SQLCipher's C interface: owned handles, one-statement
// preparation, positional binding, and the error texts the commands embed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::scaffold::sql {

// NULL, INTEGER, REAL, TEXT
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// The layer's own refusals.
inline constexpr std::string_view kMultipleStatements = "Multiple statements provided";
inline constexpr std::string_view kExecuteReturnedResults = "Execute returned results - did you mean to call query?";
// Text that prepares to no statement at all (empty, blanks or comments only).
inline constexpr std::string_view kNoStatement = "SQL text holds no statement";
std::string wrong_parameter_count(size_t given, int needed);

// An open connection. The destructor closes with sqlite3_close_v2, whose
// failure nobody can act on any more; close() is the checked close.
class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : h_(handle) {}
  Db(Db&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens `path` with `flags`. On failure the engine's message.
  static support::Result<Db> open(const std::filesystem::path& path, int flags);

  // sqlite3_close: refuses (and keeps the handle) while statements are alive;
  // the error is the engine's text alone.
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

 private:
  sqlite3* h_ = nullptr;
};

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Prepares exactly one statement. Refuses a text holding a second statement
// after the first ("Multiple statements provided") and a text that holds
// none. A prepare failure with an error offset reads
// "{message} in {sql} at offset {offset}".
support::Result<Stmt> prepare_one(const Db& db, std::string_view sql);

// Binds values 1..n; the count must equal the statement's parameter count.
support::Status<> bind_all(const Db& db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values);

// Prepare, bind, step once. Refuses a statement whose first step yields a
// row (after that step). Returns nothing; the caller reads the change count.
support::Status<> execute(const Db& db, std::string_view sql, const std::vector<SqlValue>& values);

}  // namespace ferngrove::scaffold::sql
