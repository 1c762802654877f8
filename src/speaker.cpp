#include "speaker.hpp"

namespace ferngrove_lib {
namespace {

Reply send(Invocation& inv) {
  FG_TRY(auto command, inv.value_arg("command"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"voice_speaker_available", Runs::EventLoop, answer_false},
    {"voice_speaker_send", Runs::EventLoop, send},
};

}  // namespace

std::span<const Command> speaker_commands() { return kCommands; }

}  // namespace ferngrove_lib
