// Live voice input: the command rows.
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> voice_commands();

}  // namespace ferngrove_lib
