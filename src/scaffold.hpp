// Encrypted local SQL databases: the command rows and the managed state.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "command.hpp"
#include "ferngrove/scaffold/commands.hpp"

namespace ferngrove_lib {

// Open databases per (window label, database name), keyed through the
// keychain interface (which on Linux refuses every save).
struct ScaffoldSqlState : ferngrove::scaffold::ScaffoldSqlState {
  ScaffoldSqlState()
      : ferngrove::scaffold::ScaffoldSqlState(std::make_unique<ferngrove::scaffold::KeychainKeyStore>()) {}
  static std::shared_ptr<ScaffoldSqlState> create() { return std::make_shared<ScaffoldSqlState>(); }
};

// Closes every database the window opened (the window was destroyed).
void close_window(ScaffoldSqlState& state, const std::string& window_label);

std::span<const Command> scaffold_commands();

}  // namespace ferngrove_lib
