// The three statement commands and the JSON <-> SQL value conversions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "ferngrove/scaffold/commands.hpp"
#include "ferngrove/support/utf8.hpp"
#include "text.hpp"

namespace ferngrove::scaffold {

using support::Err;
using support::ok_unit;
namespace json = support::json;

namespace {

std::string not_open(std::string_view db) {
  return "scaffold: database '" + std::string(db) + "' is not open \xE2\x80\x94 scaffold_sql_open first";
}

// Finds the window's entry, checks the lease and hands out a reference; the
// registry is unlocked again before the caller locks the connection.
support::Result<std::shared_ptr<ScaffoldConnection>> reach(ScaffoldSqlState& state, std::string_view window,
                                                           std::string_view db, const Lease& lease) {
  FG_TRY(auto registry, state.reading_connections());
  auto found = registry->find(ConnectionKeyView{window, db});
  if (found == registry->end()) return Err{not_open(db)};
  FG_CHECK(check_lease(found->second->lease, lease));
  return found->second;
}

// Runs `body(db)` on the window's connection under the connection's own lock.
template <class T, class F>
support::Result<T> with_connection(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                   const Lease& lease, F&& body) {
  FG_TRY(auto entry, reach(state, window, db, lease));
  auto slot = entry->connection.lock();
  if (!slot) return Err{std::string("scaffold: connection poisoned")};
  std::optional<sql::Db>& conn = **slot;
  if (!conn) return Err{not_open(db)};
  auto result = body(*conn);
  conn->settle_schema();
  return result;
}

// Converts column i into `out`; false for a BLOB, which has no JSON form.
bool column_value(sqlite3_stmt* stmt, int i, json::Value& out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      out = json::Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      return true;
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      out = std::isfinite(d) ? json::Value(d) : json::Value();
      return true;
    }
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string_view text(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      out = json::Value(utf8_lossy(text));
      return true;
    }
    case SQLITE_BLOB:
      return false;
    default:
      out = json::Value();
      return true;
  }
}

using sql::RowShape;

// Takes the statement (kept or prepared now), binds, and makes sure its row
// shape is known. The caller releases it.
support::Result<sql::CachedStatement*> prepare_query(sql::Db& conn, std::string_view sql, const json::Array& params) {
  auto prepared = conn.statement(sql);
  if (!prepared) return Err{"scaffold query: " + prepared.error()};
  sql::CachedStatement* used = *prepared;
  if (!used->shape) used->shape = sql::row_shape(used->stmt.get());
  std::vector<sql::SqlValue>& values = conn.statements().values;
  auto converted = to_sql_params(params, values);
  if (!converted) {
    conn.release(used);
    return Err{std::move(converted).error()};
  }
  auto bound = sql::bind_all(conn, used, values);
  if (!bound) {
    conn.release(used);
    return Err{"scaffold query: " + bound.error()};
  }
  return used;
}

// After the first step: SQLite prepares a kept statement again by itself
// when the schema changed (here or through another connection to the same
// file), and its columns may have changed with it.
bool shape_changed(sql::CachedStatement* used) {
  if (sqlite3_stmt_status(used->stmt.get(), SQLITE_STMTSTATUS_REPREPARE, 1) == 0) return false;
  used->shape = sql::row_shape(used->stmt.get());
  return true;
}

// A query's statement, released whatever way the command ends.
class QueryUse {
 public:
  QueryUse(sql::Db& conn, sql::CachedStatement* used) : conn_(conn), used_(used) {}
  ~QueryUse() { conn_.release(used_); }
  QueryUse(const QueryUse&) = delete;
  QueryUse& operator=(const QueryUse&) = delete;

 private:
  sql::Db& conn_;
  sql::CachedStatement* used_;
};

std::string blob_refused(const RowShape& shape, int i) {
  return "scaffold query: BLOB column '" + shape.names[static_cast<size_t>(i)] + "' is unsupported";
}

// Whether the bytes are well-formed UTF-8; ASCII runs are checked eight
// bytes at a time, since nearly all database text is ASCII.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return support::utf8::valid(text.substr(i));
  return true;
}

// Text written in blocks of about 1 MiB, handed on as they are (the reply
// joins them once, behind its own prefix) and taken back for the next
// answer when the reply is done with them. Memory that is new to the
// process costs a page fault per 4 KiB on first touch, and glibc hands
// freed large buffers back to the system at once (measured here: 65-95 ms
// to copy 20 MB into a fresh buffer, 1 ms into reused ones; the benchmark's
// query at 2.5x the bare step loop with fresh blocks, 1.5x with kept ones).
constexpr size_t kBlock = 1u << 20;
constexpr size_t kKeptBlocks = 32;  // at most 32 MiB kept between answers

class BlockPool {
 public:
  std::string take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::string b = std::move(free_.back());
        free_.pop_back();
        b.clear();
        return b;
      }
    }
    std::string b;
    b.reserve(kBlock);
    return b;
  }
  void give(std::vector<std::string>& blocks) {
    std::lock_guard lock(mu_);
    for (std::string& b : blocks)
      if (free_.size() < kKeptBlocks && b.capacity() >= kBlock) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> free_;
};

BlockPool& block_pool() {
  static BlockPool* pool = new BlockPool();  // never destroyed: replies may end after exit starts
  return *pool;
}

class BlockWriter {
 public:
  BlockWriter() : current_(block_pool().take()) {}
  // The block to append to: a fresh one once the current one is full.
  std::string& text() {
    if (current_.size() >= kBlock - kBlock / 8) {
      done_size_ += current_.size();
      done_.push_back(std::move(current_));
      current_ = block_pool().take();
    }
    return current_;
  }
  size_t size() const { return done_size_ + current_.size(); }
  WrittenJson take() {
    auto* pieces = new std::vector<std::string>(std::move(done_));
    pieces->push_back(std::move(current_));
    return WrittenJson(pieces, [](const std::vector<std::string>* p) {
      auto* owned = const_cast<std::vector<std::string>*>(p);
      block_pool().give(*owned);
      delete owned;
    });
  }

 private:
  std::vector<std::string> done_;
  size_t done_size_ = 0;
  std::string current_;
};

std::string answer_too_large(size_t limit) {
  const size_t mib = size_t{1} << 20;
  const std::string size = limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
  return "scaffold query: the answer is larger than the limit of " + size + "; select fewer rows at a time";
}

// Refuses a row before it is written when its text values alone would take
// the answer past the limit, so one huge value is never copied.
std::optional<std::string> row_refusal(sqlite3_stmt* stmt, const RowShape& shape, size_t written, size_t limit) {
  size_t least = written;
  for (int i = 0; i < shape.columns; ++i)
    if (sqlite3_column_type(stmt, i) == SQLITE_BLOB) return blob_refused(shape, i);
  for (const auto& [name, i] : shape.keys)
    if (sqlite3_column_type(stmt, i) == SQLITE_TEXT) least += static_cast<size_t>(sqlite3_column_bytes(stmt, i));
  if (least >= limit) return answer_too_large(limit);
  return std::nullopt;
}

// Column i as the JSON writer would write column_value's value.
void write_column(std::string& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_column_int64(stmt, i))).ptr;
      out.append(buf, static_cast<size_t>(end - buf));
      return;
    }
    case SQLITE_FLOAT:
      json::write_to(out, json::Value(sqlite3_column_double(stmt, i)));  // non-finite: null
      return;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string_view text(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      if (valid_utf8(text)) json::write_string(out, text);
      else json::write_string(out, utf8_lossy(text));
      return;
    }
    default:  // NULL; a BLOB was refused before the row was written
      out += "null";
      return;
  }
}

}  // namespace

support::Status<> to_sql_params(const json::Array& params, std::vector<sql::SqlValue>& out) {
  out.clear();
  out.reserve(params.size());
  for (const json::Value& p : params) {
    switch (p.kind()) {
      case json::Kind::Null: out.emplace_back(std::monostate{}); break;
      case json::Kind::Bool: out.emplace_back(int64_t{p.as_bool() ? 1 : 0}); break;
      case json::Kind::UInt: {
        uint64_t u = p.as_uint();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          out.emplace_back(static_cast<int64_t>(u));
        else
          out.emplace_back(static_cast<double>(u));
        break;
      }
      case json::Kind::Int: out.emplace_back(p.as_int()); break;
      case json::Kind::Float: out.emplace_back(p.as_double()); break;
      case json::Kind::String: out.emplace_back(std::string_view(p.as_string())); break;
      case json::Kind::Array:
      case json::Kind::Object:
        return Err{"scaffold: unsupported SQL param " + json::write(p)};
    }
  }
  return ok_unit;
}

support::Result<json::Value> scaffold_sql_query(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                                std::string_view sql, const json::Array& params, const Lease& lease) {
  return with_connection<json::Value>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<json::Value> {
    FG_TRY(sql::CachedStatement* used, prepare_query(conn, sql, params));
    QueryUse in_use(conn, used);
    sqlite3_stmt* stmt = used->stmt.get();
    json::Array rows;
    std::vector<json::Value> values_by_column;
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.step_failure(used, sql, rc)};
      if (first) {
        shape_changed(used);
        values_by_column.resize(static_cast<size_t>(used->shape->columns));
      }
      const RowShape& shape = *used->shape;
      // Column by column in column order, so the first BLOB column is the
      // one named even when a later column of the same name shadows it.
      for (int i = 0; i < shape.columns; ++i) {
        auto& slot = values_by_column[static_cast<size_t>(i)];
        if (!column_value(stmt, i, slot)) return Err{blob_refused(shape, i)};
      }
      json::Object row;
      row.reserve(shape.keys.size());
      for (const auto& [name, i] : shape.keys) row.emplace_back(name, std::move(values_by_column[static_cast<size_t>(i)]));
      rows.emplace_back(std::move(row));
    }
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) return Err{"scaffold query: " + conn.message(rc)};
    return json::Value(std::move(rows));
  });
}

namespace {

// Each key written once, with the separator before it.
std::vector<std::string> written_keys(const RowShape& shape) {
  std::vector<std::string> keys;
  for (const auto& [name, i] : shape.keys) {
    std::string k = keys.empty() ? "" : ",";
    json::write_string(k, name);
    k += ':';
    keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace

support::Result<WrittenJson> scaffold_sql_query_text(ScaffoldSqlState& state, std::string_view window,
                                                                  std::string_view db, std::string_view sql,
                                                                  const json::Array& params, const Lease& lease) {
  return with_connection<WrittenJson>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<WrittenJson> {
    FG_TRY(sql::CachedStatement* used, prepare_query(conn, sql, params));
    QueryUse in_use(conn, used);
    sqlite3_stmt* stmt = used->stmt.get();
    std::vector<std::string> keys;
    const size_t limit = state.answer_limit();
    BlockWriter out;
    out.text() += '[';
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.step_failure(used, sql, rc)};
      if (first) {
        shape_changed(used);
        keys = written_keys(*used->shape);
      }
      const RowShape& shape = *used->shape;
      if (auto refused = row_refusal(stmt, shape, out.size(), limit)) return Err{std::move(*refused)};
      std::string& row = out.text();
      if (!first) row += ',';
      row += '{';
      for (size_t k = 0; k < keys.size(); ++k) {
        row += keys[k];
        write_column(row, stmt, shape.keys[k].second);
      }
      row += '}';
      if (out.size() + 1 > limit) return Err{answer_too_large(limit)};  // with the closing bracket
    }
    out.text() += ']';
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) return Err{"scaffold query: " + conn.message(rc)};
    return out.take();
  });
}

namespace {

// What to_sql_params would refuse, found without building the values.
support::Status<> check_params(const json::Array& params) {
  for (const json::Value& p : params)
    if (p.is_array() || p.is_object()) return Err{"scaffold: unsupported SQL param " + json::write(p)};
  return ok_unit;
}

// Binds the parameters straight from their JSON values, as to_sql_params
// and bind_all would in turn: a put pays for no intermediate list.
support::Status<> bind_json(const sql::Db& conn, sql::CachedStatement* used, const json::Array& params) {
  sqlite3_stmt* stmt = used->stmt.get();
  int needed = sqlite3_bind_parameter_count(stmt);
  if (params.size() != static_cast<size_t>(needed)) return Err{sql::wrong_parameter_count(params.size(), needed)};
  constexpr size_t kLargeText = 4096;
  for (int i = 0; i < needed; ++i) {
    const json::Value& p = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case json::Kind::Null: rc = sqlite3_bind_null(stmt, i + 1); break;
      case json::Kind::Bool: rc = sqlite3_bind_int64(stmt, i + 1, p.as_bool() ? 1 : 0); break;
      case json::Kind::UInt: {
        uint64_t u = p.as_uint();
        rc = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? sqlite3_bind_int64(stmt, i + 1, static_cast<int64_t>(u))
                 : sqlite3_bind_double(stmt, i + 1, static_cast<double>(u));
        break;
      }
      case json::Kind::Int: rc = sqlite3_bind_int64(stmt, i + 1, p.as_int()); break;
      case json::Kind::Float: rc = sqlite3_bind_double(stmt, i + 1, p.as_double()); break;
      case json::Kind::String: {
        const std::string& t = p.as_string();
        if (t.size() > kLargeText) used->holds_large_text = true;
        rc = sqlite3_bind_text64(stmt, i + 1, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case json::Kind::Array:
      case json::Kind::Object: break;  // refused by check_params before
    }
    if (rc != SQLITE_OK) return Err{conn.message(rc)};
  }
  return ok_unit;
}

}  // namespace

support::Result<uint64_t> scaffold_sql_run(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                           std::string_view sql, const json::Array& params, const Lease& lease) {
  return with_connection<uint64_t>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<uint64_t> {
    FG_CHECK(check_params(params));
    auto done = sql::execute_bound(conn, sql, [&](sql::CachedStatement* used) { return bind_json(conn, used, params); });
    if (!done) return Err{"scaffold run: " + done.error()};
    return static_cast<uint64_t>(sqlite3_changes64(conn.get()));
  });
}

support::Status<> scaffold_sql_exec(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                    std::string_view sql, const json::Array& params, const Lease& lease) {
  return with_connection<support::Unit>(state, window, db, lease, [&](sql::Db& conn) -> support::Status<> {
    if (params.empty()) {
      auto done = conn.exec_batch(sql);
      if (!done) return Err{"scaffold exec: " + done.error()};
      return ok_unit;
    }
    FG_CHECK(check_params(params));
    auto done = sql::execute_bound(conn, sql, [&](sql::CachedStatement* used) { return bind_json(conn, used, params); });
    if (!done) return Err{"scaffold exec: " + done.error()};
    return ok_unit;
  });
}

}  // namespace ferngrove::scaffold
