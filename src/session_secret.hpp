// Session secrets, kept in the desktop's keyring through the keychain
// interface.
#pragma once

#include <span>

#include "command.hpp"

namespace ferngrove_lib {

std::span<const Command> session_secret_commands();

}  // namespace ferngrove_lib
