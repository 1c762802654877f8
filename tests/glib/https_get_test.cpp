// Redirect chains of the shared HTTPS GET, against a loopback server that
// only a test CA vouches for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "ferngrove/glib/https_get.hpp"

#include <gtest/gtest.h>

#include "child.hpp"
#include "https_server.hpp"

namespace glib = ferngrove::glib;
using Kind = glib::HttpsError::Kind;
using loopback::Route;

namespace {

// Each test gets its own folder, certificate, server and session, so routes and hit counts do not
// carry over.
class HttpsGet : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fg_test::make_temp_dir("fg-https-get");
    cert_ = loopback::make_test_certificate(dir_);
    server_ = std::make_unique<loopback::HttpsServer>(cert_);
    GError* e = nullptr;
    // The database holds just the test certificate file, and setting it on the session replaces
    // the system's trust. The session keeps its own reference, so this one may go at the end of
    // SetUp.
    glib::Ref<GTlsDatabase> trust(g_tls_file_database_new(cert_.cert.c_str(), &e));
    ASSERT_TRUE(trust) << glib::take_message(e);
    session_.reset(soup_session_new());
    soup_session_set_tls_database(session_.get(), trust.get());
  }
  void TearDown() override {
    // The server goes first, while the folder with its certificate still exists.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A chain /hop0 -> /hop1 -> ... -> /hop<n> that ends in a body.
  void chain(int n) {
    for (int i = 0; i < n; ++i)
      server_->route("/hop" + std::to_string(i), Route{.status = 302, .location = "/hop" + std::to_string(i + 1)});
    // With n = 10, /hop0 to /hop9 redirect and /hop10 answers, so the chain holds exactly n
    // redirects.
    server_->route("/hop" + std::to_string(n), Route{.body = "end"});
  }

  // Stops at the end of the stream (0) and on an error (-1) alike; an error shows up as a text
  // that is too short.
  std::string read_all(GInputStream* body) {
    std::string out;
    char buf[256];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0) out.append(buf, n);
    return out;
  }

  std::filesystem::path dir_;
  loopback::TestCertificate cert_;
  std::unique_ptr<loopback::HttpsServer> server_;
  glib::Ref<SoupSession> session_;
};

TEST_F(HttpsGet, FollowsUpToTenRedirectsAndNoMore) {
  chain(glib::kMaxRedirects);
  auto ok = glib::https_get(session_.get(), server_->url("/hop0"));
  ASSERT_TRUE(ok.ok()) << ok.error().detail;
  EXPECT_EQ(ok->status, 200u);
  EXPECT_EQ(ok->url, server_->url("/hop10"));
  EXPECT_EQ(ok->length, 3u);
  EXPECT_EQ(read_all(ok->body.get()), "end");

  // Routes one hop more, which turns /hop10 from the final answer into a redirect to /hop11.
  chain(glib::kMaxRedirects + 1);
  auto too_many = glib::https_get(session_.get(), server_->url("/hop0"));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind, Kind::TooManyRedirects);
  // The limit must stop the chain before the next request goes out, not after its answer.
  EXPECT_EQ(server_->hits("/hop11"), 0);
}

// Every hop is checked before it is connected to, not only the first.
TEST_F(HttpsGet, RefusesEveryHopThatIsNotHttps) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port()) + "/x";
  server_->route("/down", Route{.status = 307, .location = plain});
  server_->route("/later", Route{.status = 301, .location = "/down"});
  struct Case {
    std::string url;
    Kind kind;
    std::string at;
  };
  // The last field is the address the error must name. /later leads to /down and then to the plain
  // address, so the error names that hop and not the URL the caller passed.
  const Case cases[] = {
      {plain, Kind::NotHttps, plain},
      {server_->url("/later"), Kind::NotHttps, plain},
      {"ftp://127.0.0.1/x", Kind::NotHttps, "ftp://127.0.0.1/x"},
      {"not a url", Kind::InvalidUrl, "not a url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = glib::https_get(session_.get(), c.url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().url, c.at);
  }
  EXPECT_EQ(server_->hits("/x"), 0);
}

// Statuses other than redirects are the caller's to judge.
TEST_F(HttpsGet, HandsBackTheFinalStatus) {
  server_->route("/gone", Route{.status = 404, .body = "no"});
  // The location is relative and must be resolved against /moved, which gives /gone.
  server_->route("/moved", Route{.status = 303, .location = "gone"});
  auto r = glib::https_get(session_.get(), server_->url("/moved"));
  ASSERT_TRUE(r.ok()) << r.error().detail;
  // A 404 still counts as a successful call; the status travels in the result, not as an error.
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->url, server_->url("/gone"));
}

TEST_F(HttpsGet, ACancelledRequestSaysSo) {
  server_->route("/x", Route{.body = "x"});
  glib::Ref<GCancellable> cancel(g_cancellable_new());
  // Cancelled before the call, so the outcome does not depend on timing.
  g_cancellable_cancel(cancel.get());
  auto r = glib::https_get(session_.get(), server_->url("/x"), cancel.get());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Send);
  // The kind is the general Send, so this flag is what tells a cancelled request from another
  // failure to send.
  EXPECT_TRUE(r.error().cancelled);
}

}  // namespace
