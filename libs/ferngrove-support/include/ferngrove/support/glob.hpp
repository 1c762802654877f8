// Wildcard matching where "*" stands for any run of characters (the empty
// run too) and every other character for itself: window labels of the
// access rules and the parts of URL scope patterns.
#pragma once

#include <string_view>

namespace ferngrove::support {

// Iterative, with one backtrack point: linear in practice for the short
// patterns it serves.
inline bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ferngrove::support
