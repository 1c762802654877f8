#include "json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ferngrove::support::json::detail {
namespace {

// Shortest round-trip digits of |d| and the exponent kk with
// 10^(kk-1) <= |d| < 10^kk (zero gives "0" and kk = 1).
struct Digits {
  char buf[32];
  int n = 0;
  int kk = 1;
  bool negative = false;
};

Digits shortest(double d) {
  Digits r;
  r.negative = std::signbit(d);
  char tmp[48];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(d), std::chars_format::scientific);
  const char* p = tmp;
  const char* end = res.ptr;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') r.buf[r.n++] = *p;
  int x = 0;
  if (p < end) {
    const char* q = p + 1;
    if (q < end && *q == '+') ++q;
    std::from_chars(q, end, x);
  }
  // to_chars never yields trailing zeros in the shortest form except for 0.
  r.kk = x + 1;
  return r;
}

// How a form lays digits out: positional while the decimal exponent kk is
// in (min_kk, max_kk], with a suffix for integral values; exponent form
// otherwise, with or without an explicit "+".
struct Form {
  int max_kk;
  int min_kk;
  const char* integral_suffix;
  bool plus_sign;
  bool signed_zero;
};
// The writer's own form: "2.0", "1e20", "-0.0".
constexpr Form kJsonForm{16, -5, ".0", false, true};
// ECMAScript's Number::toString, as JSON.stringify writes: "2", "1e+21", "0".
constexpr Form kJsForm{21, -6, "", true, false};

// Lays the digits out into buf (at least 40 bytes); returns the length.
size_t layout(char* buf, const Digits& g, const Form& f) {
  char* o = buf;
  auto put = [&](const char* p, int n) {
    std::memcpy(o, p, static_cast<size_t>(n));
    o += n;
  };
  auto zeros = [&](int n) {
    std::memset(o, '0', static_cast<size_t>(n));
    o += n;
  };
  const int n = g.n, kk = g.kk, k = kk - n;
  bool zero = n == 1 && g.buf[0] == '0';
  if (g.negative && (f.signed_zero || !zero)) *o++ = '-';
  if (k >= 0 && kk <= f.max_kk) {
    put(g.buf, n);
    zeros(k);
    put(f.integral_suffix, static_cast<int>(std::strlen(f.integral_suffix)));
  } else if (kk > 0 && kk <= f.max_kk) {
    put(g.buf, kk);
    *o++ = '.';
    put(g.buf + kk, n - kk);
  } else if (kk > f.min_kk && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(g.buf, n);
  } else {
    *o++ = g.buf[0];
    if (n > 1) {
      *o++ = '.';
      put(g.buf + 1, n - 1);
    }
    *o++ = 'e';
    if (f.plus_sign && kk - 1 >= 0) *o++ = '+';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<size_t>(o - buf);
}

size_t layout_json(char* buf, const Digits& g) { return layout(buf, g, kJsonForm); }
size_t layout_js(char* buf, const Digits& g) { return layout(buf, g, kJsForm); }

// The text of d when d has at most four decimals and |d| < 1e9, the common
// case of stored amounts and scores; 0 otherwise. In that range doubles lie
// far closer than 1e-4, so one m at most reads back to d as m / 10^k, and
// the division, correctly rounded, says whether it does: the text is then
// the shortest, positional as layout writes it, in the writer's form
// ("2.0", "-0.0") or with `js` in JSON.stringify's ("2", "0").
size_t write_short_decimal(char* buf, double d, bool js) {
  const double a = std::fabs(d);
  if (!(a < 1e9)) return 0;
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  for (int k = 0; k <= 4; ++k) {
    const double scaled = a * kScale[k];
    const auto m = static_cast<uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kScale[k] != a) continue;
    char* o = buf;
    if (std::signbit(d)) *o++ = '-';
    uint64_t whole = m, part = 0;
    for (int i = 0; i < k; ++i) whole /= 10;
    part = m - whole * static_cast<uint64_t>(kScale[k]);
    if (js && k == 0) {
      // Number::toString: integral values without ".0", and no "-0".
      if (m == 0) return static_cast<size_t>(std::to_chars(buf, buf + 24, 0).ptr - buf);
      return static_cast<size_t>(std::to_chars(o, o + 24, whole).ptr - buf);
    }
    o = std::to_chars(o, o + 24, whole).ptr;
    *o++ = '.';
    if (k == 0) {
      *o++ = '0';
    } else {
      char digits[4];
      for (int i = k - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + part % 10);
        part /= 10;
      }
      // No trailing zero: k is the fewest decimals that read back.
      std::memcpy(o, digits, static_cast<size_t>(k));
      o += k;
    }
    return static_cast<size_t>(o - buf);
  }
  return 0;
}

}  // namespace

void append_js_double(std::string& out, double d) {
  char buf[48];
  if (size_t n = write_short_decimal(buf, d, true)) return out.append(buf, n), void();
  out.append(buf, layout_js(buf, shortest(d)));
}

void append_json_double(std::string& out, double d) {
  char buf[48];
  if (size_t n = write_short_decimal(buf, d, false)) return out.append(buf, n), void();
  out.append(buf, layout_json(buf, shortest(d)));
}

size_t json_double_size(double d) {
  char buf[48];
  if (size_t n = write_short_decimal(buf, d, false)) return n;
  return layout_json(buf, shortest(d));
}

std::string describe_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  append_json_double(out, d);
  return out;
}

}  // namespace ferngrove::support::json::detail

namespace ferngrove::support::json {

size_t write_double(char* buf, double d) {
  if (size_t n = detail::write_short_decimal(buf, d, false)) return n;
  return detail::layout_json(buf, detail::shortest(d));
}

}  // namespace ferngrove::support::json
