// What a `fetch` of the http plug-in asks for, read where it is parsed, and
// how a redirect rewrites it.
#include "http_request.hpp"

#include <gtest/gtest.h>

#include "ferngrove/support/json.hpp"

namespace shell = ferngrove::shell;
namespace http = ferngrove::shell::http;
namespace json = ferngrove::support::json;
namespace url = ferngrove::support::url;

namespace {

// The text goes through value() unchecked, so it must be valid JSON; the cases here vary what the
// JSON says, not whether it parses. No header is set, which leaves the body as the only source of
// the request.
shell::InvokeRequest json_call(std::string_view args) {
  shell::InvokeRequest r;
  r.body.content = json::parse(args).value();
  return r;
}

// The body is copied byte for byte and never parsed as JSON here. A null meta leaves the request
// header out altogether, while any string, even a broken one like "{", is sent as its value, so a
// missing header and an unreadable one can be told apart.
shell::InvokeRequest bytes_call(std::string body, const char* meta) {
  shell::InvokeRequest r;
  r.body.content = std::vector<uint8_t>(body.begin(), body.end());
  if (meta) r.headers.push_back({std::string(http::kRequestHeader), meta});
  return r;
}

TEST(HttpRequest, ReadsWhatAFetchAsks) {
  // The \t sits in a raw string, so the JSON parser turns it into a real tab. The value " t1 \t"
  // must then lose blanks on both sides and come out as "t1", and the name X-Token must come out
  // in lower case.
  auto spec = http::read_request(
      json_call(R"({"method":"post","url":"https://a.example/p?q#f",
                    "headers":[["X-Token"," t1 \t"],["Content-Type","text/plain"]],"redirect":"manual"})"),
      "fetch");
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->method, "POST");
  EXPECT_EQ(spec->url.href(), "https://a.example/p?q#f");
  ASSERT_EQ(spec->headers.size(), 2u);
  EXPECT_EQ(spec->headers[0].name, "x-token");
  EXPECT_EQ(spec->headers[0].value, "t1");
  EXPECT_EQ(spec->redirect, http::RedirectMode::Manual);

  // Only the methods the standard names are folded.
  const std::pair<std::string_view, std::string_view> methods[] = {
      {"get", "GET"}, {"Patch", "PATCH"}, {"delete", "DELETE"}, {"PROPFIND", "PROPFIND"}, {"propfind", "propfind"}};
  for (auto [given, want] : methods) {
    auto s = http::read_request(json_call(R"({"url":"https://a/","method":")" + std::string(given) + "\"}"), "fetch");
    ASSERT_TRUE(s.ok()) << given;
    EXPECT_EQ(s->method, want);
  }
  // An explicit null counts as an absent key: the method falls back to GET and null headers are
  // accepted. The redirect key is really absent here and falls back to Follow.
  auto defaults = http::read_request(json_call(R"({"url":"https://a/","method":null,"headers":null})"), "fetch");
  ASSERT_TRUE(defaults.ok()) << defaults.error();
  EXPECT_EQ(defaults->method, "GET");
  EXPECT_EQ(defaults->redirect, http::RedirectMode::Follow);
}

// Each row breaks one thing and pins the start of its message. Texts that end in ": " leave the
// reason after them open, so its wording may change without touching this table.
TEST(HttpRequest, RefusesWhatIsMalformed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([])", "invalid args `request` for command `fetch`: expected an object"},
      {R"({})", "command fetch missing required key url"},
      {R"({"url":7})", "invalid args `url` for command `fetch`: "},
      {R"({"url":"https://[::1"})", "invalid url https://[::1: "},
      {R"({"url":"https://a/","method":"GE T"})", "'GE T' is not a valid HTTP method."},
      {R"({"url":"https://a/","method":5})", "invalid args `method` for command `fetch`: "},
      {R"({"url":"https://a/","headers":{"a":"b"}})",
       "invalid args `headers` for command `fetch`: expected a list of [name, value]"},
      {R"({"url":"https://a/","headers":[["a"]]})",
       "invalid args `headers` for command `fetch`: expected a list of [name, value]"},
      {R"({"url":"https://a/","headers":[["a",1]]})",
       "invalid args `headers` for command `fetch`: expected a list of [name, value]"},
      {R"({"url":"https://a/","headers":[["bad name","v"]]})", "Invalid header name: bad name"},
      {R"({"url":"https://a/","headers":[["x-a","v\r\nx-b: injected"]]})", "Invalid header value for x-a"},
      {R"({"url":"https://a/","headers":[["x-a","v\u0000"]]})", "Invalid header value for x-a"},
      {R"({"url":"https://a/","redirect":"sometimes"})", "invalid args `redirect` for command `fetch`: "},
  };
  for (auto [args, error] : cases) {
    auto s = http::read_request(json_call(args), "fetch");
    ASSERT_FALSE(s.ok()) << args;
    // Cutting the error to the expected length makes this a prefix test. An error shorter than the
    // expected text stays whole and so still fails the comparison.
    EXPECT_EQ(s.error().substr(0, error.size()), error) << args;
  }
}

// A bytes body carries the request in its header; the header is required.
TEST(HttpRequest, BytesCallsCarryTheRequestInAHeader) {
  // The payload "body" is no JSON, so the method can only have come from the header.
  auto s = http::read_request(bytes_call("body", R"({"method":"PUT","url":"https://a/u"})"), "fetch");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->method, "PUT");
  auto missing = http::read_request(bytes_call("body", nullptr), "fetch");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command fetch missing required header x-fg-http-request");
  // With the header present but unreadable, the message names the header where a JSON call's
  // message names the key. The rfind from position 0 tests for a prefix.
  auto broken = http::read_request(bytes_call("", "{"), "fetch");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("invalid args `x-fg-http-request` for command `fetch`: ", 0), 0u) << broken.error();
}

// The command name is passed in only to appear in the messages. A negative id must be refused
// rather than wrapped into a large unsigned number, and a bytes payload has no keys to look an id
// up in.
TEST(HttpRequest, RequestIds) {
  EXPECT_EQ(*http::read_rid(json_call(R"({"rid":42})"), "fetch_send"), 42u);
  const std::pair<shell::InvokeRequest, std::string_view> cases[] = {
      {json_call("{}"), "command fetch_send missing required key rid"},
      {json_call(R"({"rid":-1})"), "invalid args `rid` for command `fetch_send`: "},
      {bytes_call("x", nullptr),
       "invalid args `rid` for command `fetch_send`: command fetch_send expected a value for key rid but the IPC call "
       "used a bytes payload"},
  };
  for (const auto& [req, error] : cases) {
    auto rid = http::read_rid(req, "fetch_send");
    ASSERT_FALSE(rid.ok()) << error;
    EXPECT_EQ(rid.error().substr(0, error.size()), error);
  }
}

// As a browser's fetch: which redirects turn the request into a body-less
// GET, and which headers stay behind.
TEST(HttpRequest, RedirectsRewriteAsBrowsersDo) {
  // body_goes is true when the body is dropped, not when it is sent along. The target is also
  // compared with the href afterwards, so it has to be written in the form the URL parser gives
  // back.
  struct Case {
    std::string_view method;
    unsigned status;
    std::string_view to;
    std::string_view method_after;
    bool body_goes, authorization_kept;
  };
  // A 301 or 302 turns POST into GET, but a 302 leaves PUT alone; a 303 turns PUT into GET yet
  // keeps HEAD; 307 and 308 keep the method. In these rows the body goes exactly when the method
  // changes. Authorization depends on the origin alone, so port 8443 on the same host already
  // loses it.
  const Case cases[] = {
      {"POST", 301, "https://a.example/n", "GET", true, true},
      {"POST", 302, "https://a.example/n", "GET", true, true},
      {"PUT", 302, "https://a.example/n", "PUT", false, true},
      {"PUT", 303, "https://a.example/n", "GET", true, true},
      {"HEAD", 303, "https://a.example/n", "HEAD", false, true},
      {"POST", 307, "https://a.example/n", "POST", false, true},
      {"POST", 308, "https://b.example/n", "POST", false, false},
      {"GET", 302, "http://a.example/n", "GET", false, false},  // another scheme is another origin
      {"GET", 302, "https://a.example:8443/n", "GET", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + std::string(c.to));
    // follow_redirect rewrites the spec in place, so every case needs a fresh one.
    http::RequestSpec spec;
    spec.method = c.method;
    spec.url = *url::parse("https://a.example/p");
    // One header for each rule: authorization follows the origin, content-type follows the body,
    // and x-keep must survive every redirect.
    spec.headers = {{"authorization", "Bearer t"}, {"content-type", "text/plain"}, {"x-keep", "1"}};
    // This call has to come before the checks below, which read the rewritten spec. Its result
    // tells the caller whether to drop the body, which the spec itself is not asked about here.
    EXPECT_EQ(http::follow_redirect(spec, c.status, *url::parse(c.to)), c.body_goes);
    EXPECT_EQ(spec.method, c.method_after);
    EXPECT_EQ(spec.url.href(), c.to);
    EXPECT_EQ(shell::find_header(spec.headers, "authorization") != nullptr, c.authorization_kept);
    EXPECT_EQ(shell::find_header(spec.headers, "content-type") != nullptr, !c.body_goes);
    EXPECT_NE(shell::find_header(spec.headers, "x-keep"), nullptr);
  }
}

TEST(HttpRequest, WhatThePageNeitherSetsNorSees) {
  for (std::string_view h : {"host", "content-length", "transfer-encoding", "connection", "te", "expect"})
    EXPECT_TRUE(http::is_framing_header(h)) << h;
  // The whole name has to match: x-host ends in "host" and is still allowed.
  for (std::string_view h : {"content-type", "authorization", "x-host"}) EXPECT_FALSE(http::is_framing_header(h)) << h;
  EXPECT_TRUE(http::is_hidden_response_header("Set-Cookie"));
  EXPECT_TRUE(http::is_hidden_response_header("SET-COOKIE2"));
  EXPECT_FALSE(http::is_hidden_response_header("Cookie"));
  EXPECT_EQ(http::without_fragment(*url::parse("https://a/p?q#f")), "https://a/p?q");
  // An empty fragment loses its "#" too, while the query in the case above stays.
  EXPECT_EQ(http::without_fragment(*url::parse("https://a/p#")), "https://a/p");
  EXPECT_EQ(http::without_fragment(*url::parse("https://a/p")), "https://a/p");
}

}  // namespace
