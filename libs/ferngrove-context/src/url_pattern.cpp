/*
 * Decides whether a URL falls within configured allow and deny patterns. read_url_patterns turns
 * JSON entries into UrlPattern values split by URL component, and UrlPatterns::allows then globs
 * each component of a URL against them.
 */
#include "ferngrove/context/url_pattern.hpp"

#include "ferngrove/support/glob.hpp"

namespace ferngrove::context {

namespace url = support::url;
namespace json = support::json;

UrlPattern parse_url_pattern(std::string_view text) {
  UrlPattern p;
  // The fragment is cut before the query because a '?' after '#' belongs to the fragment.
  if (size_t h = text.find('#'); h != std::string_view::npos) {
    p.hash = std::string(text.substr(h + 1));
    text = text.substr(0, h);
  }
  if (size_t q = text.find('?'); q != std::string_view::npos) {
    p.search = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  size_t sep = text.find("://");
  // Text without "://" is taken whole as the protocol pattern; host, port and path keep the
  // defaults of UrlPattern.
  if (sep == std::string_view::npos) {
    p.protocol = std::string(text);
    return p;
  }
  p.protocol = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.pathname = std::string(rest.substr(slash));
  // User info is dropped and plays no part in matching.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  size_t colon = authority.rfind(':');
  // A ']' after the last colon means the colon lies inside an IPv6 literal: "[::1]" has no port,
  // while "[::1]:8080" has port 8080.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.hostname = std::string(authority);
  // A scheme's default port is written as no port at all, in URLs and patterns.
  if (auto d = url::Url::default_port(p.protocol); d && p.port == std::to_string(*d)) p.port.clear();
  return p;
}

bool url_pattern_matches(const UrlPattern& p, const url::Url& u) {
  // An absent port becomes empty text, the same form parse_url_pattern gives a default port.
  const std::string port = u.port() ? std::to_string(*u.port()) : std::string();
  using support::glob_match;
  return glob_match(p.protocol, u.scheme()) && glob_match(p.hostname, u.host()) && glob_match(p.port, port) &&
         glob_match(p.pathname, u.pathname()) && glob_match(p.search, u.query().value_or("")) &&
         glob_match(p.hash, u.fragment().value_or(""));
}

// Deny is checked first and wins over any allow. A URL that matches neither list is refused, so an
// empty allow list permits nothing.
bool UrlPatterns::allows(const url::Url& u) const {
  for (const auto& d : deny)
    if (url_pattern_matches(d, u)) return false;
  for (const auto& a : allow)
    if (url_pattern_matches(a, u)) return true;
  return false;
}

// The first malformed entry ends the reading with an error that quotes it; no partial lists are
// returned.
support::Result<UrlPatterns> read_url_patterns(const std::vector<json::Value>& allow,
                                               const std::vector<json::Value>& deny) {
  auto read = [](const std::vector<json::Value>& entries, std::vector<UrlPattern>& into) -> support::Status<> {
    for (const json::Value& e : entries) {
      const json::Value* u = e.is_object() ? e.find("url") : nullptr;
      if (!u || !u->is_string())
        return support::err("invalid url scope entry " + json::write(e) + ": expected an object with a text `url`");
      into.push_back(parse_url_pattern(u->as_string()));
    }
    return support::ok_unit;
  };
  UrlPatterns out;
  FG_CHECK(read(allow, out.allow));
  FG_CHECK(read(deny, out.deny));
  return out;
}

}  // namespace ferngrove::context
