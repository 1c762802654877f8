/*
 * Turns JSON statement plans into prepared SQLite statements and their results back into JSON.
 * Plans meet in statement(), which binds, steps and collects one of them; run() adds the batch and
 * write-then-fetch forms on top, and userVersion(), schemaDump() and the migration probes read
 * through it too. Migration text goes through runScript() instead. openKeyed() comes first, since
 * the other functions expect a handle that can already be read.
 */
#include "sql_host.hpp"

#include <cstdlib>

#include "sql/sql_plan.hpp"
#include "sql/sql_schema.hpp"

namespace fg::store::host {
namespace sq = ferngrove::scaffold::sql;
namespace json = ferngrove::support::json;
using ferngrove::support::Err;
using ferngrove::support::ok_unit;

namespace {

// The type tag decides how the value is read, and a JSON kind that disagrees with it is an error.
// Int also takes text: "42" binds 42. Null is settled before the value is looked at, so it needs
// none.
Result<sq::SqlValue> bound(const Value& p) {
  const Value* type = p.find("type");
  const Value* value = p.find("value");
  if (!type || !type->is_string()) return Err{std::string("plan parameter without a type")};
  const std::string& t = type->as_string();
  if (t == "Null") return sq::SqlValue{};
  if (!value) return Err{"plan parameter " + t + " without a value"};
  if (t == "Text" && value->is_string()) return sq::SqlValue{value->as_string()};
  if (t == "Real" && value->is_number()) return sq::SqlValue{value->as_double()};
  if (t == "Int" && (value->kind() == json::Kind::Int || value->kind() == json::Kind::UInt)) return sq::SqlValue{value->as_int()};
  if (t == "Int" && value->is_string()) return sq::SqlValue{int64_t(std::strtoll(value->as_string().c_str(), nullptr, 10))};
  return Err{"plan parameter " + t + " with a value of the wrong kind"};
}

Value column(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return Value(int64_t(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(s, i));
    case SQLITE_TEXT:
      return Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), size_t(sqlite3_column_bytes(s, i))));
    default: return Value();
  }
}

Result<Value> statement(Db& db, const Value& plan) {
  const Value* sql = plan.find("sql");
  const Value* params = plan.find("params");
  if (!sql || !sql->is_string() || !params || !params->is_array()) return Err{std::string("plan without sql and params")};
  std::vector<sq::SqlValue> values;
  for (const Value& p : params->as_array()) {
    FG_TRY(auto v, bound(p));
    values.push_back(std::move(v));
  }
  FG_TRY(sq::Stmt stmt, sq::prepare_one(db, sql->as_string()));
  FG_CHECK(sq::bind_all(db, stmt.get(), values));
  int columns = sqlite3_column_count(stmt.get());
  Value rows = Value::array();
  for (;;) {
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Err{db.message(rc)};
    Value row = Value::object();
    for (int i = 0; i < columns; ++i) row.set(sqlite3_column_name(stmt.get(), i), column(stmt.get(), i));
    rows.push(std::move(row));
  }
  Value out = Value::object();
  // The column count, not the row count, picks the answer: a SELECT that finds nothing still gives
  // {rows: []}, and an INSERT with RETURNING gives rows and no changes.
  if (columns > 0) out.set("rows", std::move(rows));
  else out.set("changes", Value(int64_t(sqlite3_changes64(db.get()))));
  return out;
}

}  // namespace

Result<Db> openKeyed(const std::filesystem::path& path, std::string_view keyHex) {
  FG_TRY(Db db, Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // The x'…' form hands SQLCipher the raw key, so no passphrase derivation runs. Both settings
  // must precede the first read, as they decide how pages are decrypted.
  std::string keying = "PRAGMA key = \"x'" + std::string(keyHex) + "'\"; PRAGMA cipher_page_size = 4096;";
  FG_CHECK(db.exec_secret_batch(keying));
  // A wrong key shows only on the first read.
  FG_CHECK(db.exec_batch("SELECT count(*) FROM sqlite_master;"));
  return db;
}

Result<Value> run(Db& db, const Value& plan) {
  if (const Value* ops = plan.find("operations")) {
    if (!ops->is_array()) return Err{std::string("batch without a list of operations")};
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through. Operations that changed 2 and 3 rows answer {changes: 5}.
    FG_CHECK(db.exec_batch("BEGIN IMMEDIATE;"));
    int64_t changes = 0;
    for (const Value& op : ops->as_array()) {
      auto r = statement(db, op);
      if (!r.ok()) {
        (void)db.exec_batch("ROLLBACK;");
        return Err{std::move(r).error()};
      }
      if (const Value* c = r->find("changes")) changes += c->as_int();
    }
    FG_CHECK(db.exec_batch("COMMIT;"));
    Value out = Value::object();
    out.set("changes", Value(changes));
    return out;
  }
  if (const Value* exec = plan.find("exec")) {
    FG_TRY(Value written, statement(db, *exec));
    (void)written;
    const Value* fetch = plan.find("fetch");
    if (!fetch) return Err{std::string("create without a fetch")};
    return statement(db, *fetch);
  }
  return statement(db, plan);
}

Status runScript(Db& db, std::string_view sql) {
  auto r = db.exec_batch(sql);
  // Autocommit is 0 while a transaction is open. With none open the ROLLBACK is skipped, and
  // either way the caller gets the script's own error.
  if (!r.ok() && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec_batch("ROLLBACK;");
  return r;
}

Result<int64_t> userVersion(Db& db) {
  FG_TRY(Value r, statement(db, fg::store::sql::statement("PRAGMA user_version")));
  return r.find("rows")->as_array()[0].find("user_version")->as_int();
}

namespace {

Status applySteps(Db& db, const Value& pending, int64_t upTo) {
  namespace ss = fg::store::sql;
  for (const Value& step : pending.as_array()) {
    // The break relies on steps coming in ascending version: with upTo 32, a step at 33 ends the
    // ladder.
    if (step.find("version")->as_int() > upTo) break;
    Value found = Value::array();
    for (const Value& probe : step.find("guard_probes")->as_array()) {
      // Probes run just before their own step is rendered, so they see what earlier steps did.
      // Only whether a row came back is kept, in probe order, such as [true, false].
      FG_TRY(Value r, statement(db, ss::statement(probe.as_string())));
      found.push(Value(!r.find("rows")->as_array().empty()));
    }
    Value guards = Value::object();
    guards.set("found", std::move(found));
    auto text = ss::renderMigration(step, guards);
    if (!text.ok()) return Err{text.error()};
    FG_CHECK(runScript(db, text.value()));
  }
  return ok_unit;
}

}  // namespace

Status migrate(Db& db, int64_t upTo) {
  FG_TRY(int64_t version, userVersion(db));
  Value state = Value::object();
  state.set("version", Value(version));
  auto pending = fg::store::sql::pendingMigrations(state);
  if (!pending.ok()) return Err{pending.error()};
  // Every step is a savepoint of its own; the ladder as a whole is one
  // transaction, committed (and synced) once. A failure anywhere leaves the
  // database as the ladder found it.
  FG_CHECK(db.exec_batch("BEGIN IMMEDIATE;"));
  auto done = applySteps(db, pending.value(), upTo);
  if (!done.ok()) {
    // A failed step has already been rolled back by runScript(), and the whole ladder with it; a
    // failed probe or rendering leaves the transaction open.
    if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec_batch("ROLLBACK;");
    return done;
  }
  return runScript(db, "COMMIT;");
}

Result<std::string> schemaDump(Db& db) {
  FG_TRY(Value r, statement(db, fg::store::sql::statement(
                                    "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")));
  std::string out;
  for (const Value& row : r.find("rows")->as_array()) {
    for (const char* k : {"type", "name", "tbl_name", "sql"}) {
      const Value* v = row.find(k);
      // sql is NULL for the indexes SQLite makes itself. The key "sql" ends the line and the
      // others are followed by a bar: index|sqlite_autoindex_t_1|t|NULL.
      out += v->is_string() ? v->as_string() : std::string("NULL");
      out += k[0] == 's' && k[1] == 'q' ? "\n" : "|";
    }
  }
  return out;
}

}  // namespace fg::store::host
