// The mail reader against a real Dovecot over implicit TLS.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ferngrove/mail/mail.hpp"
#include "harness.hpp"

using namespace ferngrove::mail;
namespace json = ferngrove::support::json;
using mailtest::Dovecot;

namespace {

// Fills a throwaway Dovecot with handmade messages and reads them back through the mail functions,
// checking JSON replies, error texts, server flags and the login count. The helper here builds a
// simple message whose subject also becomes its Message-ID; extra header lines must end in CRLF,
// since the blank line before the body follows them directly. Each test makes a MailState from the
// server's test CA, and that state holds the cached session later requests may reuse.
std::string plain(const std::string& subject, const std::string& body, const std::string& extra = "",
                  const std::string& date = "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n") {
  return "From: Ann Example <Ann@Example.TEST>\r\nTo: user@example.test\r\nSubject: " + subject + "\r\n" + date +
         "Message-ID: <" + subject + "@example.test>\r\n" + extra + "\r\n" + body + "\r\n";
}

// Each login leaves one such line in Dovecot's log, so the count tells whether requests shared a
// session. Moving one character on after a hit keeps the same line from matching again.
size_t logins(const std::string& log) {
  size_t n = 0;
  for (size_t p = 0; (p = log.find("imap-login: Info: Login:", p)) != std::string::npos; ++p) ++n;
  return n;
}

struct Mail : ::testing::Test {
  // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value; the caller then gets an empty value.
  json::Value page(const MailState& st, const MailAccountRequest& acc, std::optional<uint32_t> limit,
                   std::optional<uint32_t> before = std::nullopt) {
    auto r = list_inbox(st, {acc, limit, before});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json::Value();
  }
  // Keeps the reply's order, so comparing the result also checks that the newest message comes
  // first.
  std::vector<uint64_t> uids(const json::Value& p) {
    std::vector<uint64_t> out;
    for (const auto& m : p.find("messages")->as_array()) out.push_back(m.find("uid")->as_uint());
    return out;
  }
  // Reading is passive: no message may gain \Seen (or lose \Recent's
  // absence of it) through us.
  void expect_flags_unchanged(const Dovecot& d, const std::string& before) { EXPECT_EQ(d.flags(), before); }
};

TEST_F(Mail, PagesNewestFirstAcrossGapsWithSeededFirstUid) {
  // Seeds the UIDVALIDITY and the first UID. The 26 messages saved next take UIDs 5000 to 5025.
  Dovecot d(std::make_pair(424242u, 5000u));
  for (int i = 0; i < 26; ++i) d.save(plain("m" + std::to_string(i), "body " + std::to_string(i)));
  d.expunge("5003:5010");  // a gap of 8 UIDs in the middle
  d.expunge("5020");
  std::string flags = d.flags();
  MailState st(d.ca().roots());
  auto acc = d.account();

  json::Value first = page(st, acc, 5);
  // 26 saved, less 8 in the gap and 1 at 5020, leaves 17.
  EXPECT_EQ(first.find("total")->as_uint(), 17u);
  EXPECT_EQ(first.find("uidValidity")->as_uint(), 424242u);
  EXPECT_TRUE(first.find("hasOlder")->as_bool());
  EXPECT_EQ(uids(first), (std::vector<uint64_t>{5025, 5024, 5023, 5022, 5021}));

  std::vector<uint64_t> all = uids(first);
  json::Value p = first;
  while (p.find("hasOlder")->as_bool()) {
    // The oldest UID seen so far is the exclusive upper bound of the next page. With full pages
    // the walk goes 5025 to 5021, 5019 to 5015, then 5014 to 5011 and 5002 across the gap, and
    // last 5001 and 5000.
    p = page(st, acc, 5, static_cast<uint32_t>(all.back()));
    auto more = uids(p);
    // An empty page that still claims older mail would leave the bound unchanged and the loop
    // would not end, so the test stops here.
    ASSERT_FALSE(more.empty());
    all.insert(all.end(), more.begin(), more.end());
  }
  std::vector<uint64_t> expect;
  for (uint64_t u = 5025; u >= 5000; --u)
    if (!(u >= 5003 && u <= 5010) && u != 5020) expect.push_back(u);
  EXPECT_EQ(all, expect);

  // Below the seeded first UID nothing is left, and 0 or 1 give an empty page.
  for (uint32_t before : {5000u, 1u, 0u}) {
    // The total describes the whole inbox, not the page, so it stays 17 even when no message is
    // returned.
    json::Value empty = page(st, acc, 30, before);
    EXPECT_TRUE(empty.find("messages")->as_array().empty());
    EXPECT_EQ(empty.find("total")->as_uint(), 17u);
    EXPECT_FALSE(empty.find("hasOlder")->as_bool());
  }
  // The whole inbox in one page has nothing older.
  json::Value whole = page(st, acc, std::nullopt);
  EXPECT_EQ(whole.find("messages")->as_array().size(), 17u);
  EXPECT_FALSE(whole.find("hasOlder")->as_bool());
  expect_flags_unchanged(d, flags);
}

TEST_F(Mail, EmptyInbox) {
  Dovecot d;
  MailState st(d.ca().roots());
  json::Value p = page(st, d.account(), 1);
  // The exact text also pins the field order. The server was not seeded here, so its UIDVALIDITY
  // is taken from the reply.
  EXPECT_EQ(json::write(p), R"({"messages":[],"total":0,"uidValidity":)" +
                                std::to_string(p.find("uidValidity")->as_uint()) + R"(,"hasOlder":false})");
}

TEST_F(Mail, SummariesCarryMarksSnippetsDatesAndSeen) {
  Dovecot d;
  std::string words;
  // Each word is followed by two spaces, a line break and another space, and the snippet must
  // reduce all of that to one space.
  for (int i = 0; i < 80; ++i) words += "word" + std::to_string(i) + "  \r\n ";
  d.save(plain("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", words, "List-Id: <news.example.test>\r\nPrecedence: Bulk\r\n"));
  // The body has a double space and a blank line, and the date an offset that is not a whole hour.
  d.save(plain("auto", "Short  text\r\n\r\nsecond line", "Auto-Submitted: auto-replied\r\n",
               "Date: Tue, 2 Jan 2024 12:30:00 -0330\r\n"));
  // This message has no Date and no Message-ID, and its sender has a name but an empty address.
  d.save("From: \"Only Name\" <>\r\nSubject: html\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
         "<html><head><style>p{color:red}</style></head><body><p>Hello&nbsp;<b>there</b></p></body></html>\r\n");
  d.add_flag("2", "\\Seen");
  std::string flags = d.flags();
  MailState st(d.ca().roots());
  json::Value p = page(st, d.account(), std::nullopt);
  // Newest first, so m[0] is the HTML message, m[1] the automatic reply and m[2] the one saved
  // first.
  const auto& m = p.find("messages")->as_array();
  ASSERT_EQ(m.size(), 3u);

  // The literal is split because a hex escape takes as many hex digits as follow, so the final e
  // would otherwise be read as part of \x9F.
  EXPECT_EQ(m[2].find("subject")->as_string(), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(m[2].find("from")->as_string(), "Ann Example <Ann@Example.TEST>");
  // The bare address is lower-cased for comparison, while the display form above keeps the
  // sender's spelling.
  EXPECT_EQ(m[2].find("fromAddress")->as_string(), "ann@example.test");
  EXPECT_TRUE(m[2].find("isList")->as_bool());
  EXPECT_TRUE(m[2].find("isBulk")->as_bool());
  EXPECT_EQ(m[2].find("date")->as_string(), "2024-01-01T10:00:00Z");
  // Unlike the subject, the Message-ID is not decoded: the encoded word comes back as it was sent,
  // without its angle brackets.
  EXPECT_EQ(m[2].find("messageId")->as_string(), "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=@example.test");
  const std::string& snip = m[2].find("snippet")->as_string();
  EXPECT_TRUE(snip.starts_with("word0 word1 word2 ")) << snip;
  EXPECT_TRUE(snip.ends_with("\u2026")) << snip;
  // The ellipsis is one character but three bytes in UTF-8. 200 ASCII characters plus the ellipsis
  // make 201 characters, or 203 bytes.
  EXPECT_LE(snip.size(), 201u + 2);
  EXPECT_FALSE(m[2].find("seen")->as_bool());

  EXPECT_FALSE(m[1].find("isList")->as_bool());
  // Auto-Submitted alone marks a message as bulk, without making it a list message.
  EXPECT_TRUE(m[1].find("isBulk")->as_bool());
  EXPECT_TRUE(m[1].find("seen")->as_bool());
  // The sender's offset is kept rather than converted to UTC; a zero offset in a Date header is
  // written as Z, as in m[2].
  EXPECT_EQ(m[1].find("date")->as_string(), "2024-01-02T12:30:00-03:30");
  EXPECT_EQ(m[1].find("snippet")->as_string(), "Short text second line");

  // No Date field: the INTERNALDATE, with a numeric zero offset.
  EXPECT_TRUE(std::regex_match(m[0].find("date")->as_string(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << m[0].find("date")->as_string();
  // The style rules are dropped, the non-breaking space becomes a plain one and the bold tag
  // leaves no gap.
  EXPECT_EQ(m[0].find("snippet")->as_string(), "Hello there");
  EXPECT_EQ(m[0].find("messageId")->as_string(), "");
  expect_flags_unchanged(d, flags);
}

TEST_F(Mail, MessageAsPlainTextWithTrackersCounted) {
  Dovecot d;
  // Of the four images, two are meant to count: the one from list-manage.com, although it is 80
  // wide, and the 1 by 1 pixel. The 120-wide logo does not count, and neither does the cid image,
  // which is part of the mail itself and loads nothing from a server.
  d.save("From: Shop <news@shop.example>\r\nTo: A <a@x.test>, b@y.test\r\nSubject: Offer\r\n"
         "Date: Wed, 3 Jan 2024 08:00:00 +0100\r\nMessage-ID: <offer-1@shop.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=XX\r\n\r\n"
         "--XX\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>Big sale</p><img src=\"https://shop.example/logo.png\" width=\"120\">"
         "<img src=\"https://t.list-manage.com/open.gif\" width=\"80\">"
         "<img src=\"https://shop.example/p.gif\" width=\"1\" height=\"1\">"
         "<img src=\"cid:inline\" width=\"1\"><script>x()</script><p>Bye</p>\r\n--XX--\r\n");
  std::string flags = d.flags();
  MailState st(d.ca().roots());
  auto r = get_message(st, {d.account(), 1});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json::write(*r),
            R"({"from":"Shop <news@shop.example>","to":"A <a@x.test>, b@y.test","subject":"Offer",)"
            R"("date":"2024-01-03T08:00:00+01:00","text":"Big sale\n\nBye","messageId":"offer-1@shop.example",)"
            R"("trackersBlocked":2})");

  // A UID that is not there: the user's text, and the session stays cached.
  auto gone = get_message(st, {d.account(), 99});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "That message is no longer in the inbox.");
  EXPECT_TRUE(st.has_cached_session());
  expect_flags_unchanged(d, flags);
}

TEST_F(Mail, LargeMessageIsCutAtALineWithANote) {
  Dovecot d;
  std::string body;
  while (body.size() < 5'000'000) body += "line of text that fills the message up to five megabytes\r\n";
  d.save(plain("big", body));
  std::string exact(kBodyWindow - 2, 'x');
  d.save(plain("exact", exact));  // plain() adds CRLF: the body is exactly the window
  MailState st(d.ca().roots());
  auto big = get_message(st, {d.account(), 1});
  ASSERT_TRUE(big.ok()) << big.error();
  const std::string& text = big->find("text")->as_string();
  // The text must end on a complete line, followed by a blank line and the note, so the cut cannot
  // fall inside a line.
  EXPECT_TRUE(text.ends_with("five megabytes\n\n[This message is too large to show in full here.]"))
      << text.substr(text.size() - 120);
  // The note and its line breaks take about 50 characters, so the 100 leave room for them but not
  // for a body far beyond the window.
  EXPECT_LT(text.size(), kBodyWindow + 100);
  auto whole = get_message(st, {d.account(), 2});
  ASSERT_TRUE(whole.ok()) << whole.error();
  // A body of exactly the window's size is not treated as cut: no note is added, and only the
  // closing CRLF is missing.
  EXPECT_EQ(whole->find("text")->as_string(), exact);
}

TEST_F(Mail, SessionIsReusedAcrossHostSpellingsAndRetriedAfterKick) {
  Dovecot d;
  d.save(plain("one", "first"));
  MailState st(d.ca().roots());
  auto acc = d.account();
  page(st, acc, 1);
  auto spaced = acc;
  // Blanks around the host and capital letters must not make it look like another account, or the
  // next calls would sign in again.
  spaced.host = "  LOCALHOST ";
  page(st, spaced, 1);
  auto r = get_message(st, {spaced, 1});
  ASSERT_TRUE(r.ok()) << r.error();
  // Two pages and one message were read by now, all over a single login.
  EXPECT_EQ(logins(d.log()), 1u);
  EXPECT_TRUE(st.has_cached_session());

  // Dovecot drops the session; the next page meets the broken connection,
  // retries once on a fresh session and succeeds.
  d.kick();
  // Gives the server time to close the connection, so that the next request meets a dead session
  // rather than one about to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  json::Value again = page(st, acc, 1);
  EXPECT_EQ(uids(again), (std::vector<uint64_t>{1}));
  // Exactly one more login: the retry opened a single new session, which then stays cached.
  EXPECT_EQ(logins(d.log()), 2u);
  EXPECT_TRUE(st.has_cached_session());
}

TEST_F(Mail, ChangedPasswordNeverReusesTheSession) {
  Dovecot d;
  MailState st(d.ca().roots());
  auto acc = d.account();
  page(st, acc, 1);
  auto wrong = acc;
  wrong.password = "not the password";
  // The good session from the page above is still cached. Answering from it would let a wrong
  // password read mail, so a new sign-in must be tried and must fail.
  auto r = list_inbox(st, {wrong, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Sign-in failed. Check the email address and use an app password (not your normal password).");
  // The failed sign-in leaves the slot empty; the earlier session is not kept either.
  EXPECT_FALSE(st.has_cached_session());
}

TEST_F(Mail, DisconnectLogsOutAndEmptiesTheSlot) {
  Dovecot d;
  MailState st(d.ca().roots());
  page(st, d.account(), 1);
  EXPECT_TRUE(mail_disconnect(st));
  EXPECT_FALSE(st.has_cached_session());
  // The result tells whether there was a session to close, so the second call returns false. The
  // generation is expected to be 2 after both calls, although one found nothing.
  EXPECT_FALSE(mail_disconnect(st));
  EXPECT_EQ(st.generation(), 2u);
}

TEST_F(Mail, ConnectionFailuresGiveTheirTexts) {
  Dovecot d;
  MailState st(d.ca().roots());
  auto acc = d.account();
  // Returns the error text, or an empty string if the request unexpectedly worked, so the
  // comparisons below fail in either case.
  auto text = [&](MailAccountRequest a) {
    auto r = list_inbox(st, {a, 1, std::nullopt});
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error();
  };

  auto none = acc;
  none.password = "";
  EXPECT_EQ(text(none), "Mail server, email and app password are all required.");
  none = acc;
  // A host of nothing but blanks counts as missing, just like an empty password.
  none.host = " \t ";
  EXPECT_EQ(text(none), "Mail server, email and app password are all required.");

  // A label too long for DNS: the resolver refuses it without a query.
  auto unknown = acc;
  // A DNS label may have at most 63 characters; this one has 64.
  unknown.host = std::string(64, 'a') + ".test";
  EXPECT_TRUE(text(unknown).starts_with("Could not find mail server " + unknown.host + ": "));

  auto refused = acc;
  // Nothing listens on this port, so the connection is refused at once; 111 is the Linux error
  // number for that.
  refused.port = mailtest::free_port();
  EXPECT_EQ(text(refused), "Could not connect to localhost:" + std::to_string(refused.port) +
                               ": Connection refused (os error 111)");

  // Dovecot's certificate names localhost and 127.0.0.1, and our roots hold
  // only the test CA; the product's built-in roots do not trust it.
  MailState product(TrustRoots::builtin());
  // Checks that the built-in list is really filled, so that the TLS error below is not simply the
  // result of having no roots at all.
  EXPECT_GT(TrustRoots::builtin().size(), 100u);
  auto r = list_inbox(product, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("TLS error: ")) << r.error();
  auto by_ip = acc;
  by_ip.host = "127.0.0.1";
  // The same server is accepted with the test CA, so the refusal above came from the roots and not
  // from the server.
  EXPECT_TRUE(list_inbox(st, {by_ip, 1, std::nullopt}).ok());
}

}  // namespace
