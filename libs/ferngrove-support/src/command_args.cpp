/*
 * Builds the error texts for command arguments that are invalid, missing or sent as bytes,
 * returning the message alone.
 */
#include "ferngrove/support/command_args.hpp"

namespace ferngrove::support::command_args {

// Takes the key before the command, unlike the two functions below; a swapped call would still
// compile.
std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return s;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
  return s;
}

}  // namespace ferngrove::support::command_args
