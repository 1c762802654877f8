// What the room and broadcast-group code shares: its labels, checks of the
// numbers that arrive from script (as doubles, so every integer up to 2^53
// crosses exactly), and fixed-width encodings for framing.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "primitives.hpp"

namespace fg::crypto::rooms {

// Every label names its purpose and version; a value derived or sealed for
// one purpose never serves another.
inline constexpr std::string_view kLabelRoom = "ferngrove-room-v1";
inline constexpr std::string_view kLabelRoomSenderIndex = "ferngrove-room-sender-index-v1";
inline constexpr std::string_view kLabelRoomRatchet = "ferngrove-room-ratchet-v1";
inline constexpr std::string_view kLabelRoomFrame = "ferngrove-room-frame-v1";
inline constexpr std::string_view kLabelRoomAnnounce = "ferngrove-room-announce-v1";
inline constexpr std::string_view kLabelRoomSenderKey = "ferngrove-room-sender-key-v1";

inline constexpr uint64_t kMaxSafeInteger = (uint64_t(1) << 53) - 1;
inline constexpr uint64_t kMaxU32 = 0xffffffffu;
inline constexpr size_t kFrameSaltBytes = 12;

// An integer 0..max sent as a double; anything else (fractions, NaN,
// negatives, values past max) is refused with the given message.
inline Result<uint64_t> integerArg(double v, uint64_t max, std::string_view message) {
  if (!(v >= 0) || v != std::floor(v) || v > double(max)) return Err{std::string(message)};
  return uint64_t(v);
}

inline Bytes be32(uint64_t v) {
  return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be64(uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[size_t(i)] = uint8_t(v);
  return out;
}

inline Result<wasm::Status> needSize(View v, size_t n, std::string_view message) {
  if (v.size() != n) return Err{std::string(message)};
  return wasm::okStatus();
}

// The inverse of `framed`: parts each preceded by a 4-byte big-endian length.
inline Result<std::vector<View>> unframe(View data) {
  std::vector<View> parts;
  size_t i = 0;
  while (i < data.size()) {
    if (data.size() - i < 4) return Err{"truncated framing"};
    size_t n = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) | (size_t(data[i + 2]) << 8) | data[i + 3];
    i += 4;
    if (data.size() - i < n) return Err{"truncated framing"};
    parts.push_back(data.subspan(i, n));
    i += n;
  }
  return parts;
}

inline std::string_view asText(View v) { return std::string_view(reinterpret_cast<const char*>(v.data()), v.size()); }

}  // namespace fg::crypto::rooms
