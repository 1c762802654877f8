// The three statement commands and the JSON <-> SQL value conversions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ferngrove/scaffold/commands.hpp"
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
    auto prepared = sql::prepare_one(conn, sql);
    if (!prepared) return Err{"scaffold query: " + prepared.error()};
    sqlite3_stmt* stmt = prepared->get();

    // Keys come out in ascending byte order and a later column of the same
    // name wins: work out once which column feeds which key.
    int columns = sqlite3_column_count(stmt);
    std::vector<std::string> order_names;
    std::vector<std::pair<std::string, int>> order;
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      order_names.emplace_back(name ? name : "");
      order.emplace_back(order_names.back(), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, int>> keys;
    for (auto& c : order) {
      if (!keys.empty() && keys.back().first == c.first) keys.back().second = c.second;
      else keys.push_back(std::move(c));
    }

    FG_TRY(auto values, to_sql_params(params));
    auto bound = sql::bind_all(conn, stmt, values);
    if (!bound) return Err{"scaffold query: " + bound.error()};

    json::Array rows;
    std::vector<json::Value> values_by_column(static_cast<size_t>(columns));
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Err{"scaffold query: " + conn.message(rc)};
      // Column by column in column order, so the first BLOB column is the
      // one named even when a later column of the same name shadows it.
      for (int i = 0; i < columns; ++i) {
        auto& slot = values_by_column[static_cast<size_t>(i)];
        if (!column_value(stmt, i, slot))
          return Err{"scaffold query: BLOB column '" + order_names[static_cast<size_t>(i)] + "' is unsupported"};
      }
      json::Object row;
      row.reserve(keys.size());
      for (const auto& [name, i] : keys) row.emplace_back(name, std::move(values_by_column[static_cast<size_t>(i)]));
      rows.emplace_back(std::move(row));
    }
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) return Err{"scaffold query: " + conn.message(rc)};
    return json::Value(std::move(rows));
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
