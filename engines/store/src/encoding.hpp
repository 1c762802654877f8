// Text encodings of bytes the store engine writes into records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "boundary.hpp"

namespace fg::store {

// Standard base64 with padding.
std::string toBase64(const uint8_t* p, size_t n);
// The same text for bytes that are no secret (a ciphertext): a table
// lookup per character, several times faster than libsodium's encoder,
// which takes the same time whatever the bytes.
std::string toBase64Public(const uint8_t* p, size_t n);
inline std::string toBase64(std::string_view s) { return toBase64(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::optional<wasm::Bytes> fromBase64(std::string_view s);
// Lowercase hexadecimal SHA-256.
std::string sha256Hex(std::string_view data);

}  // namespace fg::store
