// What a command line asks for before any start-up work, shared by the
// program and its launcher (launcher/), which must answer alike.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove_lib {

// An answer given instead of starting: the text and where it goes, and
// the exit status.
struct CommandLineAnswer {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

// --help, -h and --version (the first of them given wins) answer on
// standard output with status 0; any other argument that is neither a
// `ferngrove:` link nor one of `accepted` prints what is wrong and the usage
// on standard error with status 2. Answered before anything else, so they
// neither reach a running instance nor need a display. Nothing: start.
std::optional<CommandLineAnswer> answer_before_start(const std::vector<std::string>& args,
                                                     std::span<const std::string_view> accepted = {});

// Names on standard error each link of a command line that is left out
// because it is not UTF-8 text (U+FFFD where its bytes do not read); the
// others still open.
void name_unreadable_links(const std::vector<std::string>& args);

// Writes the answer where it goes; answers the status to exit with.
int print_answer(const CommandLineAnswer& answer);

}  // namespace ferngrove_lib
