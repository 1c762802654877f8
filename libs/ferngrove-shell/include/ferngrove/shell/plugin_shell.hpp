// The shell and process plug-ins' commands, callable without a page for
// tests: "open" hands a URL to the desktop's default handler; "exit" and
// "restart" end the event loop and leave the rest to finish_process().
#pragma once

#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// The URL as the desktop will get it, or
// "shell open: '{}' is not an http, https, mailto or tel URL".
support::Result<std::string> openable_url(std::string_view text);

}  // namespace ferngrove::shell
