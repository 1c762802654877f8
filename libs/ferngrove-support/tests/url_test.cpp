/*
 * Tests the URL parser in two ways. The differential test runs a Node script over a corpus file,
 * parses the JSON array it prints and walks that array in step with the corpus lines, so both
 * sides must skip the same lines and keep the same order. The other tests compare results with
 * tables and values written out here, covering host kinds, dot segments, error texts and the host
 * parser called directly.
 */
#include "ferngrove/support/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ferngrove/support/json.hpp"

namespace url = ferngrove::support::url;
namespace json = ferngrove::support::json;
using url::HostKind;

namespace {

// Folding stderr into the output lets a failing script's message reach the caller. A non-zero exit
// gets a text prefix and a failed popen gives an empty string; neither is valid JSON, so the
// caller's parse check stops the test and prints what came back.
std::string run_node_oracle() {
  std::string cmd = std::string("node ") + FG_URL_ORACLE + " " + FG_URL_CORPUS + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  return rc == 0 ? out : "node failed (" + std::to_string(rc) + "): " + out;
}

// The placeholder turns an absent or non-string component into an ordinary mismatch in the report
// instead of a null dereference.
std::string field(const json::Value& v, const char* key) {
  const json::Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : "<missing>";
}

}  // namespace

// Every corpus entry must give what Node's `new URL()` gives: the same
// failure, or the same href and the same value of every component.
TEST(UrlDifferential, CorpusMatchesNode) {
  std::string oracle = run_node_oracle();
  auto expected = json::parse(oracle);
  ASSERT_TRUE(expected.ok() && expected->is_array())
      << "the URL test needs node on PATH; its output was: " << oracle.substr(0, 500);

  std::ifstream corpus(FG_URL_CORPUS);
  ASSERT_TRUE(corpus) << FG_URL_CORPUS;
  std::string line;
  size_t index = 0, failures = 0, compared = 0;
  const auto& want = expected->as_array();
  while (std::getline(corpus, line)) {
    // Skipped lines don't advance index, so skipping one that Node did answer would shift the
    // later comparisons. The blank test comes first, which keeps line[0] off an empty line.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    auto item = json::parse(line);
    ASSERT_TRUE(item.ok()) << line;
    ASSERT_LT(index, want.size());
    const json::Value& w = want[index++];
    std::string input, base;
    bool has_base = item->is_array();
    if (has_base) {
      input = item->as_array()[0].as_string();
      base = item->as_array()[1].as_string();
    } else {
      input = item->as_string();
    }
    // A base that fails to parse fails the whole entry, as `new URL(input, base)` throws for a bad
    // base.
    auto got = [&]() -> ferngrove::support::Result<url::Url> {
      if (!has_base) return url::parse(input);
      auto b = url::parse(base);
      if (!b.ok()) return b;
      return url::parse(input, *b);
    }();
    ++compared;
    bool want_ok = w.find("ok")->as_bool();
    if (want_ok != got.ok()) {
      ++failures;
      ADD_FAILURE() << line << ": node " << (want_ok ? "accepts as " + field(w, "href") : std::string("refuses"))
                    << ", we " << (got.ok() ? "accept as " + got->href() : "refuse: " + got.error());
      continue;
    }
    if (!want_ok) continue;
    const url::Url& u = *got;
    // Node reports a missing or default port as an empty string, so nullopt is compared as one.
    std::string port = u.port() ? std::to_string(*u.port()) : "";
    std::pair<const char*, std::string> fields[] = {
        {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
        {"password", u.password()}, {"host", u.host_with_port()}, {"hostname", u.host()},
        {"port", port},             {"pathname", u.pathname()}, {"search", u.search()},
        {"hash", u.hash()},         {"origin", u.origin()},
    };
    for (const auto& [key, value] : fields) {
      if (field(w, key) != value) {
        ++failures;
        ADD_FAILURE() << line << ": " << key << " is " << json::write(json::Value(value)) << ", node has "
                      << json::write(json::Value(field(w, key)));
      }
    }
  }
  EXPECT_EQ(index, want.size());
  // Guards against an emptied corpus: with no entries on either side, the other two checks would
  // pass.
  EXPECT_GT(compared, 300u);
  EXPECT_EQ(failures, 0u);
}

TEST(Url, ExposesHostKindsAndParts) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* host;
  } cases[] = {
      {"https://Example.COM/x", HostKind::Domain, "example.com"},
      {"http://0x7f.1/", HostKind::IPv4, "127.0.0.1"},
      {"http://[::FFFF:1.2.3.4]/", HostKind::IPv6, "[::ffff:102:304]"},
      {"ssh://git@Host.example:22/r.git", HostKind::Opaque, "Host.example"},
      {"file:///tmp/x", HostKind::Empty, ""},
      {"mailto:a@b", HostKind::None, ""},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->host_kind(), c.kind) << c.input;
    EXPECT_EQ(u->host(), c.host) << c.input;
  }
  // One input covers several rules: a/.. cancels out and leaves b, the bare # gives a fragment
  // that is present but empty and so stays in href, and the origin drops the credentials but keeps
  // the non-default port.
  auto u = url::parse("HTTPS://user:pw@x:8443/a/../b?q#");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_TRUE(u->has_credentials());
  EXPECT_EQ(*u->port(), 8443);
  EXPECT_EQ(u->path_segments(), std::vector<std::string>{"b"});
  EXPECT_EQ(*u->query(), "q");
  EXPECT_EQ(*u->fragment(), "");
  EXPECT_EQ(u->href(), "https://user:pw@x:8443/b?q#");
  EXPECT_EQ(u->origin(), "https://x:8443");
  EXPECT_FALSE(url::parse("https://x/").value().port().has_value());
  EXPECT_TRUE(url::parse("mailto:x").value().has_opaque_path());
}

// Where Node's parser departs from the Standard (so not in the corpus).
TEST(Url, DoubleDotKeepsAnEmptySegmentInNonSpecialPaths) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {{"sc:/..", "sc:/"}, {"sc://h/..", "sc://h/"}, {"sc://h/./%2E%2e", "sc://h/"}, {"http://h/..", "http://h/"}};
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    EXPECT_EQ(u->pathname(), "/") << c.input;
  }
}

TEST(Url, FailuresCarryAReason) {
  // Error texts are compared whole, so rewording one in the parser means changing this table. Two
  // inputs sit just past a limit: 65536 is one above the largest 16-bit port, and 256 one above
  // the largest IPv4 byte.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"no-scheme", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://u@/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"sc://a b/", "invalid domain character"},
      {"http://xn--a.com/", "invalid international domain name"},
      // Refused by UTS #46 as ICU applies it, accepted by Node's own IDNA
      // code (so they are not in the differential corpus).
      {"http://xn--zz-.com/", "invalid international domain name"},
      {"http://\u0661\u0662\u0663.com/", "invalid international domain name"},
      {"http://a\u05d0.com/", "invalid international domain name"},
      {"http://\u00e0.\u0661/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_FALSE(u.ok()) << c.input;
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

TEST(Url, HostParserAlone) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // cher would join \xBC.
  auto h = url::parse_host("B\xC3\xBC" "cher.DE");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->serialized, "xn--bcher-kva.de");
  EXPECT_EQ(url::parse_host("0x7f.1")->kind, HostKind::IPv4);
  EXPECT_FALSE(url::parse_host("a b").ok());
  EXPECT_EQ(url::parse_host("A%20b", false)->serialized, "A%20b");
}
