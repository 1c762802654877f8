// The page scripts every page of every window receives, in injection order:
// the core interface that creates window.__FERNGROVE__, then one script per
// plug-in that adds the plug-in's member when the object exists.
#pragma once

#include <span>
#include <string_view>

namespace ferngrove::shell {

std::span<const std::string_view> global_api_scripts();

// The isolated-world relay between the page and the native side (not a page
// script: it runs where the page cannot reach it).
std::string_view bridge_script();
inline constexpr std::string_view kBridgeWorld = "ferngrove-bridge";
inline constexpr std::string_view kIpcHandler = "fgipc";

}  // namespace ferngrove::shell
