// Text helpers of this library: paths in messages, lossy UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ferngrove::scaffold {

// A path in double quotes with quotes, backslashes and control characters
// escaped, other non-printable characters as \u{hex} and bytes that are not
// UTF-8 as \xNN.
std::string quoted(const std::filesystem::path& p);
std::string quoted_bytes(std::string_view bytes);

// Each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The system's text for an error code.
std::string system_text(int errnum);

}  // namespace ferngrove::scaffold
