// The image engine's core: what a buffer is (sniffing), its size from the
// header before any pixels are made (so an image over the limits is
// refused before its memory is asked for), decoding to RGBA, EXIF
// orientation, resizing, and encoding JPEG, PNG and WebP.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"

namespace fg::image {

using wasm::Err;
using wasm::Result;
using wasm::Status;
using View = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

// The module's memory stops at 1 GiB: an image's pixels, a resized copy and
// an encoder's buffers must fit beside each other.
inline constexpr uint64_t kMaxPixels = 40'000'000;
inline constexpr uint32_t kMaxSide = 32768;
inline constexpr size_t kMaxInput = size_t(128) << 20;

enum class Format { Jpeg, Png, Gif, Webp };
std::string_view mimeOf(Format f);
std::optional<Format> formatOfMime(std::string_view mime);

// The MIME type of a buffer by its first bytes: the four formats the engine
// decodes and other common images (BMP, TIFF, ICO, AVIF, HEIC, SVG, JPEG XL).
std::optional<std::string_view> sniffMime(View b);
std::optional<Format> sniffFormat(View b);

struct Info {
  Format format = Format::Jpeg;
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;
  uint32_t frames = 1;
  // EXIF orientation, 1 to 8 (1 when there is none).
  int orientation = 1;
};

// From the headers only; fails for what is not one of the four formats, a
// broken header, or a size over the limits.
Result<Info> probe(View b, uint64_t maxPixels = kMaxPixels);

struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgba;  // 4 bytes a pixel, not premultiplied
};

// The first frame as RGBA, after probe's checks.
Result<Pixels> decode(View b, uint64_t maxPixels = kMaxPixels);

// The EXIF orientation of JPEG (APP1), PNG (eXIf) and WebP (EXIF chunk).
int exifOrientation(View b, Format f);
Pixels orient(const Pixels& p, int orientation);

Pixels resize(const Pixels& p, uint32_t width, uint32_t height);
Pixels crop(const Pixels& p, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
Pixels rotate(const Pixels& p, int quarterTurns);
Pixels flip(const Pixels& p, bool horizontal);

// JPEG has no alpha: pixels are laid over white first. Quality 1 to 100.
Result<Bytes> encode(const Pixels& p, Format f, int quality);

}  // namespace fg::image
