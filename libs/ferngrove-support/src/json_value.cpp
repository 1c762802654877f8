/*
 * Implements access, lookup, editing and comparison for Value, whose content sits in the variant
 * v_. The accessors use std::get, which throws std::bad_variant_access when another alternative is
 * held, so callers check the kind first. Arrays and objects are held through shared pointers:
 * const access reads the shared container, while mutable access, which push and set go through,
 * first makes a private copy if there is another owner.
 */
#include <cassert>
#include <cstring>

#include "ferngrove/support/json.hpp"

namespace ferngrove::support::json {

bool Value::is_number() const {
  Kind k = kind();
  return k == Kind::UInt || k == Kind::Int || k == Kind::Float;
}

bool Value::as_bool() const { return std::get<bool>(v_); }
uint64_t Value::as_uint() const { return std::get<uint64_t>(v_); }

// Also takes a Kind::UInt value, provided it is at most INT64_MAX; where assertions are compiled
// out the caller alone ensures this.
int64_t Value::as_int() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) {
    assert(*u <= static_cast<uint64_t>(INT64_MAX));
    return static_cast<int64_t>(*u);
  }
  return std::get<int64_t>(v_);
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(std::get<uint64_t>(v_));
    case Kind::Int: return static_cast<double>(std::get<int64_t>(v_));
    default: return std::get<double>(v_);
  }
}

const std::string& Value::as_string() const { return std::get<std::string>(v_); }
const Array& Value::as_array() const { return *std::get<std::shared_ptr<Array>>(v_); }
const Object& Value::as_object() const { return *std::get<std::shared_ptr<Object>>(v_); }

// The owner count is tested only during this call. A reference kept until the array becomes shared
// would write into the other owner's array as well, so fetch it again before writing.
Array& Value::as_array() {
  auto& p = std::get<std::shared_ptr<Array>>(v_);
  if (p.use_count() > 1) p = std::make_shared<Array>(*p);
  return *p;
}

Object& Value::as_object() {
  auto& p = std::get<std::shared_ptr<Object>>(v_);
  if (p.use_count() > 1) p = std::make_shared<Object>(*p);
  return *p;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  // Searching from the back lets the last of several equal keys win: in {"a":1,"a":2}, "a" finds
  // 2.
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value& Value::push(Value v) {
  Array& a = as_array();
  a.push_back(std::move(v));
  return a.back();
}

// Replacing a value leaves the member at its position, and a new key goes to the end.
Value& Value::set(std::string_view key, Value v) {
  Object& o = as_object();
  for (auto& m : o)
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  o.emplace_back(std::string(key), std::move(v));
  return o.back().second;
}

bool Value::operator==(const Value& other) const {
  // The alternatives must match first, so the integer 1 and the float 1.0 are unequal.
  if (v_.index() != other.v_.index()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return as_bool() == other.as_bool();
    case Kind::UInt: return as_uint() == other.as_uint();
    case Kind::Int: return std::get<int64_t>(v_) == std::get<int64_t>(other.v_);
    case Kind::Float: {
      double a = std::get<double>(v_), b = std::get<double>(other.v_);
      // Compares bits, not numbers: a NaN equals one with the same bits, while 0.0 and -0.0
      // differ.
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Kind::String: return as_string() == other.as_string();
    case Kind::Array: {
      const auto& a = std::get<std::shared_ptr<Array>>(v_);
      const auto& b = std::get<std::shared_ptr<Array>>(other.v_);
      // Two values sharing one array are equal without a walk through its elements.
      return a == b || *a == *b;
    }
    case Kind::Object: {
      const auto& a = std::get<std::shared_ptr<Object>>(v_);
      const auto& b = std::get<std::shared_ptr<Object>>(other.v_);
      // Members are compared in sequence, so the same members in another order are unequal.
      return a == b || *a == *b;
    }
  }
  return false;
}

}  // namespace ferngrove::support::json
