// ASCII classes and case folding for protocol text: header names, schemes,
// methods, IMAP atoms, file extensions. Bytes above 0x7F are never letters
// here, whatever the locale, so a folded name compares the same everywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferngrove::support::ascii {

// Taking a code point keeps a plain char above 0x7F (negative where char is
// signed) and any wider character out of every class.
constexpr bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char32_t c) { return is_alpha(c) || is_digit(c); }

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view s);
void lower_in_place(std::string& s);

// Equal when folded to lower case.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

// 0-15 for a hex digit of either case, -1 for anything else.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hex digits per byte, most significant first: how digests
// and random keys are written out.
std::string hex_lower(std::span<const uint8_t> bytes);

// HTTP's tchar: what a method, a header name or a media type may be made of.
constexpr bool is_http_token_char(char32_t c) {
  return is_alnum(c) ||
         (c < 0x80 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos);
}
// A non-empty run of tchar.
bool is_http_token(std::string_view s);

}  // namespace ferngrove::support::ascii
