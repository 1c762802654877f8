/*
 * Parses semantic version text strictly into three core numbers, a pre-release tag and build
 * metadata. parse_semver peels off the optional tails first and then splits what is left on dots.
 * Every rejection carries the same message, quoting the whole input.
 */
#include "ferngrove/context/package.hpp"

#include <charconv>
#include <vector>

namespace ferngrove::context {
namespace {

using support::err;
using support::Result;

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text counts as not numeric, which is how numeric() refuses the gap in "1..3".
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros
// where required (pre-release), any form in build metadata.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_ident_char(c)) return false;
    // "rc.01" is refused, while "rc.0" and "rc.0a" pass: a lone zero is fine, and a letter makes
    // the identifier non-numeric.
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<uint64_t> numeric(std::string_view part, std::string_view whole) {
  const std::string bad = "invalid semantic version: " + std::string(whole);
  if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) return err(bad);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // from_chars reports a value above the uint64_t range as an error, so a huge number is refused
  // rather than wrapped.
  if (ec != std::errc() || end != part.data() + part.size()) return err(bad);
  return v;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const std::string bad = "invalid semantic version: " + std::string(text);
  SemVer v;
  std::string_view core = text;
  // The '+' has to be cut before the '-', since build metadata may itself contain dashes:
  // "1.2.3+a-b" has build "a-b" and no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return err(bad);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre, true)) return err(bad);
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = core.find('.', start);
    parts.push_back(core.substr(start, dot == std::string_view::npos ? core.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return err(bad);
  FG_TRY(v.major, numeric(parts[0], text));
  FG_TRY(v.minor, numeric(parts[1], text));
  FG_TRY(v.patch, numeric(parts[2], text));
  return v;
}

}  // namespace ferngrove::context
