// Deep-link registration: the desktop entry that names this program as the
// handler of "ferngrove:" URLs, and the URLs the desktop put on our command
// line, raised once start-up has subscribed to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

inline constexpr std::string_view kDeepLinkScheme = "ferngrove";

// The arguments (program name excluded) that are "ferngrove:" URLs, in order.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args);
// The desktop entry's text for the program at exe.
std::string deep_link_desktop_entry(const std::filesystem::path& exe);
// Writes <data home>/applications/<identifier>-handler.desktop for this
// program; the data home as GLib resolves it.
support::Status<> register_deep_link_handler(const std::string& identifier);
// Raises this process's command-line URLs (when there are any) as one
// batch of "deep-link://new-url".
void raise_command_line_links(AppHandle& app);

}  // namespace ferngrove::shell
