// fgproject subcommands for the repository documents and operations
// (policy FILE, read-request JSON). Each entry of the table below is one
// subcommand; main.cpp calls run_ops_command for any name it does not know.
#include <ostream>

#include "commands.hpp"

namespace ferngrove::project::tool {

namespace {

struct OpsCommand {
  std::string_view name;
  std::string_view usage;  // "  NAME ARGS  what it does"
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// Filled in with the policy and read-request subcommands.
constexpr OpsCommand kCommands[] = {
    {"", "", nullptr},
};

}  // namespace

std::optional<int> run_ops_command(std::string_view name, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  for (const OpsCommand& c : kCommands) {
    if (c.run && c.name == name) return c.run(args, out, err);
  }
  return std::nullopt;
}

void print_ops_usage(std::ostream& out) {
  for (const OpsCommand& c : kCommands) {
    if (c.run) out << c.usage << "\n";
  }
}

}  // namespace ferngrove::project::tool
