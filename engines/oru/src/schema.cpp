#include "schema.hpp"

#include <cmath>
#include <string_view>

namespace fg::oru::schema {
namespace {

using json::Kind;

constexpr std::string_view kKeywords[] = {"type", "description", "properties", "required", "additionalProperties",
                                          "enum", "minLength", "maxLength", "minimum", "maximum",
                                          "items", "minItems", "maxItems"};
constexpr std::string_view kTypes[] = {"object", "string", "integer", "number", "boolean", "array", "null"};

bool known(std::string_view k) {
  for (auto w : kKeywords)
    if (w == k) return true;
  return false;
}

bool isType(const Value& v, std::string_view type) {
  if (type == "object") return v.is_object();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_bool();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  if (type == "integer") {
    if (v.kind() == Kind::UInt || v.kind() == Kind::Int) return true;
    if (v.kind() != Kind::Float) return false;
    double d = v.as_double();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
}

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

std::string at(const std::string& path, std::string_view what) {
  return (path.empty() ? std::string("arguments") : path) + ": " + std::string(what);
}

std::optional<std::string> check(const Value& s, const std::string& path) {
  if (!s.is_object()) return at(path, "schema must be an object");
  for (const auto& [k, v] : s.as_object()) {
    if (!known(k)) return at(path, "unsupported schema keyword " + k);
    if (k == "type") {
      auto one = [&](const Value& t) {
        if (!t.is_string()) return false;
        for (auto name : kTypes)
          if (t.as_string() == name) return true;
        return false;
      };
      bool ok = v.is_array() ? !v.as_array().empty() : one(v);
      if (v.is_array())
        for (const auto& t : v.as_array()) ok = ok && one(t);
      if (!ok) return at(path, "bad type");
    } else if (k == "properties") {
      if (!v.is_object()) return at(path, "properties must be an object");
      for (const auto& [name, sub] : v.as_object())
        if (auto e = check(sub, path.empty() ? name : path + "." + name)) return e;
    } else if (k == "items") {
      if (auto e = check(v, path + "[]")) return e;
    } else if (k == "required" || k == "enum") {
      if (!v.is_array()) return at(path, k + " must be a list");
    } else if (k == "additionalProperties") {
      if (!v.is_bool()) return at(path, "additionalProperties must be a boolean");
    } else if (k == "description") {
      if (!v.is_string()) return at(path, "description must be a text");
    } else if (!v.is_number()) {
      return at(path, k + " must be a number");
    }
  }
  return std::nullopt;
}

std::optional<std::string> run(const Value& s, const Value& v, const std::string& path) {
  if (const Value* t = s.find("type")) {
    bool ok = false;
    if (t->is_string()) ok = isType(v, t->as_string());
    else
      for (const auto& one : t->as_array()) ok = ok || isType(v, one.as_string());
    if (!ok) {
      std::string names = t->is_string() ? t->as_string() : std::string();
      if (t->is_array())
        for (const auto& one : t->as_array()) names += (names.empty() ? "" : " or ") + one.as_string();
      return at(path, "must be " + names);
    }
  }
  if (const Value* e = s.find("enum")) {
    bool found = false;
    for (const auto& option : e->as_array()) found = found || option == v;
    if (!found) return at(path, "must be one of the allowed values");
  }
  if (v.is_string()) {
    size_t n = codePoints(v.as_string());
    if (const Value* m = s.find("minLength"); m && double(n) < m->as_double()) return at(path, "is too short");
    if (const Value* m = s.find("maxLength"); m && double(n) > m->as_double()) return at(path, "is too long");
  }
  if (v.is_number()) {
    double d = v.as_double();
    if (const Value* m = s.find("minimum"); m && d < m->as_double()) return at(path, "is too small");
    if (const Value* m = s.find("maximum"); m && d > m->as_double()) return at(path, "is too large");
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (const Value* m = s.find("minItems"); m && double(items.size()) < m->as_double()) return at(path, "has too few items");
    if (const Value* m = s.find("maxItems"); m && double(items.size()) > m->as_double()) return at(path, "has too many items");
    if (const Value* each = s.find("items"))
      for (size_t i = 0; i < items.size(); ++i)
        if (auto e = run(*each, items[i], path + "[" + std::to_string(i) + "]")) return e;
  }
  if (v.is_object()) {
    const Value* props = s.find("properties");
    if (const Value* req = s.find("required"))
      for (const auto& name : req->as_array())
        if (name.is_string() && !v.find(name.as_string()))
          return at(path, "missing " + name.as_string());
    const Value* extra = s.find("additionalProperties");
    for (const auto& [k, member] : v.as_object()) {
      const Value* sub = props ? props->find(k) : nullptr;
      std::string where = path.empty() ? k : path + "." + k;
      if (!sub) {
        if (extra && !extra->as_bool()) return at(path, "unknown field " + k);
        continue;
      }
      if (auto e = run(*sub, member, where)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkSchema(const Value& schema) { return check(schema, ""); }

std::optional<std::string> validate(const Value& schema, const Value& v) { return run(schema, v, ""); }

}  // namespace fg::oru::schema
