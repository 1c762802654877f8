/*
 * Reads JSON text strictly into a tree and writes such a tree back in one canonical form, so equal
 * values give equal bytes. Parsing runs in a single pass from document() down through value(),
 * which calls itself for nested objects and arrays; writing walks the tree the same way. Both the
 * parser and set() keep object members sorted by key, and lookup by binary search and the order of
 * the output depend on that. Any finite or overflowing number can be read, but only whole numbers
 * within the safe range can be written. The UTF-8, base64url and hex helpers at the end serve the
 * links code as well.
 */
#include "json.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fg::links {

namespace {

// Bounds the recursion, and with it the stack that hostile or broken input can use. The outermost
// value has depth 0, so a value inside 64 brackets is read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

// Orders keys by their bytes. Parsing, get() and set() must share this one order, or the binary
// search misses members that are there.
bool keyLess(const JsonMember& a, std::string_view k) { return std::string_view(a.first) < k; }

// i_ is the next unread byte, and the value methods return false only after error_ has been set.
// The parser keeps a view, so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Json> document() {
    // Checking the whole text first lets string() copy bytes from 0x80 upwards without looking at
    // them again.
    if (!validUtf8(s_)) return Err{"invalid JSON: not UTF-8"};
    Json v;
    if (!value(v, 0)) return Err{error_};
    ws();
    if (i_ != s_.size()) return fail("unexpected text after the value");
    return v;
  }

 private:
  Err fail(const char* what) {
    error_ = std::string("invalid JSON: ") + what + " at byte " + std::to_string(i_);
    return Err{error_};
  }
  bool bad(const char* what) {
    fail(what);
    return false;
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Moves on only when the whole word matches, so value() can try one word after another from the
  // same place.
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (depth > kMaxDepth) return bad("nested too deeply");
    ws();
    if (i_ >= s_.size()) return bad("unexpected end");
    char c = s_[i_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.string);
    }
    // What follows the word is not looked at here; in truex, the x is left for the caller to
    // refuse.
    if (lit("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
    if (lit("false")) return out.kind = Json::Kind::Bool, out.boolean = false, true;
    if (lit("null")) return out.kind = Json::Kind::Null, true;
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    return bad("unexpected character");
  }

  bool object(Json& out, int depth) {
    out.kind = Json::Kind::Object;
    ++i_;
    ws();
    // An empty object is accepted only at this point. After a comma a key must follow, so a
    // trailing comma is an error.
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      ws();
      if (i_ >= s_.size() || s_[i_] != '"') return bad("expected a key");
      Text key;
      if (!string(key)) return false;
      ws();
      if (i_ >= s_.size() || s_[i_] != ':') return bad("expected ':'");
      ++i_;
      Json v;
      if (!value(v, depth + 1)) return false;
      // Keys are compared after their escapes are decoded, so two spellings of one key count as
      // duplicates. A duplicate is an error rather than the last one winning, which leaves each
      // text a single reading.
      auto at = std::lower_bound(out.object.begin(), out.object.end(), std::string_view(key), keyLess);
      if (at != out.object.end() && at->first == key) return bad("duplicate key");
      out.object.insert(at, JsonMember(std::move(key), std::move(v)));
      ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      return bad("expected ',' or '}'");
    }
  }

  bool array(Json& out, int depth) {
    out.kind = Json::Kind::Array;
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      Json v;
      if (!value(v, depth + 1)) return false;
      out.array.push_back(std::move(v));
      ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      return bad("expected ',' or ']'");
    }
  }

  bool hex4(uint32_t& out) {
    // This length test covers all four reads in the loop below.
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') out |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Encodes one code point as UTF-8: 0x20ac takes three bytes, e2 82 ac. Surrogates must not reach
  // this method; string() refuses or combines them first.
  static void put(Text& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xc0 | (cp >> 6));
      out += char(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
      out += char(0xe0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 63));
      out += char(0x80 | (cp & 63));
    } else {
      out += char(0xf0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 63));
      out += char(0x80 | ((cp >> 6) & 63));
      out += char(0x80 | (cp & 63));
    }
  }

  // Expects i_ to be on the opening quote, which both callers have checked, and leaves it just
  // past the closing one.
  bool string(Text& out) {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return bad("unterminated string");
      // Unsigned, because with a signed char the bytes from 0x80 would be negative and be taken
      // for control characters.
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return bad("control character in string");
      if (c != '\\') {
        out += char(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return bad("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return bad("invalid \\u escape");
          if (cp >= 0xdc00 && cp <= 0xdfff) return bad("lone surrogate");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            uint32_t lo;
            if (!lit("\\u") || !hex4(lo) || lo < 0xdc00 || lo > 0xdfff) return bad("lone surrogate");
            // Joins a surrogate pair: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          }
          put(out, cp);
          break;
        }
        default:
          return bad("invalid escape");
      }
    }
  }

  bool number(Json& out) {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    auto digits = [&] {
      size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - d;
    };
    // A leading zero stands alone, so in 01 the 1 is left over and the caller refuses it.
    if (i_ < s_.size() && s_[i_] == '0') ++i_;
    else if (digits() == 0) return bad("invalid number");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return bad("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return bad("invalid number");
    }
    std::string lit(s_.substr(start, i_ - start));
    out.kind = Json::Kind::Number;
    // strtod needs a terminated string, hence the copy. A value too large, such as 1e999, becomes
    // infinity: it parses, but isSafeInteger() turns it down later.
    out.number = std::strtod(lit.c_str(), nullptr);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
};

// Each character has exactly one spelling: the short escape where there is one, lower-case hex for
// other control characters, as it stands for the rest. Changing a spelling would change the
// canonical bytes.
void writeString(Text& out, std::string_view v) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

// Stops at the first number it cannot write and leaves partial text in out, so the caller must
// discard out on false.
bool write(Text& out, const Json& v) {
  switch (v.kind) {
    case Json::Kind::Null: out += "null"; return true;
    case Json::Kind::Bool: out += v.boolean ? "true" : "false"; return true;
    case Json::Kind::Number:
      if (!v.isSafeInteger()) return false;
      // Going through an integer gives equal numbers one form: 1, 1.0 and 1e0 all become 1, and
      // negative zero becomes 0.
      out += decimal(int64_t(v.number));
      return true;
    case Json::Kind::String: writeString(out, v.string); return true;
    case Json::Kind::Array: {
      out += '[';
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ',';
        if (!write(out, v.array[i])) return false;
      }
      out += ']';
      return true;
    }
    case Json::Kind::Object: {
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        writeString(out, v.object[i].first);
        out += ':';
        if (!write(out, v.object[i].second)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

bool Json::isSafeInteger() const {
  return kind == Kind::Number && std::isfinite(number) && std::trunc(number) == number &&
         std::fabs(number) <= kMaxSafeInteger;
}

// The pointer leads into the member list, so a later set() on the same object can leave it
// dangling.
const Json* Json::get(std::string_view key) const {
  auto at = std::lower_bound(object.begin(), object.end(), key, keyLess);
  return at != object.end() && std::string_view(at->first) == key ? &at->second : nullptr;
}

Json Json::str(std::string_view s) {
  Json j;
  j.kind = Kind::String;
  j.string.assign(s.begin(), s.end());
  return j;
}
// Accepts any double; one that is not a safe whole number fails only when canonicalJson writes it.
Json Json::num(double v) {
  Json j;
  j.kind = Kind::Number;
  j.number = v;
  return j;
}
Json Json::boolean_(bool b) {
  Json j;
  j.kind = Kind::Bool;
  j.boolean = b;
  return j;
}
Json Json::obj() {
  Json j;
  j.kind = Kind::Object;
  return j;
}
Json Json::arr() {
  Json j;
  j.kind = Kind::Array;
  return j;
}
// Replaces the member if the key exists, otherwise inserts it in sorted position. It does not set
// the kind, so start from obj(): the writer goes by kind and would skip members of anything else.
// The returned reference may not survive the next insertion.
Json& Json::set(std::string_view key, Json value) {
  auto at = std::lower_bound(object.begin(), object.end(), key, keyLess);
  if (at != object.end() && std::string_view(at->first) == key) {
    at->second = std::move(value);
    return at->second;
  }
  return object.insert(at, JsonMember(Text(key.begin(), key.end()), std::move(value)))->second;
}

Result<Json> parseJson(std::string_view text) { return Parser(text).document(); }

Result<Text> canonicalJson(const Json& v) {
  Text out;
  if (!write(out, v)) return Err{"canonical JSON holds only whole numbers"};
  return out;
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  // Includes the bounds test, so a sequence cut off by the end of the text counts as invalid.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xc2 && c <= 0xdf) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // After e0, a second byte below a0 would be an overlong form; after ed, one from a0 upwards
      // would encode a surrogate.
      if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0)) return false;
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // After f0, a second byte below 90 is overlong; after f4, one from 90 upwards lies beyond
      // 0x10ffff.
      if ((c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

Text decimal(int64_t v) {
  std::string s = std::to_string(v);
  return Text(s.begin(), s.end());
}

Text toBase64Url(View bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length includes the terminating zero that libsodium writes, which the resize below
  // removes: 32 bytes need 44, of which 43 are kept.
  Text out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);
  return out;
}

Result<Bytes> fromBase64Url(std::string_view text) {
  // Rounded up so there is always enough room: 43 characters reserve 33 bytes and decode to 32.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium stops at the first foreign character without reporting an
  // error, so the end must be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return Err{"invalid base64url"};
  }
  out.resize(len);
  return out;
}

Text toHex(View bytes) {
  // The extra byte is for the terminating zero that sodium_bin2hex writes; it is cut off again
  // afterwards.
  Text out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.resize(bytes.size() * 2);
  return out;
}

}  // namespace fg::links
