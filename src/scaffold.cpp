/*
 * Adapts the encrypted-database commands to the ferngrove::scaffold layer. A handler takes the
 * shared state and its named arguments from the Invocation, makes one call into db, and turns the
 * result into a JSON reply or a JSON error. Run, query and exec read their arguments through one
 * helper, and the two commands that take a list of databases are instances of one template. The
 * table near the end ties command names to handlers, and scaffold_commands hands it out.
 */
#include "scaffold.hpp"

namespace ferngrove_lib {
namespace {

namespace db = ferngrove::scaffold;

// The shell's data directory, resolved when a command gets to it.
db::DataDir data_dir_of(Invocation& inv) {
  // The closure keeps the app's address, not a reference to inv, so it depends on the app alone.
  shell::AppHandle* app = &inv.app();
  return [app]() -> Result<std::filesystem::path> { return app->app_data_dir(); };
}

// For calls that yield no value: success becomes JSON null, failure the error converted to JSON.
Reply done(const Status<>& s) {
  if (!s) return Err{Json(s.error())};
  return Json();
}

Reply open(Invocation& inv) {
  FG_TRY(auto state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(auto name, inv.string_arg("db"));
  return done(db::scaffold_sql_open(*state, data_dir_of(inv), inv.window_label(), name));
}

// Unlike close and remove, the lease is required here, and the value the call returns goes back to
// the caller instead of null.
Reply open_owned(Invocation& inv) {
  FG_TRY(auto state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(auto name, inv.string_arg("db"));
  FG_TRY(auto lease, inv.string_arg("leaseId"));
  auto r = db::scaffold_sql_open_owned(*state, data_dir_of(inv), inv.window_label(), name, lease);
  if (!r) return Err{Json(r.error())};
  return Json(*r);
}

Reply close(Invocation& inv) {
  FG_TRY(auto state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(auto name, inv.string_arg("db"));
  FG_TRY(auto lease, inv.optional_string_arg("leaseId"));
  return done(db::scaffold_sql_close(*state, inv.window_label(), name, lease));
}

Reply remove(Invocation& inv) {
  FG_TRY(auto state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(auto name, inv.string_arg("db"));
  FG_TRY(auto lease, inv.optional_string_arg("leaseId"));
  return done(db::scaffold_sql_delete(*state, data_dir_of(inv), inv.window_label(), name, lease));
}

// Checks the outer array alone: [1, null] passes with its elements untouched, {"a": 1} is refused.
// The statement handlers call as_array() on the strength of this check.
Result<Json> read_params(const Json& v) {
  if (!v.is_array()) return Err{json::invalid_type(v, "a sequence")};
  return v;
}

// scaffold_sql_run, _query and _exec share their arguments.
struct StatementArgs {
  std::shared_ptr<ScaffoldSqlState> state;
  std::string db, sql;
  Json params;
  std::optional<std::string> lease;
};

// Reads in a fixed order and stops at the first failure, so with both db and params malformed the
// caller hears about db.
Result<StatementArgs> statement_args(Invocation& inv) {
  StatementArgs a;
  FG_TRY(a.state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(a.db, inv.string_arg("db"));
  FG_TRY(a.sql, inv.string_arg("sql"));
  FG_TRY(a.params, inv.arg<Json>("params", read_params));
  FG_TRY(a.lease, inv.optional_string_arg("leaseId"));
  return a;
}

Reply query(Invocation& inv) {
  FG_TRY(auto a, statement_args(inv));
  // Written straight from the statement's columns, without a value tree.
  auto rows = db::scaffold_sql_query_text(*a.state, inv.window_label(), a.db, a.sql, a.params.as_array(), a.lease);
  if (!rows) return Err{Json(rows.error())};
  return Reply::written(std::move(rows).value());
}

Reply run(Invocation& inv) {
  FG_TRY(auto a, statement_args(inv));
  auto changed = db::scaffold_sql_run(*a.state, inv.window_label(), a.db, a.sql, a.params.as_array(), a.lease);
  if (!changed) return Err{Json(changed.error())};
  return Json(*changed);
}

// Differs from run in the reply: null on success, where run answers with the value its call
// returned.
Reply exec(Invocation& inv) {
  FG_TRY(auto a, statement_args(inv));
  return done(db::scaffold_sql_exec(*a.state, inv.window_label(), a.db, a.sql, a.params.as_array(), a.lease));
}

Result<std::vector<std::string>> read_names(const Json& v) {
  return json::read_array<std::string>(v, json::read_string);
}

// Examine is a compile-time function taking the state, the directory source and the names; its
// result needs a db::to_json overload. No window label is passed, unlike in the other handlers.
template <auto Examine>
Reply examine(Invocation& inv) {
  FG_TRY(auto state, inv.state<ScaffoldSqlState>("state"));
  FG_TRY(auto names, inv.arg<std::vector<std::string>>("databases", read_names));
  auto rows = Examine(*state, data_dir_of(inv), names);
  if (!rows) return Err{Json(rows.error())};
  return db::to_json(*rows);
}

// The last column lists argument names, with ? on those read by optional_string_arg; keep it in
// step with the handler.
constexpr Command kCommands[] = {
    {"scaffold_sql_open", Runs::Task, Caller::Tools, open, "db"},
    {"scaffold_sql_open_owned", Runs::Task, Caller::Page, open_owned, "db leaseId"},
    {"scaffold_sql_close", Runs::Task, Caller::Page, close, "db leaseId?"},
    {"scaffold_sql_delete", Runs::Task, Caller::Page, remove, "db leaseId?"},
    {"scaffold_sql_run", Runs::Task, Caller::Page, run, "db sql params leaseId?"},
    {"scaffold_sql_query", Runs::Task, Caller::Page, query, "db sql params leaseId?"},
    {"scaffold_sql_exec", Runs::Task, Caller::Page, exec, "db sql params leaseId?"},
    {"scaffold_sql_inspect", Runs::Task, Caller::Page, examine<db::scaffold_sql_inspect>, "databases"},
    {"scaffold_sql_retire_unreadable", Runs::Task, Caller::Page, examine<db::scaffold_sql_retire_unreadable>, "databases"},
};

}  // namespace

// The db:: qualifier is needed: an unqualified call would choose this very function, the closer
// match for the derived state type, and recurse without end.
void close_window(ScaffoldSqlState& state, const std::string& window_label) { db::close_window(state, window_label); }

std::span<const Command> scaffold_commands() { return kCommands; }

}  // namespace ferngrove_lib
