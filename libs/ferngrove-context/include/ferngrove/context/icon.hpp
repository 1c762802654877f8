#pragma once

#include <cstdint>
#include <span>

namespace ferngrove::context {

// 8-bit RGBA, rows top to bottom.
struct WindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;
};

// 32 x 32, every pixel opaque: the icon of windows that set none of their own.
WindowIcon default_window_icon();

}  // namespace ferngrove::context
