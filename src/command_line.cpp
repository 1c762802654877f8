#include "command_line.hpp"

#include "ferngrove/context/settings.hpp"

namespace ferngrove_lib {

std::optional<std::string> information_asked(const std::vector<std::string>& args) {
  namespace settings = ferngrove::context::settings;
  for (const auto& a : args) {
    if (a == "--version") return std::string(settings::kProductName) + " " + std::string(settings::kVersion) + "\n";
    if (a == "--help" || a == "-h")
      return "Usage: " + std::string(settings::kProductName) + " [OPTION] [ferngrove:LINK...]\n" +
             std::string(settings::kProductName) + ": " + std::string(settings::kTagline) + ".\n\n"
             "Links given open in the running instance when there is one, else in this one.\n\n"
             "  -h, --help     print this help and exit\n"
             "      --version  print the version and exit\n";
  }
  return std::nullopt;
}

}  // namespace ferngrove_lib
