// Pieces shared by the URL state machine and the host parser.
#pragma once

#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::support::url::detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t cp, EncodeSet set);
// UTF-8 percent-encodes one code point into out.
void percent_encode(std::string& out, char32_t cp, EncodeSet set);
// Percent-decodes bytes ("%41" -> 'A'; a '%' without two hex digits stays).
std::string percent_decode(std::string_view s);

// The host parser over code points already UTF-8 encoded in input.
Result<Host> parse_host_utf8(std::string_view input, bool not_special);

}  // namespace ferngrove::support::url::detail
