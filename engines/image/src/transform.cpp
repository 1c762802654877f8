// EXIF orientation and the pixel operations: orienting, rotating, flipping,
// cropping and resizing (stb_image_resize, in sRGB, alpha-weighted).
#include <algorithm>
#include <cstring>

#include "image.hpp"
#include "stb_image_resize.h"

namespace fg::image {
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The orientation tag (0x0112) of IFD0 in a TIFF block.
int tiffOrientation(View t) {
  // Offsets inside the block count from the byte-order mark, so the prefix a JPEG segment carries
  // has to go first.
  if (t.size() >= 6 && std::memcmp(t.data(), "Exif\0\0", 6) == 0) t = t.subspan(6);
  if (t.size() < 8) return 1;
  const bool le = t[0] == 'I' && t[1] == 'I';
  if (!le && !(t[0] == 'M' && t[1] == 'M')) return 1;
  auto u16 = [&](size_t o) -> uint32_t { return o + 2 > t.size() ? 0 : le ? (t[o] | t[o + 1] << 8) : (t[o] << 8 | t[o + 1]); };
  auto u32 = [&](size_t o) -> uint32_t { return o + 4 > t.size() ? 0 : le ? (u16(o) | u16(o + 2) << 16) : (u16(o) << 16 | u16(o + 2)); };
  const size_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (e + 12 > t.size()) break;
    // Type 3 is a two-byte number, small enough to sit in the entry itself at offset 8, so there
    // is no further offset to follow.
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      const uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

}  // namespace

// Walks the container's own segments or chunks up to the Exif block. The signature is not checked
// again, so f must be the format of b; a walk that finds no block or a broken length answers 1,
// the upright picture.
int exifOrientation(View b, Format f) {
  switch (f) {
    case Format::Jpeg:
      for (size_t i = 2; i + 4 <= b.size() && b[i] == 0xFF;) {
        const uint8_t marker = b[i + 1];
        if (marker == 0xDA || marker == 0xD9) break;
        // The length counts its own two bytes but not the marker's two, so the payload is len - 2
        // bytes from i + 4 and the next segment starts at i + 2 + len.
        const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
        if (len < 2 || i + 2 + len > b.size()) break;
        if (marker == 0xE1) {
          const int o = tiffOrientation(b.subspan(i + 4, len - 2));
          // Other metadata uses the same marker, so an answer of 1 does not end the search.
          if (o != 1) return o;
        }
        i += 2 + len;
      }
      return 1;
    case Format::Png:
      for (size_t i = 8; i + 12 <= b.size();) {
        const size_t len = be32(&b[i]);
        // A chunk is 12 bytes (length, type, checksum) plus its data. The loop condition keeps
        // this subtraction from wrapping, and len is checked before it is added to i.
        if (len > b.size() - i - 12) break;
        if (std::memcmp(&b[i + 4], "eXIf", 4) == 0) return tiffOrientation(b.subspan(i + 8, len));
        if (std::memcmp(&b[i + 4], "IEND", 4) == 0) break;
        i += 12 + len;
      }
      return 1;
    case Format::Webp:
      for (size_t i = 12; i + 8 <= b.size();) {
        const size_t len = size_t(b[i + 4]) | size_t(b[i + 5]) << 8 | size_t(b[i + 6]) << 16 | size_t(b[i + 7]) << 24;
        if (len > b.size() - i - 8) break;
        if (std::memcmp(&b[i], "EXIF", 4) == 0) return tiffOrientation(b.subspan(i + 8, len));
        // Chunks are padded to an even length: one with 5 bytes of data moves i on by 8 + 5 + 1 =
        // 14.
        i += 8 + len + (len & 1);
      }
      return 1;
    case Format::Gif:
      return 1;
  }
  return 1;
}

// Orientation o's picture: each output pixel taken from where o put it.
Pixels orient(const Pixels& p, int o) {
  if (o < 2 || o > 8) return p;
  // Orientations 5 to 8 exchange rows and columns, so the output's width is the input's height.
  const bool swap = o >= 5;
  Pixels out{swap ? p.height : p.width, swap ? p.width : p.height, Bytes(p.rgba.size())};
  const uint32_t W = p.width, H = p.height;
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // A clockwise quarter turn: with W = 3 and H = 2 the output is 2 by 3, and its pixel (0,
        // 0) comes from (0, 1), the input's bottom left.
        case 6: sx = y, sy = H - 1 - x; break;
        case 7: sx = W - 1 - y, sy = H - 1 - x; break;
        case 8: sx = W - 1 - y, sy = x; break;
      }
      std::memcpy(&out.rgba[(size_t(y) * out.width + x) * 4], &p.rgba[(size_t(sy) * W + sx) * 4], 4);
    }
  }
  return out;
}

Pixels rotate(const Pixels& p, int quarterTurns) {
  static constexpr int kOrientation[] = {1, 6, 3, 8};
  // The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
  // turns gives index 3, orientation 8, a quarter turn anticlockwise.
  return orient(p, kOrientation[((quarterTurns % 4) + 4) % 4]);
}

Pixels flip(const Pixels& p, bool horizontal) { return orient(p, horizontal ? 2 : 4); }

Pixels crop(const Pixels& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The origin is clamped first, so that the subtractions below cannot wrap. On a picture 100
  // wide, x = 90 and w = 20 leave w = 10.
  x = std::min(x, p.width), y = std::min(y, p.height);
  w = std::min(w, p.width - x), h = std::min(h, p.height - y);
  Pixels out{w, h, Bytes(size_t(w) * h * 4)};
  for (uint32_t r = 0; r < h; ++r)
    std::memcpy(&out.rgba[size_t(r) * w * 4], &p.rgba[(size_t(y + r) * p.width + x) * 4], size_t(w) * 4);
  return out;
}

namespace {

// Half the size, each pixel the mean of four (alpha-weighted): a cheap first
// step for large reductions, which the filter then finishes.
Pixels halve(const Pixels& p) {
  Pixels out{std::max(1u, p.width / 2), std::max(1u, p.height / 2), {}};
  out.rgba.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint8_t* s = &p.rgba[(size_t(std::min(2 * y + dy, p.height - 1)) * p.width + std::min(2 * x + dx, p.width - 1)) * 4];
          // Weighting by alpha keeps the hidden colour of transparent pixels out of the mean: one
          // opaque pixel of red 200 among three clear ones gives red 200 with alpha 64.
          for (int c = 0; c < 3; ++c) sum[c] += uint32_t(s[c]) * s[3];
          sum[3] += s[3];
        }
      uint8_t* d = &out.rgba[(size_t(y) * out.width + x) * 4];
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(sum[3] ? (sum[c] + sum[3] / 2) / sum[3] : 0);
      d[3] = uint8_t((sum[3] + 2) / 4);
    }
  }
  return out;
}

}  // namespace

Pixels resize(const Pixels& p, uint32_t width, uint32_t height) {
  width = std::max(1u, width), height = std::max(1u, height);
  if (width == p.width && height == p.height) return p;
  const Pixels* src = &p;
  Pixels reduced;
  // Stops while the picture is still at least twice the target on both sides, which leaves the
  // filter real work. From 1000x800 to 100x100 it goes through 500x400 to 250x200.
  while (src->width >= width * 4 && src->height >= height * 4) {
    // halve builds its result apart before the assignment, so src may already point at reduced.
    reduced = halve(*src);
    src = &reduced;
  }
  Pixels out{width, height, Bytes(size_t(width) * height * 4)};
  // Strides of 0 mean tightly packed rows. The 4, 3 and 0 are the channels, the index of alpha and
  // no flags, so the colours are taken as not premultiplied.
  stbir_resize_uint8_srgb(src->rgba.data(), int(src->width), int(src->height), 0, out.rgba.data(), int(width), int(height), 0, 4, 3, 0);
  return out;
}

}  // namespace fg::image
