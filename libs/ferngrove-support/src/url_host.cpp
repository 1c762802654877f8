// Hosts: IPv4 (with the shorthand and radix forms), IPv6, opaque hosts of
// non-special schemes, and domains through UTS #46 with the URL Standard's
// options.
// Engines built for wasm32 carry no ICU: there a domain that needs IDNA
// (non-ASCII, or an "xn--" label) is refused as an invalid international
// domain name rather than mapped.
#ifndef FERNGROVE_URL_NO_IDNA
#include <unicode/uidna.h>
#endif

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/utf8.hpp"
#include "url_internal.hpp"

namespace ferngrove::support::url {
namespace detail {
namespace {

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

using ascii::hex_value;

// The IPv4 number parser: decimal, 0x hex or 0-prefixed octal. Values are
// capped well above 2^32 so overflow cannot wrap back into range.
bool ipv4_number(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  out = 0;
  if (s.empty()) return true;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return false;
    if (out < (uint64_t{1} << 40)) out = out * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  uint64_t ignored;
  return ipv4_number(last, ignored);
}

Result<Host> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    uint64_t n;
    if (!ipv4_number(part, n)) return err("invalid IPv4 address");
    numbers.push_back(n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err("invalid IPv4 address");
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return err("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string text;
  for (int i = 3; i >= 0; --i) {
    text += std::to_string((address >> (8 * i)) & 0xFF);
    if (i) text += '.';
  }
  return Host{HostKind::IPv4, text};
}

using Ipv6 = std::array<uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool ipv6_ipv4_tail(std::string_view in, size_t& p, Ipv6& address, int& piece) {
  auto c = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (c(p) != -1) {
    int value = -1;
    if (numbers_seen > 0) {
      if (c(p) != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (c(p) < '0' || c(p) > '9') return false;
    while (c(p) >= '0' && c(p) <= '9') {
      int digit = c(p) - '0';
      if (value == 0) return false;  // no leading zeros
      value = value == -1 ? digit : value * 10 + digit;
      if (value > 255) return false;
      ++p;
    }
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

bool ipv6_pieces(std::string_view in, Ipv6& address) {
  auto c = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  int piece = 0, compress = -1;
  size_t p = 0;
  if (c(p) == ':') {
    if (c(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return false;
    if (c(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c(p) != -1 && hex_value(static_cast<char>(c(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<size_t>(length);
      if (!ipv6_ipv4_tail(in, p, address, piece)) return false;
      break;
    }
    if (c(p) == ':') {
      ++p;
      if (c(p) == -1) return false;
    } else if (c(p) != -1) {
      return false;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress == -1) return piece == 8;
  // Move the pieces after "::" to the end.
  int swaps = piece - compress;
  piece = 7;
  while (piece != 0 && swaps > 0) {
    std::swap(address[piece], address[compress + swaps - 1]);
    --piece;
    --swaps;
  }
  return true;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::", in brackets.
std::string serialize_ipv6(const Ipv6& address) {
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string text = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      text += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[5];
    int n = 0;
    unsigned v = address[i];
    do {
      buf[n++] = kHex[v & 15];
      v >>= 4;
    } while (v);
    while (n) text += buf[--n];
    if (i != 7) text += ':';
  }
  text += ']';
  return text;
}

Result<Host> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  if (!ipv6_pieces(in, address)) return err("invalid IPv6 address");
  return Host{HostKind::IPv6, serialize_ipv6(address)};
}

#ifndef FERNGROVE_URL_NO_IDNA
// UTS #46 processing with CheckBidi and CheckJoiners, nontransitional, and
// neither STD3 rules nor DNS length checks (hyphen placement is not checked
// either); one process-wide ICU object, which is thread-safe.
const UIDNA* idna() {
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* u = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status);
    return U_SUCCESS(status) ? u : nullptr;
  }();
  return instance;
}
#endif

Result<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII without "xn--" labels only needs lower-casing.
  bool ascii = true;
  for (unsigned char ch : domain) ascii = ascii && ch < 0x80;
  if (ascii) {
    std::string lower = ascii::lower(domain);
    bool punycode = false;
    for (auto label : split_dots(lower)) punycode = punycode || label.substr(0, 4) == "xn--";
    if (!punycode) {
      if (lower.empty()) return err("empty host");
      return lower;
    }
  }
#ifdef FERNGROVE_URL_NO_IDNA
  return err("invalid international domain name");
}
#else
  const UIDNA* u = idna();
  if (!u) return err("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(u, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return err("invalid international domain name");
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~kIgnored) return err("invalid international domain name");
    out.resize(static_cast<size_t>(n));
    if (out.empty()) return err("invalid international domain name");
    return out;
  }
  return err("invalid international domain name");
}
#endif

}  // namespace

Result<Host> parse_host_utf8(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return err("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (not_special) {
    std::string out;
    size_t i = 0;
    while (i < input.size()) {
      char32_t cp = utf8::decode(input, i);
      if (is_forbidden_host(cp)) return err("invalid domain character");
      percent_encode(out, cp, EncodeSet::C0Control);
    }
    return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, out};
  }
  std::string domain = utf8::lossy(percent_decode(input));
  FG_TRY(std::string ascii, domain_to_ascii(domain));
  for (unsigned char ch : ascii)
    if (is_forbidden_domain(ch)) return err("invalid domain character");
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return Host{HostKind::Domain, ascii};
}

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

void percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  if (!in_encode_set(cp, set)) {
    out += static_cast<char>(cp);
    return;
  }
  std::string bytes;
  utf8::append(bytes, cp);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace detail

Result<Host> parse_host(std::string_view input, bool special) { return detail::parse_host_utf8(input, !special); }

}  // namespace ferngrove::support::url
