// lib0's binary encoding as Yjs writes it: variable-length integers, strings
// with their byte length, and a number as writeAny writes it (a whole number
// within 31 bits as a variable integer, else a 32-bit float when that holds
// it exactly, else a 64-bit one). For the engines that write Yjs updates.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fg::lib0 {

using Bytes = std::vector<uint8_t>;

inline void putVarUint(Bytes& out, uint64_t v) {
  while (v > 0x7f) {
    out.push_back(uint8_t(0x80 | (v & 0x7f)));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}
inline void putBytes(Bytes& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
inline void putVarString(Bytes& out, std::string_view s) {
  putVarUint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}
inline void putBigEndian(Bytes& out, uint64_t bits, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(bits >> (8 * i)));
}

// writeAny for a number.
inline void putNumber(Bytes& out, double n) {
  if (std::isfinite(n) && std::trunc(n) == n && std::fabs(n) <= 2147483647.0) {
    out.push_back(125);
    const bool negative = std::signbit(n);
    uint64_t m = uint64_t(std::fabs(n));
    out.push_back(uint8_t((m > 0x3f ? 0x80 : 0) | (negative ? 0x40 : 0) | (m & 0x3f)));
    m >>= 6;
    while (m > 0) {
      out.push_back(uint8_t((m > 0x7f ? 0x80 : 0) | (m & 0x7f)));
      m >>= 7;
    }
  } else if (std::isnan(n)) {
    out.push_back(123);
    putBigEndian(out, 0x7ff8000000000000ull, 8);
  } else if (double(float(n)) == n) {
    out.push_back(124);
    putBigEndian(out, std::bit_cast<uint32_t>(float(n)), 4);
  } else {
    out.push_back(123);
    putBigEndian(out, std::bit_cast<uint64_t>(n), 8);
  }
}

}  // namespace fg::lib0
