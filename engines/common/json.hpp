// The engines' one JSON layer: the support library's strict reader and value
// tree (the same one the native commands use), with what the engines need at
// their edge on top.
//
// Numbers keep their kind as read: integer literals stay 64-bit integers and
// never pass through a double; other numbers are doubles. `stringify` writes
// numbers exactly as JSON.stringify does, so a result the page parses and
// writes again is the same text. `canonical` is the form the engines sign
// and seal: keys sorted by their UTF-8 bytes, no white space, strings
// escaped as JSON.stringify escapes them, numbers only as safe integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "ferngrove/support/json.hpp"

namespace fg::json {

namespace sj = ferngrove::support::json;
using Value = sj::Value;
using Kind = sj::Kind;
using Array = sj::Array;
using Object = sj::Object;
using Member = sj::Member;
using wasm::Err;
using wasm::Result;

// Deeper texts are refused by the reader as it reaches that depth, so no
// call reaches below the stack the glue wipes after it.
inline constexpr int kMaxDepth = 64;
// Records cross as text; anything larger is not a record an operation takes.
inline constexpr size_t kMaxText = size_t(64) << 20;
inline constexpr int64_t kMaxSafeInteger = 9007199254740991;

// Strict JSON (valid UTF-8, paired surrogate escapes, one value). Duplicate
// keys are refused so that one value has one meaning and one canonical text.
// Errors read "invalid JSON: {what}".
Result<Value> parse(std::string_view text);

// JSON.stringify's text of the value, members in stored order.
std::string stringify(const Value& v);
// The same written into `room` bytes reserved up front (it grows past them
// if it must) instead of measuring the text in a walk of its own first.
std::string stringify(const Value& v, size_t room);

// Canonical text; fails for a number that is not a safe integer.
Result<std::string> canonical(const Value& v);

// A whole number a script holds exactly (|n| <= 2^53 - 1), of any kind.
std::optional<int64_t> safeInteger(const Value& v);
inline bool isSafeInteger(const Value& v) { return safeInteger(v).has_value(); }

// The last member with this key, for changing it in place (an object shared
// with a copy is detached first); nullptr when absent or not an object.
Value* findMutable(Value& v, std::string_view key);

// Member lookup that is null-safe for non-objects.
inline const Value* get(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }
inline const Value* getString(const Value& v, std::string_view key) {
  const Value* m = get(v, key);
  return m && m->is_string() ? m : nullptr;
}

}  // namespace fg::json
