#include "json_number.hpp"

#include <charconv>
#include <cmath>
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

// Lays the digits out into buf (at least 40 bytes); returns the length.
size_t layout_json(char* buf, const Digits& g) {
  char* o = buf;
  auto put = [&](const char* p, int n) {
    std::memcpy(o, p, static_cast<size_t>(n));
    o += n;
  };
  auto zeros = [&](int n) {
    std::memset(o, '0', static_cast<size_t>(n));
    o += n;
  };
  if (g.negative) *o++ = '-';
  const int n = g.n, kk = g.kk, k = kk - n;
  if (k >= 0 && kk <= 16) {
    put(g.buf, n);
    zeros(k);
    put(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    put(g.buf, kk);
    *o++ = '.';
    put(g.buf + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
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
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<size_t>(o - buf);
}

// Number::toString of ECMAScript, the form JSON.stringify writes: positional
// while the decimal exponent is within (-6, 21], exponent form with an
// explicit sign otherwise, and no fraction for integral values.
size_t layout_js(char* buf, const Digits& g) {
  char* o = buf;
  auto put = [&](const char* p, int n) {
    std::memcpy(o, p, static_cast<size_t>(n));
    o += n;
  };
  auto zeros = [&](int n) {
    std::memset(o, '0', static_cast<size_t>(n));
    o += n;
  };
  const int n = g.n, kk = g.kk;
  if (g.negative && !(n == 1 && g.buf[0] == '0')) *o++ = '-';
  if (n <= kk && kk <= 21) {
    put(g.buf, n);
    zeros(kk - n);
  } else if (kk > 0 && kk <= 21) {
    put(g.buf, kk);
    *o++ = '.';
    put(g.buf + kk, n - kk);
  } else if (kk > -6 && kk <= 0) {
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
    *o++ = kk - 1 < 0 ? '-' : '+';
    o = std::to_chars(o, o + 8, kk - 1 < 0 ? 1 - kk : kk - 1).ptr;
  }
  return static_cast<size_t>(o - buf);
}

}  // namespace

void append_js_double(std::string& out, double d) {
  char buf[48];
  out.append(buf, layout_js(buf, shortest(d)));
}

void append_json_double(std::string& out, double d) {
  char buf[48];
  out.append(buf, layout_json(buf, shortest(d)));
}

size_t json_double_size(double d) {
  char buf[48];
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
