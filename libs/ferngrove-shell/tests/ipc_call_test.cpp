/*
 * Checks how a page's call to the shell is read, in both forms it can take, and what the shell
 * does with events and links. A JSON call is one array of command, headers and arguments; a bytes
 * call brings its command and headers percent-encoded, and both end up with lower-case header
 * names. Keys are compared whole, and script strings are quoted and escaped. Events wait in a
 * queue until the page listens for their name, so the order of hold, listen and new_document
 * matters. Links are sorted by URI into those of the app and those handed to the desktop.
 */
#include "ipc_call.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "event_queue.hpp"
#include "navigation.hpp"

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;

namespace {

TEST(IpcCall, ParsesCallsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> command;  // none: refused
    std::string_view error;                   // prefix of the refusal
  };
  // A call is an array of exactly three elements with a string first. The types of the other two
  // are not grounds for refusal: null headers and a list as arguments both pass.
  const Case cases[] = {
      {R"(["get_data_dir",{},{}])", "get_data_dir", ""},
      {R"(["x",null,[1,2]])", "x", ""},
      {R"(["x",{}])", std::nullopt, "invalid IPC payload: not a call"},
      {R"(["x",{},{},{}])", std::nullopt, "invalid IPC payload: not a call"},
      {R"([1,{},{}])", std::nullopt, "invalid IPC payload: not a call"},
      {R"({"command":"x"})", std::nullopt, "invalid IPC payload: not a call"},
      {R"(["x",{},)", std::nullopt, "invalid IPC payload: "},
      {"", std::nullopt, "invalid IPC payload: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = shell::parse_call(c.text);
    if (c.command) {
      ASSERT_TRUE(call.ok()) << call.error();
      EXPECT_EQ(call->command, *c.command);
    } else {
      ASSERT_FALSE(call.ok());
      EXPECT_EQ(call.error().substr(0, c.error.size()), c.error);
      // Rows that expect just the bare prefix are those where the JSON reader itself failed. Its
      // wording is left open, but there must be some text after the prefix.
      if (c.error.size() == std::string_view("invalid IPC payload: ").size()) {
        EXPECT_GT(call.error().size(), c.error.size()) << "the reader's reason follows";
      }
    }
  }
}

TEST(IpcCall, KeepsArgumentsAndTextHeadersOnly) {
  // The header "n" holds a number and is dropped without failing the call, so two of three remain,
  // in their order.
  auto call = shell::parse_call(R"(["cmd",{"X-Fg-Status":"206","n":1,"Other":"a"},{"k":[1,"2"]}])");
  ASSERT_TRUE(call.ok()) << call.error();
  ASSERT_EQ(call->headers.size(), 2u);
  EXPECT_EQ(call->headers[0].name, "x-fg-status");
  EXPECT_EQ(call->headers[0].value, "206");
  EXPECT_EQ(call->headers[1].name, "other");
  EXPECT_EQ(json::write(call->args), R"({"k":[1,"2"]})");
}

// One broken escape refuses the whole text instead of passing it through. In "%%41" the first "%"
// is followed by "%4", which is no hex pair, so the valid "%41" behind it does not help. An empty
// input is a success with an empty result, not a refusal.
TEST(IpcCall, PercentDecoding) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a%20b", "a b"},
      {"%7B%22x%22%3A1%7D", R"({"x":1})"},
      {"%c3%A4", "\xC3\xA4"},
      {"%00", std::string(1, '\0')},
      {"a+b", "a+b"},      // encodeURIComponent never writes '+' for a space
      {"%41", "A"},        // an escape that ends the text
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"a%4", std::nullopt},
      {"%G1", std::nullopt},
      {"%1G", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell::percent_decoded(in), want) << in;
}

TEST(IpcCall, BytesCallHead) {
  // The second argument decodes to {"X-Fg-Request-Id":"17"}.
  auto head = shell::parse_bytes_call_head("media_range_respond", "%7B%22X-Fg-Request-Id%22%3A%2217%22%7D");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->command, "media_range_respond");
  ASSERT_EQ(head->headers.size(), 1u);
  EXPECT_EQ(head->headers[0].name, "x-fg-request-id");
  EXPECT_EQ(head->headers[0].value, "17");

  // Headers that are no JSON object add none; the call still goes.
  for (std::string_view headers : {"", "%5B1%5D", "not%20json"}) {
    // "%5B1%5D" decodes to [1], valid JSON but no object. The command is decoded as well, so
    // "cmd%3Ax" becomes "cmd:x".
    auto h = shell::parse_bytes_call_head("cmd%3Ax", headers);
    ASSERT_TRUE(h.ok()) << headers;
    EXPECT_EQ(h->command, "cmd:x");
    EXPECT_TRUE(h->headers.empty()) << headers;
  }
  // A broken escape in either argument refuses the call, unlike headers that decode well but are
  // no object. Both cases share one message.
  for (auto [command, headers] : {std::pair{"cmd%", "{}"}, std::pair{"cmd", "%7"}}) {
    auto bad = shell::parse_bytes_call_head(command, headers);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid IPC payload: a broken escape in the call's headers");
  }
}

TEST(IpcCall, Keys) {
  const std::string a = shell::random_key(), b = shell::random_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(shell::same_key(a, a));
  EXPECT_FALSE(shell::same_key(a, b));
  // A key cut by one character must not match, so the comparison cannot stop at the shorter
  // length.
  EXPECT_FALSE(shell::same_key(a, a.substr(0, 31)));
  EXPECT_FALSE(shell::same_key("", a));
}

TEST(IpcCall, ScriptStringsCarryAnyText) {
  // The surrounding quotes are part of the result. The expected text is a raw string: the real
  // newline that goes in comes out as a backslash and an "n".
  EXPECT_EQ(shell::js_string("a\"b\\c\n</script>"), R"("a\"b\\c\n</script>")");
}

// A page that listens late still gets what was sent before, in order; one
// that never listens keeps only the newest.
TEST(EventQueue, HoldsUntilListenedAndBounds) {
  shell::EventQueue q;
  q.hold("a", "1");
  q.hold("b", "2");
  q.hold("a", "3");
  EXPECT_FALSE(q.listens("a"));
  // Listening hands over the events held under that name and takes them out of the queue, which
  // leaves just "b".
  auto now = q.listen("a");
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].payload, "1");
  EXPECT_EQ(now[1].payload, "3");
  EXPECT_TRUE(q.listens("a"));
  EXPECT_EQ(q.held(), 1u);  // "b" waits for its own listener

  // A new document has no listeners yet, so they are forgotten, but events still held survive for
  // it.
  q.new_document();
  EXPECT_FALSE(q.listens("a"));
  EXPECT_EQ(q.held(), 1u);
  EXPECT_EQ(q.listen("b").at(0).payload, "2");

  shell::EventQueue full;
  // Five more than fit are held, numbered from 0. Events 0 to 4 are pushed out, so the oldest one
  // left is "5".
  for (size_t i = 0; i < shell::EventQueue::kMaxHeld + 5; ++i) full.hold("e", std::to_string(i));
  auto kept = full.listen("e");
  ASSERT_EQ(kept.size(), shell::EventQueue::kMaxHeld);
  EXPECT_EQ(kept.front().payload, "5");
  EXPECT_EQ(kept.back().payload, std::to_string(shell::EventQueue::kMaxHeld + 4));
}

TEST(Navigation, AppOriginAndDesktopLinks) {
  // The slash after the host is required. It is what keeps out hosts that merely begin with
  // "localhost", and a port is refused as well.
  const std::pair<std::string_view, bool> app[] = {
      {"fgapp://localhost/", true},
      {"fgapp://localhost/index.html?x#y", true},
      {"fgapp://localhost", false},
      {"fgapp://localhost.evil/", false},
      {"fgapp://localhostx/", false},
      {"fgapp://localhost:80/", false},
      {"https://localhost/", false},
      {"", false},
  };
  for (auto [uri, want] : app) EXPECT_EQ(shell::is_app_uri(uri), want) << uri;
  // Web and mail links go to the desktop, with the scheme matched in either case. The app's own
  // URIs do not, nor do file and script URIs.
  const std::pair<std::string_view, bool> desktop[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:a@example.com", true},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"fgapp://localhost/", false},
      {"ferngrove://x", false},        {"not a url", false},
  };
  for (auto [uri, want] : desktop) EXPECT_EQ(shell::leaves_for_desktop(uri), want) << uri;
}

}  // namespace
