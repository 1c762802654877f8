// Strict JSON text to Value. The error texts follow the common
// "{what} at line {l} column {c}" form, with the usual wording for each fault.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::support::json {
namespace {

constexpr int kMaxDepth = 512;

// Objects of a record's size (a table's rows and cells, a task's twenty
// fields) pair by pair, their keys' lengths compared first; larger ones
// through a sorted copy of their keys.
bool distinct_keys(const Object& o) {
  constexpr size_t kPairwise = 32;
  if (o.size() <= kPairwise) {
    std::string_view keys[kPairwise];
    for (size_t i = 0; i < o.size(); ++i) keys[i] = o[i].first;
    for (size_t i = 1; i < o.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (keys[i].size() == keys[j].size() && keys[i] == keys[j]) return false;
    return true;
  }
  std::vector<std::string_view> keys;
  keys.reserve(o.size());
  for (const auto& m : o) keys.push_back(m.first);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

class Parser {
 public:
  explicit Parser(std::string_view text, ParseRules rules = {})
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), rules_(rules) {
    rules_.max_depth = std::min(rules_.max_depth, kMaxDepth);
  }

  ParseRefusal refusal() const { return refusal_; }

  Result<Value> run() {
    Value v;
    skip_ws();
    if (!parse_value(v, 0)) return Err{error_text()};
    skip_ws();
    if (p_ != end_) {
      fail_at("trailing characters", p_);
      return Err{error_text()};
    }
    return v;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  const char* what_ = nullptr;
  const char* err_pos_ = nullptr;  // offending byte, or end_ at EOF
  ParseRules rules_;
  ParseRefusal refusal_ = ParseRefusal::Grammar;
  // An object's members are read into a buffer kept per depth and moved
  // into a vector of their exact size at its closing brace: grown member
  // by member, each object's vector was reallocated and moved about
  // log2(n) times, a good part of reading a list of records. Always
  // indexed afresh, since a deeper object may grow this list (the
  // members themselves stay where they are).
  std::vector<Object> pending_;

  bool fail_at(const char* what, const char* at) {
    what_ = what;
    err_pos_ = at;
    return false;
  }
  bool fail_eof(const char* what) { return fail_at(what, end_); }

  std::string error_text() const {
    size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < err_pos_; ++q)
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    // The column counts the offending byte itself; at the end of the text it
    // is the length of the last line.
    size_t column = static_cast<size_t>(err_pos_ - line_start) + (err_pos_ < end_ ? 1 : 0);
    return std::string(what_) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (p_ + i >= end_) return fail_eof("EOF while parsing a value");
      if (p_[i] != word[i]) return fail_at("expected ident", p_ + i);
    }
    p_ += n;
    return true;
  }

  bool parse_value(Value& out, int depth) {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case 'n':
        if (!literal("null", 4)) return false;
        out = Value();
        return true;
      case 't':
        if (!literal("true", 4)) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        out = Value(false);
        return true;
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return fail_at("expected value", p_);
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > rules_.max_depth) {
      refusal_ = ParseRefusal::TooDeep;
      return fail_at("recursion limit exceeded", p_);
    }
    ++p_;  // '['
    Array items;
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      out = Value(std::move(items));
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing a list");
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_at("expected `,` or `]`", p_);
      ++p_;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ == ']') return fail_at("trailing comma", p_);
    }
    out = Value(std::move(items));
    return true;
  }

  bool parse_object(Value& out, int depth) {
    if (depth > rules_.max_depth) {
      refusal_ = ParseRefusal::TooDeep;
      return fail_at("recursion limit exceeded", p_);
    }
    ++p_;  // '{'
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      out = Value(Object{});
      return true;
    }
    if (pending_.size() <= static_cast<size_t>(depth)) pending_.resize(static_cast<size_t>(depth) + 1);
    const size_t d = static_cast<size_t>(depth);
    pending_[d].clear();
    for (;;) {
      if (*p_ != '"') return fail_at("key must be a string", p_);
      Member& m = pending_[d].emplace_back();
      if (!parse_string(m.first)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing an object");
      if (*p_ != ':') return fail_at("expected `:`", p_);
      ++p_;
      skip_ws();
      if (!parse_value(m.second, depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_at("expected `,` or `}`", p_);
      ++p_;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ == '}') return fail_at("trailing comma", p_);
    }
    Object& read = pending_[d];
    if (rules_.unique_keys && !distinct_keys(read)) {
      refusal_ = ParseRefusal::DuplicateKey;
      return fail_at("duplicate key", p_ - 1);
    }
    Object members;
    members.reserve(read.size());
    for (Member& m : read) members.push_back(std::move(m));
    read.clear();
    out = Value(std::move(members));
    return true;
  }

  bool hex4(unsigned& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      int h = ascii::hex_value(*p_);
      if (h < 0) return fail_at("invalid escape", p_);
      cp = cp * 16 + static_cast<unsigned>(h);
      ++p_;
    }
    return true;
  }

  bool parse_escape(std::string& s) {
    ++p_;  // '\\'
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    char c = *p_++;
    switch (c) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return fail_at("invalid escape", p_ - 1);
    }
    const char* esc = p_ - 2;
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", esc);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return fail_at("lone leading surrogate in hex escape", esc);
      p_ += 2;
      unsigned lo;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail_at("lone leading surrogate in hex escape", esc);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    support::utf8::append(s, static_cast<char32_t>(cp));
    return true;
  }

  // One multi-byte UTF-8 sequence starting at p_, well-formed by the shared
  // rule; the error points at the byte that breaks it.
  bool utf8_sequence(std::string& s) {
    std::string_view rest(p_, static_cast<size_t>(end_ - p_));
    size_t bad = 0;
    size_t len = support::utf8::sequence_at(rest, 0, &bad);
    if (len == 0) {
      auto b0 = static_cast<unsigned char>(rest[0]);
      if (b0 < 0xC2 || b0 > 0xF4) return fail_at("invalid unicode code point", p_);
      if (bad >= rest.size()) return fail_eof("EOF while parsing a string");
      return fail_at("invalid unicode code point", p_ + bad);
    }
    s.append(p_, len);
    p_ += len;
    return true;
  }

  bool parse_string(std::string& s) {
    ++p_;  // opening quote
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_);
      s.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(s)) return false;
      } else if (c < 0x20) {
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string", p_);
      } else if (!utf8_sequence(s)) {
        return false;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The spans of one number literal, as the grammar allows it.
  struct NumberText {
    const char* start;
    const char* int_start;
    const char* int_end;
    const char* mant_end;  // end of the fraction, if any
    bool negative = false;
    bool is_float = false;
    long exp = 0;  // saturates; only its sign and rough size matter
  };

  // One or more digits at p_.
  bool scan_digits() {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!digit(*p_)) return fail_at("invalid number", p_);
    while (p_ < end_ && digit(*p_)) ++p_;
    return true;
  }

  bool scan_number(NumberText& t) {
    t.start = p_;
    if (*p_ == '-') {
      t.negative = true;
      ++p_;
    }
    t.int_start = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
      if (p_ < end_ && digit(*p_)) return fail_at("invalid number", p_);
    } else if (!scan_digits()) {
      return false;
    }
    t.int_end = p_;
    if (p_ < end_ && *p_ == '.') {
      t.is_float = true;
      ++p_;
      if (!scan_digits()) return false;
    }
    t.mant_end = p_;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      t.is_float = true;
      ++p_;
      bool exp_neg = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_neg = *p_++ == '-';
      const char* digits = p_;
      if (!scan_digits()) return false;
      for (const char* q = digits; q < p_; ++q)
        if (t.exp < 100000) t.exp = t.exp * 10 + (*q - '0');
      if (exp_neg) t.exp = -t.exp;
    }
    return true;
  }

  // An integer literal that fits its 64-bit kind; "-0" and integers beyond
  // the 64-bit ranges are left to the float conversion.
  static bool integer_value(const NumberText& t, Value& out) {
    uint64_t acc = 0;
    for (const char* q = t.int_start; q < t.int_end; ++q) {
      unsigned d = static_cast<unsigned>(*q - '0');
      if (acc > (UINT64_MAX - d) / 10) return false;
      acc = acc * 10 + d;
    }
    if (!t.negative) {
      out = Value(acc);
      return true;
    }
    constexpr uint64_t kMinMagnitude = static_cast<uint64_t>(INT64_MAX) + 1;
    if (acc == 0 || acc > kMinMagnitude) return false;
    out = Value(acc == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(acc));
    return true;
  }

  // Up to 15 significant digits and a small exponent (most stored amounts):
  // the digits as a whole number and the power of ten are both exact
  // doubles, so one multiplication or division rounds the value correctly,
  // as the full conversion would. Answers false when the literal is not of
  // that kind.
  static bool exact_small_float(const NumberText& t, double& d) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t m = 0;
    int digits = 0;
    const char* q = t.int_start;
    while (q < t.int_end && *q == '0') ++q;  // only "0" itself: the grammar has no other leading zeros
    for (; q < t.int_end; ++q, ++digits) m = m * 10 + static_cast<unsigned>(*q - '0');
    long scale = 0;
    if (t.int_end < t.mant_end) {
      for (q = t.int_end + 1; q < t.mant_end; ++q, --scale) {
        if (digits == 0 && *q == '0') continue;  // leading zeros of the fraction
        m = m * 10 + static_cast<unsigned>(*q - '0');
        if (++digits > 15) return false;
      }
    }
    if (digits > 15) return false;
    const long e = scale + t.exp;
    if (e < -22 || e > 22) return false;
    d = e < 0 ? static_cast<double>(m) / kTens[-e] : static_cast<double>(m) * kTens[e];
    if (t.negative) d = -d;
    return true;
  }

  bool float_value(const NumberText& t, Value& out) {
    double d = 0;
    if (exact_small_float(t, d)) {
      out = Value(d);
      return true;
    }
#if defined(__cpp_lib_to_chars)
    auto res = std::from_chars(t.start, p_, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Overflow fails; underflow reads as zero. Which one it is follows
      // from the decimal magnitude of the literal.
      long magnitude = 0;
      const char* q = t.int_start;
      while (q < t.int_end && *q == '0') ++q;
      if (q < t.int_end) {
        magnitude = t.int_end - q;
      } else if (t.int_end < t.mant_end) {
        const char* f = t.int_end + 1;
        while (f < t.mant_end && *f == '0') ++f, --magnitude;
      }
      if (magnitude + t.exp > 0) return fail_at("number out of range", t.start);
      d = t.negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p_) {
      return fail_at("invalid number", t.start);
    }
#else
    // The wasm32 C++ library has no floating-point from_chars; its C
    // library's strtod rounds correctly. The literal was checked above, so
    // only the range is left to judge: overflow fails, underflow keeps the
    // (subnormal or zero) result.
    std::string literal(t.start, p_);
    errno = 0;
    d = std::strtod(literal.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(d)) return fail_at("number out of range", t.start);
#endif
    out = Value(d);
    return true;
  }

  bool parse_number(Value& out) {
    NumberText t;
    if (!scan_number(t)) return false;
    if (!t.is_float && integer_value(t, out)) return true;
    return float_value(t, out);
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

Result<Value> parse(std::string_view text, const ParseRules& rules, ParseRefusal& why) {
  Parser parser(text, rules);
  auto r = parser.run();
  why = r.ok() ? ParseRefusal::None : parser.refusal();
  return r;
}

}  // namespace ferngrove::support::json
