// The three statement commands and the JSON <-> SQL value conversions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ferngrove/scaffold/commands.hpp"
#include "ferngrove/support/text_buffer.hpp"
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

std::string answer_too_large(size_t limit) {
  const size_t mib = size_t{1} << 20;
  const std::string size = limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
  return "scaffold query: the answer is larger than the limit of " + size + "; select fewer rows at a time";
}

// ---- the answer's text, written straight into the reply's buffer ----------

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

constexpr uint64_t zero_byte(uint64_t w) { return (w - kOnes) & ~w & kHigh; }

// Whether any of eight bytes needs a look of its own: a control character,
// '"', '\\', or (until the text proved well-formed) a byte of a multi-byte
// character.
constexpr bool needs_look(uint64_t w, bool checked) {
  return (((checked ? 0 : w) & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zero_byte(w ^ (kOnes * '"')) |
          zero_byte(w ^ (kOnes * '\\'))) != 0;
}

// What the text of n bytes may take written, quotes included, and the
// spare bytes a write of eight at a time may touch beyond it.
constexpr size_t text_room(size_t n) { return 6 * n + 2 + 16; }

enum class Written { Done, NotUtf8 };

// Looks at the byte at p, which needs it, and writes it escaped or as it is.
Written write_byte(char*& o, const char* p, std::string_view whole, bool& checked) {
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0x80) {
    if (!checked) {
      if (!support::utf8::valid(whole.substr(static_cast<size_t>(p - whole.data())))) return Written::NotUtf8;
      checked = true;
    }
    *o++ = static_cast<char>(c);
    return Written::Done;
  }
  size_t e = json::write_escape(o, c);
  if (e == 0) *o++ = static_cast<char>(c);
  else o += e;
  return Written::Done;
}

// The text's bytes as json::write_string writes them (without the quotes)
// at o, which has text_room(text.size()) bytes; `checked` says the text
// from its first multi-byte character on proved well-formed. Sixteen or
// eight bytes at a time while none needs escaping; the last few are read
// into a word of their own, never past the text's end.
Written write_escaped(char*& o, std::string_view text, std::string_view whole, bool& checked) {
  const char* p = text.data();
  const char* end = p + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i space_flipped = _mm_set1_epi8(static_cast<char>(0xA0));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes from 0x80 on count as below the space; unsigned once
    // the text proved well-formed.
    const __m128i low = checked ? _mm_cmplt_epi8(_mm_xor_si128(v, flip), space_flipped) : _mm_cmplt_epi8(v, space);
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    if (mask == 0) {
      o += 16;
      p += 16;
      continue;
    }
    const int clean = __builtin_ctz(static_cast<unsigned>(mask));
    o += clean;
    p += clean;
    if (write_byte(o, p, whole, checked) == Written::NotUtf8) return Written::NotUtf8;
    ++p;
  }
#endif
  while (p < end) {
    uint64_t w;
    size_t n = 8;
    if (end - p >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      n = static_cast<size_t>(end - p);
      w = kOnes * ' ';
      std::memcpy(&w, p, n);
    }
    if (!needs_look(w, checked)) {
      std::memcpy(o, &w, 8);
      o += n;
      p += n;
      continue;
    }
    for (const char* stop = p + n; p < stop; ++p)
      if (write_byte(o, p, whole, checked) == Written::NotUtf8) return Written::NotUtf8;
  }
  return Written::Done;
}

// A text value as json::write_string writes utf8_lossy(text), appended to
// out a slice at a time, so the room asked for stays near its size.
void write_text(support::TextBuffer& out, std::string_view text) {
  constexpr size_t kSlice = 64 * 1024;
  const size_t start = out.size();
  bool checked = false;
  out.push_back('"');
  for (size_t at = 0; at < text.size(); at += kSlice) {
    std::string_view slice = text.substr(at, kSlice);
    char* o = out.room(text_room(slice.size()));
    if (write_escaped(o, slice, text, checked) == Written::NotUtf8) {
      out.truncate(start);
      write_text(out, utf8_lossy(text));
      return;
    }
    out.commit(o);
  }
  out.push_back('"');
}

// One key of the row objects: ,"name": (without the comma for the first),
// and the column it comes from. The text is padded to whole words of 16
// bytes, copied as such.
struct WrittenKey {
  std::string text;
  size_t size;
  int column;
};

std::vector<WrittenKey> written_keys(const RowShape& shape) {
  std::vector<WrittenKey> keys;
  for (const auto& [name, i] : shape.keys) {
    std::string k = keys.empty() ? "" : ",";
    json::write_string(k, name);
    k += ':';
    size_t size = k.size();
    k.resize((size + 15) / 16 * 16, ' ');
    keys.push_back({std::move(k), size, i});
  }
  return keys;
}

void put_key(char*& o, const WrittenKey& k) {
  const char* from = k.text.data();
  for (size_t i = 0; i < k.size; i += 16) std::memcpy(o + i, from + i, 16);
  o += k.size;
}

// One row's column as read from the statement. Each column is taken once
// as its value (the statement's own cell, read here under the connection's
// lock) rather than through a column call per question.
struct Cell {
  sqlite3_value* value = nullptr;
  int type = SQLITE_NULL;
  std::string_view text;
};

// Rows whose room is asked for whole; a larger one is written a value at a time.
constexpr size_t kRowRoom = size_t{1} << 20;

// Writes one value into the room at o.
void put_value(char*& o, const Cell& cell) {
  switch (cell.type) {
    case SQLITE_INTEGER:
      o = std::to_chars(o, o + 24, static_cast<int64_t>(sqlite3_value_int64(cell.value))).ptr;
      return;
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(cell.value);
      if (std::isfinite(d)) {
        o += json::write_double(o, d);
        return;
      }
      break;
    }
    default:
      break;
  }
  std::memcpy(o, "null", 4);
  o += 4;
}

// Writes the row, or names why it is refused: a BLOB column (the first in
// column order, even when a later column of the same name shadows it), or
// text values that alone would take the answer past the limit, so that one
// huge value is never copied.
std::optional<std::string> write_row(support::TextBuffer& out, sqlite3_stmt* stmt, const RowShape& shape,
                                     const std::vector<WrittenKey>& keys, std::vector<Cell>& cells, bool first,
                                     size_t limit) {
  for (int i = 0; i < shape.columns; ++i) {
    Cell& cell = cells[static_cast<size_t>(i)];
    cell.value = sqlite3_column_value(stmt, i);
    cell.type = sqlite3_value_type(cell.value);
    if (cell.type == SQLITE_BLOB) return blob_refused(shape, i);
  }
  size_t least = out.size();
  size_t room = 2;
  for (const WrittenKey& k : keys) {
    Cell& cell = cells[static_cast<size_t>(k.column)];
    room += k.text.size();
    if (cell.type != SQLITE_TEXT) {
      room += json::kDoubleTextBytes;
      continue;
    }
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(cell.value));
    cell.text = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(cell.value)));
    least += cell.text.size();
    room += text_room(cell.text.size());
  }
  if (least >= limit) return answer_too_large(limit);
  if (room <= kRowRoom) {
    bool whole = true;
    char* o = out.room(room);
    if (!first) *o++ = ',';
    *o++ = '{';
    for (const WrittenKey& k : keys) {
      const Cell& cell = cells[static_cast<size_t>(k.column)];
      put_key(o, k);
      if (cell.type != SQLITE_TEXT) {
        put_value(o, cell);
        continue;
      }
      bool checked = false;
      *o++ = '"';
      if (write_escaped(o, cell.text, cell.text, checked) == Written::NotUtf8) {
        // Rare: the row again, a value at a time, with this text made whole.
        whole = false;
        break;
      }
      *o++ = '"';
    }
    if (whole) {
      *o++ = '}';
      out.commit(o);
      return std::nullopt;
    }
  }
  if (!first) out.push_back(',');
  out.push_back('{');
  for (const WrittenKey& k : keys) {
    const Cell& cell = cells[static_cast<size_t>(k.column)];
    char* o = out.room(k.text.size() + json::kDoubleTextBytes);
    put_key(o, k);
    if (cell.type == SQLITE_TEXT) {
      out.commit(o);
      write_text(out, cell.text);
      continue;
    }
    put_value(o, cell);
    out.commit(o);
  }
  out.push_back('}');
  return std::nullopt;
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

support::Result<support::TextBuffer> scaffold_sql_query_text(ScaffoldSqlState& state, std::string_view window,
                                                              std::string_view db, std::string_view sql,
                                                              const json::Array& params, const Lease& lease) {
  using Answer = support::TextBuffer;
  return with_connection<Answer>(state, window, db, lease, [&](sql::Db& conn) -> support::Result<Answer> {
    FG_TRY(sql::CachedStatement* used, prepare_query(conn, sql, params));
    QueryUse in_use(conn, used);
    sqlite3_stmt* stmt = used->stmt.get();
    std::vector<WrittenKey> keys;
    std::vector<Cell> cells;
    const size_t limit = state.answer_limit();
    // Values are written well-formed (a text that is not UTF-8 goes as
    // utf8_lossy writes it); the column names are written as they are.
    bool names_utf8 = true;
    Answer out;
    out.push_back('[');
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.step_failure(used, sql, rc)};
      if (first) {
        shape_changed(used);
        keys = written_keys(*used->shape);
        for (const WrittenKey& k : keys) names_utf8 = names_utf8 && support::utf8::valid(k.text);
        cells.resize(static_cast<size_t>(used->shape->columns));
      }
      if (auto refused = write_row(out, stmt, *used->shape, keys, cells, first, limit)) return Err{std::move(*refused)};
      if (out.size() + 1 > limit) return Err{answer_too_large(limit)};  // with the closing bracket
    }
    out.push_back(']');
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) return Err{"scaffold query: " + conn.message(rc)};
    if (names_utf8) out.mark_known_utf8();
    return out;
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
