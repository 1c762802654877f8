// What a `fetch` of the http plug-in asks for, read and checked where it is
// parsed, and how a redirect rewrites it, as a browser's fetch does. Pure
// functions: no libsoup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::shell::http {

// Carries the request line and headers of a `fetch` whose body is bytes.
inline constexpr std::string_view kRequestHeader = "x-fg-http-request";
inline constexpr int kMaxRedirects = 20;  // as browsers count them

enum class RedirectMode { Follow, Error, Manual };

struct RequestSpec {
  std::string method = "GET";
  support::url::Url url;
  Headers headers;  // names lower-cased, values trimmed
  RedirectMode redirect = RedirectMode::Follow;
};

// From the "x-fg-http-request" header when the body is bytes, else from the
// argument object itself: {method?, url, headers?: [[name, value]],
// redirect?: "follow" | "error" | "manual"}. Methods the standard names are
// upper-cased.
support::Result<RequestSpec> read_request(const InvokeRequest& req, const std::string& command);

// The request id of the other operations.
support::Result<uint64_t> read_rid(const InvokeRequest& req, const std::string& command);

bool is_redirect_status(unsigned status);

// The request after a redirect with `status` to `next`: a POST that a 301
// or 302 redirects, and anything but GET or HEAD that a 303 redirects,
// becomes a GET without body or content headers; credentials stay with
// their origin. True when the body goes.
bool follow_redirect(RequestSpec& spec, unsigned status, support::url::Url next);

// Headers that would let a page rewrite the message's own framing; the
// session writes these itself, as a browser does.
bool is_framing_header(std::string_view lower_name);

// Cookies stay with the jar: a page sees no Set-Cookie, as with a
// browser's fetch.
bool is_hidden_response_header(std::string_view name);

// What the page learns of a URL: no fragment, as a browser's Response.url.
std::string without_fragment(const support::url::Url& u);

}  // namespace ferngrove::shell::http
