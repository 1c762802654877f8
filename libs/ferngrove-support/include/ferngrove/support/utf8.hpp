// UTF-8 helpers for text that crosses into our JSON values: database text,
// paths from the file system, texts cut to a byte budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferngrove::support::utf8 {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid(std::string_view s);
// Length of the longest well-formed prefix (s.size() when valid).
size_t valid_prefix(std::string_view s);

// Replaces each maximal invalid subsequence with U+FFFD (the "substitution of
// maximal subparts" practice): "\xF0\x9F\x98" becomes one U+FFFD, "\xC0\x80"
// two. Valid text comes back unchanged.
std::string lossy(std::string_view s);

// The longest prefix of at most max_bytes bytes that does not end inside a
// multi-byte character (a cut never leaves a partial sequence behind).
std::string_view truncate(std::string_view s, size_t max_bytes);

// Number of code points; in invalid text every maximal invalid subsequence
// counts as one (as it would after lossy()).
size_t count_code_points(std::string_view s);

// Appends the UTF-8 encoding of one scalar value (cp <= 0x10FFFF, not a
// surrogate).
void append(std::string& out, char32_t cp);

// Decodes the character at s[i] and advances i past it. A maximal invalid
// subsequence gives U+FFFD and is skipped as a whole.
char32_t decode(std::string_view s, size_t& i);

// Length of the well-formed sequence at s[i] (1 for ASCII; no overlongs,
// surrogates or code points above U+10FFFF), or 0 when it is invalid; then
// *bad is the length of the maximal subpart to replace (1 for a byte that
// cannot start a sequence; i + *bad >= s.size() when the text ends inside
// the sequence).
size_t sequence_at(std::string_view s, size_t i, size_t* bad);

}  // namespace ferngrove::support::utf8
