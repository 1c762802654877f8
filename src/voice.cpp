/*
 * Serves the live-dictation commands with handlers that decode their arguments first, so a
 * malformed argument is reported ahead of the fixed answer. Nothing is stored between calls.
 */
#include "voice.hpp"

namespace ferngrove_lib {

using ferngrove::support::Unit;

Result<LiveOptions> read_live_options(const Json& v) {
  static const json::RecordShape shape{"struct LiveOptions", {{"locale", false}}, /*array_form=*/true};
  LiveOptions options;
  auto st = json::read_record(v, shape, [&](size_t, const Json& fv) -> Result<Unit> {
    // An explicit null counts as absent: {"locale": null} leaves the optional empty, as {} does.
    if (fv.is_null()) return ferngrove::support::ok_unit;
    FG_TRY(options.locale, json::read_string(fv));
    return ferngrove::support::ok_unit;
  });
  if (!st) return Err{std::move(st).error()};
  return options;
}

namespace {

Reply start(Invocation& inv) {
  FG_TRY(auto options, inv.optional_arg<LiveOptions>("options", read_live_options));
  (void)options;
  return Err{Json("On-device live transcription is only available on macOS.")};
}

// Stop and cancel share this handler. A number that reads as a u64 is accepted and answered with
// null, so calling it twice gives the same result.
Reply with_session(Invocation& inv) {
  FG_TRY(uint64_t session, inv.arg<uint64_t>("session", json::read_u64));
  (void)session;  // no session ever exists here
  return Json();
}

constexpr Command kCommands[] = {
    {"voice_live_available", Runs::EventLoop, Caller::Page, answer_false},
    {"voice_live_start", Runs::EventLoop, Caller::Page, start, "options?"},
    {"voice_live_stop", Runs::EventLoop, Caller::Page, with_session, "session"},
    {"voice_live_cancel", Runs::EventLoop, Caller::Page, with_session, "session"},
};

}  // namespace

std::span<const Command> voice_commands() { return kCommands; }

}  // namespace ferngrove_lib
