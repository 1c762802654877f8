// File helpers shared by the workspace operations.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

// The text cut at the largest UTF-8 character boundary not beyond
// max_bytes, and whether anything was cut.
std::pair<std::string, bool> truncate_utf8(std::string_view text, size_t max_bytes);

// Removes the entry and, for a directory, everything in it. Symbolic links
// are removed as links, never followed, and a directory swapped for a link
// while the walk runs is not entered: every step is relative to an open
// directory descriptor. A path that does not exist is success. On failure,
// what was already removed stays removed.
std::error_code remove_tree(const std::filesystem::path& path);

// Creates the projects directory (and any missing parents) and restricts it
// to its owner when this call created it; an existing one is left as it is.
// Errors: io("create the projects directory"), io("restrict the projects
// directory").
NativeStatus ensure_projects_dir(const std::filesystem::path& dir);

}  // namespace ferngrove::project_native
