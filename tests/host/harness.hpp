// A headless host with the application's states, and calls through the
// real command table.
#pragma once

#include "../support/command_call.hpp"

namespace host_test {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;
using command_call::Sent;
using Harness = command_call::CommandHost;

}  // namespace host_test
