// What the reader engine's rules share: the engines' result types and JSON
// layer, under short names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "json.hpp"

namespace fg::reader {

using json::Value;
using wasm::Err;
using wasm::Result;
using Bytes = std::span<const uint8_t>;

inline std::string_view asText(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace fg::reader
