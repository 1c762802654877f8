// The URL patterns of command scopes: how a constructor string splits into
// components, and which URLs a pattern matches.
#include "ferngrove/context/url_pattern.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ferngrove::context;
namespace json = ferngrove::support::json;
namespace url = ferngrove::support::url;

// A component the text leaves out becomes "*", while an empty port means the scheme's default.
TEST(UrlPattern, SplitsIntoComponents) {
  struct Case {
    std::string_view text;
    UrlPattern want;
  };
  // The wanted strings run protocol, hostname, port, pathname, search, hash. Colons inside "[::1]"
  // belong to the host, "user:pw@" is dropped from it, and search and hash are kept without their
  // "?" and "#". Text without "://", such as "mailto", is a protocol alone.
  const Case cases[] = {
      {"https://*", {"https", "*", "*", "*", "*", "*"}},
      {"http://localhost:*/**", {"http", "localhost", "*", "/**", "*", "*"}},
      {"https://a.example:443/x", {"https", "a.example", "", "/x", "*", "*"}},  // the default port is no port
      {"https://a.example:8443", {"https", "a.example", "8443", "*", "*", "*"}},
      {"http://[::1]:8080/", {"http", "[::1]", "8080", "/", "*", "*"}},
      {"http://[::1]/", {"http", "[::1]", "*", "/", "*", "*"}},
      {"https://user:pw@host/p", {"https", "host", "*", "/p", "*", "*"}},
      {"https://h/p?q=*#frag", {"https", "h", "*", "/p", "q=*", "frag"}},
      {"mailto", {"mailto", "*", "*", "*", "*", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UrlPattern p = parse_url_pattern(c.text);
    EXPECT_EQ(p.protocol, c.want.protocol);
    EXPECT_EQ(p.hostname, c.want.hostname);
    EXPECT_EQ(p.port, c.want.port);
    EXPECT_EQ(p.pathname, c.want.pathname);
    EXPECT_EQ(p.search, c.want.search);
    EXPECT_EQ(p.hash, c.want.hash);
  }
}

TEST(UrlPattern, Matches) {
  struct Case {
    std::string_view pattern, url;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "http://example.com/", false},
      {"https://*.example.com", "https://a.example.com/", true},
      {"https://*.example.com", "https://example.com/", false},
      {"https://*.example.com", "https://a.example.com.evil/", false},
      {"http://localhost:*", "http://localhost/", true},  // "*" also matches no port
      {"http://localhost:*", "http://localhost:8080/x", true},
      {"http://localhost:8080", "http://localhost:8081/", false},
      {"https://h:443/", "https://h/", true},
      {"https://h/", "https://h:8443/", true},  // a port left out matches any
      {"https://h/api/*", "https://h/api/v1/x", true},
      {"https://h/api/*", "https://h/apix", false},
      {"https://h/p?q=1", "https://h/p?q=2", false},
      {"https://h/p?q=*", "https://h/p?q=2", true},
      {"https://h/p#top", "https://h/p", false},
      {"http://[::1]:*", "http://[::1]:9/", true},
  };
  for (const Case& c : cases) {
    auto u = url::parse(c.url);
    // Fatal, because the next line dereferences the parsed URL.
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(url_pattern_matches(parse_url_pattern(c.pattern), *u), c.match) << c.pattern << " ~ " << c.url;
  }
}

// A scope entry as a command scope carries it: an object with the pattern under "url".
json::Value entry(std::string_view pattern) {
  json::Value e = json::Value::object();
  e.set("url", json::Value(std::string(pattern)));
  return e;
}

TEST(UrlPattern, ScopesDenyFirstAndRefuseOtherEntries) {
  auto patterns = read_url_patterns({entry("https://*"), entry("http://localhost:*")}, {entry("https://bad.example")});
  ASSERT_TRUE(patterns.ok()) << patterns.error();
  EXPECT_TRUE(patterns->allows(*url::parse("https://good.example/")));
  EXPECT_FALSE(patterns->allows(*url::parse("https://bad.example/")));
  EXPECT_TRUE(patterns->allows(*url::parse("http://localhost:3000/")));
  EXPECT_FALSE(patterns->allows(*url::parse("http://example.com/")));
  EXPECT_FALSE(UrlPatterns{}.allows(*url::parse("https://good.example/"))) << "nothing granted, nothing allowed";

  json::Value no_text = json::Value::object();
  no_text.set("url", json::Value(uint64_t{1}));
  // Three malformed shapes: a bare string, a `url` that is a number, and an object with no `url`.
  for (const json::Value& bad : {json::Value(std::string("https://*")), no_text, json::Value::object()}) {
    // The bad entry sits in the deny list, where skipping it quietly would allow more than was
    // asked; the whole read must fail instead.
    auto r = read_url_patterns({}, {bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid url scope entry " + json::write(bad) + ": expected an object with a text `url`");
  }
}

}  // namespace
