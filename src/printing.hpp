// Native print requests: the command rows.
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> printing_commands();

}  // namespace ferngrove_lib
