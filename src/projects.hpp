// Project workspaces: the command rows. Their errors are objects with
// `code` and `message`.
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> projects_commands();

}  // namespace ferngrove_lib
