#include "scaffold.hpp"

namespace ferngrove_lib {
namespace {

Reply read_db_and_lease(Invocation& inv) {
  FG_TRY(auto db, inv.string_arg("db"));
  FG_TRY(auto lease, inv.optional_string_arg("leaseId"));
  return not_available(inv);
}

Reply open(Invocation& inv) {
  FG_TRY(auto db, inv.string_arg("db"));
  return not_available(inv);
}

Reply open_owned(Invocation& inv) {
  FG_TRY(auto db, inv.string_arg("db"));
  FG_TRY(auto lease, inv.string_arg("leaseId"));
  return not_available(inv);
}

Result<Json> read_params(const Json& v) {
  if (!v.is_array()) return Err{json::invalid_type(v, "a sequence")};
  return v;
}

// scaffold_sql_run, _query and _exec share their arguments.
Reply statement(Invocation& inv) {
  FG_TRY(auto db, inv.string_arg("db"));
  FG_TRY(auto sql, inv.string_arg("sql"));
  FG_TRY(auto params, inv.arg<Json>("params", read_params));
  FG_TRY(auto lease, inv.optional_string_arg("leaseId"));
  return not_available(inv);
}

Result<std::vector<std::string>> read_names(const Json& v) {
  return json::read_array<std::string>(v, json::read_string);
}

Reply databases(Invocation& inv) {
  FG_TRY(auto names, inv.arg<std::vector<std::string>>("databases", read_names));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"scaffold_sql_open", Runs::Task, open},
    {"scaffold_sql_open_owned", Runs::Task, open_owned},
    {"scaffold_sql_close", Runs::Task, read_db_and_lease},
    {"scaffold_sql_delete", Runs::Task, read_db_and_lease},
    {"scaffold_sql_run", Runs::Task, statement},
    {"scaffold_sql_query", Runs::Task, statement},
    {"scaffold_sql_exec", Runs::Task, statement},
    {"scaffold_sql_inspect", Runs::Task, databases},
    {"scaffold_sql_retire_unreadable", Runs::Task, databases},
};

}  // namespace

// No database can be open before the library is wired in.
void close_window(ScaffoldSqlState&, const std::string&) {}

std::span<const Command> scaffold_commands() { return kCommands; }

}  // namespace ferngrove_lib
