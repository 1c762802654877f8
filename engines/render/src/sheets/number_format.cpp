/*
 * Turns a double into the text a number column shows, and typed text back into a double. A JSON
 * format object is first checked and copied into a NumberFormat, which both directions then take
 * as input. Formatting works on the digits of a Decimal, so rounding, the percent shift and
 * grouping act on decimal text. Parsing peels sign, prefix, parentheses, suffix and percent sign
 * off in a fixed order before the bare number is parsed.
 */
#include "sheets/number_format.hpp"

#include <cmath>

#include "sheets/decimal.hpp"

namespace fg::render::sheets {

namespace {

using json::Value;

Result<bool> flag(const Value& v, std::string_view key) {
  const Value* m = json::get(v, key);
  if (!m || m->is_null()) return false;
  if (!m->is_bool()) return Err{"number format: `" + std::string(key) + "` must be true or false"};
  return m->as_bool();
}

Result<std::string> text(const Value& v, std::string_view key) {
  const Value* m = json::get(v, key);
  if (!m || m->is_null()) return std::string();
  if (!m->is_string()) return Err{"number format: `" + std::string(key) + "` must be text"};
  return m->as_string();
}

std::string grouped(const std::string& digits) {
  std::string out;
  size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    // With seven digits `lead` is 1, giving 1,234,567. The `i >= lead` test matters because `i -
    // lead` is unsigned: for 12345 at i = 1 it wraps to a multiple of three and would add a comma.
    if (i > 0 && (i - lead) % 3 == 0 && i >= lead) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string positional(Decimal d, const NumberFormat& f) {
  int places = f.decimals.value_or(kMaxDecimals);
  // Rounding comes before the split so that a carry reaches the whole digits: 9.99 at one place
  // gives 10.0.
  d = roundDecimal(std::move(d), places);
  std::string whole = integerDigits(d);
  std::string frac = fractionDigits(d, f.decimals.value_or(0));
  if (f.thousands) whole = grouped(whole);
  return frac.empty() ? whole : whole + "." + frac;
}

std::string scientificText(Decimal d, const NumberFormat& f) {
  int places = f.decimals.value_or(2);
  int exponent = 0;
  // The digits stand after an implied "0.", hence the minus one: 1234 has exponent 4 and prints as
  // 1.23E+03. The exponent is read after rounding because a carry can raise it, as when 9.999
  // becomes 1.00E+01. Zero keeps exponent 0.
  if (d.digits != "0") {
    d = roundSignificant(std::move(d), places + 1);
    exponent = d.exponent - 1;
  }
  std::string mantissa(1, d.digits[0]);
  if (places > 0) {
    std::string rest = d.digits.size() > 1 ? d.digits.substr(1) : "";
    rest.resize(size_t(places), '0');
    mantissa += "." + rest;
  }
  std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
  if (e.size() < 2) e.insert(e.begin(), '0');
  return mantissa + "E" + (exponent < 0 ? "-" : "+") + e;
}

}  // namespace

Result<NumberFormat> readNumberFormat(const Value& v) {
  NumberFormat f;
  if (v.is_null()) return f;
  if (!v.is_object()) return Err{"number format: expected an object"};
  FG_WASM_TRY(prefix, text(v, "prefix"));
  FG_WASM_TRY(suffix, text(v, "suffix"));
  f.prefix = std::move(prefix);
  f.suffix = std::move(suffix);
  if (const Value* d = json::get(v, "decimals"); d && !d->is_null()) {
    auto n = json::safeInteger(*d);
    // The range check also keeps the narrowing to int and the resize in scientificText within
    // bounds.
    if (!n || *n < 0 || *n > kMaxDecimals)
      return Err{"number format: `decimals` must be a whole number from 0 to " + std::to_string(kMaxDecimals)};
    f.decimals = int(*n);
  }
  FG_WASM_TRY(percent, flag(v, "percent"));
  FG_WASM_TRY(thousands, flag(v, "thousands"));
  FG_WASM_TRY(scientific, flag(v, "scientific"));
  FG_WASM_TRY(parens, flag(v, "negativeParens"));
  FG_WASM_TRY(plain, flag(v, "text"));
  f.percent = percent;
  f.thousands = thousands;
  f.scientific = scientific;
  f.negativeParens = parens;
  f.text = plain;
  return f;
}

std::string formatNumber(double n, const NumberFormat& f) {
  if (f.automatic() || f.text) return jsNumberText(n);
  // The sign is taken before rounding, so -0.001 at two decimals shows as -0.00. A sign bit on NaN
  // is ignored.
  bool negative = std::signbit(n) && !std::isnan(n);
  std::string body;
  if (std::isnan(n)) {
    body = "NaN";
  } else if (std::isinf(n)) {
    body = "∞";
  } else {
    Decimal d = toDecimal(n);
    d.negative = false;
    // Moves the decimal point two places, so 0.256 shows as 25.6; the percent sign itself comes
    // only from the suffix.
    if (f.percent && d.digits != "0") d.exponent += 2;
    body = f.scientific ? scientificText(std::move(d), f) : positional(std::move(d), f);
  }
  if (!negative) return f.prefix + body + f.suffix;
  if (f.negativeParens) return f.prefix + "(" + body + f.suffix + ")";
  return "-" + f.prefix + body + f.suffix;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool strip(std::string_view& s, std::string_view affix, bool front) {
  affix = trim(affix);
  if (affix.empty()) return false;
  if (front ? s.starts_with(affix) : s.ends_with(affix)) {
    front ? s.remove_prefix(affix.size()) : s.remove_suffix(affix.size());
    s = trim(s);
    return true;
  }
  return false;
}

bool takeSign(std::string_view& s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    bool minus = s.front() == '-';
    s.remove_prefix(1);
    s = trim(s);
    return minus;
  }
  return false;
}

// "1,234,567.5": commas only between groups of three whole digits.
std::optional<std::string> ungrouped(std::string_view s) {
  if (s.find(',') == std::string_view::npos) return std::string(s);
  size_t end = s.find_first_of(".eE");
  std::string_view whole = s.substr(0, end);
  std::string out;
  size_t group = 0;
  bool first = true;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == ',') {
      // The first group may hold one to three characters and each later one exactly three, so
      // "1234,567" and "1,23,456" are refused. Whether the characters are digits is left to
      // parseDecimal.
      if ((first && (group == 0 || group > 3)) || (!first && group != 3)) return std::nullopt;
      first = false;
      group = 0;
      continue;
    }
    out.push_back(whole[i]);
    ++group;
  }
  if (!first && group != 3) return std::nullopt;
  if (end != std::string_view::npos) out += s.substr(end);
  return out;
}

}  // namespace

std::optional<double> parseTypedNumber(std::string_view input, const NumberFormat& f) {
  if (f.text) return std::nullopt;
  std::string_view s = trim(input);
  bool negative = takeSign(s);
  strip(s, f.prefix, true);
  strip(s, "$", true);
  // Accepts "$-5" as well as "-$5". After a minus this is skipped, so the second sign of "--5"
  // remains and is refused below.
  if (!negative) negative = takeSign(s);
  bool parens = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    if (negative) return std::nullopt;
    parens = true;
    s = trim(s.substr(1, s.size() - 2));
  }
  bool percent = false;
  // A "%" suffix is left in place for the next test; stripping it here would read "25%" as 25
  // instead of 0.25.
  if (!f.suffix.empty() && trim(f.suffix) != "%") strip(s, f.suffix, false);
  if (!s.empty() && s.back() == '%') {
    percent = true;
    s = trim(s.substr(0, s.size() - 1));
  }
  // The prefix may also stand inside the parentheses, as in "($5)"; formatNumber itself writes
  // "$(5)".
  if (parens) strip(s, f.prefix, true);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  auto plain = ungrouped(s);
  if (!plain) return std::nullopt;
  auto v = parseDecimal(*plain);
  if (!v) return std::nullopt;
  if (percent) {
    Decimal d = toDecimal(*v);
    if (d.digits != "0") d.exponent -= 2;
    v = fromDecimal(d);
  }
  if (negative || parens) v = -*v;
  return v;
}

}  // namespace fg::render::sheets
