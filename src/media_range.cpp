#include "media_range.hpp"

namespace ferngrove_lib {
namespace {

Reply with_token(Invocation& inv) {
  FG_TRY(auto token, inv.string_arg("token"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"media_range_open", Runs::Task, with_token},
    {"media_range_close", Runs::Task, with_token},
    {"media_range_reset", Runs::Task, not_available},
    {"media_range_respond", Runs::Task, not_available},
};

}  // namespace

// Until the media server lands every request gets a plain 501, so that the
// player gives up at once and the front end's fallback takes over.
void handle_media_request(shell::AppHandle&, shell::SchemeRequest, shell::ResponderPtr responder) {
  shell::ServedAsset answer;
  answer.status = 501;
  answer.mime_type = "text/plain";
  answer.headers.push_back({"cache-control", "no-store"});
  const std::string_view text = "fgmedia: not available in this build";
  answer.body.assign(text.begin(), text.end());
  responder->respond(std::move(answer));
}

std::span<const Command> media_range_commands() { return kCommands; }

}  // namespace ferngrove_lib
