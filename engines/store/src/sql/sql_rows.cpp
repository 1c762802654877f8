/*
 * Turns table definitions and records into insert, select, update and delete statements with bound
 * values. An insert takes its text from a shape kept between calls, checks the record's fields
 * against it and binds them in the order of the shape's columns. createRow pairs that insert with
 * selectById, while updateRow builds its text anew from the patch it is given.
 */
#include "sql_rows.hpp"

#include <map>
#include <tuple>

namespace fg::store::sql {

namespace {

// What an insert of one shape needs on every call: its text, the columns it
// binds and the fields a record may hold.
struct InsertShape {
  std::string sql;
  // Runs parallel to the ? marks in `sql`: the first column here supplies the first value.
  std::vector<const Column*> bound;
  std::vector<std::string_view> fields;
};

InsertShape shapeOf(std::string_view verb, const Table& t, const std::vector<std::string_view>& columns,
                    std::string_view suffix) {
  InsertShape shape;
  std::string names, values;
  // Names and values grow in step. Columns id and synced=0 give the values "?, 0", and only id is
  // bound and accepted as a field.
  auto add = [&](const Column* c, std::string_view literal) {
    if (!names.empty()) names += ", ", values += ", ";
    names += c->quoted();
    if (!literal.empty()) {
      values += literal;
      return;
    }
    shape.bound.push_back(c);
    shape.fields.push_back(c->field);
    values += c->expression ? "COALESCE(?, " + *c->expression + ")" : "?";
  };
  if (columns.empty()) {
    for (const Column& c : t.columns) add(&c, {});
  } else {
    for (std::string_view n : columns) {
      // Without a "=", eq is npos and substr(0, npos) returns the whole name.
      size_t eq = n.find('=');
      add(t.column(n.substr(0, eq)), eq == std::string_view::npos ? std::string_view() : n.substr(eq + 1));
    }
  }
  shape.sql = std::string(verb) + " INTO " + t.name + " (" + names + ") VALUES (" + values + ")" + std::string(suffix);
  return shape;
}

}  // namespace

Result<Value> insertRow(std::string_view verb, const Table& t, const Value& record,
                        const std::vector<std::string_view>& columns, std::string_view suffix) {
  // Shapes are few and fixed by the operations; each is made once, and
  // known by the addresses of its static parts.
  using Key = std::tuple<const char*, const Table*, const void*, const char*>;
  static std::map<Key, InsertShape> shapes;
  Key key{verb.data(), &t, columns.empty() ? nullptr : columns.data(), suffix.data()};
  auto it = shapes.find(key);
  if (it == shapes.end()) it = shapes.emplace(key, shapeOf(verb, t, columns, suffix)).first;
  const InsertShape& shape = it->second;
  // Runs before any value is bound, so a record that does not fit the shape's fields fails here.
  Reader check(record, t.name, shape.fields);
  if (!check.ok()) return Err{check.error()};
  json::Array ps;
  ps.reserve(shape.bound.size());
  for (const Column* c : shape.bound) {
    FG_WASM_TRY(p, bindCreate(*c, record, t.name));
    ps.push_back(std::move(p));
  }
  return statement(shape.sql, Value(std::move(ps)));
}

Result<Value> createRow(const Table& t, const Value& record, const std::vector<std::string_view>& columns) {
  FG_WASM_TRY(exec, insertRow("INSERT", t, record, columns));
  const Value* id = record.find("id");
  // The read-back finds the row by this id, so it has to be a text.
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
    if (!c || c->name == "id") return Err{name + ": unknown field `" + field + "`"};
    FG_WASM_TRY(p, bindField(*c, v, name));
    params.push(std::move(p));
    if (!sets.empty()) sets += ", ";
    sets += c->quoted() + " = ?";
  }
  if (sets.empty()) return batch();
  // Goes in last because its mark follows those of SET: a patch of two fields binds three values.
  params.push(textParam(id));
  return statement("UPDATE " + t.name + " SET " + sets + " WHERE id = ?", std::move(params));
}

Value deleteBy(const Table& t, std::string_view key, std::string_view id) {
  Value params = Value::array();
  params.push(textParam(id));
  return statement("DELETE FROM " + t.name + " WHERE " + std::string(key) + " = ?", std::move(params));
}

std::optional<int64_t> count(Reader& r, std::string_view key) {
  // Keeps an absent or null field apart from an explicit 0, which is a valid limit.
  const Value* v = r.raw(key);
  if (!v || v->is_null()) return std::nullopt;
  int64_t n = r.integer(key, 0);
  if (r.ok() && n < 0) r.fail(key, "must be a whole number >= 0");
  // A refused value also comes back as no value, so callers must test r.ok() before taking that as
  // "no limit".
  return r.ok() ? std::optional<int64_t>(n) : std::nullopt;
}

}  // namespace fg::store::sql
