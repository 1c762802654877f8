// An inbox page of 30 against Dovecot on loopback: reused session versus a
// fresh one per page. Counts IMAP round trips (commands answered) and times
// a page. Needs root and Dovecot, like the integration tests.
#include <chrono>
#include <cstdio>

#include "ferngrove/mail/mail.hpp"
#include "harness.hpp"

using namespace ferngrove::mail;
using SteadyClock = std::chrono::steady_clock;

// Fills a mailbox, then reads the same page through one_page: once to warm up, 20 times on the
// kept session, and 20 times after a disconnect. The two averages and their ratio are printed at
// the end.
int main() {
  mailtest::Dovecot d;
  // Sixty messages, so that a page of 30 is always full.
  for (int i = 0; i < 60; ++i)
    d.save("From: Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@x.test>\r\nSubject: message " +
           std::to_string(i) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" +
           std::string(3000, 'a' + static_cast<char>(i % 26)) + "\r\n");
  MailState st(d.ca().roots());
  auto acc = d.account();
  const int pages = 20;

  // Yields two counts: the commands of this listing alone, and the client's running total, which
  // also holds what the session spent before it.
  auto one_page = [&](uint64_t& trips_in_op, uint64_t& trips_total) {
    auto r = with_session<size_t>(st, acc, [&](Client& c) -> MailResult<size_t> {
      uint64_t before = c.round_trips();
      FG_TRY(MailListPage p, list_page(c, 30, std::nullopt));
      trips_in_op = c.round_trips() - before;
      trips_total = c.round_trips();
      return p.messages.size();
    });
    if (!r.ok() || *r != 30) {
      std::fprintf(stderr, "page failed: %s\n", r.ok() ? "short page" : r.error().c_str());
      std::exit(1);
    }
  };

  uint64_t op = 0, total = 0;
  one_page(op, total);  // warm: Dovecot builds its caches
  auto t0 = SteadyClock::now();
  for (int i = 0; i < pages; ++i) one_page(op, total);
  double reused = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count() / pages;
  // The count of the last reused page, not an average.
  uint64_t reused_trips = op;

  double fresh_ms = 0;
  uint64_t fresh_trips = 0;
  for (int i = 0; i < pages; ++i) {
    // Dropped before the clock starts, so the time covers opening the new session but not closing
    // the old one.
    mail_disconnect(st);
    auto t1 = SteadyClock::now();
    one_page(op, total);
    fresh_ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - t1).count();
    // The total is used here because the per-page count starts only once the session is open and
    // would miss LOGIN.
    fresh_trips = total;
  }
  fresh_ms /= pages;
  std::printf("page of 30, reused session: %llu IMAP round trips, %.2f ms per page\n",
              static_cast<unsigned long long>(reused_trips), reused);
  std::printf("page of 30, fresh session:  %llu IMAP round trips (LOGIN included; plus TCP and TLS handshakes), "
              "%.2f ms per page\n",
              static_cast<unsigned long long>(fresh_trips), fresh_ms);
  std::printf("fresh / reused time: x%.2f\n", fresh_ms / reused);
  return 0;
}
