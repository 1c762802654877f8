/*
 * Builds the JSON values that make up a plan, plus two helpers for SQL text. Typed parameters go
 * into a statement, and statements are then wrapped by created or batch. Arguments are moved
 * through, so nested plans are not copied.
 */
#include "sql_plan.hpp"

namespace fg::store::sql {
namespace {

// Built as whole objects: plans are made per call, and a member added at a
// time would grow every object twice.
Value param(std::string_view type, Value v) {
  json::Object p;
  p.reserve(2);
  p.emplace_back("type", Value(type));
  p.emplace_back("value", std::move(v));
  return Value(std::move(p));
}

}  // namespace

Value textParam(std::string_view s) { return param("Text", Value(s)); }
Value intParam(int64_t n) { return param("Int", Value(n)); }
Value realParam(double d) { return param("Real", Value(d)); }
// Has no value member, unlike the other parameters, so a reader must check type first.
Value nullParam() {
  json::Object p;
  p.emplace_back("type", Value("Null"));
  return Value(std::move(p));
}

Value statement(std::string sql, Value params) {
  json::Object s;
  s.reserve(2);
  s.emplace_back("sql", Value(std::move(sql)));
  s.emplace_back("params", std::move(params));
  return Value(std::move(s));
}

Value created(Value exec, Value fetch) {
  Value c = Value::object();
  c.set("exec", std::move(exec));
  c.set("fetch", std::move(fetch));
  return c;
}

Value batch(std::vector<Value> operations) {
  Value ops = Value::array();
  for (Value& op : operations) ops.push(std::move(op));
  Value b = Value::object();
  b.set("operations", std::move(ops));
  return b;
}

// 5%_a becomes %5\%\_a%. SQLite honors the backslashes only if the statement says ESCAPE '\'.
std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// 3 gives ?, ?, ? and 0 gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace fg::store::sql
