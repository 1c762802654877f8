/*
 * Renders raw bytes and paths as readable message text. The quoting loop decodes one sequence at a
 * time and picks its output form: raw hex, short escape, code point escape or plain copy. The path
 * version feeds the native bytes through the same loop.
 */
#include "text.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "ferngrove/support/utf8.hpp"

namespace ferngrove::scaffold {
namespace {

bool printable(int32_t cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex(std::string& out, uint32_t v, bool upper, int min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[8];
  int n = 0;
  // Digits come out lowest first, so they are padded at the end and then pushed in reverse: 0xA
  // with two digits becomes 0A. The do loop gives zero one digit.
  do { buf[n++] = digits[v & 0xF]; v >>= 4; } while (v != 0);
  while (n < min_digits) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::string quoted_bytes(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t next = i;
    auto cp = static_cast<int32_t>(support::utf8::decode(s, next));
    size_t len = next - i;
    // A decoded U+FFFD that was not spelled EF BF BD marks invalid bytes; a real one in the input
    // is copied below.
    if (cp == 0xFFFD && s.substr(i, len) != "\xEF\xBF\xBD") {
      for (size_t k = 0; k < len; ++k) {
        out += "\\x";
        // Without the cast, a signed char such as 0xFF would widen to FFFFFFFF.
        append_hex(out, static_cast<unsigned char>(s[i + k]), true, 2);
      }
    } else if (cp == '"' || cp == '\'' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (!printable(cp)) {
      out += "\\u{";
      append_hex(out, static_cast<uint32_t>(cp), false, 1);
      out += "}";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string quoted(const std::filesystem::path& p) { return quoted_bytes(p.native()); }

std::string utf8_lossy(std::string_view s) { return support::utf8::lossy(s); }

std::string system_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  return std::string(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace ferngrove::scaffold
