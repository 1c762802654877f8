/*
 * Checks, repairs, cuts, counts, encodes and decodes UTF-8. sequence_at() holds the rules for a
 * well-formed sequence, and the validating, repairing, cutting and decoding code rests on it. On
 * malformed input it returns 0 and reports how many bytes to skip, at least one, so loops that
 * replace bad bytes always advance.
 */
#include "ferngrove/support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace ferngrove::support::utf8 {

size_t sequence_at(std::string_view s, size_t i, size_t* bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  // Narrower bounds for the second byte shut out overlong forms (E0, F0), surrogates (ED) and
  // values above 0x10FFFF (F4).
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not part of the skip, as it may start a character: in E2 82 41 two
    // bytes are bad and 'A' survives.
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return len;
}

size_t valid_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Nearly all text is ASCII: sixteen bytes at a time while it is.
    if (s.size() - i >= 16) {
      uint64_t a, b;
      std::memcpy(&a, s.data() + i, 8);
      std::memcpy(&b, s.data() + i + 8, 8);
      // A set top bit in any of the sixteen bytes marks non-ASCII; byte order does not matter to
      // this test.
      if (((a | b) & 0x8080808080808080ull) == 0) {
        i += 16;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    size_t n = sequence_at(s, i, &bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

bool valid(std::string_view s) { return valid_prefix(s) == s.size(); }

std::string lossy(std::string_view s) {
  size_t i = valid_prefix(s);
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 8);
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = sequence_at(s, i, &bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::string_view truncate(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the cut character,
  // then keep that character only if it ends before the cut.
  size_t start = cut;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && cut - start < 3) --start;
  if (start < cut) {
    size_t bad;
    size_t n = sequence_at(s, start, &bad);
    if (n != 0 && start + n > cut) cut = start;
  }
  return s.substr(0, cut);
}

// Each malformed stretch counts as one, matching the single U+FFFD that decode() returns for it.
size_t count_code_points(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    decode(s, i);
    ++n;
  }
  return n;
}

// Expects a Unicode scalar value; the ranges choose one to four bytes, so U+00E9 becomes C3 A9.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t decode(std::string_view s, size_t& i) {
  size_t bad = 0;
  size_t n = sequence_at(s, i, &bad);
  if (n == 0) {
    i += bad;
    return 0xFFFD;
  }
  auto b0 = static_cast<unsigned char>(s[i]);
  // Strips the length marker from the lead byte; each following byte then adds six bits.
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

}  // namespace ferngrove::support::utf8
