// Spoken output: the command rows.
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> speaker_commands();

}  // namespace ferngrove_lib
