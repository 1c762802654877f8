#include "json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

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
  if (p < end) x = std::atoi(std::string(p + 1, end).c_str());
  // to_chars never yields trailing zeros in the shortest form except for 0.
  r.kk = x + 1;
  return r;
}

void layout_json(std::string& out, const Digits& g) {
  if (g.negative) out += '-';
  const int n = g.n, kk = g.kk, k = kk - n;
  if (k >= 0 && kk <= 16) {
    out.append(g.buf, n);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(g.buf, kk);
    out += '.';
    out.append(g.buf + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out.append(g.buf, n);
  } else {
    out += g.buf[0];
    if (n > 1) {
      out += '.';
      out.append(g.buf + 1, n - 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_json_double(std::string& out, double d) { layout_json(out, shortest(d)); }

size_t json_double_size(double d) {
  std::string s;
  append_json_double(s, d);
  return s.size();
}

std::string display_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  Digits g = shortest(d);
  std::string out;
  if (g.negative) out += '-';
  const int n = g.n, kk = g.kk, k = kk - n;
  if (k >= 0) {
    out.append(g.buf, n);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0) {
    out.append(g.buf, kk);
    out += '.';
    out.append(g.buf + kk, n - kk);
  } else {
    out += "0.";
    out.append(-kk, '0');
    out.append(g.buf, n);
  }
  return out;
}

}  // namespace ferngrove::support::json::detail
