/*
 * Judges the arguments before any start-up work and turns them into either a finished answer or
 * nothing, which means start. Building the answer and printing it are separate steps, so the
 * caller decides when to exit with the status that printing returns. The functions keep no state
 * between calls.
 */
#include "command_line.hpp"

#include <cstdio>

#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/instance_client.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove_lib {
namespace {

namespace settings = ferngrove::context::settings;

std::string usage() {
  return "Usage: " + std::string(settings::kProductName) + " [OPTION] [ferngrove:LINK...]\n" +
         std::string(settings::kProductName) + ": " + std::string(settings::kTagline) + ".\n\n"
         "Links given open in the running instance when there is one, else in this one.\n\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n";
}

bool is_link(const std::string& a) { return ferngrove::shell::is_deep_link(a); }

}  // namespace

std::optional<CommandLineAnswer> answer_before_start(const std::vector<std::string>& args,
                                                     std::span<const std::string_view> accepted) {
  const std::string name(settings::kProductName);
  // Arguments are judged left to right and the first one that needs an answer decides: "--bogus
  // --help" ends with status 2, "--help --bogus" prints the usage with status 0.
  for (const auto& a : args) {
    if (a == "--version") return CommandLineAnswer{name + " " + std::string(settings::kVersion) + "\n"};
    if (a == "--help" || a == "-h") return CommandLineAnswer{usage()};
    if (is_link(a)) continue;
    bool known = false;
    for (std::string_view ok : accepted) known = known || a == ok;
    if (known) continue;
    const std::string why = a.starts_with("-") ? "unrecognised option '" + a + "'"
                                               : "'" + a + "' is not a ferngrove: link";
    return CommandLineAnswer{name + ": " + why + "\n" + usage(), true, 2};
  }
  return std::nullopt;
}

void name_unreadable_links(const std::vector<std::string>& args) {
  std::vector<std::string> unreadable;
  // The returned links are dropped; the call is made for what it collects in its second argument.
  ferngrove::shell::deep_link_arguments(args, &unreadable);
  for (const auto& l : unreadable)
    std::fprintf(stderr, "%s: left out a link that is not UTF-8 text: %s\n", std::string(settings::kProductName).c_str(),
                 ferngrove::support::utf8::lossy(l).c_str());
}

int print_answer(const CommandLineAnswer& answer) {
  std::FILE* out = answer.to_stderr ? stderr : stdout;
  std::fputs(answer.text.c_str(), out);
  // Output is buffered, so a failed write may show only at the flush. It turns status 0 into 1,
  // while a status that already tells of an error is kept.
  if (std::fflush(out) != 0 && answer.status == 0) return 1;
  return answer.status;
}

}  // namespace ferngrove_lib
