#include "sheets/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ferngrove/support/json.hpp"

namespace fg::render::sheets {

Decimal toDecimal(double d) {
  Decimal r;
  r.negative = std::signbit(d);
  if (d == 0) {
    r.digits = "0";
    r.exponent = 1;
    return r;
  }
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
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::string copy(text);
  double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace fg::render::sheets
