// Downloads a page starts (an exported file behind `<a download>`): saved
// into the user's download folder under a name no file has yet, and the
// page told where the file went, or why it did not land.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {
class GtkHost;
}

namespace ferngrove::shell::downloads {

// The event a window's page gets for each of its downloads.
inline constexpr std::string_view kEvent = "fg://download";

using Env = std::function<std::optional<std::string>(std::string_view)>;

// The user's download folder: $XDG_DOWNLOAD_DIR when absolute, else the
// XDG_DOWNLOAD_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (or
// $HOME/.config/user-dirs.dirs; "$HOME/..." or an absolute path), else
// $HOME/Downloads. Nothing is created here.
support::Result<std::filesystem::path> download_folder(const Env& env);
// The same from the process environment.
support::Result<std::filesystem::path> download_folder();

// A file name from what the page suggested: its last path part, control
// characters and separators replaced, leading dots removed, at most 200
// bytes (never cutting a UTF-8 sequence); "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// Creates an empty file in `folder` under `name` or, when taken,
// "stem (2).ext", "stem (3).ext", … and returns its path. Created with
// O_EXCL, so two downloads never get the same file. The folder is created
// when missing.
support::Result<std::filesystem::path> reserve(const std::filesystem::path& folder, std::string_view name);

// Answers the context's downloads for the host's windows.
void attach(WebKitWebContext* context, GtkHost* host);

}  // namespace ferngrove::shell::downloads
