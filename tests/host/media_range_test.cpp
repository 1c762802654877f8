// The fgmedia scheme without a window: refusals, parking and the event,
// the page's answer with its headers, closing and resetting tokens, and the
// reaper with an injected clock and in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "harness.hpp"
#include "media_range.hpp"

namespace {

using namespace host_test;
using ferngrove_lib::MediaRangeState;

// Both tokens are 32 lowercase hex digits. The first test shows that the same digits with some
// capitals are refused, by `media_range_open` as well as by the scheme.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Holds the answer to one request. An empty optional means it is still parked. The mutex is needed
// because an answer can come from another thread while the test polls `get()`, as in the real-time
// test at the end.
struct Captured {
  std::mutex mu;
  std::optional<shell::ServedAsset> answer;
  std::optional<shell::ServedAsset> get() {
    std::lock_guard lock(mu);
    return answer;
  }
};

// Hands the request straight to the handler and returns at once, whether or not an answer has
// come. The responder's callback holds its own reference to the `Captured`, so a late answer has
// somewhere to go even if the test has dropped its pointer.
std::shared_ptr<Captured> request(Harness& h, std::string path, std::string method = "GET",
                                  std::string webview = "main", shell::Headers headers = {}) {
  auto c = std::make_shared<Captured>();
  auto responder = std::make_shared<shell::SchemeResponder>([c](shell::ServedAsset a) {
    std::lock_guard lock(c->mu);
    c->answer = std::move(a);
  });
  ferngrove_lib::handle_media_request(
      *h.host, {webview, method, "fgmedia://localhost" + path, path, std::move(headers)}, responder);
  return c;
}

// Flattens an answer to one comparable line, such as "200 content-length:4 [abcd]". Header order
// and the case of header names are kept, so the expectations check both. An empty body adds no
// brackets, and a request without an answer reads "waiting".
std::string plain_text(const std::optional<shell::ServedAsset>& a) {
  if (!a) return "waiting";
  std::string s = std::to_string(a->status);
  for (const auto& hd : a->headers) s += " " + hd.name + ":" + hd.value;
  if (!a->body.empty()) s += " [" + std::string(a->body.begin(), a->body.end()) + "]";
  return s;
}

// Answers as the page in "main" does: the request id, status and headers travel as headers of the
// call, and the body is raw bytes.
Harness::Answer respond(Harness& h, shell::Headers headers, std::string body = "") {
  return h.call("media_range_respond", shell::InvokeBody{std::vector<uint8_t>(body.begin(), body.end())}, "main",
                std::move(headers));
}

// Counts this process's threads by name, through Linux's /proc. The name has 14 characters and so
// fits the 15 that the kernel keeps. A thread that ends before its file is read gives an empty
// name and is not counted.
int reapers() {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "fgmedia-reaper") ++n;
  }
  return n;
}

// The thread names itself once it runs.
bool reaper_started(int before) {
  // Generous: on a loaded CI machine a new thread can take seconds to run.
  for (int i = 0; i < 1000; ++i) {
    // Compares with the earlier count, so a reaper that was already running does not pass for a
    // new one. A thousand waits of 10 ms give up after about ten seconds.
    if (reapers() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(MediaScheme, RefusesBadTokensForeignOwnersAndMethods) {
  Harness h;
  EXPECT_EQ(h.call("media_range_open", R"({"token":"0123456789ABCDEF0123456789abcdef"})").text(),
            "media_range_invalid_token");
  const int before = reapers();
  // The first request starts the reaper, even one that is refused.
  EXPECT_EQ(plain_text(request(h, "/" + kToken)->get()), "404 cache-control:no-store");
  EXPECT_TRUE(reaper_started(before));
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})").ok);
  // The token is open from here on, so each refusal below comes from the request itself: a
  // trailing slash, capitals, a webview that does not own the token, and a method that gets 405
  // instead of 404.
  EXPECT_EQ(plain_text(request(h, "/" + kToken + "/")->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(request(h, "/0123456789ABCDEF0123456789abcdef")->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(request(h, "/" + kToken, "GET", "w-1")->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(request(h, "/" + kToken, "POST")->get()), "405 cache-control:no-store");
  EXPECT_TRUE(h.take_sent().empty());

  // Refusals used no id: the first parked request is 1.
  EXPECT_EQ(plain_text(request(h, "//" + kToken, "head", "main", {{"range", "bytes=0-"}})->get()), "waiting");
  // The byte 0x80 is not ASCII. The request is still parked, but its event carries a null range.
  EXPECT_EQ(plain_text(request(h, "/" + kToken, "GET", "main", {{"range", "bytes=\x80"}})->get()), "waiting");
  auto sent = h.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target + " " + sent[0].event, "main fgmedia:request");
  // The request was made with a doubled slash and the method "head"; the page sees the bare token
  // and "HEAD".
  EXPECT_EQ(sent[0].payload, R"({"requestId":1,"token":")" + kToken + R"(","method":"HEAD","range":"bytes=0-"})");
  EXPECT_EQ(sent[1].payload, R"({"requestId":2,"token":")" + kToken + R"(","method":"GET","range":null})");

  // The same token opened from another webview moves there.
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})", "w-1").ok);
  EXPECT_EQ(plain_text(request(h, "/" + kToken)->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(request(h, "/" + kToken, "GET", "w-1")->get()), "waiting");
}

// Every answer of the page says the app origin may read it and its range
// headers.
const std::string kCors =
    "access-control-allow-origin:fgapp://localhost "
    "access-control-expose-headers:content-range, content-length, accept-ranges";

TEST(MediaScheme, ThePageAnswersWithStatusHeadersAndBytes) {
  Harness h;
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})").ok);
  // Case i answers request i + 1, so the ids in the headers must follow the order of the rows.
  // Status 999 passes, while 99, 1000, 70000, "ok" and a missing status become 500 with the body
  // kept. Unreadable header JSON, or a value that is not a string, only loses the headers. An
  // invalid name or a line break in a value replaces the whole answer with a bare 500. The page's
  // own allow-origin header gives way to the one in `kCors`.
  struct Case {
    shell::Headers headers;
    std::string expect;
  } cases[] = {
      {{{"x-fg-request-id", "+1"}, {"x-fg-status", "206"},
        {"x-fg-headers", R"({"Content-Range":"bytes 0-3/10","content-type":"video/mp4"})"}},
       "206 Content-Range:bytes 0-3/10 content-type:video/mp4 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "2"}, {"x-fg-status", "99"}}, "500 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "3"}, {"x-fg-status", "1000"}}, "500 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "4"}, {"x-fg-status", "70000"}}, "500 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "5"}, {"x-fg-status", "ok"}}, "500 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "6"}}, "500 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "7"}, {"x-fg-status", "999"}, {"x-fg-headers", "not json"}}, "999 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "8"}, {"x-fg-status", "200"}, {"x-fg-headers", R"({"a":1})"}}, "200 " + kCors + " [abcd]"},
      {{{"x-fg-request-id", "9"}, {"x-fg-status", "200"}, {"x-fg-headers", R"({"bad name":"x"})"}},
       "500 cache-control:no-store"},
      {{{"x-fg-request-id", "10"}, {"x-fg-status", "200"}, {"x-fg-headers", R"({"x":"a\nb"})"}},
       "500 cache-control:no-store"},
      {{{"x-fg-request-id", "11"}, {"x-fg-status", "200"},
        {"x-fg-headers", R"({"Access-Control-Allow-Origin":"*","content-length":"4"})"}},
       "200 content-length:4 " + kCors + " [abcd]"},
  };
  std::vector<std::shared_ptr<Captured>> parked;
  // All requests are parked before the first answer, which gives them ids 1 to 11. Adding a row
  // moves the id 12 that the end of this test relies on.
  for (size_t i = 0; i < std::size(cases); ++i) parked.push_back(request(h, "/" + kToken));
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto a = respond(h, cases[i].headers, "abcd");
    // The command succeeds even where the request itself is answered with 500.
    EXPECT_TRUE(a.ok) << i;
    EXPECT_EQ(plain_text(parked[i]->get()), cases[i].expect) << i;
  }
  // A repeated answer is dropped; a malformed id leaves the request parked.
  EXPECT_EQ(respond(h, {{"x-fg-request-id", "1"}, {"x-fg-status", "200"}}).text(), "null");
  auto waiting = request(h, "/" + kToken);
  // A plus sign needs digits after it, although "+1" was accepted above. 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit id can hold.
  for (std::string bad : {"11 ", "-1", "", "+", "18446744073709551616", "1\x01"})
    EXPECT_EQ(respond(h, {{"x-fg-request-id", bad}}).text(), "media_range_missing_request_id") << bad;
  EXPECT_EQ(respond(h, {}).text(), "media_range_missing_request_id");
  EXPECT_EQ(plain_text(waiting->get()), "waiting");
  // A JSON body counts as empty.
  ASSERT_TRUE(h.call("media_range_respond", shell::InvokeBody{Json::object()}, "main",
                     {{"x-fg-request-id", "12"}, {"x-fg-status", "204"}})
                  .ok);
  EXPECT_EQ(plain_text(waiting->get()), "204 " + kCors);
}

TEST(MediaScheme, ClosingAndResettingAnswerWaiters404) {
  Harness h;
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})").ok);
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kOther + R"("})").ok);
  // This token belongs to "w-1", so that the reset from "main" further down can be seen to leave
  // it alone.
  ASSERT_TRUE(h.call("media_range_open", R"({"token":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "w-1").ok);
  auto a = request(h, "/" + kToken), b = request(h, "/" + kOther);
  auto c = request(h, "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "GET", "w-1");
  // Not the owner: nothing changes.
  EXPECT_EQ(h.call("media_range_close", R"({"token":")" + kToken + R"("})", "w-1").text(), "null");
  EXPECT_EQ(plain_text(a->get()), "waiting");
  EXPECT_EQ(h.call("media_range_close", R"({"token":")" + kToken + R"("})").text(), "null");
  EXPECT_EQ(plain_text(a->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(b->get()), "waiting");
  // A reset covers the tokens of the calling webview: `b` is answered, while `c`, owned by "w-1",
  // goes on waiting.
  EXPECT_EQ(h.call("media_range_reset", "{}").text(), "null");
  EXPECT_EQ(plain_text(b->get()), "404 cache-control:no-store");
  EXPECT_EQ(plain_text(c->get()), "waiting");
  // The reset also closed the token, so a new request is refused at once instead of being parked.
  EXPECT_EQ(plain_text(request(h, "/" + kOther)->get()), "404 cache-control:no-store");
  EXPECT_EQ(h.call("media_range_reset", "{}").text(), "null");
}

TEST(MediaScheme, ReaperAnswers504AtTheDeadline) {
  Harness h;
  auto& state = h.host->states().get<MediaRangeState>();
  auto t0 = MediaRangeState::Clock::now();
  std::atomic<int64_t> offset_ms{0};
  // Replaced before the first request, because that request starts the reaper. The offset is
  // atomic so that time can be moved while another thread reads the clock.
  state.now = [&] { return t0 + std::chrono::milliseconds(offset_ms.load()); };
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})").ok);
  auto first = request(h, "/" + kToken);
  offset_ms = 10'000;
  // Parked at 10 s, so it expires at 40 s, while the first one expires at 30 s.
  auto second = request(h, "/" + kToken);
  // One millisecond short of the first deadline, a sweep leaves the request parked; at exactly 30
  // 000 ms it answers.
  offset_ms = 29'999;
  state.reap_expired();
  EXPECT_EQ(plain_text(first->get()), "waiting");
  offset_ms = 30'000;
  state.reap_expired();
  EXPECT_EQ(plain_text(first->get()), "504 cache-control:no-store");
  EXPECT_EQ(plain_text(second->get()), "waiting");
  // Past the deadline but before a sweep, the page's answer still counts.
  offset_ms = 45'000;
  ASSERT_TRUE(respond(h, {{"x-fg-request-id", "2"}, {"x-fg-status", "200"}}, "late").ok);
  EXPECT_EQ(plain_text(second->get()), "200 " + kCors + " [late]");
  // An answer after the 504 is dropped.
  EXPECT_EQ(respond(h, {{"x-fg-request-id", "1"}, {"x-fg-status", "200"}}).text(), "null");
  EXPECT_EQ(plain_text(first->get()), "504 cache-control:no-store");
}

TEST(MediaScheme, AnUnansweredRequestGets504AfterThirtySecondsOfRealTime) {
  Harness h;
  ASSERT_TRUE(h.call("media_range_open", R"({"token":")" + kToken + R"("})").ok);
  // Taken before the request is parked, so the measured time cannot come out shorter than the real
  // wait.
  auto start = std::chrono::steady_clock::now();
  auto waiting = request(h, "/" + kToken);
  // The 40 s limit makes a missing answer fail the checks below instead of hanging the test.
  while (!waiting->get() && std::chrono::steady_clock::now() - start < std::chrono::seconds(40))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(plain_text(waiting->get()), "504 cache-control:no-store");
  EXPECT_GE(elapsed, std::chrono::seconds(30));
  // Leaves 2.5 s beyond the deadline for the reaper's sweep, the 50 ms polling and a busy machine.
  EXPECT_LE(elapsed, std::chrono::milliseconds(32'500));
}

}  // namespace
