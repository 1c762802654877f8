// The compact writer. write_escape is the one place where a byte's escape
// is written (write_string and the writers of their own elsewhere use it),
// and escaped_size mirrors it byte for byte so written_size never drifts
// from what write produces.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ferngrove/support/json.hpp"
#include "json_number.hpp"

namespace ferngrove::support::json {
namespace {

// Escaped length of each byte: 1 for bytes written as they are.
struct EscapeTable {
  unsigned char size[256];
  constexpr EscapeTable() : size() {
    for (int c = 0; c < 256; ++c) size[c] = 1;
    for (int c = 0; c < 0x20; ++c) size[c] = 6;
    size[static_cast<int>('\b')] = size[static_cast<int>('\f')] = size[static_cast<int>('\n')] = 2;
    size[static_cast<int>('\r')] = size[static_cast<int>('\t')] = 2;
    size[static_cast<int>('"')] = size[static_cast<int>('\\')] = 2;
  }
};
constexpr EscapeTable kEscape;

// True when no byte of the word is below 0x20, '"' or '\\' (bytes of 0x80
// and above included: they are written as they are).
inline bool plain_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](uint64_t x) { return (x - ones) & ~x & highs; };
  const uint64_t control = (w - ones * 0x20) & ~w & highs;  // some byte below 0x20
  return !(control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')));
}

size_t uint_size(uint64_t u) {
  size_t n = 1;
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}

}  // namespace

size_t write_escape(char* o, unsigned char c) {
  char e = 0;
  switch (c) {
    case '"': e = '"'; break;
    case '\\': e = '\\'; break;
    case '\b': e = 'b'; break;
    case '\f': e = 'f'; break;
    case '\n': e = 'n'; break;
    case '\r': e = 'r'; break;
    case '\t': e = 't'; break;
    default: {
      if (c >= 0x20) return 0;
      static constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(o, "\\u00", 4);
      o[4] = kHex[c >> 4];
      o[5] = kHex[c & 15];
      return 6;
    }
  }
  o[0] = '\\';
  o[1] = e;
  return 2;
}

// Eight bytes at a time while none needs escaping: answers of megabytes
// are measured before they are written.
size_t escaped_size(std::string_view s) {
  size_t n = 2 + s.size();
  const char* p = s.data();
  const char* end = p + s.size();
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (!plain_word(w)) {
      for (int i = 0; i < 8; ++i) n += kEscape.size[static_cast<unsigned char>(p[i])] - 1u;
    }
    p += 8;
  }
  for (; p < end; ++p) n += kEscape.size[static_cast<unsigned char>(*p)] - 1u;
  return n;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (!plain_word(w)) break;
      p += 8;
    }
    while (p < end && kEscape.size[static_cast<unsigned char>(*p)] == 1) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p < end) {
      char e[6];
      out.append(e, write_escape(e, static_cast<unsigned char>(*p++)));
    }
  }
  out += '"';
}

namespace {

// One walk for both number forms; only Float values differ between them.
template <bool kJs>
void write_tree(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::UInt: out += std::to_string(v.as_uint()); return;
    case Kind::Int: out += std::to_string(v.as_int()); return;
    case Kind::Float: {
      double d = v.as_double();
      if (!std::isfinite(d))
        out += "null";
      else if (kJs)
        detail::append_js_double(out, d);
      else
        detail::append_json_double(out, d);
      return;
    }
    case Kind::String: write_string(out, v.as_string()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_tree<kJs>(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_tree<kJs>(out, value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_to(std::string& out, const Value& v) { write_tree<false>(out, v); }
void write_js_to(std::string& out, const Value& v) { write_tree<true>(out, v); }

std::string write_js(const Value& v) {
  std::string out;
  out.reserve(written_size(v));
  write_js_to(out, v);
  return out;
}

std::string write(const Value& v) {
  // Sizing first costs a walk of the tree but saves the reallocations and
  // copies of a growing buffer, which dominate for large results.
  std::string out;
  out.reserve(written_size(v));
  write_to(out, v);
  return out;
}

size_t written_size(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return v.as_bool() ? 4 : 5;
    case Kind::UInt: return uint_size(v.as_uint());
    case Kind::Int: {
      int64_t i = v.as_int();
      return 1 + uint_size(static_cast<uint64_t>(0) - static_cast<uint64_t>(i));
    }
    case Kind::Float: {
      double d = v.as_double();
      return std::isfinite(d) ? detail::json_double_size(d) : 4;
    }
    case Kind::String: return escaped_size(v.as_string());
    case Kind::Array: {
      const Array& a = v.as_array();
      size_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const Value& e : a) n += written_size(e);
      return n;
    }
    case Kind::Object: {
      const Object& o = v.as_object();
      size_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      for (const auto& [key, value] : o) n += escaped_size(key) + 1 + written_size(value);
      return n;
    }
  }
  return 0;
}

}  // namespace ferngrove::support::json
