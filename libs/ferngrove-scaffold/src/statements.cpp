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
  FG_TRY(auto registry, state.connections());
  auto found = registry->find(connection_key(window, db));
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
  return body(*conn);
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

// Which column feeds which key: keys come out in ascending byte order and a
// later column of the same name wins.
struct RowShape {
  int columns = 0;
  std::vector<std::string> names;               // by column
  std::vector<std::pair<std::string, int>> keys;  // key, column
};

RowShape row_shape(sqlite3_stmt* stmt) {
  RowShape shape;
  shape.columns = sqlite3_column_count(stmt);
  std::vector<std::pair<std::string, int>> order;
  for (int i = 0; i < shape.columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    shape.names.emplace_back(name ? name : "");
    order.emplace_back(shape.names.back(), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& c : order) {
    if (!shape.keys.empty() && shape.keys.back().first == c.first) shape.keys.back().second = c.second;
    else shape.keys.push_back(std::move(c));
  }
  return shape;
}

// Prepares and binds a query: the statement and the shape of its rows.
support::Result<std::pair<sql::Stmt, RowShape>> prepare_query(sql::Db& conn, std::string_view sql,
                                                               const json::Array& params) {
  auto prepared = sql::prepare_one(conn, sql);
  if (!prepared) return Err{"scaffold query: " + prepared.error()};
  sql::Stmt stmt = std::move(prepared).value();
  RowShape shape = row_shape(stmt.get());
  FG_TRY(auto values, to_sql_params(params));
  auto bound = sql::bind_all(conn, stmt.get(), values);
  if (!bound) return Err{"scaffold query: " + bound.error()};
  return std::make_pair(std::move(stmt), std::move(shape));
}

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

support::Result<std::vector<sql::SqlValue>> to_sql_params(const json::Array& params) {
  std::vector<sql::SqlValue> out;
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
      case json::Kind::String: out.emplace_back(p.as_string()); break;
      case json::Kind::Array:
      case json::Kind::Object:
        return Err{"scaffold: unsupported SQL param " + json::write(p)};
    }
  }
  return out;
}

support::Result<json::Value> scaffold_sql_query(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                                std::string_view sql, const json::Array& params, const Lease& lease) {
  return with_connection<json::Value>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<json::Value> {
    FG_TRY(auto query, prepare_query(conn, sql, params));
    auto& [prepared, shape] = query;
    sqlite3_stmt* stmt = prepared.get();
    json::Array rows;
    std::vector<json::Value> values_by_column(static_cast<size_t>(shape.columns));
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.message(rc)};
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

support::Result<WrittenJson> scaffold_sql_query_text(ScaffoldSqlState& state, std::string_view window,
                                                                  std::string_view db, std::string_view sql,
                                                                  const json::Array& params, const Lease& lease) {
  return with_connection<WrittenJson>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<WrittenJson> {
    FG_TRY(auto query, prepare_query(conn, sql, params));
    auto& [prepared, shape] = query;
    sqlite3_stmt* stmt = prepared.get();
    // Each key written once, with the separator before it.
    std::vector<std::string> keys;
    for (const auto& [name, i] : shape.keys) {
      std::string k = keys.empty() ? "" : ",";
      json::write_string(k, name);
      k += ':';
      keys.push_back(std::move(k));
    }
    const size_t limit = state.answer_limit();
    BlockWriter out;
    out.text() += '[';
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.message(rc)};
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

support::Result<uint64_t> scaffold_sql_run(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                           std::string_view sql, const json::Array& params, const Lease& lease) {
  return with_connection<uint64_t>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<uint64_t> {
    FG_TRY(auto values, to_sql_params(params));
    auto done = sql::execute(conn, sql, values);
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
    FG_TRY(auto values, to_sql_params(params));
    auto done = sql::execute(conn, sql, values);
    if (!done) return Err{"scaffold exec: " + done.error()};
    return ok_unit;
  });
}

}  // namespace ferngrove::scaffold
