// Live voice input: the command rows. This host has no dictation service:
// the commands check their arguments and then refuse or do nothing.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "command.hpp"

namespace ferngrove_lib {

struct LiveOptions {
  std::optional<std::string> locale;
};
// An object with an optional `locale`, or an array holding at most it.
Result<LiveOptions> read_live_options(const Json& v);

std::span<const Command> voice_commands();

}  // namespace ferngrove_lib
