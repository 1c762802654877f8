/*
 * Parses, prints, blends and measures colours. parseHex and toHex convert between text and 8-bit
 * channels, contrast builds on luminance, which first undoes the sRGB curve, and mix blends the
 * stored channel values directly.
 */
#include "themes/colour.hpp"

#include <algorithm>
#include <cmath>

namespace fg::render::themes {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double linear(uint8_t channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Rounds to nearest: halfway from 0 to 255 is 127.5, giving 128. t must lie in 0 to 1 or the
// result may not fit a byte.
uint8_t between(uint8_t a, uint8_t b, double t) { return uint8_t(std::lround(a + (b - a) * t)); }

}  // namespace

std::optional<Rgba> parseHex(std::string_view s) {
  if (s.size() < 4 || s[0] != '#') return std::nullopt;
  s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return std::nullopt;
  int d[8];
  for (size_t i = 0; i < s.size(); ++i)
    if ((d[i] = hexDigit(s[i])) < 0) return std::nullopt;
  Rgba c;
  if (s.size() <= 4) {
    // Times 17 doubles a digit: 8 becomes 136, which is 0x88. Alpha stays 255 when no digit gives
    // it.
    c.r = uint8_t(d[0] * 17), c.g = uint8_t(d[1] * 17), c.b = uint8_t(d[2] * 17);
    if (s.size() == 4) c.a = uint8_t(d[3] * 17);
  } else {
    c.r = uint8_t(d[0] * 16 + d[1]), c.g = uint8_t(d[2] * 16 + d[3]), c.b = uint8_t(d[4] * 16 + d[5]);
    if (s.size() == 8) c.a = uint8_t(d[6] * 16 + d[7]);
  }
  return c;
}

std::string toHex(const Rgba& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  auto put = [&](uint8_t v) { out += kHex[v >> 4], out += kHex[v & 15]; };
  put(c.r), put(c.g), put(c.b);
  if (!c.opaque()) put(c.a);
  return out;
}

double luminance(const Rgba& c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

// The order of the arguments does not matter. Equal colours give 1; black and white give 1.05 /
// 0.05 = 21.
double contrast(const Rgba& a, const Rgba& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba mix(const Rgba& a, const Rgba& b, double t) { return {between(a.r, b.r, t), between(a.g, b.g, t), between(a.b, b.b, t), 255}; }

}  // namespace fg::render::themes
