/*
 * Turns the final schema's CREATE TABLE text into table and column descriptions, then uses them to
 * check and bind the fields of a record. The first call to tables() parses everything: a statement
 * is cut into definitions, and a definition becomes a Column. Later lookups hand out pointers and
 * references into that one static list. When a value is bound, the column's affinity decides which
 * kinds pass and which parameter type they get. Parsing is plain text search, so it relies on
 * upper-case keywords and single spaces in the DDL.
 */
#include "sql_tables.hpp"

#include <cstdlib>
#include <map>

#include "sql_plan.hpp"
#include "sql_schema.hpp"

namespace fg::store::sql {
namespace {

// The letter after an underscore must be lower-case ASCII, because the shift to upper case is
// plain arithmetic. A leading underscore is dropped without raising the next letter.
std::string camel(std::string_view snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = !out.empty();
    } else {
      out += up ? char(c - 'a' + 'A') : c;
      up = false;
    }
  }
  return out;
}

// The column definitions between the statement's outer parentheses, split
// at the commas outside parentheses and quotes.
std::vector<std::string_view> definitions(std::string_view ddl) {
  // Taking the first and the last parenthesis keeps nested ones, such as those of an expression
  // default, inside the body.
  size_t open = ddl.find('('), close = ddl.rfind(')');
  std::string_view body = ddl.substr(open + 1, close - open - 1);
  std::vector<std::string_view> out;
  int depth = 0;
  bool quote = false;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A doubled quote inside a text flips the flag twice, so the scan is still inside the text
    // afterwards.
    if (c == '\'') quote = !quote;
    if (quote) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(body.substr(start));
  for (auto& d : out)
    while (d.starts_with(' ')) d.remove_prefix(1);
  return out;
}

// For example, "tag_ids TEXT NOT NULL DEFAULT '[]'" gives the field tagIds, Text affinity and the
// literal [], and is not required because the default can fill it.
Column parseColumn(std::string_view def) {
  Column c;
  size_t sp = def.find(' ');
  c.name = std::string(def.substr(0, sp));
  if (c.name.front() == '"') c.name = c.name.substr(1, c.name.size() - 2);
  c.field = camel(c.name);
  std::string_view rest = sp == std::string_view::npos ? "" : def.substr(sp + 1);
  if (rest.starts_with("INTEGER")) c.affinity = Affinity::Integer;
  if (rest.starts_with("REAL")) c.affinity = Affinity::Real;
  bool notNull = rest.find("NOT NULL") != std::string_view::npos;
  size_t d = rest.find("DEFAULT ");
  if (d != std::string_view::npos) {
    std::string_view v = rest.substr(d + 8);
    if (v.starts_with('(')) {
      c.expression = std::string(v);
    } else if (v.starts_with('\'')) {
      c.literal = std::string(v.substr(1, v.find('\'', 1) - 1));
    } else {
      c.literal = std::string(v.substr(0, v.find(' ')));
    }
  }
  // A primary key is the caller's to give, like any required field.
  c.required = (notNull || rest.find("PRIMARY KEY") != std::string_view::npos) && !c.literal && !c.expression;
  return c;
}

std::vector<Table> parseTables() {
  std::vector<Table> out;
  for (std::string_view ddl : finalTables()) {
    Table t;
    // 27 and 13 are the lengths of the two possible prefixes, so the name starts right after them.
    size_t nameAt = ddl.starts_with("CREATE TABLE IF NOT EXISTS ") ? 27 : 13;
    t.name = std::string(ddl.substr(nameAt, ddl.find(' ', nameAt) - nameAt));
    for (std::string_view def : definitions(ddl)) {
      // A table-level key marks columns already collected, so it must follow their definitions in
      // the DDL. It makes them required even if they have a default.
      if (def.starts_with("PRIMARY KEY (")) {
        for (Column& c : t.columns)
          if (def.find(c.name) != std::string_view::npos) c.required = true;
        continue;
      }
      t.columns.push_back(parseColumn(def));
    }
    out.push_back(std::move(t));
  }
  return out;
}

const char* affinityText(Affinity a) {
  switch (a) {
    case Affinity::Integer: return "must be a whole number, a boolean or null";
    case Affinity::Real: return "must be a number or null";
    case Affinity::Text: break;
  }
  return "must be a text, a list, an object or null";
}

}  // namespace

std::string Column::quoted() const { return name == "trigger" ? "\"trigger\"" : name; }

const Column* Table::column(std::string_view n) const {
  for (const Column& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

const Column* Table::byField(std::string_view f) const {
  for (const Column& c : columns)
    if (c.field == f) return &c;
  return nullptr;
}

const std::vector<Table>& tables() {
  static const std::vector<Table> all = parseTables();
  return all;
}

const Table& table(std::string_view name) {
  for (const Table& t : tables())
    if (t.name == name) return t;
  std::abort();  // names are the engine's own literals
}

Result<Value> bindField(const Column& c, const Value& v, std::string_view record) {
  if (v.is_null()) return nullParam();
  switch (c.affinity) {
    case Affinity::Text:
      if (v.is_string()) return textParam(v.as_string());
      if (v.is_array() || v.is_object()) return textParam(json::stringify(v));
      break;
    case Affinity::Integer:
      if (v.is_bool()) return intParam(v.as_bool() ? 1 : 0);
      // An unsigned value above INT64_MAX leaves the switch and gets the mismatch error instead of
      // wrapping to a negative number.
      if (v.kind() == json::Kind::Int || (v.kind() == json::Kind::UInt && v.as_uint() <= uint64_t(INT64_MAX)))
        return intParam(v.as_int());
      break;
    case Affinity::Real:
      if (v.is_number()) return realParam(v.as_double());
      break;
  }
  return Err{std::string(record) + ": field `" + c.field + "` " + affinityText(c.affinity)};
}

Result<Value> bindCreate(const Column& c, const Value& record, std::string_view record_name) {
  // A field that is present goes through bindField, so an explicit null binds null, even for a
  // required column, and does not fall back to the default.
  if (const Value* v = record.find(c.field)) return bindField(c, *v, record_name);
  if (c.required) return Err{std::string(record_name) + ": missing field `" + c.field + "`"};
  if (!c.literal) return nullParam();
  switch (c.affinity) {
    case Affinity::Integer: return intParam(std::strtoll(c.literal->c_str(), nullptr, 10));
    case Affinity::Real: return realParam(std::strtod(c.literal->c_str(), nullptr));
    case Affinity::Text: break;
  }
  return textParam(*c.literal);
}

Status checkFields(const Value& record, std::string_view record_name, const std::vector<std::string_view>& allowed) {
  return Reader(record, record_name, allowed).status();
}

}  // namespace fg::store::sql
