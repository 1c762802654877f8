/*
 * Lists the DRM render nodes in a directory, asks the driver behind each one it can open for its
 * name, and turns the list into WebKit's compositing policy. usable judges a single node, and one
 * usable node is enough for policy_for to choose ALWAYS; gpu_usable runs the whole chain on the
 * default directory. No result is kept, so a new call probes the devices again.
 */
#include "acceleration.hpp"

#include "ferngrove/shell/app.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace ferngrove::shell::acceleration {
namespace {

// The kernel's struct drm_version and DRM_IOCTL_VERSION (drm/drm.h, a stable
// kernel interface), declared here since no DRM header is installed.
struct DrmVersion {
  int version_major;
  int version_minor;
  int version_patchlevel;
  size_t name_len;
  char* name;
  size_t date_len;
  char* date;
  size_t desc_len;
  char* desc;
};
constexpr unsigned long kDrmIoctlVersion = _IOWR('d', 0x00, DrmVersion);

// Drivers with render nodes that cannot draw: vgem shares buffers only,
// evdi and udl drive USB display adapters.
constexpr std::array<std::string_view, 3> kNotRendering = {"vgem", "evdi", "udl"};

std::string driver_of(int fd) {
  std::array<char, 64> name{};
  DrmVersion v{};
  // name_len goes in as the buffer's size and comes back as the name's full length, which may be
  // more than was copied. A name of 70 characters fills 63 here, and the min below keeps the
  // string inside the buffer.
  v.name_len = name.size() - 1;
  v.name = name.data();
  if (ioctl(fd, kDrmIoctlVersion, &v) != 0) return {};
  return std::string(name.data(), std::min(v.name_len, name.size() - 1));
}

}  // namespace

std::vector<RenderNode> render_nodes(const std::filesystem::path& dir) {
  std::vector<RenderNode> nodes;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields no entries instead of throwing, so the
  // list is empty and the policy NEVER.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    RenderNode n;
    n.path = entry.path();
    int fd = open(n.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      n.opened = true;
      n.driver = driver_of(fd);
      close(fd);
    }
    nodes.push_back(std::move(n));
  }
  std::sort(nodes.begin(), nodes.end(), [](const RenderNode& a, const RenderNode& b) { return a.path < b.path; });
  return nodes;
}

bool usable(const RenderNode& node) {
  if (!node.opened || node.driver.empty()) return false;
  return std::find(kNotRendering.begin(), kNotRendering.end(), node.driver) == kNotRendering.end();
}

WebKitHardwareAccelerationPolicy policy_for(const std::vector<RenderNode>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), usable) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace ferngrove::shell::acceleration

namespace ferngrove::shell {

bool gpu_usable() {
  return acceleration::policy_for(acceleration::render_nodes()) == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}

}  // namespace ferngrove::shell
