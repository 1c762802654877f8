// Statement plans: what the SQL layer hands a host instead of touching a
// database. Every value is bound by position; table and column names are
// the engine's own fixed text, never an argument's.
//
//   SqlParam  {type: "Text" | "Int" | "Real" | "Null", value}  (no value for Null)
//   SqlQuery  {sql, params}        one statement whose rows the host returns
//   SqlExec   {sql, params}        one statement run for its effect
//   SqlCreate {exec, fetch}        a write, then the query reading the row back
//   SqlBatch  {operations}         SqlExecs run in order as one unit
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace fg::store::sql {

Value textParam(std::string_view s);
Value intParam(int64_t n);
Value realParam(double d);
Value nullParam();
inline Value optTextParam(const std::optional<std::string>& s) { return s ? textParam(*s) : nullParam(); }

Value statement(std::string sql, Value params = Value::array());  // SqlQuery and SqlExec share the shape
Value created(Value exec, Value fetch);
Value batch(std::vector<Value> operations = {});

// "%text%" with the LIKE wildcards and the escape character of the text
// escaped, for "LIKE ? ESCAPE '\'"; user text never acts as a pattern.
std::string likeContains(std::string_view text);
inline constexpr std::string_view kLike = " LIKE ? ESCAPE '\\'";

// "?, ?, ?" for n values.
std::string placeholders(size_t n);

}  // namespace fg::store::sql
