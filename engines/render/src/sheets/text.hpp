// Small text helpers the sheet code shares: ASCII case (names of functions
// and columns compare without regard to it) and trimming blanks.
#pragma once

#include <string>
#include <string_view>

#include "ferngrove/support/ascii.hpp"

namespace fg::render::sheets {

using ferngrove::support::ascii::lower;

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace fg::render::sheets
