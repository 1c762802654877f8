// Per-user folders derived from the application identifier.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<identifier>. Nothing is created here.
support::Result<std::filesystem::path> app_data_dir(std::string_view identifier);
// $XDG_CACHE_HOME/<identifier>, else $HOME/.cache/<identifier>.
support::Result<std::filesystem::path> app_cache_dir(std::string_view identifier);
// $HOME (the password database when unset).
support::Result<std::filesystem::path> home_dir();

// This process's command line as the kernel keeps it, the program name
// first; read from /proc so it is the same wherever it is asked.
std::vector<std::string> process_command_line();

}  // namespace ferngrove::shell
