/*
 * Reads typed fields out of a JSON object and remembers the first thing that went wrong. The
 * constructors run check, which refuses a value that is not an object or has an unlisted field.
 * The typed getters then fetch through member, which answers null once an error is set, so a
 * getter called after a failure returns its default and leaves the first message in place. Values
 * read count only if ok() still holds afterwards. The free functions parse whole JSON arguments
 * and build result values and failure codes.
 */
#include "record.hpp"

#include <algorithm>
#include <cmath>

namespace fg::store {
namespace {

const char* shapeOf(const Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "a boolean";
    case json::Kind::UInt:
    case json::Kind::Int:
    case json::Kind::Float: return "a number";
    case json::Kind::String: return "a text";
    case json::Kind::Array: return "an array";
    case json::Kind::Object: return "an object";
  }
  return "a value";
}

}  // namespace

// v is kept by reference and not copied, so it has to outlive the reader.
Reader::Reader(const Value& v, std::string_view record, std::initializer_list<std::string_view> fields)
    : v_(v), record_(record) {
  check(fields);
}

Reader::Reader(const Value& v, std::string_view record, const std::vector<std::string_view>& fields)
    : v_(v), record_(record) {
  check(fields);
}

template <class Fields>
void Reader::check(const Fields& fields) {
  if (!v_.is_object()) {
    error_ = std::string(record_) + " (" + std::to_string(fields.size()) + " fields) expected, got " + shapeOf(v_);
    return;
  }
  for (const auto& [k, m] : v_.as_object()) {
    (void)m;
    if (std::find(fields.begin(), fields.end(), std::string_view(k)) == fields.end()) {
      error_ = std::string(record_) + ": unknown field `" + k + "`";
      return;
    }
  }
}

Status Reader::status() const {
  if (!ok()) return Err{error_};
  return wasm::okStatus();
}

bool Reader::has(std::string_view key) const { return v_.is_object() && v_.find(key); }
// Unlike the typed getters, this records no failure for an absent field and still answers after an
// earlier one. The object test is needed because a reader whose check failed may hold a value of
// another kind.
const Value* Reader::raw(std::string_view key) const { return v_.is_object() ? v_.find(key) : nullptr; }

void Reader::fail(std::string_view key, std::string_view what) {
  // Writes only when no error is set, so an earlier message is not replaced.
  if (ok()) error_ = std::string(record_) + ": field `" + std::string(key) + "` " + std::string(what);
}

const Value* Reader::member(std::string_view key, bool required) {
  // This also guards the find below: when v_ is not an object, check has set the error.
  if (!ok()) return nullptr;
  const Value* m = v_.find(key);
  if (!m && required) error_ = std::string(record_) + ": missing field `" + std::string(key) + "`";
  return m;
}

std::string Reader::text(std::string_view key) {
  const Value* m = member(key, true);
  if (!m) return {};
  if (!m->is_string()) return fail(key, "must be a text"), std::string();
  return m->as_string();
}

std::string Reader::text(std::string_view key, std::string_view def) {
  const Value* m = member(key, false);
  if (!m) return std::string(def);
  if (!m->is_string()) return fail(key, "must be a text"), std::string(def);
  return m->as_string();
}

std::optional<std::string> Reader::nullableText(std::string_view key) {
  const Value* m = member(key, false);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_string()) return fail(key, "must be a text or null"), std::nullopt;
  return m->as_string();
}

bool Reader::boolean(std::string_view key, bool def) {
  const Value* m = member(key, false);
  if (!m) return def;
  // A null is not treated as absent here: {"deleted": null} fails the reader.
  if (!m->is_bool()) return fail(key, "must be a boolean"), def;
  return m->as_bool();
}

double Reader::number(std::string_view key, double def) {
  const Value* m = member(key, false);
  if (!m) return def;
  if (!m->is_number()) return fail(key, "must be a number"), def;
  return m->as_double();
}

std::optional<double> Reader::nullableNumber(std::string_view key) {
  const Value* m = member(key, false);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_number() || !std::isfinite(m->as_double())) return fail(key, "must be a number or null"), std::nullopt;
  return m->as_double();
}

int64_t Reader::integer(std::string_view key, int64_t def) {
  const Value* m = member(key, false);
  if (!m) return def;
  auto n = json::safeInteger(*m);
  if (!n) return fail(key, "must be a whole number"), def;
  return *n;
}

std::vector<std::string> Reader::texts(std::string_view key) {
  const Value* m = member(key, false);
  std::vector<std::string> out;
  if (!m || m->is_null()) return out;
  if (!m->is_array()) return fail(key, "must be a list of texts"), out;
  for (const Value& e : m->as_array()) {
    // One wrong element discards the texts gathered so far, so no partial list is returned.
    if (!e.is_string()) return fail(key, "must be a list of texts"), std::vector<std::string>();
    out.push_back(e.as_string());
  }
  return out;
}

const Value* Reader::object(std::string_view key, bool required) {
  const Value* m = member(key, required);
  // Null counts as absent only for an optional field; a required one goes on to fail as not an
  // object.
  if (!m || (!required && m->is_null())) return nullptr;
  if (!m->is_object()) return fail(key, "must be an object"), nullptr;
  return m;
}

Result<Value> parseRecord(std::string_view text, std::string_view record) {
  // Only the syntax is checked here: [1] parses, and is refused once a Reader is made from it.
  auto v = json::parse(text);
  if (!v.ok()) return Err{std::string(record) + ": " + v.error()};
  return std::move(v.value());
}

Result<Value> parseList(std::string_view text, std::string_view what) {
  auto v = json::parse(text);
  if (!v.ok()) return Err{std::string(what) + ": " + v.error()};
  if (!v.value().is_array()) return Err{std::string(what) + ": expected a list"};
  return std::move(v.value());
}

Value textOrNull(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
Value numberOrNull(const std::optional<double>& d) { return d ? Value(*d) : Value(); }
Value textList(const std::vector<std::string>& items) {
  Value a = Value::array();
  for (const auto& s : items) a.push(Value(s));
  return a;
}

Err code(std::string_view c, std::string_view detail) {
  std::string m(c);
  // code("a", "b") gives "a: b"; without a detail the bare code is returned, with no colon.
  if (!detail.empty()) m += ": " + std::string(detail);
  return Err{std::move(m)};
}

}  // namespace fg::store
