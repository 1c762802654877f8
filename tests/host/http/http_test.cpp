// The HTTP fetch plug-in through its commands, as a page calls them, against
// loopback servers: the scopes handed over with the calls, request bodies
// and headers, redirects, streamed bodies and their cancellation, a window's
// requests ending with its page, the cookie file, HTTPS roots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "app_context.hpp"
#include "ferngrove/context/access_rules.hpp"
#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugin_http.hpp"
#include "ferngrove/support/base64.hpp"
#include "ferngrove/support/json.hpp"
#include "https_server.hpp"
#include "http_server.hpp"
#include "lib.hpp"

namespace {

namespace fs = std::filesystem;
namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;
using http_test::Connection;
using http_test::LoopbackServer;
using http_test::response;
using http_test::SeenRequest;

// A fresh directory, deleted with its contents at the end of the scope. Tests declare it first, so
// it is destroyed last, after the plug-in that keeps its cookie file there.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("fg-http-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// What a command answered. `text()` gives a string bare and anything else as JSON, so error
// messages compare without quotes. `at()` gives null for a missing key or a value that is no
// object, so looking up a field of a failed answer is harmless in itself.
struct Answer {
  bool ok = false;
  Json value;
  std::string text() const { return value.is_string() ? value.as_string() : json::write(value); }
  const Json& at(std::string_view key) const {
    // Static because `at()` returns a reference, which must stay valid after the call.
    static const Json null;
    const Json* v = value.is_object() ? value.find(key) : nullptr;
    return v ? *v : null;
  }
};

// The bytes of a body chunk.
std::string bytes_of(const Json& base64) {
  // A decoding failure is returned as text, so it shows up in the comparison that follows instead
  // of ending the test run.
  auto bytes = ferngrove::support::base64::decode(base64.as_string());
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "bad base64: " + bytes.error();
}

// The application's access check, whose grants hand the fetch commands
// their scopes.
shell::AccessCheck product_access() {
  return ferngrove_lib::access_check(
      std::make_shared<const ferngrove::context::AccessAuthority>(ferngrove::context::resolve_access_authority(ferngrove_lib::page_commands())));
}

// A scope of the test's own: URL patterns to allow and to deny.
std::shared_ptr<const shell::CommandScope> url_scope(std::vector<std::string> allow, std::vector<std::string> deny) {
  // Wraps each pattern as an object with a `url` field, the form a scope entry must have to be
  // readable.
  auto entries = [](const std::vector<std::string>& urls) {
    std::vector<Json> out;
    for (const auto& u : urls) {
      Json e = Json::object();
      e.set("url", Json(u));
      out.push_back(std::move(e));
    }
    return out;
  };
  return std::make_shared<const shell::CommandScope>(shell::CommandScope{entries(allow), entries(deny)});
}

// Every call handed the given scope, as an access check would.
shell::AccessCheck granting(std::shared_ptr<const shell::CommandScope> scope) {
  // The scope is captured by value, so the returned check keeps it alive. Command and window are
  // ignored: each call gets the same grant.
  return [scope](std::string_view, std::string_view,
                 std::string_view) -> ferngrove::support::Result<shell::AccessGrant> {
    return shell::AccessGrant{scope};
  };
}

// The plug-in with its own state and a headless host, as the shell would
// hold them; each call passes the access check first and carries the scope
// it hands over (by default the application's).
class Plug {
 public:
  explicit Plug(shell::HttpOptions options, shell::AccessCheck access = product_access())
      : plugin_(shell::http_plugin(std::move(options))), access_(std::move(access)) {
    states_ = std::make_shared<shell::StateRegistry>();
    // The host knows two windows, which lets tests check that one cannot touch the other's
    // requests. Events sent to windows are discarded.
    host_ = std::make_unique<shell::HeadlessHost>("test.ferngrove.http", states_, std::set<std::string>{"main", "w-1"},
                                                  [](std::string_view, std::string_view, const std::string&) {});
  }

  // Starts a command and returns at once with a future, so a test can cancel a request or drop its
  // window while the answer is still pending. `call()` is the variant that waits.
  std::future<Answer> start(const std::string& command, shell::InvokeBody body, shell::Headers headers = {},
                            const std::string& window = "main") {
    shell::InvokeRequest req{"plugin:http|" + command, std::move(body), std::move(headers), window, window};
    // The answer may arrive after this function has returned, so the callback shares ownership of
    // the promise. A promise takes one value, so a command must answer exactly once.
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    auto r = std::make_shared<shell::Resolver>(req.command, [done](shell::Outcome o) {
      done->set_value({o.ok, std::move(o.value)});
    });
    // As in the shell, access is decided before the plug-in sees the call; a refusal becomes an
    // ordinary error answer.
    auto grant = access_(req.command, window, window);
    if (!grant.ok()) {
      r->reject(Json(grant.error()));
      return fut;
    }
    req.scope = grant->scope;
    // A false result means that the plug-in does not know the command. Without this rejection
    // nobody would answer, and a waiting test would hang.
    if (!plugin_.commands(*host_, command, req, r)) r->reject(Json("no such command"));
    return fut;
  }
  void window_gone(const std::string& label) { plugin_.window_gone(label); }
  Answer call(const std::string& command, const std::string& args, const std::string& window = "main") {
    // `args` must be valid JSON, since the parse result is unwrapped without a check.
    return start(command, shell::InvokeBody{json::parse(args).value()}, {}, window).get();
  }

  // `fetch` as the front end sends it: the body as bytes, the request in a
  // header.
  Answer fetch(const std::string& method, const std::string& url, const std::string& body = "",
               std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& redirect = "",
               const std::string& window = "main") {
    Json meta = Json::object();
    meta.set("method", Json(method));
    meta.set("url", Json(url));
    // Headers travel as a list of pairs rather than an object, which preserves their order and
    // allows a name to repeat.
    Json list = Json::array();
    for (auto& [n, v] : headers) {
      Json pair = Json::array();
      pair.push(Json(n));
      pair.push(Json(v));
      list.push(std::move(pair));
    }
    meta.set("headers", std::move(list));
    // Left out when empty, so that the plug-in's default handling of redirects applies.
    if (!redirect.empty()) meta.set("redirect", Json(redirect));
    shell::InvokeBody b{std::vector<uint8_t>(body.begin(), body.end())};
    return start("fetch", std::move(b), {{"x-fg-http-request", json::write(meta)}}, window).get();
  }
  // Kept separate from `fetch()`, which only registers the request and returns its id; this is the
  // step that contacts the server and may take long.
  std::future<Answer> send(uint64_t rid, const std::string& window = "main") {
    return start("fetch_send", shell::InvokeBody{json::parse("{\"rid\":" + std::to_string(rid) + "}").value()}, {},
                 window);
  }
  Answer rid_call(const std::string& command, uint64_t rid, const std::string& window = "main") {
    return call(command, "{\"rid\":" + std::to_string(rid) + "}", window);
  }

  // fetch + fetch_send; the response head (with the body's first bytes).
  Answer request(const std::string& method, const std::string& url, const std::string& body = "",
                 std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& redirect = "") {
    // A request refused at registration has no id to send, so its error is returned as the result.
    Answer rid = fetch(method, url, body, std::move(headers), redirect);
    if (!rid.ok) return rid;
    return send(rid.value.as_uint()).get();
  }

  // The whole body of a response head, read chunk by chunk.
  std::string body(const Answer& head, size_t* reads = nullptr) {
    // The head already carries the first bytes, so reading starts from those. The loop must stop
    // at `done`, because the id is forgotten then and one more read would be an error. `reads`
    // counts the later chunks, not the bytes that came with the head.
    std::string out = bytes_of(head.at("base64"));
    bool done = head.at("done").as_bool();
    while (!done) {
      Answer chunk = rid_call("fetch_read_body", head.at("rid").as_uint());
      if (!chunk.ok) return "read failed: " + chunk.text();
      out += bytes_of(chunk.at("base64"));
      done = chunk.at("done").as_bool();
      if (reads) ++*reads;
    }
    return out;
  }

  std::string request_body(const std::string& url) {
    Answer head = request("GET", url);
    return head.ok ? body(head) : "failed: " + head.text();
  }

 private:
  shell::Plugin plugin_;
  shell::AccessCheck access_;
  std::shared_ptr<shell::StateRegistry> states_;
  std::unique_ptr<shell::HeadlessHost> host_;
};

// Sets just the cache directory, where the cookie file goes; everything else keeps its default.
shell::HttpOptions options_in(const fs::path& dir) {
  shell::HttpOptions o;
  o.cache_dir = dir;
  return o;
}

// Echoes what arrived: method, the chosen headers and the body.
void echo(const SeenRequest& r, Connection& c) {
  // One field per line, with the body last because it may itself contain line breaks. A header
  // that was not sent leaves its field empty, so `cookie=` directly before a line break means that
  // no cookie came.
  std::string text = r.method + " " + r.path + "\ncookie=" + r.header("cookie") + "\nx-token=" + r.header("x-token") +
                     "\nauthorization=" + r.header("authorization") + "\ncontent-type=" + r.header("content-type") +
                     "\nbody=" + r.body;
  // The unusual reason phrase shows that `statusText` is taken from the response and not derived
  // from the status code.
  c.write(response(200, "Fine Thanks", {"X-Seen: yes", "Content-Type: text/plain"}, text));
}

// Checks the real grants: all five fetch commands get a scope, even in a window like w-3. The
// patterns admit http and https with whatever host, port and path the table tries, and refuse the
// other schemes.
TEST(HttpScope, TheApplicationsGrantsHandOverItsPatterns) {
  auto access = product_access();
  for (const char* command : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    auto grant = access(std::string("plugin:http|") + command, "w-3", "w-3");
    ASSERT_TRUE(grant.ok()) << command;
    EXPECT_NE(grant->scope, nullptr) << command;
  }
  // A command of another plug-in may be granted without a scope, so a null scope is not a refusal.
  EXPECT_EQ(access("plugin:window|title", "main", "main")->scope, nullptr);
  const auto scope = access("plugin:http|fetch", "main", "main")->scope;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/", true},        {"https://example.com:8443/a/b?q#f", true},
      {"http://example.com/deep/er/path", true}, {"http://localhost:1234/x", true},
      {"http://127.0.0.1:9/", true},         {"ftp://example.com/", false},
      {"file:///etc/passwd", false},         {"ws://example.com/", false},
      {"data:text/plain,hi", false},         {"fgapp://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    auto u = ferngrove::support::url::parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    auto allowed = shell::scope_allows(*scope, *u);
    ASSERT_TRUE(allowed.ok()) << allowed.error();
    EXPECT_EQ(*allowed, c.allowed) << c.url;
  }
}

TEST(HttpScope, DenyEntriesWinAndComponentsLeftOutMatchAll) {
  // The allow entry for localhost names no path, so any path and query match. The deny entry names
  // no path either and so covers the whole host, which is why `/api/v1` on it is refused although
  // the first allow pattern matches. The star after `/api/` also spans slashes, as in `v1/x`.
  auto narrow = url_scope({"https://*.example.com/api/*", "http://localhost:*"}, {"https://secret.example.com"});
  for (const auto& [u, allowed] : std::vector<std::pair<std::string, bool>>{
           {"https://a.example.com/api/v1/x", true},
           {"https://a.example.com/other", false},
           {"https://secret.example.com/api/v1", false},
           {"http://localhost:81/anything?x", true},
           {"http://127.0.0.1:81/", false}}) {
    EXPECT_EQ(shell::scope_allows(*narrow, *ferngrove::support::url::parse(u)).value(), allowed) << u;
  }
  // An entry that names no pattern is an error, never a silent miss.
  shell::CommandScope broken{{}, {Json("https://*")}};
  // The entry is a bare string instead of an object. Skipping it would quietly drop a deny rule,
  // so the check has to fail.
  auto r = shell::scope_allows(broken, *ferngrove::support::url::parse("https://a.example.com/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), R"(invalid url scope entry "https://*": expected an object with a text `url`)");
}

// The address is tested when the request is registered and again at every redirect, so `/closed`
// can be reached neither directly nor by a hop.
TEST(HttpFetch, RefusesUrlsOutsideTheScopeBeforeConnecting) {
  TempDir dir;
  LoopbackServer server;
  Plug plug(options_in(dir.path), granting(url_scope({"http://127.0.0.1:*/open/*"}, {})));
  const std::string closed = server.url("/closed");
  Answer a = plug.fetch("GET", closed);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: " + closed);
  // A separate plug-in with the application's own scope, which does not admit ftp.
  a = Plug(options_in(dir.path)).fetch("GET", "ftp://127.0.0.1/x");
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: ftp://127.0.0.1/x");
  // A redirect out of the scope is refused before its target is contacted.
  server.on("/open/hop", [&](const SeenRequest&, Connection& c) {
    c.write(response(302, "Found", {"Location: " + closed}, ""));
  });
  a = plug.request("GET", server.url("/open/hop"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: " + closed);
  // The server records each request before answering it, so a missing entry proves that the
  // address was not contacted.
  for (const auto& r : server.seen()) EXPECT_NE(r.path, "/closed");
}

// What the plug-in allows is the scope of the call, nothing of its own: the
// same plug-in state refuses what one call's deny entry names, follows no
// redirect into it, allows nothing to a call without a scope, and refuses a
// scope it cannot read.
TEST(HttpFetch, EachCallIsHeldToTheScopeItCarries) {
  TempDir dir;
  LoopbackServer server;
  server.on("/open/page", echo);
  server.on("/open/secret", echo);
  server.on("/open/hop", [&](const SeenRequest&, Connection& c) {
    c.write(response(302, "Found", {"Location: /open/secret"}, ""));
  });
  // The access check below captures this variable by reference. Assigning to it changes what the
  // next call is granted while the plug-in and its state stay the same.
  std::shared_ptr<const shell::CommandScope> scope = url_scope({"http://127.0.0.1:*/**"}, {"http://*:*/open/secret"});
  Plug plug(options_in(dir.path), [&scope](std::string_view, std::string_view,
                                           std::string_view) -> ferngrove::support::Result<shell::AccessGrant> {
    return shell::AccessGrant{scope};
  });
  // Fifteen characters are exactly the first echoed line: four for "GET ", ten for the path and
  // one for the line break.
  EXPECT_EQ(plug.request_body(server.url("/open/page")).substr(0, 15), "GET /open/page\n");
  Answer a = plug.fetch("GET", server.url("/open/secret"));
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: " + server.url("/open/secret"));
  // The first hop is allowed by the scope; it is the redirect's target, resolved from a relative
  // Location, that the deny entry stops.
  a = plug.request("GET", server.url("/open/hop"));
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: " + server.url("/open/secret"));
  // A call without a scope is allowed nothing, rather than everything.
  scope = nullptr;
  a = plug.fetch("GET", server.url("/open/page"));
  EXPECT_EQ(a.text(), "url not allowed on the configured scope: " + server.url("/open/page"));
  // The single allow entry is an empty object. It has no `url` to read, so the call fails with an
  // error about the entry and not with the usual refusal.
  scope = std::make_shared<const shell::CommandScope>(shell::CommandScope{{Json::object()}, {}});
  a = plug.fetch("GET", server.url("/open/page"));
  EXPECT_EQ(a.text(), "invalid url scope entry {}: expected an object with a text `url`");
  for (const auto& r : server.seen()) EXPECT_NE(r.path, "/open/secret");
  EXPECT_EQ(server.seen().size(), 2u);  // the page and the hop
}

TEST(HttpFetch, SendsMethodHeadersAndBytesBody) {
  TempDir dir;
  LoopbackServer server;
  server.on("/echo", echo);
  Plug plug(options_in(dir.path));
  // The explicit length is needed because the text holds a zero byte, at which a plain conversion
  // would stop. The twelve bytes are the eleven written here and the literal's own terminating
  // zero.
  std::string body("bin\0\x01\xff\x80 end", 12);
  // The fragment stays on the client, so neither the server nor the reported URL shows `#frag`.
  // The page's Content-Length of 999 and its Host are replaced by the true values; a false length
  // would leave the server waiting for bytes that do not come.
  Answer head = plug.request("PUT", server.url("/echo?x=1#frag"), body,
                             {{"X-Token", "t1"}, {"Content-Type", "application/octet-stream"},
                              {"Content-Length", "999"}, {"Host", "evil.example"}});
  ASSERT_TRUE(head.ok) << head.text();
  EXPECT_EQ(head.at("status").as_uint(), 200u);
  EXPECT_EQ(head.at("statusText").as_string(), "Fine Thanks");
  EXPECT_EQ(head.at("url").as_string(), server.url("/echo?x=1"));
  EXPECT_FALSE(head.at("redirected").as_bool());
  bool seen_header = false;
  for (const Json& pair : head.at("headers").as_array())
    if (pair.as_array()[0].as_string() == "X-Seen") seen_header = pair.as_array()[1].as_string() == "yes";
  EXPECT_TRUE(seen_header);
  EXPECT_EQ(plug.body(head), "PUT /echo?x=1\ncookie=\nx-token=t1\nauthorization=\ncontent-type=application/octet-stream"
                             "\nbody=" + body);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The page cannot rewrite the message's framing.
  EXPECT_EQ(seen[0].header("content-length"), "12");
  EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  // A small body came whole with the head: the request is finished.
  EXPECT_TRUE(head.at("done").as_bool());
  // Once a response is done its id is forgotten, so reading on is an error and not an empty chunk.
  EXPECT_EQ(plug.rid_call("fetch_read_body", head.at("rid").as_uint()).text(),
            "unknown request id " + std::to_string(head.at("rid").as_uint()));
}

// The faults in the table are found by `fetch` itself, before anything is sent. The header value
// with a line break matters most: passed on as it is, it would add a second header to the message.
TEST(HttpFetch, BadRequestsAndNetworkErrorsAreClearErrors) {
  TempDir dir;
  Plug plug(options_in(dir.path));
  struct Case {
    std::string method, url, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  } cases[] = {
      {"GET", "http://127.0.0.1:1/", "x", {}, "Request with GET/HEAD method cannot have body."},
      {"GET", "http://127.0.0.1:1/", "", {{"x-a", "v\r\nx-b: injected"}}, "Invalid header value for x-a"},
      {"GET", "http://127.0.0.1:1/", "", {{"bad name", "v"}}, "Invalid header name: bad name"},
      {"GE T", "http://127.0.0.1:1/", "", {}, "'GE T' is not a valid HTTP method."},
      {"GET", "http://[::1", "", {}, "invalid url http://[::1: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    Answer a = plug.fetch(c.method, c.url, c.body, c.headers);
    EXPECT_FALSE(a.ok) << c.error;
    EXPECT_EQ(a.text(), c.error);
  }
  // These calls go without the request header, so the arguments are taken from the JSON body and
  // the first missing one is named.
  EXPECT_EQ(plug.call("fetch", "{}").text(), "command fetch missing required key url");
  EXPECT_EQ(plug.call("fetch_send", "{}").text(), "command fetch_send missing required key rid");
  EXPECT_EQ(plug.call("fetch_send", R"({"rid":"7"})").text(),
            "invalid args `rid` for command `fetch_send`: invalid type: string \"7\", expected u64");
  // Nothing listens on port 1: the send fails with the connection's error.
  Answer refused = plug.request("GET", "http://127.0.0.1:1/");
  EXPECT_FALSE(refused.ok);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(refused.text().find("onnect"), std::string::npos) << refused.text();
}

TEST(HttpFetch, FollowsRedirectsAsABrowserDoes) {
  TempDir dir;
  LoopbackServer server;
  server.on("/echo", echo);
  // Makes a handler that redirects to `to`: a full URL is used as it stands, and a bare path
  // becomes an absolute URL on this server. The handler outlives this call, so status and target
  // are copied into it.
  auto hop = [&](int status, std::string to) {
    return [status, to, &server](const SeenRequest&, Connection& c) {
      std::string target = to.find("://") != std::string::npos ? to : server.url(to);
      c.write(response(status, "Moved", {"Location: " + target}, "moved"));
    };
  };
  server.on("/302", hop(302, "/echo"));
  server.on("/307", hop(307, "/echo"));
  server.on("/303", hop(303, "/echo"));
  // The Location has no leading slash, so it must be resolved against the address of the request:
  // `/relative` leads to `/echo`.
  server.on("/relative", [](const SeenRequest&, Connection& c) {
    c.write(response(301, "Moved", {"Location: echo?from=rel"}, ""));
  });
  server.on("/loop", hop(302, "/loop"));
  server.on("/ftp", hop(302, "ftp://127.0.0.1/x"));
  // Another origin on the same server: "localhost" instead of 127.0.0.1.
  server.on("/cross", hop(307, "http://localhost:" + std::to_string(server.port()) + "/echo"));
  Plug plug(options_in(dir.path));
  const std::vector<std::pair<std::string, std::string>> auth = {{"authorization", "Bearer s3cret"},
                                                                 {"content-type", "text/plain"}};
  // After a 302 or 303 a POST turns into a GET and loses its body and content type, while a 307
  // repeats it unchanged. Going to another origin drops the authorization but keeps the rest. With
  // "error" the redirect is a failure, and with "manual" the 302 itself is the result, body
  // included.
  struct Case {
    std::string method, path, redirect;
    std::string expect;  // the echoed first line and body, or the error
  } cases[] = {
      {"POST", "/302", "", "GET /echo|body=|auth=Bearer s3cret|type="},
      {"POST", "/303", "", "GET /echo|body=|auth=Bearer s3cret|type="},
      {"POST", "/307", "", "POST /echo|body=payload|auth=Bearer s3cret|type=text/plain"},
      {"POST", "/cross", "", "POST /echo|body=payload|auth=|type=text/plain"},
      {"GET", "/relative", "", "GET /echo?from=rel|body=|auth=Bearer s3cret|type=text/plain"},
      {"GET", "/loop", "", "error: too many redirects"},
      {"GET", "/ftp", "", "error: redirect to a non-HTTP URL: ftp://127.0.0.1/x"},
      {"GET", "/302", "error", "error: unexpected redirect"},
      {"GET", "/302", "manual", "302 moved"},
  };
  for (const auto& c : cases) {
    Answer head = plug.request(c.method, server.url(c.path), c.method == "POST" ? "payload" : "", auth, c.redirect);
    std::string got;
    if (!head.ok) {
      got = "error: " + head.text();
    } else if (head.at("status").as_uint() != 200) {
      got = std::to_string(head.at("status").as_uint()) + " " + plug.body(head);
    } else {
      // Reduces the echoed text to one line to compare. The offsets are the lengths of the field
      // names with their equals sign, 14 for `authorization=` and 13 for `content-type=`; the body
      // keeps its name.
      std::string text = plug.body(head);
      std::istringstream in(text);
      std::string line, first, body, a, type;
      std::getline(in, first);
      while (std::getline(in, line)) {
        if (line.rfind("body=", 0) == 0) body = line;
        if (line.rfind("authorization=", 0) == 0) a = line.substr(14);
        if (line.rfind("content-type=", 0) == 0) type = line.substr(13);
      }
      got = first + "|" + body + "|auth=" + a + "|type=" + type;
      EXPECT_TRUE(head.at("redirected").as_bool()) << c.path;
      EXPECT_NE(head.at("url").as_string().find("/echo"), std::string::npos) << c.path;
    }
    EXPECT_EQ(got, c.expect) << c.method << " " << c.path << " " << c.redirect;
  }
  int loops = 0;
  // The comparison counts as 0 or 1, so this adds up the visits to `/loop`.
  for (const auto& r : server.seen()) loops += r.path == "/loop";
  EXPECT_EQ(loops, 21);  // the first request and twenty redirects
}

// A 10 MB body: read in chunks of at most the chunk size, then cancelled.
// The server sees its connection closed long before it could send the rest.
TEST(HttpFetch, StreamsALargeBodyAndCancelsItMidway) {
  TempDir dir;
  LoopbackServer server;
  constexpr size_t kTotal = 10 * 1024 * 1024;
  std::promise<std::pair<size_t, bool>> outcome;
  // Writes until all is sent or a write fails, which happens once the client has closed the
  // connection. Only blocks written successfully are counted, so `sent` stays below the total
  // exactly when the client left early.
  server.on("/big", [&](const SeenRequest&, Connection& c) {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n";
    c.write(head);
    std::string block(16 * 1024, 'z');
    size_t sent = 0;
    while (sent < kTotal && c.write(block)) sent += block.size();
    outcome.set_value({sent, sent < kTotal});
  });
  shell::HttpOptions o = options_in(dir.path);
  // Small chunks keep the amount asked for low: eight reads take at most 512 KiB of the 10 MiB,
  // which leaves the server well short of the end at the time of the cancel.
  o.chunk_bytes = 64 * 1024;
  Plug plug(o);
  Answer head = plug.request("GET", server.url("/big"));
  ASSERT_TRUE(head.ok) << head.text();
  const uint64_t rid = head.at("rid").as_uint();
  size_t got = bytes_of(head.at("base64")).size();
  for (int i = 0; i < 8; ++i) {
    Answer chunk = plug.rid_call("fetch_read_body", rid);
    ASSERT_TRUE(chunk.ok) << chunk.text();
    std::string bytes = bytes_of(chunk.at("base64"));
    EXPECT_LE(bytes.size(), o.chunk_bytes);
    EXPECT_EQ(bytes.find_first_not_of('z'), std::string::npos);
    got += bytes.size();
  }
  EXPECT_GT(got, 0u);
  EXPECT_TRUE(plug.rid_call("fetch_cancel_body", rid).ok);
  auto fut = outcome.get_future();
  // The handler reports when its write fails, so the wait is bounded; a cancel that left the
  // connection open would show up as a timeout here.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [sent, closed_early] = fut.get();
  EXPECT_TRUE(closed_early);
  // Half the body, 5 MiB, leaves ample room for what was read plus what sits in buffers on both
  // sides, yet still catches a client that goes on downloading.
  EXPECT_LT(sent, kTotal / 2) << "the server wrote " << sent << " bytes";
  EXPECT_EQ(plug.rid_call("fetch_read_body", rid).text(), "unknown request id " + std::to_string(rid));
  // Cancelling again is harmless.
  EXPECT_TRUE(plug.rid_call("fetch_cancel_body", rid).ok);
}

// Cancelling has two effects to check: the pending send is answered with an error, and the
// connection is really closed, as the server's side observes.
TEST(HttpFetch, CancelsARequestInFlight) {
  TempDir dir;
  LoopbackServer server;
  // Each promise can be set once, so `/slow` may be reached by a single request. The second one
  // made for it below is cancelled before it is sent.
  std::promise<bool> peer_closed;
  std::promise<void> arrived;
  server.on("/slow", [&](const SeenRequest&, Connection& c) {
    arrived.set_value();
    peer_closed.set_value(c.wait_closed(15000));
  });
  Plug plug(options_in(dir.path));
  Answer rid = plug.fetch("GET", server.url("/slow"));
  ASSERT_TRUE(rid.ok);
  auto pending = plug.send(rid.value.as_uint());
  // Waits until the server has the request. Cancelling sooner could hit a request that has not
  // left yet, which is the other case, tested further down.
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(plug.rid_call("fetch_cancel", rid.value.as_uint()).ok);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer a = pending.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text(), "request cancelled");
  EXPECT_TRUE(peer_closed.get_future().get());
  // A request cancelled before it was sent is gone as well.
  Answer unsent = plug.fetch("GET", server.url("/slow"));
  EXPECT_TRUE(plug.rid_call("fetch_cancel", unsent.value.as_uint()).ok);
  EXPECT_EQ(plug.send(unsent.value.as_uint()).get().text(),
            "unknown request id " + std::to_string(unsent.value.as_uint()));
}

TEST(HttpFetch, RequestsBelongToTheWindowThatMadeThem) {
  TempDir dir;
  LoopbackServer server;
  server.on("/echo", echo);
  Plug plug(options_in(dir.path));
  Answer rid = plug.fetch("GET", server.url("/echo"));
  ASSERT_TRUE(rid.ok);
  const uint64_t id = rid.value.as_uint();
  // Another window gets the same answer as for an id that does not exist, so it cannot tell that
  // the request is there.
  EXPECT_EQ(plug.send(id, "w-1").get().text(), "unknown request id " + std::to_string(id));
  // The cancel reports success but must leave the other window's request alone; the send that
  // follows proves it still exists.
  EXPECT_TRUE(plug.rid_call("fetch_cancel", id, "w-1").ok);
  Answer head = plug.send(id).get();
  EXPECT_TRUE(head.ok) << head.text();
  // The attempt from the wrong window did not reach the server.
  EXPECT_EQ(server.seen().size(), 1u);
}

// The shell calls the hook when a window is destroyed or its page replaced:
// that window's requests end, in flight or not; other windows' stay.
TEST(HttpFetch, AWindowGoneTakesItsRequestsAlong) {
  // Sets up three requests before the window goes: one of main in flight, one of main not yet
  // sent, and one of w-1. The first must end as cancelled and the second be forgotten, while the
  // third can still be sent.
  TempDir dir;
  LoopbackServer server;
  std::promise<bool> peer_closed;
  std::promise<void> arrived;
  server.on("/slow", [&](const SeenRequest&, Connection& c) {
    arrived.set_value();
    peer_closed.set_value(c.wait_closed(15000));
  });
  server.on("/echo", echo);
  Plug plug(options_in(dir.path));
  plug.window_gone("main");  // before the plug-in has started: nothing to do
  Answer slow = plug.fetch("GET", server.url("/slow"));
  ASSERT_TRUE(slow.ok) << slow.text();
  auto pending = plug.send(slow.value.as_uint());
  // The request has to be in flight when the window goes, or its connection would not be there to
  // be closed.
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const uint64_t unsent = plug.fetch("GET", server.url("/echo")).value.as_uint();
  const uint64_t other = plug.fetch("GET", server.url("/echo"), "", {}, "", "w-1").value.as_uint();
  plug.window_gone("main");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().text(), "request cancelled");
  // An answer to the page is not enough: the connection itself must be closed, and the server sees
  // that.
  EXPECT_TRUE(peer_closed.get_future().get());
  EXPECT_EQ(plug.send(unsent).get().text(), "unknown request id " + std::to_string(unsent));
  Answer head = plug.send(other, "w-1").get();
  EXPECT_TRUE(head.ok) << head.text();
  // The window's next page starts afresh.
  EXPECT_TRUE(plug.fetch("GET", server.url("/echo")).ok);
}

TEST(HttpCookies, KeptInTheCacheFileAcrossRuns) {
  TempDir dir;
  LoopbackServer server;
  server.on("/login", [](const SeenRequest&, Connection& c) {
    c.write(response(200, "OK", {"Set-Cookie: sid=abc123; Path=/; Max-Age=3600; HttpOnly"}, "in"));
  });
  server.on("/logout", [](const SeenRequest&, Connection& c) {
    c.write(response(200, "OK", {"Set-Cookie: sid=; Path=/; Max-Age=0"}, "out"));
  });
  server.on("/echo", echo);
  // None of these directories exists yet, so the plug-in has to create the whole path.
  const fs::path cache = dir.path / "made" / "by" / "plugin";
  {
    // The block ends the first plug-in before the file is read, so what is checked is what a
    // finished run leaves behind.
    Plug plug(options_in(cache));
    Answer login = plug.request("GET", server.url("/login"));
    ASSERT_TRUE(login.ok) << login.text();
    // The cookie is kept for later requests but must not appear among the headers handed to the
    // page, which has no business with its value.
    for (const Json& pair : login.at("headers").as_array())
      EXPECT_EQ(json::write(pair).find("abc123"), std::string::npos) << "Set-Cookie shown";
    EXPECT_NE(plug.request_body(server.url("/echo")).find("cookie=sid=abc123"), std::string::npos);
  }
  const fs::path file = cache / ".cookies";
  std::ifstream in(file);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In the file a tab separates a cookie's name from its value.
  EXPECT_NE(stored.find("sid\tabc123"), std::string::npos) << stored;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Readable and writable by the owner alone, since the file holds session cookies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // A new plug-in on the same directory stands for the next run: it must send the cookie without
    // another login.
    Plug again(options_in(cache));
    EXPECT_NE(again.request_body(server.url("/echo")).find("cookie=sid=abc123"), std::string::npos);
    // A cookie the server removes is gone from the rewritten file, which
    // stays private.
    EXPECT_TRUE(again.request("GET", server.url("/logout")).ok);
    // An empty `cookie=` field shows that Max-Age=0 removed the cookie at once, in memory as well
    // as in the file.
    EXPECT_NE(again.request_body(server.url("/echo")).find("cookie=\n"), std::string::npos);
  }
  std::ifstream reread(file);
  std::string after((std::istreambuf_iterator<char>(reread)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after.find("abc123"), std::string::npos) << after;
  // Checked again because rewriting a file can replace it by a new one, with other permissions.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that is no cookie jar gives an empty jar, not an error.
  fs::path junk = dir.path / "junk";
  fs::create_directories(junk);
  // Covers a binary line, an empty line and a line of nothing but tabs. The stream is a temporary,
  // so it is flushed and closed before the plug-in reads the file.
  std::ofstream(junk / ".cookies") << "\x01\x02 not a jar\n\n\t\t\t\n";
  Plug fresh(options_in(junk));
  EXPECT_NE(fresh.request_body(server.url("/echo")).find("cookie=\n"), std::string::npos);
}

// The same server and certificate are tried twice: without the test's root the connection must
// fail, and with it the whole body must arrive.
TEST(HttpsFetch, TrustsOnlyTheGivenRoots) {
  TempDir dir;
  auto cert = loopback::make_test_certificate(dir.path);
  loopback::HttpsServer server(cert);
  // The odd remainder of 17 bytes keeps the body from being a multiple of an even chunk size, so a
  // short last chunk is tested too.
  constexpr uint64_t kSize = 3 * 1024 * 1024 + 17;
  loopback::Route blob;
  blob.generated_size = kSize;
  server.route("/blob", blob);
  // With the system's roots the test CA is a stranger. (First: a TLS
  // session resumed from a trusting run would not show it.)
  {
    Plug system(options_in(dir.path / "cache2"));
    Answer refused = system.request("GET", server.url("/blob"));
    EXPECT_FALSE(refused.ok) << refused.text().substr(0, 200);
    EXPECT_FALSE(refused.text().empty());
  }
  shell::HttpOptions o = options_in(dir.path / "cache");
  // From here on the test's own certificate is the trusted root, in a plug-in with its own cache
  // directory.
  o.trust_roots = cert.cert;
  Plug plug(o);
  Answer head = plug.request("GET", server.url("/blob"));
  ASSERT_TRUE(head.ok) << head.text();
  size_t reads = 0;
  std::string body = plug.body(head, &reads);
  EXPECT_EQ(body.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB each.
  EXPECT_TRUE(body == loopback::pattern_bytes(kSize));
  // Shows that the body came in pieces. With chunks of 64 KiB, for example, it makes 48 full ones
  // and 17 bytes; even if the head brought a full chunk, 48 reads would remain.
  EXPECT_GE(reads, kSize / o.chunk_bytes);
}

}  // namespace
