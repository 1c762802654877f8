/*
 * Reads JSON text into a value tree and writes trees back, either in stored member order or in a
 * canonical form with one text for each value. Parsing turns the reader's refusals into error
 * texts. The canonical writer walks the tree recursively and takes its numbers through the same
 * safe-integer test that callers can use alone, so one number outside that range fails the whole
 * text.
 */
#include "json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fg::json {
namespace {

bool writeCanonical(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (!writeCanonical(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case Kind::Object: {
      // Pointers are sorted, so the stored order of the object stays as it was. String comparison
      // goes by unsigned bytes, which gives UTF-8 byte order.
      std::vector<const Member*> members;
      for (const Member& m : v.as_object()) members.push_back(&m);
      std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        sj::write_string(out, members[i]->first);
        out += ':';
        if (!writeCanonical(out, members[i]->second)) return false;
      }
      out += '}';
      return true;
    }
    case Kind::UInt:
    case Kind::Int:
    case Kind::Float: {
      // A float holding a whole number is written as an integer: 3.0 becomes 3, while 1.5 ends the
      // walk with false.
      auto n = safeInteger(v);
      if (!n) return false;
      out += std::to_string(*n);
      return true;
    }
    default:
      sj::write_to(out, v);
      return true;
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  if (text.size() > kMaxText) return Err{"invalid JSON: text longer than " + std::to_string(kMaxText) + " bytes"};
  // The reader itself stops at the engines' depth, so no call reaches
  // below the stack the glue wipes after it, and refuses a key named twice.
  sj::ParseRefusal why = sj::ParseRefusal::None;
  auto r = sj::parse(text, {kMaxDepth, true}, why);
  // The specific refusals are tested before the general error, so they get their own messages.
  if (why == sj::ParseRefusal::TooDeep) return Err{"invalid JSON: nested more than " + std::to_string(kMaxDepth) + " levels"};
  if (why == sj::ParseRefusal::DuplicateKey) return Err{"invalid JSON: duplicate key"};
  if (!r.ok()) return Err{"invalid JSON: " + r.error()};
  return std::move(r).value();
}

std::string stringify(const Value& v) { return sj::write_js(v); }

std::string stringify(const Value& v, size_t room) {
  std::string out;
  out.reserve(room);
  sj::write_js_to(out, v);
  return out;
}

Result<std::string> canonical(const Value& v) {
  std::string out;
  // A number is the only cause of failure; the partly written text is dropped here.
  if (!writeCanonical(out, v)) return Err{"canonical JSON holds only whole numbers"};
  return out;
}

Value* findMutable(Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  Object& o = v.as_object();
  // Searching from the back finds the last of several equal keys.
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::optional<int64_t> safeInteger(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt:
      if (v.as_uint() > uint64_t(kMaxSafeInteger)) return std::nullopt;
      return int64_t(v.as_uint());
    case Kind::Int:
      if (v.as_int() < -kMaxSafeInteger) return std::nullopt;
      return v.as_int();
    case Kind::Float: {
      double d = v.as_double();
      // The range test comes before the cast, since converting a double outside int64_t's range is
      // undefined.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > double(kMaxSafeInteger)) return std::nullopt;
      return int64_t(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace fg::json
