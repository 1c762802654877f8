// What a command line asks for before any start-up work, shared by the
// program and its launcher (launcher/), which must answer alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ferngrove_lib {

// The text to print for --help, -h or --version (the first of them given
// wins), or nothing. They are answered before anything else, so they neither
// reach a running instance nor need a display.
std::optional<std::string> information_asked(const std::vector<std::string>& args);

}  // namespace ferngrove_lib
