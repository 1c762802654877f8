// The database commands as plain functions: the calling window's label and
// the arguments come in as values, the result or one error text goes out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/scaffold/state.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/text_buffer.hpp"

namespace ferngrove::scaffold {

using Lease = std::optional<std::string>;

// ---- opening and closing ---------------------------------------------------

support::Status<> scaffold_sql_open(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window, std::string_view db);
// Returns the lease unchanged.
support::Result<std::string> scaffold_sql_open_owned(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window,
                                                     std::string_view db, std::string_view lease);
support::Status<> open_scaffold_database(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window, std::string_view db,
                                         const Lease& lease);
support::Status<> scaffold_sql_close(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                     const Lease& lease);
// Every database of a destroyed window; failures go to standard error.
void close_window(ScaffoldSqlState& state, std::string_view window);

// ---- statements ------------------------------------------------------------

// Fills `out` (emptied first, its storage reused); the values refer to the
// texts of `params`, which must outlive them.
support::Status<> to_sql_params(const support::json::Array& params, std::vector<sql::SqlValue>& out);

// An array of row objects, keys in ascending byte order.
support::Result<support::json::Value> scaffold_sql_query(ScaffoldSqlState& state, std::string_view window,
                                                         std::string_view db, std::string_view sql,
                                                         const support::json::Array& params, const Lease& lease);
// The same rows written straight from the statement's columns as the JSON
// text support::json::write gives for scaffold_sql_query's value, byte for
// byte, without building the value; the same errors. The text is written
// once, into the buffer the reply hands on.
support::Result<support::TextBuffer> scaffold_sql_query_text(ScaffoldSqlState& state, std::string_view window,
                                                              std::string_view db, std::string_view sql,
                                                              const support::json::Array& params,
                                                              const Lease& lease);
// The connection's changed-row count after the statement.
support::Result<uint64_t> scaffold_sql_run(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                           std::string_view sql, const support::json::Array& params,
                                           const Lease& lease);
support::Status<> scaffold_sql_exec(ScaffoldSqlState& state, std::string_view window, std::string_view db,
                                    std::string_view sql, const support::json::Array& params, const Lease& lease);

// ---- files -----------------------------------------------------------------

struct ScaffoldDatabaseInspection {
  std::string database;
  std::string state;                  // readable, absent, unknown, blocked, set_aside
  std::optional<std::string> reason;  // secret_missing, probe_failed, key_mismatch
  bool operator==(const ScaffoldDatabaseInspection&) const = default;
};
support::json::Value to_json(const ScaffoldDatabaseInspection& row);
support::json::Value to_json(const std::vector<ScaffoldDatabaseInspection>& rows);

ScaffoldDatabaseInspection inspect_database_file(const std::filesystem::path& folder, std::string_view name,
                                                 const std::optional<DeviceKey>& key,
                                                 const std::set<std::string>& open_names);
ScaffoldDatabaseInspection retire_unreadable_database_file(const std::filesystem::path& folder,
                                                           std::string_view name,
                                                           const std::optional<DeviceKey>& key,
                                                           const std::set<std::string>& open_names);

support::Result<std::vector<ScaffoldDatabaseInspection>> scaffold_sql_inspect(
    ScaffoldSqlState& state, const DataDir& data_dir, const std::vector<std::string>& databases);
support::Result<std::vector<ScaffoldDatabaseInspection>> scaffold_sql_retire_unreadable(
    ScaffoldSqlState& state, const DataDir& data_dir, const std::vector<std::string>& databases);
support::Status<> scaffold_sql_delete(ScaffoldSqlState& state, const DataDir& data_dir, std::string_view window, std::string_view db,
                                      const Lease& lease);

// Whether a folder entry is one of the files of database `db`: the database
// file, its "-wal" and "-shm" files, or a set-aside copy of one of them.
bool belongs_to_database(std::string_view file_name, std::string_view db);

}  // namespace ferngrove::scaffold
