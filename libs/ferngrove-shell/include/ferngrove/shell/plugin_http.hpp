// The HTTP fetch plug-in: requests of the front end sent by the native side
// over libsoup, within the URL scope the access rules hand over with each
// call, with a cookie jar of its own kept in the file ".cookies" of the
// application's cache directory (never the webview's store).
//
// The five commands, each "plugin:http|<name>":
//   fetch              bytes body (empty for none); header "x-fg-http-request"
//                      = JSON {method, url, headers: [[name, value]],
//                      redirect?: "follow"|"error"|"manual"} -> request id.
//                      The URL is checked against the call's scope here,
//                      before any connection.
//   fetch_send         {rid} -> {status, statusText, url, redirected,
//                      headers: [[name, value]], rid, base64, done} once the
//                      response head is in, with the body bytes that came
//                      with it; redirects are followed here, each hop
//                      checked against the scope `fetch` was given.
//   fetch_read_body    {rid} -> {base64, done}: the next chunk of the body,
//                      done once the body has ended. The shell's answers are
//                      JSON text; base64 crosses it faster than a text of
//                      char codes 0-255 would (bench/host/http).
//   fetch_cancel       {rid} -> null: drops the request, in flight or not.
//   fetch_cancel_body  {rid} -> null: closes the body being read.
// A request id belongs to the window that made it, and lives no longer than
// that window's page: when the window closes or loads a new document, its
// requests are cancelled and forgotten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::shell {

// A scope's entries are objects {"url": pattern}, the pattern in the
// constructor-string form of the URL Pattern standard ("https://*",
// "http://localhost:*/**"): a component left out matches anything, "*"
// matches any run of characters. A URL is allowed when no deny entry and at
// least one allow entry matches; a call without a scope allows none. An
// entry of another form is an error.
support::Result<bool> scope_allows(const CommandScope& scope, const support::url::Url& url);
// "url not allowed on the configured scope: {}"
std::string url_not_allowed(std::string_view url);

struct HttpOptions {
  // Where ".cookies" lives; by default the application's cache directory.
  std::optional<std::filesystem::path> cache_dir;
  // A PEM file of the only roots to trust; by default the system's.
  std::optional<std::filesystem::path> trust_roots;
  // Largest chunk one fetch_read_body answers.
  // 512 KiB: per-call cost dominates below that (bench/host/http).
  size_t chunk_bytes = 512 * 1024;
  // Requests whose URL begins with `first` are sent to `second` followed by
  // the rest instead (a test peer standing in for a fixed local service);
  // the scope is checked against the URL the page asked for. Only the
  // automation copy sets these.
  std::vector<std::pair<std::string, std::string>> origin_rewrites;
};

Plugin http_plugin(HttpOptions options);

}  // namespace ferngrove::shell
