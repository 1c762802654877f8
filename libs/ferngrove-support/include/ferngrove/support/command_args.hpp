// The texts with which a command call is refused when one of its arguments
// is missing or unreadable: the page matches on them, so every reader of
// command arguments (the application's command table, plug-ins, the project
// model's argument readers) words them the same, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace ferngrove::support::command_args {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid(std::string_view key, std::string_view command, std::string_view detail);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a
// bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

}  // namespace ferngrove::support::command_args
