// Which rendering the shell asks WebKit for, from the render nodes found.
#include "acceleration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace acc = ferngrove::shell::acceleration;
namespace fs = std::filesystem;
using acc::RenderNode;

TEST(Acceleration, TheGpuCompositesOnlyWhenANodeRenders) {
  const auto always = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  struct Case {
    const char* what;
    std::vector<RenderNode> nodes;
    WebKitHardwareAccelerationPolicy policy;
  } cases[] = {
      {"no node", {}, never},
      {"a GPU", {{"/dev/dri/renderD128", true, "i915"}}, always},
      {"a node we may not open", {{"/dev/dri/renderD128", false, ""}}, never},
      {"opens but is no DRM device", {{"/dev/dri/renderD128", true, ""}}, never},
      {"buffer sharing only", {{"/dev/dri/renderD128", true, "vgem"}}, never},
      {"a display adapter", {{"/dev/dri/renderD128", true, "evdi"}}, never},
      {"one of two renders", {{"/dev/dri/renderD128", true, "vgem"}, {"/dev/dri/renderD129", true, "amdgpu"}}, always},
  };
  for (const auto& c : cases) EXPECT_EQ(acc::policy_for(c.nodes), c.policy) << c.what;
}

TEST(Acceleration, NodesAreOpenedAndAskedForTheirDriver) {
  char tmpl[] = "/tmp/fg-acceleration-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  // A node that opens but answers no DRM request, one that cannot be opened
  // (a link to nothing), and what is not a render node.
  fs::create_symlink("/dev/null", dir / "renderD129");
  fs::create_symlink(dir / "missing", dir / "renderD128");
  std::ofstream(dir / "card0") << "";
  auto nodes = acc::render_nodes(dir);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, dir / "renderD128");
  EXPECT_FALSE(nodes[0].opened);
  EXPECT_EQ(nodes[1].path, dir / "renderD129");
  EXPECT_TRUE(nodes[1].opened);
  EXPECT_EQ(nodes[1].driver, "");
  EXPECT_EQ(acc::policy_for(nodes), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_TRUE(acc::render_nodes(dir / "absent").empty());
  fs::remove_all(dir);
}

}  // namespace
