// Model downloads against a loopback HTTPS server that trusts only a test CA.
// Routes are written with designated initializers; the rest keep defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <future>
#include <mutex>

#include "ferngrove/speech/download.hpp"
#include "ferngrove/speech/log.hpp"
#include "ferngrove/support/ascii.hpp"
#include "https_server.hpp"
#include "speech_audio.hpp"

namespace fs = std::filesystem;
using namespace ferngrove::speech;
using loopback::HttpsServer;
using loopback::Route;

namespace {

// Runs download_model against an in-process HTTPS server and checks what a caller can observe: the
// returned status, the partial and final files on disk, the progress events and the requests the
// server counted. The server and the trust database come from one test certificate, so the fixture
// makes that first and builds the client last. A test registers its routes before it starts a
// download, because the server answers from them while the download runs. Progress passes through
// a callback into a shared list that the test reads once the call has returned.
std::string sha256_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return ferngrove::support::ascii::hex_lower({d, sizeof d});
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DownloadTest : public ::testing::Test {
 protected:
  // The order matters: the certificate is written under dir_, the server needs it, and the client
  // needs the database read from its file. models_ is only named here, not created, so a download
  // into it also has to make the folders.
  void SetUp() override {
    dir_ = speech_fixtures::make_temp_dir("download");
    models_ = dir_ / "data" / "whisper-models";
    cert_ = loopback::make_test_certificate(dir_);
    server_ = std::make_unique<HttpsServer>(cert_);
    GError* error = nullptr;
    trust_ = g_tls_file_database_new(cert_.cert.c_str(), &error);
    // GLib sets error when it returns null, and the streamed message is evaluated only when the
    // assertion fails, so error->message is not touched on success.
    ASSERT_NE(trust_, nullptr) << error->message;
    client_ = std::make_unique<DownloadClient>(trust_);
  }
  // The unref gives back the reference SetUp got from g_tls_file_database_new, and it waits until
  // the client built on it is gone. The folder goes last, after the server and client that worked
  // with files in it.
  void TearDown() override {
    server_.reset();
    client_.reset();
    g_object_unref(trust_);
    fs::remove_all(dir_);
  }

  // The id and file name are fixed because partial_exists and final_exists look for that same
  // name. The URL carries the running server's address, so this works only after SetUp.
  ModelSpec spec(const std::string& path, std::optional<std::string> pin = std::nullopt) {
    return ModelSpec{"tiny-en", server_->url(path), std::move(pin), "ggml-tiny.en.bin"};
  }

  // Handles one download at a time: it empties events_ without the lock before starting, and tests
  // read the list without it after the return. Only the callback locks, as it may run on another
  // thread. Tests with parallel downloads or another client call download_model directly.
  SpeechStatus fetch(const ModelSpec& s, std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>()) {
    events_.clear();
    return download_model(*client_, models_, s, std::move(flag), [this](const DownloadProgress& p) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(p);
    });
  }

  bool partial_exists() const { return fs::exists(partial_path(models_, "ggml-tiny.en.bin")); }
  bool final_exists() const { return fs::exists(final_path(models_, "ggml-tiny.en.bin")); }

  fs::path dir_, models_;
  loopback::TestCertificate cert_;
  std::unique_ptr<HttpsServer> server_;
  GTlsDatabase* trust_ = nullptr;
  std::unique_ptr<DownloadClient> client_;
  std::mutex events_mutex_;
  std::vector<DownloadProgress> events_;
};

}  // namespace

TEST_F(DownloadTest, DownloadsWithOneEventPerWholePercentAndAPinInUpperCase) {
  const uint64_t size = 300000;
  const std::string body = loopback::pattern_bytes(size);
  // At 1000 bytes a chunk, one percent (3000 bytes) spans three chunks, so an event per chunk
  // would repeat percents and fail the strict rise below.
  server_->route("/model.bin", Route{.generated_size = size, .chunk = 1000});
  std::string pin = sha256_hex(body);
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  // The digits stay as they are, so only the letters test that case is ignored.
  for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto st = fetch(spec("/model.bin", pin));
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(read_file(final_path(models_, "ggml-tiny.en.bin")), body);
  EXPECT_FALSE(partial_exists());

  // Stops here if there are too few events, since size() - 2 below is unsigned and would wrap
  // around.
  ASSERT_GE(events_.size(), 3u);
  // During the transfer: strictly rising whole percents, each sent once.
  for (size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].id, "tiny-en");
    EXPECT_EQ(events_[i].total_bytes, size);
    // Integer division rounds down: 4500 of 300000 bytes is reported as 1 percent.
    EXPECT_EQ(events_[i].percent, events_[i].downloaded_bytes * 100 / size);
    if (i > 0) {
      EXPECT_GT(events_[i].percent, events_[i - 1].percent);
    }
  }
  // Percents 0 to 100 make at most 101 rising events, and the closing event adds one more.
  EXPECT_LE(events_.size(), 102u);
  // The transfer reaches 100 by itself and the closing event repeats it. That is why the loop
  // above leaves out the last element: the final pair does not rise.
  EXPECT_EQ(events_[events_.size() - 2].percent, 100);
  EXPECT_EQ(events_.back(), (DownloadProgress{"tiny-en", size, size, 100}));
  EXPECT_EQ(json::write(to_json(events_.back())),
            R"({"id":"tiny-en","downloadedBytes":300000,"totalBytes":300000,"percent":100})");
}

TEST_F(DownloadTest, FollowsARedirectAndEmptiesAnOldPartialFile) {
  server_->route("/model.bin", Route{.body = "weights"});
  server_->route("/latest", Route{.status = 302, .location = "/model.bin"});
  // An ofstream creates no folders, so the path must exist first. The temporary stream closes at
  // the end of its statement, so the old bytes are on disk before the download starts.
  fs::create_directories(models_);
  std::ofstream(partial_path(models_, "ggml-tiny.en.bin")) << "left over from an earlier try, much longer";

  auto st = fetch(spec("/latest"));
  ASSERT_TRUE(st.ok()) << st.error().display();
  // The old partial is longer than the seven-byte body. Writing over it without truncating would
  // leave its tail, and appending would leave its start.
  EXPECT_EQ(read_file(final_path(models_, "ggml-tiny.en.bin")), "weights");
  EXPECT_FALSE(partial_exists());
  EXPECT_EQ(server_->hits("/latest"), 1);
  EXPECT_EQ(server_->hits("/model.bin"), 1);
}

TEST_F(DownloadTest, RefusesAnythingButHttpsIncludingRedirects) {
  server_->route("/downgrade", Route{.status = 301, .location = "http://127.0.0.1:1/model.bin"});
  // The message must name the redirect's target and the scheme, which shows the refusal is about
  // the URL and not a failed connection to it.
  auto redirected = fetch(spec("/downgrade"));
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error().display(),
            "model download failed: refusing a URL that is not https: http://127.0.0.1:1/model.bin");

  ModelSpec plain = spec("/x");
  plain.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/x";
  auto refused = fetch(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SpeechError::Kind::Download);
  EXPECT_EQ(server_->hits("/x"), 0);
  EXPECT_FALSE(partial_exists());
  EXPECT_FALSE(final_exists());
}

TEST_F(DownloadTest, NotFoundLeavesNoPartialFile) {
  // No route exists for this path, so the server answers 404. The empty event list below shows
  // that the error reply is not counted as model data.
  auto st = fetch(spec("/missing.bin"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "model download failed: HTTP status client error (404 Not Found) for url (" +
                                      server_->url("/missing.bin") + ")");
  EXPECT_FALSE(partial_exists());
  EXPECT_FALSE(final_exists());
  EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadTest, AWrongPinDeletesThePartialAndNamesBothDigests) {
  const std::string body = "not the model you pinned";
  server_->route("/model.bin", Route{.body = body});
  // The second pin is too short for a digest, yet it is compared and quoted like the first, in its
  // own upper case. The second round also needs the first to have installed nothing, because an
  // existing final file succeeds without a request.
  for (const std::string& pin : {std::string(64, '0'), std::string("ABC")}) {
    SCOPED_TRACE(pin);
    auto st = fetch(spec("/model.bin", pin));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "integrity check failed for model tiny-en: expected sha256=" + pin + ", got " +
                                        sha256_hex(body));
    EXPECT_FALSE(partial_exists());
    EXPECT_FALSE(final_exists());
  }
}

TEST_F(DownloadTest, CancelEndsAStalledTransferAndDeletesThePartial) {
  // The server stops after 100000 of 1048576 bytes, so the transfer can neither complete nor fail
  // on its own while the test waits.
  server_->route("/model.bin", Route{.generated_size = 1 << 20, .stall_after = 100000});
  auto flag = std::make_shared<CancelFlag>();
  auto running = std::async(std::launch::async, [&] { return fetch(spec("/model.bin"), flag); });
  ASSERT_TRUE(server_->wait_for_stall());
  // The server sends nothing more; the cancel alone must end the download.
  ASSERT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  flag->raise();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto st = running.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "download cancelled");
  EXPECT_FALSE(partial_exists());
  EXPECT_FALSE(final_exists());
  // Lets the held reply go before TearDown destroys the server.
  server_->release_stalls();
}

TEST_F(DownloadTest, ACancelRaisedBeforeTheStartEndsItAsCancelled) {
  server_->route("/model.bin", Route{.body = "weights"});
  auto flag = std::make_shared<CancelFlag>();
  flag->raise();
  auto st = fetch(spec("/model.bin"), flag);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "download cancelled");
  EXPECT_FALSE(partial_exists());
  EXPECT_FALSE(final_exists());
}

TEST_F(DownloadTest, ABodyShorterThanAnnouncedFailsAndInstallsNothing) {
  server_->route("/model.bin", Route{.body = std::string(1000, 'x'), .announced_length = 2000});
  auto st = fetch(spec("/model.bin"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, SpeechError::Kind::Download) << st.error().display();
  EXPECT_FALSE(final_exists());
  // Half the announced length arrives, so percents stop at 1000 * 100 / 2000 = 50. Unlike a cancel
  // or a wrong pin, this failure leaves the partial file in place.
  for (const auto& e : events_) EXPECT_LT(e.percent, 100);
  EXPECT_TRUE(partial_exists()) << "a broken transfer keeps its partial file for the next try";
}

// With no announced length there is no percent to work out during the transfer. The closing event
// takes its total from the bytes received.
TEST_F(DownloadTest, WithoutALengthOnlyTheFinalEventIsSent) {
  server_->route("/model.bin", Route{.generated_size = 50000, .send_length = false});
  auto st = fetch(spec("/model.bin"));
  ASSERT_TRUE(st.ok()) << st.error().display();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (DownloadProgress{"tiny-en", 50000, 50000, 100}));
}

TEST_F(DownloadTest, AnExistingModelIsReportedWithoutARequest) {
  fs::create_directories(models_);
  std::ofstream(final_path(models_, "ggml-tiny.en.bin")) << "12345";
  // The pin does not match the five bytes on disk and the call still succeeds: a file already
  // under the final name is not hashed again.
  auto st = fetch(spec("/model.bin", std::string(64, 'f')));
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (DownloadProgress{"tiny-en", 5, 5, 100}));
  EXPECT_EQ(server_->hits("/model.bin"), 0);
}

namespace {
std::vector<std::string> g_warnings;
// Keeps only warnings, so records of other levels do not disturb the count. Target and text are
// joined to let one comparison cover both.
void keep_warning(LogLevel level, std::string_view target, std::string_view text) {
  if (level == LogLevel::Warn) g_warnings.push_back(std::string(target) + "|" + std::string(text));
}
}  // namespace

TEST_F(DownloadTest, AnUnpinnedModelIsStoredAfterAWarning) {
  server_->route("/model.bin", Route{.body = "weights"});
  set_log_sink(keep_warning);
  auto st = fetch(spec("/model.bin"));
  // Reset before the assertions, because a failing ASSERT returns at once and would leave the sink
  // installed for later tests.
  set_log_sink(nullptr);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "ferngrove_speech_native::download|[speech-native] No sha256 pinned for model tiny-en — skipping "
            "integrity verification");
  EXPECT_TRUE(final_exists());
}

TEST_F(DownloadTest, AServerOutsideTheTrustedRootsIsRefused) {
  server_->route("/model.bin", Route{.body = "weights"});
  DownloadClient system_roots;  // the product's client: the test CA is not in it
  // The route would succeed through client_, so only the trust roots differ. The TLS library words
  // the error, so the test checks its kind and not its text.
  auto st = download_model(system_roots, models_, spec("/model.bin"), std::make_shared<CancelFlag>(),
                           [](const DownloadProgress&) {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, SpeechError::Kind::Download) << st.error().display();
  EXPECT_FALSE(partial_exists());
}

TEST(DownloadPaths, Names) {
  EXPECT_EQ(final_path("/m", "a.bin"), fs::path("/m/a.bin"));
  // The suffix follows the whole name, so an unfinished file does not end in .bin.
  EXPECT_EQ(partial_path("/m", "a.bin"), fs::path("/m/a.bin.partial"));
}

TEST_F(DownloadTest, DownloadsOfDifferentModelsRunSideBySideOnOneClient) {
  server_->route("/a.bin", Route{.generated_size = 400000, .chunk = 4096});
  server_->route("/b.bin", Route{.generated_size = 300000, .chunk = 4096});
  auto one = [&](const std::string& path, const std::string& name) {
    // Path and name are captured by value: they refer to temporaries that end with the statement
    // calling one(), while the thread may still be running. The different sizes would expose
    // bodies written to the wrong file.
    return std::async(std::launch::async, [=, this] {
      return download_model(*client_, models_, ModelSpec{name, server_->url(path), std::nullopt, name},
                            std::make_shared<CancelFlag>(), [](const DownloadProgress&) {});
    });
  };
  auto a = one("/a.bin", "a.bin");
  auto b = one("/b.bin", "b.bin");
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error().display();
  ASSERT_TRUE(rb.ok()) << rb.error().display();
  EXPECT_EQ(read_file(models_ / "a.bin"), loopback::pattern_bytes(400000));
  EXPECT_EQ(read_file(models_ / "b.bin"), loopback::pattern_bytes(300000));
}
