#include "mail.hpp"

namespace ferngrove_lib {
namespace {

Reply with_request(Invocation& inv) {
  FG_TRY(auto request, inv.value_arg("request"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"mail_list_inbox", Runs::Task, with_request},
    {"mail_get_message", Runs::Task, with_request},
    {"mail_disconnect", Runs::Task, not_available},
};

}  // namespace

std::span<const Command> mail_commands() { return kCommands; }

}  // namespace ferngrove_lib
