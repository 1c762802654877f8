// Speech recognition: the command rows and the managed state.
#pragma once

#include <memory>
#include <span>

#include "command.hpp"

namespace ferngrove_lib {

// No engine loaded, no downloads running, until the speech library is
// wired in.
struct SpeechState {
  static std::shared_ptr<SpeechState> create() { return std::make_shared<SpeechState>(); }
};

std::span<const Command> speech_commands();

}  // namespace ferngrove_lib
