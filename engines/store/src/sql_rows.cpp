/*
 * Builds SQL statements with bound parameters for a given table. Values travel in a parameter
 * array, while the table name, column names, literals and suffix go straight into the text.
 * Placeholders and parameters are matched by position, so each builder pushes its parameters in
 * the order its question marks appear. An insert checks the record's shape before it binds a
 * value; an update checks each field as it adds it to the SET list.
 */
#include "sql_rows.hpp"

namespace fg::store::sql {

Result<Value> insertRow(std::string_view verb, const Table& t, const Value& record,
                        const std::vector<std::string_view>& columns, std::string_view suffix) {
  // (column, literal written in place of a bound value, or empty)
  std::vector<std::pair<const Column*, std::string_view>> cols;
  if (columns.empty()) {
    for (const Column& c : t.columns) cols.emplace_back(&c, std::string_view());
  } else {
    for (std::string_view n : columns) {
      // An entry `n=1` gives column `n` the literal `1`; a bare `n`, or `n=` with nothing after
      // it, is bound from the record.
      size_t eq = n.find('=');
      cols.emplace_back(t.column(n.substr(0, eq)), eq == std::string_view::npos ? std::string_view() : n.substr(eq + 1));
    }
  }
  std::vector<std::string_view> fields;
  for (const auto& [c, literal] : cols)
    if (literal.empty()) fields.push_back(c->field);
  // Columns given a literal are missing from the field list, since their values do not come from
  // the record.
  Reader shape(record, t.name, fields);
  if (!shape.ok()) return Err{shape.error()};
  std::string names, values;
  Value params = Value::array();
  for (const auto& [c, literal] : cols) {
    if (!names.empty()) names += ", ", values += ", ";
    names += c->quoted();
    if (!literal.empty()) {
      values += literal;
      continue;
    }
    FG_WASM_TRY(p, bindCreate(*c, record, t.name));
    params.push(std::move(p));
    // A bound NULL falls back to the column's expression. Both forms take exactly one parameter,
    // which keeps the positions in step.
    values += c->expression ? "COALESCE(?, " + *c->expression + ")" : "?";
  }
  return statement(std::string(verb) + " INTO " + t.name + " (" + names + ") VALUES (" + values + ")" +
                       std::string(suffix),
                   std::move(params));
}

Result<Value> createRow(const Table& t, const Value& record, const std::vector<std::string_view>& columns) {
  FG_WASM_TRY(exec, insertRow("INSERT", t, record, columns));
  const Value* id = record.find("id");
  if (!id->is_string()) return Err{t.name + ": field `id` must be a text"};
  return created(std::move(exec), selectById(t, id->as_string()));
}

Value selectById(const Table& t, std::string_view id) {
  Value params = Value::array();
  params.push(textParam(id));
  return statement("SELECT * FROM " + t.name + " WHERE id = ?", std::move(params));
}

Result<Value> updateRow(const Table& t, std::string_view id, const Value& patch) {
  std::string name = patchName(t);
  if (!patch.is_object()) return Err{Reader(patch, name, {}).error()};
  std::string sets;
  Value params = Value::array();
  for (const auto& [field, v] : patch.as_object()) {
    const Column* c = t.byField(field);
    // The id is refused like an unknown field, so a patch cannot move a row to another key.
    if (!c || c->name == "id") return Err{name + ": unknown field `" + field + "`"};
    FG_WASM_TRY(p, bindField(*c, v, name));
    params.push(std::move(p));
    if (!sets.empty()) sets += ", ";
    sets += c->quoted() + " = ?";
  }
  // With nothing to set, an UPDATE would have an empty SET list, which is not valid SQL.
  if (sets.empty()) return batch();
  // The id goes last because WHERE follows SET: two patched fields give the parameters value,
  // value, id.
  params.push(textParam(id));
  return statement("UPDATE " + t.name + " SET " + sets + " WHERE id = ?", std::move(params));
}

Value deleteBy(const Table& t, std::string_view key, std::string_view id) {
  Value params = Value::array();
  params.push(textParam(id));
  return statement("DELETE FROM " + t.name + " WHERE " + std::string(key) + " = ?", std::move(params));
}

// Absent, null and invalid fields all come back as no value; the reader's status tells an invalid
// one from the other two.
std::optional<int64_t> count(Reader& r, std::string_view key) {
  const Value* v = r.raw(key);
  if (!v || v->is_null()) return std::nullopt;
  int64_t n = r.integer(key, 0);
  if (r.ok() && n < 0) r.fail(key, "must be a whole number >= 0");
  return r.ok() ? std::optional<int64_t>(n) : std::nullopt;
}

}  // namespace fg::store::sql
