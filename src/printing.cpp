#include "printing.hpp"

namespace ferngrove_lib {
namespace {

Reply print_document(Invocation& inv) {
  FG_TRY(auto request, inv.value_arg("request"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"print_document", Runs::Task, print_document},
};

}  // namespace

std::span<const Command> printing_commands() { return kCommands; }

}  // namespace ferngrove_lib
