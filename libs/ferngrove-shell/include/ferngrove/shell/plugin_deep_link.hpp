// Deep-link registration: the desktop entry that names this program as the
// handler of "ferngrove:" URLs, and the URLs the desktop put on our command
// line, raised once start-up has subscribed to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/instance_client.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// deep_link_arguments (instance_client.hpp) picks this scheme's URLs from a
// command line.

// The program the desktop is to start for a link when the program at exe
// runs: the launcher beside it (kLauncherName, a regular executable file),
// which hands a link to a running instance without loading WebKit, else exe
// itself.
std::filesystem::path deep_link_handler_program(const std::filesystem::path& exe);
// How the desktop shows the program: its name and a line about it (as in
// "Open with …"), and the name of its icon in the icon theme.
struct DesktopNames {
  std::string name;
  std::string comment;
  std::string icon;
};
// The desktop entry's text for the program at exe.
std::string deep_link_desktop_entry(const std::filesystem::path& exe, const DesktopNames& names);
// Writes <data home>/applications/<identifier>-handler.desktop naming
// deep_link_handler_program of this program, and the icon (SVG text) as
// <data home>/icons/hicolor/scalable/apps/<names.icon>.svg; the data home
// as GLib resolves it.
support::Status<> register_deep_link_handler(const std::string& identifier, const DesktopNames& names,
                                             std::string_view icon_svg);
// Raises this process's command-line URLs (when there are any) as one
// batch of "deep-link://new-url".
void raise_command_line_links(AppHandle& app);

}  // namespace ferngrove::shell
