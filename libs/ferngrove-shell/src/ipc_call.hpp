// What a page's call says, read from the texts the bridge sends: a JSON call
// is one text `[command, headers, args]`; a bytes call carries the command
// and the call's headers percent-encoded in request headers (its body is
// the arguments). Pure functions: no GTK, no WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

struct CallMessage {
  std::string command;
  Headers headers;  // names lower-cased
  Json args;
};

// "invalid IPC payload: …" for anything that is not a call.
support::Result<CallMessage> parse_call(std::string_view text);

struct BytesCallHead {
  std::string command;
  Headers headers;
};

// From the escaped command and call headers of a bytes call; a broken
// escape is refused, headers that are not a JSON object add none.
support::Result<BytesCallHead> parse_bytes_call_head(std::string_view command, std::string_view headers);

// The call's own headers, a JSON object of texts; other values add none.
Headers call_headers(const Json& headers);

// The bridge's encodeURIComponent undone; nullopt for a broken escape.
std::optional<std::string> percent_decoded(std::string_view s);

// Compares a bytes call's key in time independent of where it differs.
bool same_key(std::string_view a, std::string_view b);

// A webview's bytes-call key: 128 random bits as lower-case hex.
std::string random_key();

// `s` as a script string literal.
std::string js_string(std::string_view s);

// The message a page outside the application's origin gets for any call.
inline constexpr std::string_view kNotAppPage = "ipc is only available to the application's pages";

}  // namespace ferngrove::shell
