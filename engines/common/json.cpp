#include "json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fg::json {
namespace {

// True when one of the word's eight bytes is `c`.
inline bool holds(uint64_t w, unsigned char c) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t x = w ^ (ones * c);
  return ((x - ones) & ~x & highs) != 0;
}

// Nesting depth of a text, counting brackets outside strings; the text need
// not be valid (the reader judges that afterwards). A string's inside is
// passed eight bytes at a time while none of them ends it or escapes: most
// of a record's bytes are its texts.
bool withinDepth(std::string_view s) {
  int depth = 0;
  bool inString = false;
  const char* p = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    if (inString) {
      while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (holds(w, '"') || holds(w, '\\')) break;
        i += 8;
      }
      if (i >= n) break;
      char c = p[i];
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    char c = p[i];
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool uniqueKeys(const Value& v) {
  if (v.is_array()) {
    for (const Value& e : v.as_array())
      if (!uniqueKeys(e)) return false;
    return true;
  }
  if (!v.is_object()) return true;
  const Object& o = v.as_object();
  for (const auto& [k, m] : o)
    if (!uniqueKeys(m)) return false;
  // Objects of a record's size (a table's rows and cells, a task's twenty
  // fields) pairwise, without a sorted copy of their keys each: keys of
  // different lengths differ at the first test, and sorting twenty keys
  // cost more than the pairs.
  if (o.size() <= 32) {
    for (size_t i = 1; i < o.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (o[i].first == o[j].first) return false;
    return true;
  }
  std::vector<std::string_view> keys;
  keys.reserve(o.size());
  for (const auto& [k, m] : o) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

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
  if (!withinDepth(text)) return Err{"invalid JSON: nested more than " + std::to_string(kMaxDepth) + " levels"};
  auto r = sj::parse(text);
  if (!r.ok()) return Err{"invalid JSON: " + r.error()};
  if (!uniqueKeys(r.value())) return Err{"invalid JSON: duplicate key"};
  return std::move(r).value();
}

std::string stringify(const Value& v) { return sj::write_js(v); }

Result<std::string> canonical(const Value& v) {
  std::string out;
  if (!writeCanonical(out, v)) return Err{"canonical JSON holds only whole numbers"};
  return out;
}

Value* findMutable(Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  Object& o = v.as_object();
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
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > double(kMaxSafeInteger)) return std::nullopt;
      return int64_t(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace fg::json
