// Session secrets, kept by the keychain interface (which refuses on Linux).
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> session_secret_commands();

}  // namespace ferngrove_lib
