// A host for the store engine's statement plans: runs them on a keyed
// SQLCipher database through the scaffold library's SQL layer, the same
// SQLCipher the application's databases use. The native tests, the plan
// runner the script suite talks to and the benchmarks share it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ferngrove/scaffold/sql.hpp"
#include "ferngrove/support/json.hpp"

namespace fg::store::host {

using Db = ferngrove::scaffold::sql::Db;
using Value = ferngrove::support::json::Value;
template <class T>
using Result = ferngrove::support::Result<T>;
using Status = ferngrove::support::Status<>;

// Opens (creating) the file and keys it with 32 bytes given as 64 hex digits.
Result<Db> openKeyed(const std::filesystem::path& path, std::string_view keyHex);

// One plan of any kind: an SqlQuery or SqlExec ({sql, params}) answers
// {rows: […]} when its statement yields columns, else {changes: n}; an
// SqlCreate runs its write, then answers its fetch's rows; an SqlBatch runs
// its operations inside one transaction and answers {changes: total}.
// Int parameter values may be JSON integers or their decimal text.
Result<Value> run(Db& db, const Value& plan);

// A script (a rendered migration step): on failure an open transaction is
// rolled back, so the database is as before the script.
Status runScript(Db& db, std::string_view sql);

// Brings the database to `upTo` (the engine's version by default) through
// the engine's own ladder: each pending step's probes are run and its
// rendered text executed, all in one transaction.
Status migrate(Db& db, int64_t upTo = 32);

// `PRAGMA user_version`.
Result<int64_t> userVersion(Db& db);

// type, name, table and SQL of every schema object, one line each, sorted.
Result<std::string> schemaDump(Db& db);

}  // namespace fg::store::host
