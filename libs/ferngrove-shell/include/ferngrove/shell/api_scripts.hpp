// The page scripts every page of every window receives, in injection order:
// the core interface that creates window.__FERNGROVE__, then one script per
// plug-in that adds the plug-in's member when the object exists.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ferngrove::shell {

std::span<const std::string_view> global_api_scripts();

// The isolated-world relay between the page and the native side (not a page
// script: it runs where the page cannot reach it). `bytes_key` is the
// webview's secret that its bytes calls carry (see kIpcBytesPath).
std::string bridge_script(std::string_view bytes_key);
inline constexpr std::string_view kBridgeWorld = "ferngrove-bridge";
inline constexpr std::string_view kIpcHandler = "fgipc";

// Bytes calls travel as POSTs of the raw body to this path of the app
// origin, with the command, the call's headers and the webview's key in
// request headers; the answer is the POST's response body.
inline constexpr std::string_view kIpcBytesPath = "/__fg_ipc_bytes";
inline constexpr std::string_view kIpcKeyHeader = "x-fg-ipc-key";
inline constexpr std::string_view kIpcCommandHeader = "x-fg-ipc-command";
inline constexpr std::string_view kIpcHeadersHeader = "x-fg-ipc-headers";

// Before its window closes or the application quits, the shell calls this
// function of the page world, when the page defined one, and waits for the
// promise it returns (a few seconds at most, RunConfig::close_flush_limit):
// the page writes what its save queues hold.
inline constexpr std::string_view kPageCloseHook = "__fgBeforeClose";

}  // namespace ferngrove::shell
