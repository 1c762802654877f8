// Strict RFC 4648 base64 (standard alphabet, canonical padding). The error
// texts are the ones the keychain commands show the front end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::support::base64 {

// Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}"
// (n = symbols before padding), "Invalid last symbol {byte}, offset {offset}.",
// "Invalid padding".
Result<std::vector<uint8_t>> decode(std::string_view text);
std::string encode(const uint8_t* data, size_t size);
inline std::string encode(const std::vector<uint8_t>& v) { return encode(v.data(), v.size()); }

}  // namespace ferngrove::support::base64
