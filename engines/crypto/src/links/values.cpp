/*
 * Produces the text forms the links family uses (canonical JSON, decimal, base64url and hex) and
 * reads base64url back, leaving the JSON rules and UTF-8 checks to shared code.
 */
#include "values.hpp"

#include <sodium.h>

#include "ferngrove/support/utf8.hpp"

namespace fg::links {

Result<Text> canonicalJson(const Value& v) {
  auto r = json::canonical(v);
  if (!r.ok()) return Err{r.error()};
  Text out(r.value().begin(), r.value().end());
  // The intermediate copy is overwritten before its memory is released, so the returned Text is
  // the copy that remains.
  wasm::wipe(r.value().data(), r.value().size());
  return out;
}

bool validUtf8(std::string_view s) { return ferngrove::support::utf8::valid(s); }

Text decimal(int64_t v) {
  std::string s = std::to_string(v);
  return Text(s.begin(), s.end());
}

Text toBase64Url(View bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  Text out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // Drops the terminating NUL counted by the encoded length: 16 bytes need 23 characters here and
  // leave 22.
  out.resize(out.size() - 1);
  return out;
}

Result<Bytes> fromBase64Url(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so the end
  // must also be compared with the text's length.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return Err{"invalid base64url"};
  }
  out.resize(len);
  return out;
}

Text toHex(View bytes) {
  Text out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.resize(bytes.size() * 2);
  return out;
}

}  // namespace fg::links
