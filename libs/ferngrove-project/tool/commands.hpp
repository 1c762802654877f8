// fgproject's subcommands. main.cpp holds the workspace ones (manifest,
// plan, origin) and dispatches the rest to run_ops_command, which
// ops_commands.cpp defines for the repository documents and operations.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::project::tool {

// Runs `name` when it is one of ops_commands.cpp's subcommands and returns
// the exit status (0 success, 1 refused input, 2 usage); nullopt when the
// name is not one of them.
std::optional<int> run_ops_command(std::string_view name, const std::vector<std::string>& args,
                                   std::ostream& out, std::ostream& err);
// One line per subcommand of ops_commands.cpp: "  NAME ARGS  what it does".
void print_ops_usage(std::ostream& out);

// The whole text of a file, or nullopt (with a message on err).
std::optional<std::string> read_file(const std::string& path, std::ostream& err);

}  // namespace ferngrove::project::tool
