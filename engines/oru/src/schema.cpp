/*
 * Checks values against a small subset of JSON Schema. checkSchema has to come first: it refuses
 * what the rest does not handle, and compile reads keywords such as "properties" without testing
 * their kind again. compile flattens the schema into a list of nodes that refer to their children
 * by index, and validate walks the value and the nodes together until the first mismatch. Nodes
 * point at the schema's own "enum" lists, so the schema must outlive the Program.
 */
#include "schema.hpp"

#include <cmath>
#include <string_view>

namespace fg::oru::schema {
namespace {

using json::Kind;

// A keyword outside this list fails the schema, so a rule that would not be enforced is reported
// instead of ignored.
constexpr std::string_view kKeywords[] = {"type", "description", "properties", "required", "additionalProperties",
                                          "enum", "minLength", "maxLength", "minimum", "maximum",
                                          "items", "minItems", "maxItems"};
// The order matters: a name's position is its bit in Node::types, and it must agree with the
// constants isType tests.
constexpr std::string_view kTypes[] = {"object", "string", "integer", "number", "boolean", "array", "null"};

bool known(std::string_view k) {
  for (auto w : kKeywords)
    if (w == k) return true;
  return false;
}

// Length limits are in code points, so continuation bytes are not counted.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// The top level has an empty path and is called "arguments" in messages.
std::string at(const std::string& path, std::string_view what) {
  return (path.empty() ? std::string("arguments") : path) + ": " + std::string(what);
}

// Goes down through "properties" and "items" and returns the first problem, with a path such as
// "filter.tags[]".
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
      // A list of types must not be empty, and each entry has to be a known name.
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
      // Only the list itself is checked here; add() later skips entries of "required" that are not
      // strings.
      if (!v.is_array()) return at(path, k + " must be a list");
    } else if (k == "additionalProperties") {
      if (!v.is_bool()) return at(path, "additionalProperties must be a boolean");
    } else if (k == "description") {
      if (!v.is_string()) return at(path, "description must be a text");
    } else if (!v.is_number()) {
      // The keywords left at this point are the length, range and item count limits, which all
      // take a number.
      return at(path, k + " must be a number");
    }
  }
  return std::nullopt;
}

// Where a value lies under the arguments, kept as links up the walk and
// written out only for an error: a check that passes builds no text.
struct Path {
  // Links point at Paths on the stack of the calls above, so a Path must not be kept after the
  // run() that made it returns.
  const Path* up = nullptr;
  std::string_view key;  // a member's name; no text at all (a null view) for an item
  size_t index = 0;
};

std::string written(const Path* p) {
  if (!p) return std::string();
  std::string above = written(p->up);
  // The test is for a null pointer, not for empty text, so a member named "" still counts as a
  // member. Item 2 of "tags" is written "tags[2]".
  return p->key.data() ? (above.empty() ? std::string(p->key) : above + "." + std::string(p->key))
                       : above + "[" + std::to_string(p->index) + "]";
}

std::string at(const Path* path, std::string_view what) { return at(written(path), what); }

}  // namespace

Program Program::compile(const Value& schema) {
  Program p;
  // The root is added first and so gets index 0, where validate starts.
  p.add(schema);
  return p;
}

size_t Program::add(const Value& s) {
  size_t i = nodes_.size();
  // Reserves this node's place before any child is added, so a parent's index is lower than its
  // children's.
  nodes_.emplace_back();
  auto bound = [&](std::string_view k) -> std::optional<double> {
    const Value* m = s.find(k);
    // No value means no limit, which is different from a limit of 0.
    return m ? std::optional<double>(m->as_double()) : std::nullopt;
  };
  Node n;
  if (const Value* t = s.find("type")) {
    // Set when the schema names a type; without it, values of every kind pass the type test.
    n.typed = true;
    auto mark = [&](const std::string& name) {
      // "string" is at position 1 and sets bit value 2, "null" at position 6 sets 64, so a schema
      // allowing both holds 66.
      for (size_t b = 0; b < std::size(kTypes); ++b)
        if (kTypes[b] == name) n.types |= uint8_t(1u << b);
    };
    if (t->is_string()) {
      mark(t->as_string());
      n.typeNames = t->as_string();
    } else {
      for (const auto& one : t->as_array()) {
        mark(one.as_string());
        // Builds the wording for the error, as in "must be string or null".
        n.typeNames += (n.typeNames.empty() ? "" : " or ") + one.as_string();
      }
    }
  }
  n.options = s.find("enum");
  n.minLength = bound("minLength");
  n.maxLength = bound("maxLength");
  n.minimum = bound("minimum");
  n.maximum = bound("maximum");
  n.minItems = bound("minItems");
  n.maxItems = bound("maxItems");
  if (const Value* req = s.find("required"))
    for (const auto& name : req->as_array())
      if (name.is_string()) n.required.push_back(name.as_string());
  const Value* extra = s.find("additionalProperties");
  // Undeclared members are allowed unless the schema says false outright.
  n.closed = extra && !extra->as_bool();
  nodes_[i] = std::move(n);
  // Children after the node itself, so a node's index never moves.
  if (const Value* props = s.find("properties"))
    for (const auto& [name, sub] : props->as_object()) {
      // add() appends to nodes_ and may move its storage, so the child's index is fetched first
      // and nodes_[i] is looked up afterwards.
      size_t child = add(sub);
      nodes_[i].properties.emplace_back(name, child);
    }
  if (const Value* each = s.find("items")) {
    size_t child = add(*each);
    nodes_[i].items = child;
  }
  return i;
}

bool Program::isType(const Value& v, uint8_t types) {
  switch (v.kind()) {
    case Kind::Object: return types & kObject;
    case Kind::String: return types & kString;
    case Kind::Bool: return types & kBoolean;
    case Kind::Array: return types & kArray;
    case Kind::Null: return types & kNull;
    case Kind::UInt:
    // A whole number satisfies both "integer" and "number".
    case Kind::Int: return types & (kInteger | kNumber);
    case Kind::Float: {
      if (types & kNumber) return true;
      double d = v.as_double();
      // A float with no fraction counts as an integer: 3.0 passes, 3.5 does not. Infinity equals
      // its own floor, so it is ruled out separately.
      return (types & kInteger) && std::isfinite(d) && std::floor(d) == d;
    }
  }
  return false;
}

std::optional<std::string> Program::run(size_t at_, const Value& v, const void* where) const {
  const Node& s = nodes_[at_];
  // `where` is a Path passed as an untyped pointer, because Path is local to this file; null
  // stands for the top level.
  const Path* path = static_cast<const Path*>(where);
  if (s.typed && !isType(v, s.types)) return at(path, "must be " + s.typeNames);
  if (s.options) {
    bool found = false;
    for (const auto& option : s.options->as_array()) found = found || option == v;
    if (!found) return at(path, "must be one of the allowed values");
  }
  // The limits below apply only to values of their own kind, so a maxLength has no effect on a
  // number. All limits are inclusive.
  if (v.is_string()) {
    size_t n = codePoints(v.as_string());
    if (s.minLength && double(n) < *s.minLength) return at(path, "is too short");
    if (s.maxLength && double(n) > *s.maxLength) return at(path, "is too long");
  }
  if (v.is_number()) {
    double d = v.as_double();
    if (s.minimum && d < *s.minimum) return at(path, "is too small");
    if (s.maximum && d > *s.maximum) return at(path, "is too large");
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (s.minItems && double(items.size()) < *s.minItems) return at(path, "has too few items");
    if (s.maxItems && double(items.size()) > *s.maxItems) return at(path, "has too many items");
    if (s.items)
      for (size_t i = 0; i < items.size(); ++i) {
        Path item{path, std::string_view(), i};
        if (auto e = run(*s.items, items[i], &item)) return e;
      }
  }
  if (v.is_object()) {
    // Checked before the members, so a missing field is reported ahead of an unknown or bad one.
    // The path names the object that lacks it.
    for (const auto& name : s.required)
      if (!v.find(name)) return at(path, "missing " + name);
    for (const auto& [k, member] : v.as_object()) {
      const size_t* sub = nullptr;
      for (const auto& [name, child] : s.properties)
        if (name == k) {
          sub = &child;
          break;
        }
      // An undeclared member is an error in a closed object; elsewhere it passes without its value
      // being looked at.
      if (!sub) {
        if (s.closed) return at(path, "unknown field " + k);
        continue;
      }
      Path field{path, k, 0};
      if (auto e = run(*sub, member, &field)) return e;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Program::validate(const Value& v) const { return run(0, v, nullptr); }


std::optional<std::string> checkSchema(const Value& schema) { return check(schema, ""); }


}  // namespace fg::oru::schema
