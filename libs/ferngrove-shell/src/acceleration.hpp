// Whether WebKit composites a page on the GPU. Without a GPU, WebKit's
// accelerated compositing renders through Mesa's software rasteriser, whose
// set-up (and shader compilation) holds back the first frame of every new
// web process by about half a second, while CPU rendering paints the same
// first frame at once. So pages are composited on the GPU only when a render
// node of a real GPU can be used; the shell's README has the measurements.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ferngrove::shell::acceleration {

// A DRM render node ("renderD<minor>") as this process finds it.
struct RenderNode {
  std::filesystem::path path;
  bool opened = false;  // it could be opened for reading and writing
  std::string driver;   // the kernel driver's name, empty when not asked or unknown
};

// The render nodes in dir, by name; each opened and asked for its driver.
std::vector<RenderNode> render_nodes(const std::filesystem::path& dir = "/dev/dri");

// A node WebKit can render with: it opens, answers as a DRM device, and its
// driver is not one of those that only move buffers (vgem, display links).
bool usable(const RenderNode& node);

// ALWAYS when one of the nodes is usable, else NEVER.
WebKitHardwareAccelerationPolicy policy_for(const std::vector<RenderNode>& nodes);

}  // namespace ferngrove::shell::acceleration
