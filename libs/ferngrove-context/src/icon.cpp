#include "ferngrove/context/icon.hpp"

#include <array>
#include <cmath>

namespace ferngrove::context {
namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis, for smooth edges

struct Rgb {
  double r, g, b;
};
constexpr Rgb kCorner{0x1c, 0x1c, 0x1e};  // the dark theme colour
constexpr Rgb kTile{0x2e, 0x6b, 0x45};    // fern green
constexpr Rgb kFrond{0xcd, 0xe8, 0xb5};   // young frond

bool in_tile(double x, double y) {
  // Rounded square, 1 px margin, corner radius 7.
  const double lo = 1.0, hi = kSize - 1.0, r = 7.0;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const double cx = std::fmin(std::fmax(x, lo + r), hi - r);
  const double cy = std::fmin(std::fmax(y, lo + r), hi - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The stem bends gently to the right as it rises; t runs 0 (base) to 1 (tip).
void stem_at(double t, double& x, double& y) {
  y = 27.5 - 22.0 * t;
  x = 14.5 + 4.0 * t * t;
}

bool in_frond(double x, double y) {
  // Stem: distance to the sampled curve.
  for (int i = 0; i <= 40; ++i) {
    double sx, sy;
    stem_at(i / 40.0, sx, sy);
    if ((x - sx) * (x - sx) + (y - sy) * (y - sy) <= 0.9 * 0.9) return true;
  }
  // Leaflets: ellipses leaning up and out, alternating sides, shrinking
  // towards the tip.
  for (int k = 0; k < 7; ++k) {
    const double t = 0.12 + k * 0.125;
    double sx, sy;
    stem_at(t, sx, sy);
    const double len = 7.0 * (1.0 - 0.75 * t);
    const double wid = 1.05 * (1.0 - 0.4 * t);
    for (int side = -1; side <= 1; side += 2) {
      const double angle = side * 1.15;  // from vertical, radians
      const double dx = std::sin(angle), dy = -std::cos(angle);
      const double cx = sx + dx * len * 0.55, cy = sy + dy * len * 0.55;
      const double u = (x - cx) * dx + (y - cy) * dy;    // along the leaflet
      const double v = -(x - cx) * dy + (y - cy) * dx;   // across it
      if ((u * u) / (0.25 * len * len) + (v * v) / (wid * wid) <= 1.0) return true;
    }
  }
  return false;
}

std::array<uint8_t, kSize * kSize * 4> draw() {
  std::array<uint8_t, kSize * kSize * 4> px{};
  for (int py = 0; py < kSize; ++py) {
    for (int pxl = 0; pxl < kSize; ++pxl) {
      Rgb acc{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = pxl + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          const Rgb& c = !in_tile(x, y) ? kCorner : in_frond(x, y) ? kFrond : kTile;
          acc.r += c.r;
          acc.g += c.g;
          acc.b += c.b;
        }
      }
      const double n = kSamples * kSamples;
      uint8_t* p = &px[(py * kSize + pxl) * 4];
      p[0] = static_cast<uint8_t>(std::lround(acc.r / n));
      p[1] = static_cast<uint8_t>(std::lround(acc.g / n));
      p[2] = static_cast<uint8_t>(std::lround(acc.b / n));
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

WindowIcon default_window_icon() {
  static const std::array<uint8_t, kSize * kSize * 4> pixels = draw();
  return {kSize, kSize, pixels};
}

}  // namespace ferngrove::context
