// The URL patterns of a command's scope (the http plug-in's `fetch`): the
// constructor-string form of the URL Pattern standard, "https://*",
// "http://localhost:*/**". A component the text leaves out matches
// anything; within a component "*" matches any run of characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::context {

struct UrlPattern {
  std::string protocol = "*", hostname = "*", port = "*", pathname = "*", search = "*", hash = "*";
};

UrlPattern parse_url_pattern(std::string_view text);
bool url_pattern_matches(const UrlPattern& pattern, const support::url::Url& url);

// A scope's patterns, parsed once for a request and every hop of it. A URL
// is allowed when no deny pattern and at least one allow pattern matches:
// no allow pattern allows nothing.
struct UrlPatterns {
  std::vector<UrlPattern> allow, deny;
  bool allows(const support::url::Url& url) const;
};

// From a scope's entries, each an object {"url": pattern}; an entry of
// another form is an error, never a silent miss.
support::Result<UrlPatterns> read_url_patterns(const std::vector<support::json::Value>& allow,
                                               const std::vector<support::json::Value>& deny);

}  // namespace ferngrove::context
