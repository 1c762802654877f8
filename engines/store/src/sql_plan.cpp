/*
 * Builds the Value objects that describe SQL work without running it: typed parameters go into
 * statements, and operations into batches. Two helpers produce SQL text fragments.
 */
#include "sql_plan.hpp"

namespace fg::store::sql {
namespace {

Value param(std::string_view type, Value v) {
  Value p = Value::object();
  p.set("type", Value(type));
  p.set("value", std::move(v));
  return p;
}

}  // namespace

Value textParam(std::string_view s) { return param("Text", Value(s)); }
Value intParam(int64_t n) { return param("Int", Value(n)); }
Value realParam(double d) { return param("Real", Value(d)); }
// Unlike the other parameters, a null carries no "value" key.
Value nullParam() {
  Value p = Value::object();
  p.set("type", Value("Null"));
  return p;
}

Value statement(std::string sql, Value params) {
  Value s = Value::object();
  s.set("sql", Value(std::move(sql)));
  s.set("params", std::move(params));
  return s;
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

// Wildcards in the text are escaped to match literally: 5%_a becomes %5\%\_a%. SQLite has no
// default escape character, so the LIKE must declare ESCAPE '\'.
std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// 3 gives "?, ?, ?" and 0 gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace fg::store::sql
