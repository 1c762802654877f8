#include "sheets/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ferngrove/support/json.hpp"

namespace fg::render::sheets {

namespace {

constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of |d| when it has at most four decimals and is below 1e9 (what
// amounts in a sheet mostly are): then m / 10^k, for the fewest decimals k
// whose division reads back exactly, is the only such decimal near d (doubles
// lie far closer than 1e-4 there), so its digits are the shortest ones.
bool shortDecimal(double a, Decimal& r) {
  if (!(a < 1e9)) return false;
  for (int k = 0; k <= 4; ++k) {
    const auto m = static_cast<uint64_t>(a * kTens[k] + 0.5);
    if (static_cast<double>(m) / kTens[k] != a) continue;
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, m).ptr;
    r.exponent = int(end - buf) - k;
    while (end - buf > 1 && end[-1] == '0') --end;
    r.digits.assign(buf, end);
    return true;
  }
  return false;
}

}  // namespace

Decimal toDecimal(double d) {
  Decimal r;
  r.negative = std::signbit(d);
  if (d == 0) {
    r.digits = "0";
    r.exponent = 1;
    return r;
  }
  if (shortDecimal(std::fabs(d), r)) return r;
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(d), std::chars_format::scientific);
  *res.ptr = '\0';  // for atoi below
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') r.digits.push_back(*p);
  int x = 0;
  if (p < res.ptr) x = std::atoi(p + 1 + (p[1] == '+' ? 1 : 0));
  r.exponent = x + 1;
  while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

namespace {

// Keeps the first `keep` digits, rounding half away from zero.
Decimal keepDigits(Decimal d, long keep) {
  if (d.digits == "0") return d;
  if (keep < 0) {
    d.digits = "0";
    d.exponent = 1;
    return d;
  }
  if (size_t(keep) >= d.digits.size()) return d;
  bool up = d.digits[size_t(keep)] >= '5';
  d.digits.resize(size_t(keep));
  if (up) {
    long i = keep - 1;
    for (; i >= 0; --i) {
      if (d.digits[size_t(i)] == '9') {
        d.digits[size_t(i)] = '0';
      } else {
        d.digits[size_t(i)]++;
        break;
      }
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.exponent += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    d.digits = "0";
    d.exponent = 1;
  }
  return d;
}

}  // namespace

Decimal roundDecimal(Decimal d, int fraction) { return keepDigits(std::move(d), long(d.exponent) + fraction); }

Decimal roundSignificant(Decimal d, int significant) { return keepDigits(std::move(d), significant < 1 ? 1 : significant); }

std::string integerDigits(const Decimal& d) {
  if (d.digits == "0" || d.exponent <= 0) return "0";
  std::string out = d.digits.substr(0, size_t(d.exponent));
  out.append(size_t(d.exponent) > d.digits.size() ? size_t(d.exponent) - d.digits.size() : 0, '0');
  return out;
}

std::string fractionDigits(const Decimal& d, int fraction) {
  std::string out;
  if (d.digits != "0") {
    if (d.exponent < 0) out.append(size_t(-d.exponent), '0');
    if (size_t(std::max(d.exponent, 0)) < d.digits.size()) out += d.digits.substr(size_t(std::max(d.exponent, 0)));
  }
  if (out.size() < size_t(fraction)) out.append(size_t(fraction) - out.size(), '0');
  return out;
}

double fromDecimal(const Decimal& d) {
  // Up to 15 digits and a power of ten within 10^22: both exact doubles, so
  // one multiplication or division rounds correctly, as strtod would.
  const long shift = long(d.exponent) - long(d.digits.size());
  if (d.digits.size() <= 15 && shift >= -22 && shift <= 22) {
    uint64_t m = 0;
    for (char c : d.digits) m = m * 10 + uint64_t(c - '0');
    const double v = shift < 0 ? double(m) / kTens[-shift] : double(m) * kTens[shift];
    return d.negative ? -v : v;
  }
  std::string text = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::string jsNumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  return ferngrove::support::json::write_js(ferngrove::support::json::Value(d));
}

std::optional<double> parseDecimal(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t whole = digits();
  size_t frac = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    frac = digits();
  }
  if (whole + frac == 0) return std::nullopt;
  bool exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // Up to 15 digits and no exponent: the digits as a whole number and a
  // power of ten are both exact doubles, so one division rounds the value
  // correctly (what strtod gives), without strtod's cost on every cell of
  // an import.
  if (!exponent && whole + frac <= 15) {
    uint64_t m = 0;
    for (char c : text)
      if (c >= '0' && c <= '9') m = m * 10 + uint64_t(c - '0');
    double v = double(m) / kTens[frac];
    return text[0] == '-' ? -v : v;
  }
  std::string copy(text);
  double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace fg::render::sheets
