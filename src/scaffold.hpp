// Encrypted local SQL databases: the command rows and the managed state.
#pragma once

#include <span>
#include <string>

#include "command.hpp"

namespace ferngrove_lib {

// Open databases per (window label, database name). Empty until the
// database library is wired in.
struct ScaffoldSqlState {
  static std::shared_ptr<ScaffoldSqlState> create() { return std::make_shared<ScaffoldSqlState>(); }
};

// Closes every database the window opened (the window was destroyed).
void close_window(ScaffoldSqlState& state, const std::string& window_label);

std::span<const Command> scaffold_commands();

}  // namespace ferngrove_lib
