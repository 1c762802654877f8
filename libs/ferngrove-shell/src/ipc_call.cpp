/*
 * Decodes the texts of a page's call into command, headers and arguments, and supplies the key and
 * string helpers the call path needs. Both parsers send headers through call_headers, so lookups
 * can count on lower-case names. Malformed calls come back as errors.
 */
#include "ipc_call.hpp"

#include <sys/random.h>

#include "ferngrove/support/ascii.hpp"

namespace ferngrove::shell {

namespace json = support::json;
namespace ascii = support::ascii;

support::Result<CallMessage> parse_call(std::string_view text) {
  auto call = json::parse(text);
  // Each test guards the next, so the indexing is reached only with three elements:
  // ["greet",{},{}] passes, ["greet",{}] does not.
  if (!call.ok() || !call->is_array() || call->as_array().size() != 3 || !call->as_array()[0].is_string())
    return support::err("invalid IPC payload: " + (call.ok() ? std::string("not a call") : call.error()));
  json::Array& parts = call->as_array();
  return CallMessage{parts[0].as_string(), call_headers(parts[1]), std::move(parts[2])};
}

support::Result<BytesCallHead> parse_bytes_call_head(std::string_view command, std::string_view headers) {
  auto name = percent_decoded(command);
  auto text = percent_decoded(headers);
  if (!name || !text) return support::err("invalid IPC payload: a broken escape in the call's headers");
  BytesCallHead head{std::move(*name), {}};
  if (auto parsed = json::parse(*text); parsed.ok()) head.headers = call_headers(*parsed);
  return head;
}

Headers call_headers(const Json& headers) {
  Headers out;
  if (!headers.is_object()) return out;
  // Names differing only in case both stay, and find_header then returns the first.
  for (const auto& [name, value] : headers.as_object())
    if (value.is_string()) out.push_back({ascii::lower(name), value.as_string()});
  return out;
}

std::optional<std::string> percent_decoded(std::string_view s) {
  using ascii::hex_value;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%2" i is 1, and 1 + 2 reaches the size of 3, so
    // it is refused.
    if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/". A "+" is not an escape and passes unchanged.
    out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
    i += 2;
  }
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences collect in diff instead of ending the loop, so the first mismatch does not shorten
  // it.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_key() {
  uint8_t raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    // A failed or short read goes round again, so no key is built from partly filled bytes.
    if (n > 0) got += static_cast<size_t>(n);
  }
  return ascii::hex_lower(raw);
}

std::string js_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  // U+2028 and U+2029 are valid in JSON strings and, since ES2019, in
  // script string literals too; nothing further to escape.
  return out;
}

}  // namespace ferngrove::shell
