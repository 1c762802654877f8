/*
 * Converts between column letters and 1-based numbers in a base 26 that has no zero digit, with
 * one shared upper bound.
 */
#include "sheets/columns.hpp"

#include <algorithm>

namespace fg::render::sheets {

namespace {
constexpr int64_t kMaxIndex = 9007199254740991;  // 2^53 - 1
}

std::optional<int64_t> colLetterToIndex(std::string_view letters) {
  if (letters.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    int64_t d = c - 'A' + 1;
    // Tested before the multiplication, so n * 26 + d can't pass the bound.
    if (n > (kMaxIndex - d) / 26) return std::nullopt;
    n = n * 26 + d;
  }
  return n;
}

std::optional<std::string> indexToColLetter(int64_t index) {
  if (index < 1 || index > kMaxIndex) return std::nullopt;
  std::string out;
  while (index > 0) {
    // Digits run 1 to 26, hence the minus one: 28 gives B, then A, reversed to AB.
    int64_t r = (index - 1) % 26;
    out.push_back(char('A' + r));
    index = (index - 1) / 26;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace fg::render::sheets
