// Mail inbox reader: the command rows and the managed state.
#pragma once

#include <memory>
#include <span>

#include "command.hpp"

namespace ferngrove_lib {

// The cache of at most one signed-in mail session; holds none until the
// mail library is wired in.
struct MailState {
  static std::shared_ptr<MailState> create() { return std::make_shared<MailState>(); }
};

std::span<const Command> mail_commands();

}  // namespace ferngrove_lib
