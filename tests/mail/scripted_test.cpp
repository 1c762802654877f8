// What Dovecot will not do: a scripted TLS IMAP server that answers NO,
// answers out of order, announces huge literals, drops the connection, or
// never answers; and the session cache's rules with an injected clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "ferngrove/mail/mail.hpp"
#include "harness.hpp"

using namespace ferngrove::mail;
namespace json = ferngrove::support::json;
using namespace mailtest;
using ferngrove::support::Result;

namespace {

// Member order matters: ca needs the folder of tmp, cert needs ca, and server stands last so that
// it is destroyed first, while the box its handlers read still exists.
struct Scripted : ::testing::Test {
  TempDir tmp;
  TestCa ca{tmp.path};
  std::pair<std::string, std::string> cert = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeMailbox box;
  std::unique_ptr<ScriptServer> server;

  void SetUp() override {
    // The gap between 12 and 20 makes a compact UID set need both a range and a single number.
    for (uint32_t uid : {10u, 11u, 12u, 20u})
      box.messages.push_back({uid, "From: a@x.test\r\nSubject: s" + std::to_string(uid) + "\r\n\r\n",
                              "text of " + std::to_string(uid) + "\r\n", ""});
    // The handler uses server itself, which is set by the time a test can learn the port and
    // connect.
    server = std::make_unique<ScriptServer>(cert, [this](Conn& c) { serve_imap(c, box, *server); });
  }
  // Each call makes a state with a session cache of its own, trusting the test CA and sharing the
  // fixture's clock.
  MailState state(MailTimeouts t = {}) { return MailState(ca.roots(), clock, t); }
  MailAccountRequest account() const { return {"localhost", server->port(), "me@x.test", "pw"}; }
  Result<json::Value> list(const MailState& st, uint32_t limit = 30) {
    return list_inbox(st, {account(), limit, std::nullopt});
  }
  // Looks anywhere in the line, because a tag precedes each command, and counts over all
  // connections of this server.
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : server->lines())
      if (l.find(prefix) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Scripted, OutOfOrderAnswersAreSortedAndSetsAreCompact) {
  box.reverse_fetch = true;
  auto st = state();
  auto r = list(st);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<uint64_t> uids;
  for (const auto& m : r->find("messages")->as_array()) {
    uids.push_back(m.find("uid")->as_uint());
    // The expected snippet is built from the message's own UID, so a text joined to the wrong
    // message fails here.
    EXPECT_EQ(m.find("snippet")->as_string(), "text of " + std::to_string(uids.back()));
  }
  EXPECT_EQ(uids, (std::vector<uint64_t>{20, 12, 11, 10}));
  EXPECT_EQ(count("FETCH 1:4 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"), 1u);
  // Four messages cost one header fetch by sequence number and one text fetch by UID. The run 10,
  // 11, 12 shrinks to 10:12, and 20 stands alone.
  EXPECT_EQ(count("UID FETCH 20,10:12 (UID BODY.PEEK[TEXT]<0.12288>)"), 1u);
  EXPECT_EQ(count("EXAMINE \"INBOX\""), 1u);
}

// A tagged NO completes the command and leaves the connection in step, so the page comes back with
// empty snippets and the session stays cached.
TEST_F(Scripted, NoOnTheSnippetFetchStillGivesThePage) {
  box.hook = [](Conn& c, const std::string& tag, const std::string& cmd) {
    if (cmd.find("BODY.PEEK[TEXT]") == std::string::npos) return false;
    c.write(tag + " NO snippets unavailable\r\n");
    return true;
  };
  auto st = state();
  auto r = list(st);
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& m : r->find("messages")->as_array()) EXPECT_EQ(m.find("snippet")->as_string(), "");
  EXPECT_TRUE(st.has_cached_session());
}

TEST_F(Scripted, HugeLiteralIsRefusedAndTheSessionDropped) {
  box.hook = [](Conn& c, const std::string& tag, const std::string& cmd) {
    if (!cmd.starts_with("FETCH")) return false;
    (void)tag;
    // Only four bytes follow the announced size and no tagged line ever comes, so the client has
    // to refuse on the number alone. The unread rest makes the connection useless for another
    // command, hence no cached session.
    c.write("* 1 FETCH (UID 10 BODY[HEADER] {99999999999}\r\nxxxx");
    return true;
  };
  auto st = state();
  auto r = list(st);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Mail server error: Response too large: the server announced a literal of 99999999999 bytes; "
            "at most 8388608 are accepted");
  EXPECT_FALSE(st.has_cached_session());
}

TEST_F(Scripted, BodyPastTheAskedWindowIsCutWithTheNote) {
  // Adds 50-byte lines up to 6,000,000 bytes. That stays below the 8,388,608-byte literal limit,
  // so the answer is accepted and the cutting is left to the client.
  std::string body;
  while (body.size() < 6'000'000) body += "a line of the body that the server sends in full\r\n";
  box.messages = {{3, "From: a@x.test\r\nSubject: big\r\n\r\n", body, ""}};
  box.ignore_partial = true;
  auto st = state();
  auto r = get_message(st, {account(), 3});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& text = r->find("text")->as_string();
  EXPECT_LT(text.size(), kBodyWindow + kSizeNote.size());
  // The text must stop at the end of a whole line, with the note after a blank line.
  EXPECT_TRUE(text.ends_with("in full\n\n[This message is too large to show in full here.]"))
      << text.substr(text.size() - std::min<size_t>(text.size(), 120));
}

// A reused session that breaks gets one retry on a new connection, while a session opened for the
// request itself does not.
TEST_F(Scripted, DropMidPageRetriesOnceOnAFreshSession) {
  auto st = state();
  ASSERT_TRUE(list(st).ok());
  // The cached connection is dropped by the server during the next page.
  std::atomic<int> drops{1};
  box.hook = [&](Conn& c, const std::string&, const std::string& cmd) {
    // fetch_sub returns the value before the decrement: with drops at 1 the first FETCH is cut
    // off, and the retry sees 0 and is served normally.
    if (cmd.starts_with("FETCH") && drops.fetch_sub(1) > 0) {
      c.write("* 1 FETCH (UID 10 BODY[HEADER] {50}\r\npartial");
      c.close();
      return true;
    }
    return false;
  };
  auto r = list(st);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->find("messages")->as_array().size(), 4u);
  // One connection served the first page and the second came from the retry.
  EXPECT_EQ(server->connections(), 2);

  // On a fresh session the same drop is not retried.
  mail_disconnect(st);
  // Disconnecting emptied the cache, so this page opens the third connection, meets the drop there
  // and reports it.
  drops = 1;
  auto fresh = list(st);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), "The mail server closed the connection.");
  EXPECT_EQ(server->connections(), 3);
}

// A NO is a complete answer and not a broken connection, so the error reaches the caller without a
// retry: still one connection, and still cached.
TEST_F(Scripted, NoOnAReusedSessionIsNotRetriedAndKeepsTheSession) {
  auto st = state();
  ASSERT_TRUE(list(st).ok());
  box.hook = [](Conn& c, const std::string& tag, const std::string& cmd) {
    if (!cmd.starts_with("EXAMINE")) return false;
    c.write(tag + " NO mailbox busy\r\n");
    return true;
  };
  auto r = list(st);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Mail server error: No Response: mailbox busy");
  EXPECT_EQ(server->connections(), 1);
  EXPECT_TRUE(st.has_cached_session());
}

TEST_F(Scripted, LineBreaksInArgumentsNeverReachTheWire) {
  auto st = state();
  auto acc = account();
  // Sent as it stands, this password would end the LOGIN line and start a second command. The
  // error names the carriage return, the first of the two line break characters.
  acc.password = "pw\r\nA2 DELETE INBOX";
  auto r = list_inbox(st, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Mail server error: Invalid character in input: '\\r'");
  // Lines are recorded on the server's thread, so a stray one gets time to arrive before the
  // counts of zero mean anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count("LOGIN"), 0u);
  EXPECT_EQ(count("DELETE"), 0u);
}

TEST_F(Scripted, LoginQuotesItsArguments) {
  auto st = state();
  auto acc = account();
  // The outer spaces are trimmed and the inner quote is escaped with a backslash. In the password,
  // p\w "q" is sent as "p\\w \"q\"", with each backslash and quote escaped.
  acc.username = "  me\"x@x.test ";
  acc.password = "p\\w \"q\"";
  ASSERT_TRUE(list_inbox(st, {acc, 1, std::nullopt}).ok());
  EXPECT_EQ(count("LOGIN \"me\\\"x@x.test\" \"p\\\\w \\\"q\\\"\""), 1u);
}

TEST_F(Scripted, ServerThatNeverAnswersTimesOut) {
  // The connection is accepted but no greeting is ever written, so the client's wait for it runs
  // out. The handler ends when the client closes.
  ScriptServer mute(cert, [](Conn& c) { (void)c.read_line(); });
  auto st = state({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  auto acc = account();
  acc.port = mute.port();
  auto r = list_inbox(st, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Timed out waiting for the mail server.");
}

TEST_F(Scripted, DribblingServerMeetsTheRequestDeadline) {
  // A byte every 50 ms keeps every read well inside its own time-out.
  ScriptServer slow(cert, [](Conn& c) {
    // At 407 bytes and 50 ms each, the greeting would take about 20 seconds, far beyond the 1500
    // ms allowed for the whole request.
    std::string greeting = "* OK " + std::string(400, 'x') + "\r\n";
    for (char ch : greeting) {
      if (!c.write(std::string(1, ch))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto st = state({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)});
  auto acc = account();
  acc.port = slow.port();
  auto r = list_inbox(st, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The mail server took too long to answer.");
  // Running out of the request's time is final: no second connection is tried.
  EXPECT_EQ(slow.connections(), 1);
}

TEST_F(Scripted, PlainTcpServerAndForeignCertificateFailTls) {
  // The client expects a TLS handshake and gets plain text, which is reported as a TLS error and
  // not as a mail server error.
  ScriptServer plain(std::nullopt, [](Conn& c) {
    c.write("* OK plain IMAP here\r\n");
    (void)c.read_line();
  });
  auto st = state();
  auto acc = account();
  acc.port = plain.port();
  auto r = list_inbox(st, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("TLS error: ")) << r.error();

  // A certificate for another name, and one naming the right server only in
  // its common name (no subjectAltName), are both refused.
  for (auto issued : {ca.issue("other", "DNS:mail.other.example"), ca.issue("localhost", "")}) {
    // The test CA signed both certificates and the state trusts it, so only the name can be at
    // fault; the check for "mismatch" pins that down.
    ScriptServer peer(issued, [](Conn& c) { c.write("* OK hi\r\n"); });
    acc.port = peer.port();
    auto f = list_inbox(st, {acc, 1, std::nullopt});
    ASSERT_FALSE(f.ok()) << issued.first;
    EXPECT_TRUE(f.error().starts_with("TLS error: ")) << f.error();
    EXPECT_NE(f.error().find("mismatch"), std::string::npos) << f.error();
  }
}

// The product's roots are named at start and parsed on the first connection:
// a state made from them before any parse still checks certificates with the
// full set, which does not hold the test CA.
TEST_F(Scripted, BuiltInRootsParsedOnFirstUseStillRefuseAnUnknownCa) {
  MailState product(TrustRoots::builtin(), clock);
  auto r = list(product);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("TLS error: ")) << r.error();
  // The certificate is refused before any credentials are sent.
  EXPECT_EQ(count("LOGIN"), 0u);
  EXPECT_GT(TrustRoots::builtin().size(), 100u);
  // The same server is accepted by a state that trusts the test CA, so the refusal above came from
  // the roots.
  EXPECT_TRUE(list(state()).ok());
}

TEST_F(Scripted, IdleLimitIs240Seconds) {
  auto st = state();
  ASSERT_TRUE(list(st).ok());
  // Using the session at 239 seconds restarts its idle time. The next step of exactly 240 seconds
  // therefore counts from that use and already expires the session.
  clock->advance(std::chrono::seconds(239));
  ASSERT_TRUE(list(st).ok());
  EXPECT_EQ(server->connections(), 1);
  clock->advance(std::chrono::seconds(240));
  ASSERT_TRUE(list(st).ok());
  EXPECT_EQ(server->connections(), 2);
  // The stale session was closed without LOGOUT.
  EXPECT_EQ(count("LOGOUT"), 0u);
}

TEST_F(Scripted, AccountsAndPasswordsKeepSessionsApart) {
  auto st = state();
  ASSERT_TRUE(list(st).ok());
  auto other_user = account();
  // Differs from the first account only in letter case, which is enough to need a session of its
  // own.
  other_user.username = "ME@x.test";
  ASSERT_TRUE(list_inbox(st, {other_user, 1, std::nullopt}).ok());
  EXPECT_EQ(server->connections(), 2);
  auto new_pw = other_user;
  new_pw.password = "pw2";
  ASSERT_TRUE(list_inbox(st, {new_pw, 1, std::nullopt}).ok());
  EXPECT_EQ(server->connections(), 3);
  // Host and user name are trimmed and the host's letter case is ignored, so this is the same
  // account as new_pw and adds no connection.
  auto spaced = new_pw;
  spaced.host = " LocalHost\t";
  spaced.username = " ME@x.test ";
  ASSERT_TRUE(list_inbox(st, {spaced, 1, std::nullopt}).ok());
  EXPECT_EQ(server->connections(), 3);
}

// A disconnect during a running request must also keep that request's session from being cached
// when it finishes, although the page itself still succeeds.
TEST_F(Scripted, DisconnectWinsOverASessionInFlight) {
  std::promise<void> examined;
  std::promise<void> go;
  auto go_f = go.get_future().share();
  // The second list below sends EXAMINE again, and a second set_value on the promise would throw,
  // so once lets the block run a single time. It sits behind a shared pointer because
  // std::function needs a copyable callable and an atomic is not copyable.
  box.hook = [&, once = std::make_shared<std::atomic<bool>>(true)](Conn&, const std::string&,
                                                                    const std::string& cmd) {
    if (cmd.starts_with("EXAMINE") && once->exchange(false)) {
      examined.set_value();
      go_f.wait();
    }
    return false;
  };
  auto st = state();
  auto fut = std::async(std::launch::async, [&] { return list(st); });
  examined.get_future().wait();
  EXPECT_FALSE(mail_disconnect(st));  // nothing cached yet
  go.set_value();
  auto r = fut.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(st.has_cached_session());

  // With a cached session, disconnect sends LOGOUT on its own thread.
  ASSERT_TRUE(list(st).ok());
  EXPECT_TRUE(mail_disconnect(st));
  // LOGOUT leaves on another thread, so its arrival is polled for up to about a second.
  for (int i = 0; i < 100 && count("LOGOUT") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count("LOGOUT"), 1u);
}

TEST_F(Scripted, UnsolicitedResponsesAreSetAsideAndDiscarded) {
  box.hook = [](Conn& c, const std::string& tag, const std::string& cmd) {
    if (!cmd.starts_with("UID FETCH")) return false;
    // These lines arrive ahead of the real answer, which serve_imap sends because the hook returns
    // false. The FETCH among them has no UID and no text, and must not be taken for a snippet.
    c.write("* 9 EXISTS\r\n* 3 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n");
    (void)tag;
    return false;
  };
  auto st = state();
  auto r = list(st);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->find("messages")->as_array().size(), 4u);
}

}  // namespace

namespace {

TEST_F(Scripted, UnreadableDateFallsBackToInternalDate) {
  box.messages = {{5, "From: a@x.test\r\nDate: sometime last week\r\n\r\n", "x\r\n", ""},
                  {6, "From: a@x.test\r\nDate: Fri, 2 Feb 2024 09:00:00 GMT\r\n\r\n", "y\r\n", "\\Seen"}};
  auto st = state();
  auto r = list(st);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& m = r->find("messages")->as_array();
  ASSERT_EQ(m.size(), 2u);
  // The newest message comes first, so m[0] is UID 6, whose own Date header is readable.
  EXPECT_EQ(m[0].find("date")->as_string(), "2024-02-02T09:00:00Z");
  EXPECT_TRUE(m[0].find("seen")->as_bool());
  // UID 5 has no usable Date and gets the fixed INTERNALDATE from fetch_response, shown with a
  // +00:00 offset instead of Z.
  EXPECT_EQ(m[1].find("date")->as_string(), "2024-02-01T10:00:00+00:00");
}

TEST_F(Scripted, TwoCommandsAtOnceEachGetASessionAndOneIsKept) {
  std::atomic<int> waiting{0};
  std::promise<void> both;
  auto both_f = both.get_future().share();
  box.hook = [&](Conn&, const std::string&, const std::string& cmd) {
    // Holds each of the first two EXAMINE commands until the other has arrived, so neither request
    // can finish and lend its session to the other. Once the count is 2, later commands pass
    // straight through.
    if (cmd.starts_with("EXAMINE") && waiting.load() < 2) {
      // Only one thread sees the increment reach 2, so the promise is set once.
      if (++waiting == 2) both.set_value();
      both_f.wait();
    }
    return false;
  };
  auto st = state();
  auto a = std::async(std::launch::async, [&] { return list(st); });
  auto b = std::async(std::launch::async, [&] { return list(st); });
  ASSERT_TRUE(a.get().ok());
  ASSERT_TRUE(b.get().ok());
  EXPECT_EQ(server->connections(), 2);
  EXPECT_TRUE(st.has_cached_session());
  // The third page runs on the session that was kept, so the connection count stays at 2.
  ASSERT_TRUE(list(st).ok());
  EXPECT_EQ(server->connections(), 2);
}

}  // namespace

namespace {

TEST_F(Scripted, ConnectTimesOutWhenNobodyAccepts) {
  // A listener whose accept queue is full: further SYNs go unanswered, so a
  // connect waits until its time-out.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking sockets let the test start these connects without waiting for them. They stay
    // open until list_inbox has returned, because closing them could free room in the queue.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  auto st = state({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  MailAccountRequest acc{"127.0.0.1", ntohs(a.sin_port), "u", "p"};
  auto r = list_inbox(st, {acc, 1, std::nullopt});
  ASSERT_FALSE(r.ok());
  // The message names the host and port that were tried, which sets it apart from the time-out
  // while waiting for an answer.
  EXPECT_EQ(r.error(), "Timed out connecting to 127.0.0.1:" + std::to_string(acc.port) + ".");
  for (int c : fillers) ::close(c);
  ::close(l);
}

}  // namespace
