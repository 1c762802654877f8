/*
 * Takes 16 bytes from libsodium's random generator and writes them as 36 characters of text.
 */
#include "ids.hpp"

#include <sodium.h>

#include <cstdint>

namespace fg::store {

std::string createId() {
  uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // The high four bits hold version 4, and the top two of b[8] the variant, binary 10.
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace fg::store
