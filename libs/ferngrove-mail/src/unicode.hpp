// The few Unicode helpers the mail texts need. "White space" is the Unicode
// White_Space property, a fixed set of 25 code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferngrove::mail::detail {

bool is_white_space(char32_t c);
bool is_ascii_space(char c);  // space, tab, LF, FF, CR

// Decodes one UTF-8 scalar at s[i]; on invalid input yields U+FFFD and
// advances one byte.
char32_t decode_utf8(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t c);

// Length in bytes of leading / trailing white space.
size_t leading_space(std::string_view s);
size_t trailing_space(std::string_view s);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Valid UTF-8, invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

}  // namespace ferngrove::mail::detail
