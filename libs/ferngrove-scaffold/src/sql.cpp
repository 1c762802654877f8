/*
 * Wraps SQLite connections, one-statement queries and multi-statement batches, with a cache of
 * prepared statements per connection. A query takes its statement from the cache or prepares it,
 * binds its values, is stepped, and must then be released so the statement can be used again.
 * Batches bypass the cache. Cached statements belong to their connection's handle and are dropped
 * before it is closed. A failure that may come from a changed schema marks the cache, whose
 * statements are then discarded as a whole.
 */
#include "ferngrove/scaffold/sql.hpp"

#include <algorithm>
#include <climits>

namespace ferngrove::scaffold::sql {

using support::Err;
using support::ok_unit;

namespace {

// The prepare calls take the length as an int, so a longer text must be refused before the cast.
bool too_long(std::string_view sql) { return sql.size() > static_cast<size_t>(INT_MAX); }

// A failed prepare: with the engine's error offset, "{msg} in {sql} at
// offset {n}", where sql is the whole text handed in and n counts from its
// start; otherwise the message alone.
std::string prepare_error(const Db& db, int rc, std::string_view whole, size_t start) {
  // For "SELECT 1; SELEC 2" the second statement starts at 9 and the engine reports offset 1
  // within it, giving offset 10 in the whole text.
  std::string msg = db.message(rc);
  int off = sqlite3_error_offset(db.get());
  if (off < 0) return msg;
  return msg + " in " + std::string(whole) + " at offset " + std::to_string(start + static_cast<size_t>(off));
}

// Whether the rest of a text after its first statement holds only blanks,
// comments and empty statements. Scanned rather than prepared, so a second
// statement is never compiled (some pragmas act while being prepared).
bool only_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);  // an unterminated comment runs to the end
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

template <bool Secret>
support::Status<> run_batch(const Db& db, std::string_view sql) {
  if (too_long(sql)) return Err{std::string(sqlite3_errstr(SQLITE_TOOBIG))};
  const char* begin = sql.data();
  const char* end = begin + sql.size();
  const char* p = begin;
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The legacy prepare keeps no copy of the SQL text in the statement, so
    // a batch holding key material leaves none behind in freed memory.
    int rc = Secret ? sqlite3_prepare(db.get(), p, static_cast<int>(end - p), &raw, &tail)
                    : sqlite3_prepare_v2(db.get(), p, static_cast<int>(end - p), &raw, &tail);
    Stmt stmt(raw);
    if (rc != SQLITE_OK) {
      // The longer error text would quote the batch, key included.
      if constexpr (Secret) return Err{db.message(rc)};
      else return Err{prepare_error(db, rc, sql, static_cast<size_t>(p - begin))};
    }
    // Blanks or a comment prepare successfully to no statement, and there is nothing to step.
    if (stmt) {
      rc = sqlite3_step(stmt.get());
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Err{db.message(rc)};
    }
    // Without progress the loop would prepare the same text forever.
    if (tail == nullptr || tail <= p) break;
    p = tail;
  }
  return ok_unit;
}

}  // namespace

std::string wrong_parameter_count(size_t given, int needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
         std::to_string(needed);
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    drop_statements();
    // The v2 close cannot fail on unfinished statements; it defers the real close until they are
    // gone. That suits places with no way to report an error.
    if (h_) sqlite3_close_v2(h_);
    h_ = std::exchange(o.h_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Db::~Db() {
  drop_statements();
  if (h_) sqlite3_close_v2(h_);
}

support::Result<Db> Db::open(const std::filesystem::path& path, int flags) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that must be closed, and the message has to be
    // copied first because the handle owns it.
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    return Err{std::move(msg)};
  }
  return Db(h);
}

support::Status<> Db::close() {
  if (!h_) return ok_unit;
  drop_statements();
  // The strict close refuses while statements are unfinished. The handle is then kept, so the
  // caller can try again or leave it to the destructor.
  int rc = sqlite3_close(h_);
  if (rc != SQLITE_OK) return Err{message(rc)};
  h_ = nullptr;
  return ok_unit;
}

std::string Db::message(int rc) const {
  // The connection's own message is more precise, but with no error recorded there it would read
  // "not an error", so the general text for rc is used.
  if (h_ && sqlite3_errcode(h_) != SQLITE_OK) return sqlite3_errmsg(h_);
  return sqlite3_errstr(rc);
}

support::Status<> Db::exec_batch(std::string_view sql) { return run_batch<false>(*this, sql); }
support::Status<> Db::exec_secret_batch(std::string_view sql) { return run_batch<true>(*this, sql); }

// The returned pointer belongs to the cache and is valid until its entry is evicted or cleared. A
// text that fails to prepare is not cached.
support::Result<CachedStatement*> Db::statement(std::string_view sql) {
  if (CachedStatement* kept = cache_->find(sql)) {
    kept->reused = true;
    return kept;
  }
  FG_TRY(Stmt stmt, prepare_one(*this, sql));
  CachedStatement* kept = cache_->keep(sql, std::move(stmt));
  kept->reused = false;
  return kept;
}

void Db::release(CachedStatement* used) {
  cache_->values.clear();  // they refer to the command's parameters
  if (used) {
    sqlite3_reset(used->stmt.get());
    // Ordinary bindings stay until the next bind overwrites them; large ones are freed now, so an
    // idle cached statement does not hold on to them.
    if (used->holds_large_text) sqlite3_clear_bindings(used->stmt.get());
    used->holds_large_text = false;
  }
  settle_schema();
}

// Destroys every cached statement, so no pointer from statement() may be used afterwards.
void Db::drop_touched() {
  cache_->clear();
  cache_->schema_touched = false;
}

std::string Db::step_failure(CachedStatement* used, std::string_view sql, int rc) {
  // Read first, because preparing again below replaces the connection's error.
  std::string text = message(rc);
  // The low byte is the primary code: the extended 517 (SQLITE_BUSY_SNAPSHOT), for instance,
  // reduces to 5 (SQLITE_BUSY).
  if ((rc & 0xFF) == SQLITE_SCHEMA) cache_->schema_touched = true;
  if (used->reused) {
    // Preparing again decides which text a fresh statement would have
    // given; the failed one is dropped with the rest at release.
    auto fresh = prepare_one(*this, sql);
    if (!fresh) {
      text = std::move(fresh).error();
      cache_->schema_touched = true;
    }
  }
  return text;
}

// Accepts exactly one statement: "SELECT 1; -- x" passes, while empty text and "SELECT 1; SELECT
// 2" each get their own error.
support::Result<Stmt> prepare_one(const Db& db, std::string_view sql) {
  if (too_long(sql)) return Err{std::string(sqlite3_errstr(SQLITE_TOOBIG))};
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return Err{prepare_error(db, rc, sql, 0)};
  if (!stmt) return Err{std::string(kNoStatement)};
  if (tail != nullptr && !only_blanks(sql.substr(static_cast<size_t>(tail - sql.data()))))
    return Err{std::string(kMultipleStatements)};
  return stmt;
}

support::Status<> bind_all(const Db& db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values) {
  // This is the highest parameter index, not the number of markers: "SELECT ?3" needs three
  // values.
  int needed = sqlite3_bind_parameter_count(stmt);
  if (values.size() != static_cast<size_t>(needed)) return Err{wrong_parameter_count(values.size(), needed)};
  for (int i = 0; i < needed; ++i) {
    const SqlValue& v = values[static_cast<size_t>(i)];
    int rc;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else {
      std::string_view t = std::get<std::string_view>(v);
      // SQLite makes its own copy, since the cached statement outlives the caller's text.
      rc = sqlite3_bind_text64(stmt, i + 1, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Err{db.message(rc)};
  }
  return ok_unit;
}

support::Status<> bind_all(const Db& db, CachedStatement* used, const std::vector<SqlValue>& values) {
  constexpr size_t kLargeText = 4096;
  // Marked before binding, so release() also clears up after a bind that fails midway. A text of
  // 4096 bytes is not large; 4097 is.
  for (const SqlValue& v : values)
    if (auto* t = std::get_if<std::string_view>(&v); t && t->size() > kLargeText) used->holds_large_text = true;
  return bind_all(db, used->stmt.get(), values);
}

support::Status<> execute(Db& db, std::string_view sql, const std::vector<SqlValue>& values) {
  return execute_bound(db, sql, [&](CachedStatement* used) { return bind_all(db, used, values); });
}

RowShape row_shape(sqlite3_stmt* stmt) {
  RowShape shape;
  shape.columns = sqlite3_column_count(stmt);
  std::vector<std::pair<std::string, int>> order;
  for (int i = 0; i < shape.columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    shape.names.emplace_back(name ? name : "");
    order.emplace_back(shape.names.back(), i);
  }
  // Stability keeps equal names in column order, so the merge below lets the last one win: columns
  // b, a, b give keys a→1 and b→2, while names keeps all three.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& c : order) {
    if (!shape.keys.empty() && shape.keys.back().first == c.first) shape.keys.back().second = c.second;
    else shape.keys.push_back(std::move(c));
  }
  return shape;
}

// ---- the statement cache ----------------------------------------------------

CachedStatement* StatementCache::find(std::string_view sql) {
  // A run of puts repeats one text: the most recent entry is checked before
  // the text is hashed.
  if (!order_.empty() && order_.front().first == sql) return &order_.front().second;
  auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  // Moves the entry to the front as most recently used; splicing leaves pointers and iterators to
  // it valid.
  order_.splice(order_.begin(), order_, found->second);
  return &found->second->second;
}

CachedStatement* StatementCache::keep(std::string_view sql, Stmt stmt) {
  // Leaves one entry per text; with an old one present, the emplace into the index would be
  // refused.
  forget(sql);
  if (index_.size() >= kCapacity) {
    // The index goes first, because its key is read from the list entry about to be destroyed. The
    // back is the least recently used.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(std::string(sql), CachedStatement{std::move(stmt), std::nullopt, false});
  index_.emplace(order_.front().first, order_.begin());
  return &order_.front().second;
}

void StatementCache::forget(std::string_view sql) {
  auto found = index_.find(sql);
  if (found == index_.end()) return;
  // Copied out because erasing from the index invalidates `found`.
  auto entry = found->second;
  index_.erase(found);
  order_.erase(entry);
}

void StatementCache::clear() {
  index_.clear();
  order_.clear();
}

}  // namespace ferngrove::scaffold::sql
