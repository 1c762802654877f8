#include "voice.hpp"

namespace ferngrove_lib {
namespace {

Reply start(Invocation& inv) {
  FG_TRY(auto options, inv.optional_arg<Json>("options", [](const Json& v) -> Result<Json> { return v; }));
  return not_available(inv);
}

Reply with_session(Invocation& inv) {
  FG_TRY(uint64_t session, inv.arg<uint64_t>("session", json::read_u64));
  (void)session;
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"voice_live_available", Runs::EventLoop, answer_false},
    {"voice_live_start", Runs::EventLoop, start},
    {"voice_live_stop", Runs::EventLoop, with_session},
    {"voice_live_cancel", Runs::EventLoop, with_session},
};

}  // namespace

std::span<const Command> voice_commands() { return kCommands; }

}  // namespace ferngrove_lib
