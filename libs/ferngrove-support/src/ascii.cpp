/*
 * Byte-wise text helpers: case folding and case-blind comparison, both resting on the
 * single-character lower, plus a token check and hex output.
 */
#include "ferngrove/support/ascii.hpp"

namespace ferngrove::support::ascii {

void lower_in_place(std::string& s) {
  for (char& c : s) c = lower(c);
}

std::string lower(std::string_view s) {
  std::string out(s);
  lower_in_place(out);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  // The size test comes first, so a text shorter than the prefix is refused before the cut; an
  // empty prefix matches any text.
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_http_token_char(c)) return false;
  return true;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first, so 0x0A gives "0a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace ferngrove::support::ascii
