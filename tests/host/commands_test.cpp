// Print requests, session secrets and biometric keys, routes of new
// windows and the routing of deep links, through the real command table.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "ferngrove/shell/plugin_deep_link.hpp"
#include "windows.hpp"

namespace {

using namespace host_test;

// One row of a command table: `args` is the raw JSON handed over and `answer` the exact text
// expected back. Since `ok` starts as false, a row that leaves it out expects a refusal, and a row
// for a call that succeeds has to say `true`.
struct Case {
  std::string command, args, answer;
  bool ok = false;
};

// Makes the calls in row order on one harness, so rows share whatever state the commands keep. The
// checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
void run_cases(Harness& h, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto a = h.call(c.command, c.args);
    // The arguments are cut to 200 bytes because some print requests carry a document of 32 MiB,
    // which would swamp the failure message.
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args.substr(0, 200);
    EXPECT_EQ(a.text(), c.answer) << c.command << " " << c.args.substr(0, 200);
  }
}

// Pastes the numbers, the orientation and `extra` into the JSON unquoted, which lets a row send
// `600.0`, a quoted number or an object where a plain value belongs. A text orientation must
// therefore bring its own quotes, and `extra` must start with a comma.
std::string print_request(std::string html, std::string width, std::string height, std::string orientation,
                          std::string pages, std::string extra = "") {
  Json html_text(html);
  return R"({"request":{"title":"","html":)" + json::write(html_text) + R"(,"pageWidthPoints":)" + width +
         R"(,"pageHeightPoints":)" + height + R"(,"orientation":)" + orientation + R"(,"pageCount":)" + pages + extra +
         "}}";
}

// Rows with several faults pin the order of the checks. The one with an empty document, a width of
// 10 and 0 pages expects the text about the empty document, so that check comes before those of
// page count and width.
TEST(Printing, ChecksInOrderThenRefusesOnThisPlatform) {
  Harness h;
  // In this table the text marks a request that passed every check, so these rows are the accepted
  // ones even though `ok` is false.
  const std::string mac = "native document printing is currently available on macOS only";
  // Prefix of the answers for arguments that do not decode into a request; the size, page and
  // orientation checks answer without it.
  const std::string arg = "invalid args `request` for command `print_document`: ";
  // Exactly at the limit, 33,554,432 bytes: this document passes, and the same one with a single
  // byte more is refused.
  const std::string big(32u * 1024 * 1024, 'x');
  // The limits are inclusive: a width of 72 passes and 71.5 fails, a height of 6144 passes and
  // 6144.5 fails, 500 pages pass and 501 fail. A square page of 600 by 600 suits portrait, as only
  // a width above the height is refused. A request may also come as an array of exactly six
  // values, and an unknown field such as `extra` is ignored.
  run_cases(h, {
      {"print_document", print_request("<p>", "612", "792", R"("portrait")", "1"), mac},
      {"print_document", print_request(big, "612", "792", R"("portrait")", "500"), mac},
      {"print_document", print_request(big + "x", "612", "792", R"("portrait")", "1"),
       "the print document exceeds the 32 MiB native limit"},
      {"print_document", print_request("", "10", "792", R"("portrait")", "0"), "the print document is empty"},
      {"print_document", print_request("<p>", "612", "792", R"("portrait")", "0"),
       "page count must be between 1 and 500"},
      {"print_document", print_request("<p>", "612", "792", R"("portrait")", "501"),
       "page count must be between 1 and 500"},
      {"print_document", print_request("<p>", "71.5", "792", R"("portrait")", "1"),
       "page width must be between 72 and 6144 points"},
      {"print_document", print_request("<p>", "72", "6144.5", R"("portrait")", "1"),
       "page height must be between 72 and 6144 points"},
      {"print_document", print_request("<p>", "72", "6144", R"("portrait")", "1"), mac},
      {"print_document", print_request("<p>", "612", "792", R"("landscape")", "1"),
       "landscape page width cannot be less than its height"},
      {"print_document", print_request("<p>", "792", "612", R"("landscape")", "1"), mac},
      {"print_document", print_request("<p>", "792", "612", R"("portrait")", "1"),
       "portrait page width cannot exceed its height"},
      {"print_document", print_request("<p>", "600", "600", R"("portrait")", "1"), mac},
      {"print_document", print_request("<p>", "600.0", "600", R"({"landscape":null})", "1", R"(,"extra":1)"), mac},
      {"print_document", print_request("<p>", "600", "600", R"("Portrait")", "1"),
       arg + "unknown variant `Portrait`, expected `portrait` or `landscape`"},
      {"print_document", print_request("<p>", "600", "600", R"("portrait")", "2.0"),
       arg + "invalid type: floating point `2.0`, expected u64"},
      {"print_document", print_request("<p>", "\"600\"", "600", R"("portrait")", "1"),
       arg + "invalid type: string \"600\", expected f64"},
      {"print_document", R"({"request":{"title":"","html":"<p>"}})", arg + "missing field `pageWidthPoints`"},
      {"print_document", R"({"request":["t","<p>",612,792,"portrait",3]})", mac},
      {"print_document", R"({"request":["t","<p>",612,792,"portrait"]})",
       arg + "invalid length 5, expected struct NativePrintRequest with 6 elements"},
      {"print_document", R"({"request":["t","<p>",612,792,"portrait",3,4]})",
       arg + "invalid length 7, expected fewer elements in array"},
      {"print_document", R"({"request":"doc"})",
       arg + "invalid type: string \"doc\", expected struct NativePrintRequest"},
      {"print_document", "{}", "invalid args `request` for command `print_document`: command print_document missing required key request"},
  });
}

// Arguments are checked before availability: a bad key or value gets its own text, and only a
// well-formed call gets as far as `na`. The first row has both a long key and an empty value and
// expects the key's text, so the key is checked first.
TEST(SecretsAndBiometricKeys, AnswerTheirTextsForGoodAndBadInputs) {
  Harness h;
  const std::string na = "biometric authentication not available";
  // Lengths count bytes, not characters: each of these 64 letters takes two bytes in UTF-8, which
  // gives 128, the longest key accepted.
  const std::string key128 = [] { std::string s; for (int i = 0; i < 64; ++i) s += "\u00e9"; return s; }();
  // 65 letters but 130 bytes, so a check that counted characters would wrongly let it through.
  const std::string key130 = key128 + "\u00e9";
  const std::string v4096(4096, 'v');
  // Both helpers paste their text without escaping, so keys and values here must hold no quotes,
  // backslashes or control characters.
  auto set = [](std::string k, std::string v) { return R"({"key":")" + k + R"(","value":")" + v + R"("})"; };
  auto key = [](std::string k) { return R"({"key":")" + k + R"("})"; };
  // Reading a secret or clearing a key succeeds with null, while storing, removing and loading are
  // refused with `na`. In the base64 row the `!` is byte 33 at offset 4, counted from zero. The
  // row with a lone `!` and no account expects the missing argument to be reported, not the bad
  // base64.
  run_cases(h, {
      {"session_secret_set", set(std::string(129, 'k'), ""), "session secret key must be 1..=128 bytes"},
      {"session_secret_set", set("k", v4096 + "v"), "session secret value must be 1..=4096 bytes"},
      {"session_secret_set", set("k", ""), "session secret value must be 1..=4096 bytes"},
      {"session_secret_set", set(key128, v4096), na},
      {"session_secret_set", set(key130, "v"), "session secret key must be 1..=128 bytes"},
      {"session_secret_get", key(""), "session secret key must be 1..=128 bytes"},
      {"session_secret_get", key("k"), "null", true},
      {"session_secret_remove", key("k"), na},
      {"session_secret_remove", key(std::string(129, 'k')), "session secret key must be 1..=128 bytes"},
      {"biometric_available", R"({"anything":1})", "false", true},
      {"has_biometric_key", R"({"accountId":"a"})", "false", true},
      {"save_biometric_key", R"({"keyB64":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","accountId":"a"})", na},
      {"save_biometric_key", R"({"keyB64":"AAAAAAAAAAAAAAAAAAAAAA==","accountId":"a"})",
       "invalid key: expected 32 bytes, got 16"},
      {"save_biometric_key", R"({"keyB64":"AAAA!AAA","accountId":"a"})",
       "invalid key: invalid base64: Invalid symbol 33, offset 4."},
      {"save_biometric_key", R"({"keyB64":"!"})",
       "invalid args `accountId` for command `save_biometric_key`: command save_biometric_key missing required key accountId"},
      {"load_biometric_key", R"({"accountId":""})", na},
      {"clear_biometric_key", R"({"accountId":"a"})", "null", true},
      {"session_secret_get", R"({"key":5})",
       "invalid args `key` for command `session_secret_get`: invalid type: integer `5`, expected a string"},
  });
}

// A route passes when it starts with exactly one slash, and the result is the rest without that
// slash. Two leading slashes would resolve as a host name in a URL, and URL parsers treat a
// backslash like a slash in web addresses. Control characters are refused up to U+0085, yet other
// non-ASCII letters pass.
TEST(WindowRoutes, OnlyInAppRoutesPass) {
  const struct {
    std::string route;
    // No value means the route is refused; an empty string is a valid result, the one for "/".
    std::optional<std::string> path;
  } cases[] = {
      {"/", ""},           {"/index.html", "index.html"}, {"/a//b", "a//b"}, {"/caf\u00e9", "caf\u00e9"},
      {"", std::nullopt},  {"a", std::nullopt},           {"//x", std::nullopt}, {"///", std::nullopt},
      {"/a\\b", std::nullopt}, {"/a\tb", std::nullopt},   {"/a\x7f", std::nullopt}, {"/a\u0085", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = ferngrove_lib::in_app_path(c.route);
    if (c.path) {
      // The next line dereferences the result, so a failure has to end the test here.
      ASSERT_TRUE(p.ok()) << c.route;
      EXPECT_EQ(*p, *c.path);
    } else {
      ASSERT_FALSE(p.ok()) << c.route;
      EXPECT_EQ(p.error(), "window_open: '" + c.route + "' is not an in-app route");
    }
  }
  Harness h;
  // The same refusal must come out of the command itself, not just out of the helper it relies on.
  auto a = h.call("window_open", R"({"route":"//evil.example"})");
  EXPECT_EQ(a.text(), "window_open: '//evil.example' is not an in-app route");
  // The headless host cannot create windows: the shell's text, prefixed.
  a = h.call("window_open", "{}");
  EXPECT_EQ(a.text(), "window_open: this host has no windows");
}

// The most recently focused window that listens wins: in the first row w-1 was focused last but
// does not listen, so main is next. When no focused window listens, the expected target is the
// first label in text order, neither by number nor by time of registration: w-10 comes before w-9,
// and main before w-9 although it listened later.
TEST(DeepLinkRouting, PicksTheMostRecentListenerOrKeeps) {
  using ferngrove_lib::WindowRouting;
  struct Case {
    std::vector<std::string> focus, listeners;
    // Empty when no window listens and the links are kept instead.
    std::optional<std::string> target;
  } cases[] = {
      {{"w-2", "main", "w-1"}, {"main", "w-2"}, "main"},
      {{}, {"w-2", "w-3"}, "w-2"},
      {{}, {"w-10", "w-9"}, "w-10"},
      {{"w-5"}, {"w-9", "main"}, "main"},
      {{"main"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    WindowRouting r;
    // Replayed from oldest to newest, so the last entry of `focus` is the window focused most
    // recently.
    for (const auto& f : c.focus) r.window_focused(f);
    for (const auto& l : c.listeners) r.listen(l);
    EXPECT_EQ(r.target_or_keep({"ferngrove://app/x"}), c.target);
  }
}

// Batches that arrive before any window listens are collected in order. The first listen takes
// them all and empties the store, so a second listen gets an empty list.
TEST(DeepLinkRouting, KeptLinksComeWithTheFirstListenOnly) {
  Harness h;
  ferngrove_lib::deep_link_listener(*h.host, R"(["ferngrove://app/a"])");
  ferngrove_lib::deep_link_listener(*h.host, R"(["ferngrove://app/b","ferngrove://app/c"])");
  ferngrove_lib::deep_link_listener(*h.host, R"({"not":"a list"})");
  ferngrove_lib::deep_link_listener(*h.host, R"(["ferngrove://app/d", 5])");  // dropped whole
  // One text that is not a URL also discards its whole batch, so the valid link beside it is
  // missing from the list below.
  ferngrove_lib::deep_link_listener(*h.host, R"(["ferngrove://app/e", "not a url"])");
  EXPECT_TRUE(h.take_sent().empty());
  EXPECT_EQ(h.call("deep_links_listen", "{}", "w-1").text(),
            R"(["ferngrove://app/a","ferngrove://app/b","ferngrove://app/c"])");
  EXPECT_EQ(h.call("deep_links_listen", "{}", "w-1").text(), "[]");

  // An empty batch still goes out; a window gone from the host drops its
  // batch with one line on standard error and changes no state.
  ferngrove_lib::deep_link_listener(*h.host, "[]");
  auto sent = h.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target + " " + sent[0].event + " " + sent[0].payload, "w-1 fg://deep-link []");

  // The host has no window of this name, yet the command registers it as a listener; that sets up
  // the failed delivery below.
  h.call("deep_links_listen", "{}", "w-9");
  // Without this focus the text order would choose w-1, which still listens, and the delivery
  // would not fail.
  h.host->states().get<ferngrove_lib::WindowRouting>().window_focused("w-9");
  testing::internal::CaptureStderr();
  ferngrove_lib::deep_link_listener(*h.host, R"(["ferngrove://app/z"])");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "deep link: cannot reach window 'w-9': window 'w-9' not found\n");
  auto snap = h.host->states().get<ferngrove_lib::WindowRouting>().snapshot();
  // A batch that could not be delivered is not put back among the kept links.
  EXPECT_TRUE(snap.pending_urls.empty());

  // Destroying a window must clear it from both the listeners and the focus order, or later links
  // would still be routed to it.
  ferngrove_lib::on_window_event(*h.host, "w-9", {shell::WindowEvent::Kind::Destroyed});
  snap = h.host->states().get<ferngrove_lib::WindowRouting>().snapshot();
  EXPECT_EQ(snap.listeners, (std::set<std::string>{"w-1"}));
  EXPECT_TRUE(snap.focus_order.empty());
}

}  // namespace

namespace {

// The scheme is matched without regard to case and the argument keeps its spelling, so
// `FernGrove:x` is picked as written. The bare word `ferngrove` has no colon and is no link.
TEST(DeepLinkRegistration, PicksLinksFromTheCommandLineAndNamesTheProgram) {
  EXPECT_EQ(ferngrove::shell::deep_link_arguments({"--flag", "ferngrove://app/a", "FernGrove:x", "https://x", "ferngrove"}),
            (std::vector<std::string>{"ferngrove://app/a", "FernGrove:x"}));
  // The quotes in Exec keep the space in the path from splitting the program name. A dollar sign
  // needs a backslash inside such quotes, and the entry's own string escaping doubles that
  // backslash, so the file holds two before `$1`. `%u` is where the desktop puts the link.
  EXPECT_EQ(ferngrove::shell::deep_link_desktop_entry("/opt/fern grove/bin/ferngrove$1",
                                                     {"Ferngrove", "Write, plan and keep your days", "app.ferngrove.desktop"}),
            "[Desktop Entry]\nType=Application\nName=Ferngrove\nComment=Write, plan and keep your days\n"
            "Icon=app.ferngrove.desktop\nExec=\"/opt/fern grove/bin/ferngrove\\\\$1\" %u\n"
            "NoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/ferngrove;\n");
}

}  // namespace
