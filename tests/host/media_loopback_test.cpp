// The player's HTTP door on the loopback address, over real sockets: a
// "page" thread answers the announced requests with the page's range rules
// (at most 2 MiB an answer), and the door gives the client whole ranges,
// streamed piece by piece; only "/<registered token>" under the door's own
// Host is served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "harness.hpp"
#include "media_range.hpp"

namespace {

using namespace host_test;

// Sends plain HTTP requests over a socket to the door and checks the raw answers. The door turns a
// request it accepts into messages that the harness collects; a Page thread takes them, cuts the
// bytes from a fixture file and answers through `media_range_respond`, while http() waits for the
// whole reply. open_door() has to register the token first. Where no Page runs, a request that got
// past the door would stay in the harness, which is how the tests prove that nothing reached the
// page.
const std::string kToken = "0123456789abcdef0123456789abcdef";
constexpr size_t kMax = 2 * 1024 * 1024;

// Gives the same bytes on every run. The unsigned arithmetic wraps, and the pattern repeats only
// after 16 MiB, so in the 5 MiB files a piece from the wrong offset shows up.
std::vector<uint8_t> fixture(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 7;
  for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return v;
}

// The page's side, as the front end answers: the first range of the
// header, 206 with at most 2 MiB, 416 past the end, the whole file (up to
// 2 MiB) as 200 without a range. From the `fail_from`th answer on (counted
// from 0), 500.
struct Page {
  Harness& h;
  const std::vector<uint8_t>& file;
  // Negative means that no answer is made to fail.
  int fail_from = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  // Declared last, so that `stop` and `answered` are set up before run() starts to use them. The
  // thread holds `this` and the two references, so harness and file must outlive the Page.
  std::thread thread{[this] { run(); }};
  ~Page() {
    stop = true;
    thread.join();
  }

  void run() {
    while (!stop) {
      for (const auto& s : h.take_sent()) answer(s.payload);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void answer(const std::string& payload) {
    std::smatch m;
    // Groups 4 and 5 are the two bounds, either of which may be empty: `bytes=-500` leaves group 4
    // empty and puts 500 in group 5.
    std::regex_search(payload, m, std::regex(R"re("requestId":(\d+).*"method":"(\w+)","range":(null|"bytes=(\d*)-(\d*)"))re"));
    ASSERT_FALSE(m.empty()) << payload;
    const size_t size = file.size();
    std::string status = "206", headers;
    size_t start = 0, end = 0;
    if (m[3] == "null") {
      end = std::min(size, kMax);
      status = size > kMax ? "206" : "200";
    } else if (m[4].length() == 0) {
      // The last bytes of the file: 500 of 5243003 start at 5242503. The min keeps a suffix longer
      // than the file from wrapping below zero.
      start = size - std::min<size_t>(size, std::stoull(m[5]));
      end = size;
    } else {
      start = std::stoull(m[4]);
      // The header's end is inclusive and `end` is not, so 100-199 gives 200; an end past the file
      // is cut to its size.
      end = m[5].length() ? std::min<size_t>(size, std::stoull(m[5]) + 1) : size;
    }
    // For 2097000-4194500 this moves `end` from 4194501 to 4194152, so the door has to ask again
    // for the last 349 bytes.
    end = std::min(end, start + kMax);
    std::vector<uint8_t> body;
    // An empty file asked for without a range also has start >= size, but it is answered with 200
    // and no bytes, not 416.
    if (start >= size && m[3] != "null") {
      status = "416";
      headers = R"({"content-range":"bytes */)" + std::to_string(size) + R"("})";
      start = end = 0;
    } else {
      if (status == "206")
        headers = R"({"accept-ranges":"bytes","content-type":"video/webm","content-range":"bytes )" +
                  std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size) + R"("})";
      else
        headers = R"({"accept-ranges":"bytes","content-type":"video/webm"})";
      if (m[2] == "GET") body.assign(file.begin() + start, file.begin() + end);
    }
    // Compared before the count goes up: with `fail_from` 1 the first answer passes and the second
    // fails.
    if (fail_from >= 0 && answered >= fail_from) {
      status = "500";
      headers = "{}";
      body.clear();
    }
    ++answered;
    h.call("media_range_respond", shell::InvokeBody{std::move(body)}, "main",
           {{"x-fg-request-id", m[1]}, {"x-fg-status", status}, {"x-fg-headers", headers}});
  }
};

struct Reply {
  int status = 0;
  std::string head;  // the header lines, lower-cased names
  std::string body;
  // Finds the name at the start of a line, in upper or lower case. A missing header gives "", so a
  // test can expect its absence. The name is used as a regex, unescaped.
  std::string header(const std::string& name) const {
    std::smatch m;
    if (std::regex_search(head, m, std::regex("(^|\r\n)" + name + ": ([^\r]*)", std::regex::icase))) return m[2];
    return "";
  }
};

Reply http(uint16_t port, const std::string& request_line, const std::string& extra = "", std::string host = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  // `Connection: close` makes the server end the connection, which is what ends the receive loop
  // below. The last CRLF closes the head, so `extra` must bring a CRLF after its own header lines.
  std::string req = request_line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n";
  EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  Reply r;
  auto split = all.find("\r\n\r\n");
  // The status digits are characters 9 to 11, after `HTTP/1.1 `, hence at least 12 characters. An
  // incomplete reply keeps status 0.
  if (split == std::string::npos || all.size() < 12) return r;
  r.status = std::stoi(all.substr(9, 3));
  r.head = all.substr(0, split);
  r.body = all.substr(split + 4);
  return r;
}

uint16_t open_door(Harness& h) {
  auto opened = h.call("media_range_open", R"({"token":")" + kToken + R"("})");
  std::smatch m;
  std::string text = opened.text();
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"re(\{"base":"http://127\.0\.0\.1:(\d+)"\})re"))) << text;
  return m.empty() ? 0 : static_cast<uint16_t>(std::stoi(m[1]));
}

std::string slice(const std::vector<uint8_t>& f, size_t a, size_t b) { return std::string(f.begin() + a, f.begin() + b); }

TEST(MediaLoopback, WholeRangesArriveInPiecesOfTheirOwnLength) {
  Harness h;
  const auto file = fixture(5 * 1024 * 1024 + 123);
  const size_t n = file.size();
  const std::string N = std::to_string(n);
  uint16_t port = open_door(h);
  ASSERT_NE(port, 0);
  Page page{h, file};
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    // Half-open, like slice(): 100-199 is 100, 200. The 416 case uses 0, 0, which stands for an
    // empty body of length 0.
    size_t from, to;
  } cases[] = {
      {"", 200, "", 0, n},
      {"bytes=1000-", 206, "bytes 1000-" + std::to_string(n - 1) + "/" + N, 1000, n},
      {"bytes=100-199", 206, "bytes 100-199/" + N, 100, 200},
      {"bytes=2097000-4194500", 206, "bytes 2097000-4194500/" + N, 2097000, 4194501},
      {"bytes=-500", 206, "bytes " + std::to_string(n - 500) + "-" + std::to_string(n - 1) + "/" + N, n - 500, n},
      {"bytes=0-99999999", 206, "bytes 0-" + std::to_string(n - 1) + "/" + N, 0, n},
      {"bytes=" + N + "-", 416, "bytes */" + N, 0, 0},
  };
  for (const auto& c : cases) {
    Reply r = http(port, "GET /" + kToken, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range"), c.content_range) << c.range;
    EXPECT_EQ(r.header("content-length"), std::to_string(c.to - c.from)) << c.range;
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
    // binary data.
    EXPECT_TRUE(r.body == slice(file, c.from, c.to)) << c.range << ": " << r.body.size() << " bytes";
    if (c.status != 416) {
      EXPECT_EQ(r.header("accept-ranges"), "bytes") << c.range;
    }
  }
  Reply head = http(port, "HEAD /" + kToken);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), N);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(http(port, "POST /" + kToken).status, 405);
}

TEST(MediaLoopback, SmallAndEmptyFilesAnswerWhole) {
  // An empty file has no first or last byte to name in a content-range, so it must come as a plain
  // 200 of length 0.
  for (size_t size : {size_t{10}, size_t{0}}) {
    Harness h;
    const auto file = fixture(size);
    uint16_t port = open_door(h);
    Page page{h, file};
    Reply r = http(port, "GET /" + kToken);
    EXPECT_EQ(r.status, 200) << size;
    EXPECT_EQ(r.header("content-length"), std::to_string(size));
    EXPECT_EQ(r.header("content-range"), "");
    EXPECT_TRUE(r.body == slice(file, 0, size));
  }
}

TEST(MediaLoopback, ServesNothingButARegisteredTokenUnderItsOwnHost) {
  Harness h;
  const auto file = fixture(100);
  uint16_t port = open_door(h);
  const std::string other = "fedcba9876543210fedcba9876543210";
  // Near misses of the registered token: a trailing or doubled slash, other letter case, a suffix.
  // The match has to be exact.
  for (std::string path : std::vector<std::string>{"/", "/" + other, "/" + kToken + "/", "//" + kToken,
                                                   "/0123456789ABCDEF0123456789abcdef", "/" + kToken + "%00",
                                                   "/etc/passwd", "/" + kToken + "/../../etc/passwd", "/x/../../etc/passwd"}) {
    int status = http(port, "GET " + path).status;
    // A NUL the server itself refuses as a bad request.
    EXPECT_TRUE(status == 404 || status == 400) << path << ": " << status;
  }
  for (std::string host : std::vector<std::string>{"localhost:" + std::to_string(port), "evil.example", "127.0.0.1"})
    EXPECT_EQ(http(port, "GET /" + kToken, "", host).status, 404) << host;
  // Nothing of these reached the page.
  EXPECT_TRUE(h.take_sent().empty());
  {
    // Dot segments and escaped digits are resolved before the path is read:
    // these name the token itself, and nothing above it.
    Page page{h, file};
    // `%30` is the digit 0, so the last path decodes to the token. The Page lives just for this
    // block; after it, take_sent() shows again whether a request got through.
    for (std::string path : std::vector<std::string>{"/../" + kToken, "/x/../" + kToken, "/%2e%2e/" + kToken,
                                                     "/%30123456789abcdef0123456789abcdef"}) {
      Reply r = http(port, "GET " + path);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_TRUE(r.body == slice(file, 0, file.size())) << path;
    }
  }
  // A closed token is gone from the door too.
  ASSERT_TRUE(h.call("media_range_close", R"({"token":")" + kToken + R"("})").ok);
  EXPECT_EQ(http(port, "GET /" + kToken).status, 404);
  EXPECT_TRUE(h.take_sent().empty());
}

TEST(MediaLoopback, AFailedPieceIsTheAnswerOrCutsItShort) {
  const auto file = fixture(5 * 1024 * 1024);
  {
    Harness h;
    uint16_t port = open_door(h);
    // The first piece already fails, before the door has sent a status, so the client can still be
    // given the 500.
    Page page{h, file, 0};
    Reply r = http(port, "GET /" + kToken);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
  }
  Harness h;
  uint16_t port = open_door(h);
  Page page{h, file, 1};
  Reply r = http(port, "GET /" + kToken);
  // The status and length went out with the first piece; the second failed,
  // so the body stops short of its length.
  EXPECT_EQ(r.status, 200);
  // 5242880 bytes are announced and 2097152 arrive; the client can tell the cut by comparing the
  // two.
  EXPECT_EQ(r.header("content-length"), std::to_string(file.size()));
  EXPECT_TRUE(r.body == slice(file, 0, kMax)) << r.body.size();
}

}  // namespace
