// The HTTP fetch plug-in: requests of the front end sent by the native side
// over libsoup, within a URL scope, with a cookie jar of its own kept in the
// file ".cookies" of the application's cache directory (never the webview's
// store).
//
// The five commands, each "plugin:http|<name>":
//   fetch              bytes body (empty for none); header "x-fg-http-request"
//                      = JSON {method, url, headers: [[name, value]],
//                      redirect?: "follow"|"error"|"manual"} -> request id.
//                      The URL scope is checked here, before any connection.
//   fetch_send         {rid} -> {status, statusText, url, redirected,
//                      headers: [[name, value]], rid, base64, done} once the
//                      response head is in, with the body bytes that came
//                      with it; redirects are followed here, each hop
//                      checked against the scope.
//   fetch_read_body    {rid} -> {base64, done}: the next chunk of the body,
//                      done once the body has ended. The shell's answers are
//                      JSON text; base64 crosses it faster than a text of
//                      char codes 0-255 would (bench/host/http).
//   fetch_cancel       {rid} -> null: drops the request, in flight or not.
//   fetch_cancel_body  {rid} -> null: closes the body being read.
// A request id belongs to the window that made it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::shell {

// URL patterns in the constructor-string form of the URL Pattern standard
// ("https://*", "http://localhost:*/**"): a component left out matches
// anything, "*" matches any run of characters.
struct UrlPatternScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
// The scope the access rules give the five commands.
UrlPatternScope default_http_scope();
// Allowed when no deny pattern and at least one allow pattern matches.
bool scope_allows(const UrlPatternScope& scope, const support::url::Url& url);
// "url not allowed on the configured scope: {}"
std::string url_not_allowed(std::string_view url);

struct HttpOptions {
  UrlPatternScope scope = default_http_scope();
  // Where ".cookies" lives; by default the application's cache directory.
  std::optional<std::filesystem::path> cache_dir;
  // A PEM file of the only roots to trust; by default the system's.
  std::optional<std::filesystem::path> trust_roots;
  // Largest chunk one fetch_read_body answers.
  // 512 KiB: per-call cost dominates below that (bench/host/http).
  size_t chunk_bytes = 512 * 1024;
};

Plugin http_plugin(HttpOptions options);

}  // namespace ferngrove::shell
