// The statement shapes most operations share, built from the engine's
// table lists: inserting a record, reading a row back, changing the fields
// a patch holds, deleting by key, and the checks of list options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql_plan.hpp"
#include "sql_tables.hpp"

namespace fg::store::sql {

// "{verb} INTO t (c…) VALUES (?…){suffix}" for the named columns (all of the
// table's when empty; "name=literal" writes the literal instead of a bound
// value and takes no field), reading the record's fields with bindCreate. A column
// with an expression default binds COALESCE(?, expression), so an absent
// field still gets the schema's default. `verb`, `columns` and `suffix` are
// static (the shape of each insert is made once and kept by their
// addresses).
Result<Value> insertRow(std::string_view verb, const Table& t, const Value& record,
                        const std::vector<std::string_view>& columns = {}, std::string_view suffix = {});

// SqlCreate: the insert above, then "SELECT * FROM t WHERE id = ?".
Result<Value> createRow(const Table& t, const Value& record, const std::vector<std::string_view>& columns = {});

// "SELECT * FROM t WHERE id = ?".
Value selectById(const Table& t, std::string_view id);

// "UPDATE t SET c = ?, … WHERE id = ?", one column per field of the patch,
// in the patch's order; an empty patch is an empty batch, never a statement
// without columns. Refuses fields that are not the table's (the id
// included) with the reader's message.
Result<Value> updateRow(const Table& t, std::string_view id, const Value& patch);

// "DELETE FROM t WHERE {key} = ?".
Value deleteBy(const Table& t, std::string_view key, std::string_view id);

// A whole number >= 0 from list options, for LIMIT and OFFSET.
std::optional<int64_t> count(Reader& r, std::string_view key);

// Record names in messages: the table's name ("tasks: missing field `id`"),
// and "{table} patch" for patches.
inline std::string patchName(const Table& t) { return t.name + " patch"; }

}  // namespace fg::store::sql
