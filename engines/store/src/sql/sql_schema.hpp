// The relational schema of the application's records and the ladder of
// migrations that builds it, for hosts that keep the records in a SQLite
// database of their own. Nothing here touches a database: the host asks for
// the steps still to apply, runs each step's guard probes, and runs the text
// `renderMigration` gives it.
//
// A rendered step is one transaction ("SAVEPOINT migration_N;" … "PRAGMA
// user_version = N;" "RELEASE migration_N;"), so a step that fails half-way
// leaves the database exactly at the version before it and the ladder can
// simply be run again. (Some steps create tables without IF NOT EXISTS;
// re-running a half-applied one would fail on them.) Run alone, the
// savepoint is the transaction; inside a host's own transaction the whole
// ladder commits once. A host whose batch stops at a failed statement must
// roll back before it goes on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace fg::store::sql {

inline constexpr int kSchemaVersion = 32;

// A column a step adds only where it is missing: the probe returns a row
// when the column exists already or when its table does not exist at all.
struct GuardedStatement {
  std::string probe;
  std::string statement;
};

struct MigrationStep {
  int version;
  std::string_view sql;  // may be empty
  std::vector<GuardedStatement> guarded;
};

// The 32 steps, in order (versions 1..32).
const std::vector<MigrationStep>& migrationSteps();

// The steps above `state.version`, each as {version, guard_probes: [sql…],
// sql, guarded_statements: [sql…]}. Fails for a state that is not
// {version: a whole number >= 0}.
Result<Value> pendingMigrations(const Value& state);

// The text of one step: SAVEPOINT, the guarded statements whose probe
// found no row, the step's SQL, the version, COMMIT. `migration` names the
// step by its version only (the SQL comes from the engine's own table, never
// from the argument); `state.found` holds one boolean per guard probe,
// true when the probe returned a row.
Result<std::string> renderMigration(const Value& migration, const Value& state);

// The final schema's tables as CREATE TABLE statements (the engine's column
// lists are read from them), and everything else the final schema holds
// (indexes, triggers), for a host that creates a fresh database directly.
const std::vector<std::string_view>& finalTables();
std::string finalSchemaSql();

}  // namespace fg::store::sql
