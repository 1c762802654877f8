/*
 * Turns bytes into base64 or hexadecimal text and base64 back into bytes, mostly through
 * libsodium. The two encoders give the same text, so fromBase64 reads either.
 */
#include "encoding.hpp"

#include <sodium.h>

namespace fg::store {

std::string toBase64(const uint8_t* p, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  // The library's length counts a closing zero byte, which must not stay in the string.
  out.pop_back();
  return out;
}

std::string toBase64Public(const uint8_t* p, size_t n) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    o[2] = table[(v >> 6) & 63];
    o[3] = table[v & 63];
  }
  // One or two bytes are left over. The string was filled with '=', so one byte writes two
  // characters and leaves "==", two write three and leave "=".
  if (i < n) {
    const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    if (i + 1 < n) o[2] = table[(v >> 6) & 63];
  }
  return out;
}

std::optional<wasm::Bytes> fromBase64(std::string_view s) {
  wasm::Bytes out(s.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character and still succeeds, so the end
  // is compared to refuse trailing text.
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != s.data() + s.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string sha256Hex(std::string_view data) {
  uint8_t h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  char hex[2 * sizeof h + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return std::string(hex, 2 * sizeof h);
}

}  // namespace fg::store
