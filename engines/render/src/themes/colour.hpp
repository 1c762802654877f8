// Colours as the themes and pages write them: "#" and 3, 4, 6 or 8
// hexadecimal digits, held as 8-bit channels with alpha.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fg::render::themes {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool opaque() const { return a == 255; }
  bool operator==(const Rgba&) const = default;
};

// Any of the four hex forms, either case; nothing for anything else.
std::optional<Rgba> parseHex(std::string_view text);

// "#rrggbb" in lower case, with "aa" after it only when translucent.
std::string toHex(const Rgba& c);

// WCAG 2 relative luminance and contrast ratio (alpha ignored).
double luminance(const Rgba& c);
double contrast(const Rgba& a, const Rgba& b);

// `t` of the way from `a` to `b`, channel by channel, opaque.
Rgba mix(const Rgba& a, const Rgba& b, double t);

inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kBlack{0, 0, 0, 255};

}  // namespace fg::render::themes
