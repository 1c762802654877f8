// The updater plug-in against a loopback HTTPS release server: a good
// update is installed with its progress events in order; every tampered
// manifest or update is refused and the installed program keeps its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugin_updater.hpp"
#include "https_server.hpp"
#include "signing.hpp"

namespace {

using namespace updater_test;
namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;
using loopback::HttpsServer;
using loopback::Route;

// The plug-in is configured with a template holding {{target}} and {{arch}}, and this is the path
// it must expand to before it finds what publish() serves. The tests therefore fit a linux x86_64
// build.
constexpr const char* kManifestPath = "/latest/update-linux-x86_64.json";
// Releases of other versions, such as 2.11.1-rc.1, are served under this same path, so the version
// in the file name carries no meaning for the tests.
constexpr const char* kUpdatePath = "/files/ferngrove-2.12.0";
// Plain text stands in the program's place because the updater merely swaps the file's bytes. The
// running version it compares with comes from settings(), not from this text.
const std::string kInstalled = "the installed program, version 2.11.0";

// Opening a missing directory sets the error code and yields no entries instead of throwing, so an
// empty set means either an empty directory or one that was never made.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A length that differs from the body's makes a transfer that breaks off early: the truncation
// case announces 70,000 bytes and sends 50,000.
Route body(std::string text, int64_t announced = -1) {
  Route r;
  r.body = std::move(text);
  r.announced_length = announced;
  return r;
}
Route status(int code, std::string location = "") {
  Route r;
  r.status = code;
  r.location = std::move(location);
  return r;
}

// What a command answered. text() gives a string, such as an error message, without JSON quotes so
// that it can be compared as it reads; other values come out as JSON, a null as "null".
struct Answer {
  bool ok = false;
  Json value;
  std::string text() const { return value.is_string() ? value.as_string() : json::write(value); }
};

struct Event {
  std::string target, name;
  Json payload;
};

// What the release server publishes.
struct Publication {
  // The manifest signature covers the exact bytes of the manifest, and the update's own signature
  // sits inside the manifest. A case that rewrites the manifest must sign it again unless the
  // broken signature is what it tests.
  std::string manifest, manifest_signature, update;
};

// Gives each test its own directory with an installed program, a loopback server and a headless
// host. A test signs and publishes a release, builds a plug-in from settings() and drives it
// through call(), which waits for the answer. Events come in through the host's callback and are
// collected with take_events().
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a string it can change.
    std::string t = (fs::temp_directory_path() / "fg-updater-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    // Set before the host is made, so that downloads go under this test's directory, where the
    // first test looks for leftovers. The variable stays set after the test and the next SetUp
    // points it elsewhere.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    fs::create_directories(dir_ / "tls");
    cert_ = loopback::make_test_certificate(dir_ / "tls");
    server_ = std::make_unique<HttpsServer>(cert_);
    // The program has a directory to itself, so any other name found there is something an install
    // left behind.
    fs::create_directories(dir_ / "opt");
    installed_ = dir_ / "opt" / "ferngrove";
    write_file(installed_, kInstalled);
    // An unusual mode, so that a test can tell permissions kept from the old program from ones a
    // new file gets by default.
    fs::permissions(installed_, fs::perms(0751));
    // The host knows two windows, which lets a test check from both and see that their offers are
    // kept apart.
    host_ = std::make_unique<shell::HeadlessHost>(
        "test.ferngrove.updater", std::make_shared<shell::StateRegistry>(), std::set<std::string>{"main", "w-1"},
        [this](std::string_view target, std::string_view event, const std::string& payload) {
          // Events may arrive while the test's own thread is waiting in call(), so the record is
          // shared under the lock.
          std::lock_guard lock(mu_);
          events_.push_back({std::string(target), std::string(event), json::parse(payload).value()});
        });
  }
  void TearDown() override {
    // Host and server are gone before the directory that holds the cache, the program and the
    // certificate is deleted.
    host_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  // Needs a live server_, as the endpoint is built from its address. The server's own certificate
  // is the trust anchor, without which the loopback HTTPS connection would have no reason to be
  // accepted. Offered versions are measured against 2.11.0.
  shell::UpdaterSettings settings(const std::string& pubkey) const {
    shell::UpdaterSettings s;
    s.endpoints = {server_->url("/latest/update-{{target}}-{{arch}}.json")};
    s.pubkey = pubkey;
    s.current_version = "2.11.0";
    s.install_path = installed_;
    s.trust_anchors = cert_.cert;
    return s;
  }

  // Takes the update's signature as plain text and encodes it in base64 here, whereas the
  // manifest's signature is served unencoded. Sign the returned string itself, since the signature
  // depends on its exact bytes.
  std::string manifest(const std::string& version, const std::string& url, const std::string& update_signature) {
    Json m = Json::object();
    m.set("version", version);
    m.set("notes", "Faster sync");
    m.set("pub_date", "2026-12-01T10:00:00Z");
    m.set("url", url);
    m.set("signature", b64(update_signature));
    return json::write(m);
  }
  // A release signed throughout with `key`.
  Publication release(const TestKey& key, const std::string& update, const std::string& version = "2.12.0") {
    Publication p;
    p.update = update;
    // The order matters: the update is signed first because that signature becomes part of the
    // manifest, and the manifest is signed last, over its finished text.
    p.manifest = manifest(version, server_->url(kUpdatePath), key.sign(update));
    p.manifest_signature = key.sign(p.manifest);
    return p;
  }
  // Called again for each tampered case on the same server, where the new routes take the place of
  // the previous ones. The update is served at its usual path whatever URL the manifest names.
  void publish(const Publication& p) {
    server_->route(kManifestPath, body(p.manifest));
    server_->route(std::string(kManifestPath) + ".minisig", body(p.manifest_signature));
    server_->route(kUpdatePath, body(p.update));
  }

  // Runs one command as a page in `window` would and waits for its answer. `args` must be valid
  // JSON. An unknown command or a missing answer comes back as a failed Answer, so callers need no
  // separate path for them.
  Answer call(const shell::Plugin& plugin, const std::string& command, const std::string& args,
              const std::string& window = "main") {
    shell::InvokeRequest req{"plugin:updater|" + command, shell::InvokeBody{json::parse(args).value()}, {}, window,
                             window};
    // The promise is shared with the resolver's callback, so an answer that comes after the wait
    // below has given up still finds it alive.
    auto done = std::make_shared<std::promise<shell::Outcome>>();
    auto fut = done->get_future();
    auto r = std::make_shared<shell::Resolver>(req.command, [done](shell::Outcome o) { done->set_value(std::move(o)); });
    if (!plugin.commands(*host_, command, req, r)) return {false, Json("no such command")};
    // Lets go of the test's own hold on the resolver; from here it lives on just as long as the
    // command keeps it.
    r.reset();
    // Bounds the wait, so that a command that never answers fails the test instead of hanging it.
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, Json("no answer")};
    auto o = fut.get();
    return {o.ok, o.value};
  }

  // Hands over the record and leaves it empty, so a second call returns what arrived since the
  // first.
  std::vector<Event> take_events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  // Checks the bytes and also the neighbours: a temporary file left beside the program by an
  // abandoned install fails here too.
  void expect_installed_untouched() {
    EXPECT_TRUE(read_file(installed_) == kInstalled) << "the installed program changed";
    EXPECT_EQ(names_in(installed_.parent_path()), std::set<std::string>{"ferngrove"});
  }

  fs::path dir_, installed_;
  loopback::TestCertificate cert_;
  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<shell::HeadlessHost> host_;
  // Guards events_.
  std::mutex mu_;
  std::vector<Event> events_;
};

TEST_F(UpdaterTest, InstallsASignedUpdateWithProgressInOrder) {
  TestKey key;
  const std::string update = loopback::pattern_bytes(300'000);
  publish(release(key, update));
  auto plugin = shell::updater_plugin(settings(key.setting()));

  auto found = call(plugin, "check", "{}");
  ASSERT_TRUE(found.ok) << found.text();
  // The whole answer is compared as text, so a renamed, added or reordered field fails as well.
  EXPECT_EQ(found.text(),
            R"({"rid":1,"version":"2.12.0","currentVersion":"2.11.0","date":"2026-12-01T10:00:00Z","body":"Faster sync"})");
  // A later check of the same page replaces its earlier offer; another
  // window's offer stays.
  ASSERT_EQ(call(plugin, "check", "{}", "w-1").value.find("rid")->as_uint(), 2u);
  ASSERT_EQ(call(plugin, "check", "{}").value.find("rid")->as_uint(), 3u);
  // Rid 1 was the first offer to main and gave way to rid 3 when main checked again. Rid 2 belongs
  // to w-1 and still works on the next line.
  EXPECT_EQ(call(plugin, "download_and_install", R"({"rid":1,"event":"updater://progress/1"})").text(),
            "updater: no update with rid 1; check first");
  // This download names no event, so it adds nothing to the record; the loop below relies on that
  // when it expects main as the target throughout.
  ASSERT_TRUE(call(plugin, "download", R"({"rid":2})", "w-1").ok);
  auto done = call(plugin, "download_and_install", R"({"rid":3,"event":"updater://progress/3"})");
  ASSERT_TRUE(done.ok) << done.text();
  EXPECT_EQ(done.text(), "null");

  EXPECT_TRUE(read_file(installed_) == update) << "the update is not installed";
  // The new file has taken over the mode set in SetUp.
  EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0751));
  EXPECT_EQ(names_in(installed_.parent_path()), std::set<std::string>{"ferngrove"});
  // The download lived in an unnamed file: nothing is left in the cache.
  EXPECT_TRUE(names_in(dir_ / "cache" / "test.ferngrove.updater" / "updater").empty());

  auto events = take_events();
  // The least there can be is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  uint64_t sum = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    EXPECT_EQ(e.target, "main");
    EXPECT_EQ(e.name, "updater://progress/3");
    const std::string kind = e.payload.find("event")->as_string();
    // Position decides what is expected: the first event carries the full length, the last carries
    // no data, and those between must be Progress.
    if (i == 0) {
      EXPECT_EQ(json::write(e.payload), R"({"event":"Started","data":{"contentLength":300000}})");
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(json::write(e.payload), R"({"event":"Finished"})");
    } else {
      ASSERT_EQ(kind, "Progress");
      sum += e.payload.find("data")->find("chunkLength")->as_uint();
    }
  }
  // How the transfer was split is left open; the chunk lengths just have to add up to the 300,000
  // bytes.
  EXPECT_EQ(sum, update.size());
  // The update was used up by the install.
  EXPECT_EQ(call(plugin, "install", R"({"rid":3})").text(), "updater: no update with rid 3; check first");
}

// A release made with the minisign tool, the update signed in its older
// whole-file form, downloaded and installed as two steps.
TEST_F(UpdaterTest, InstallsAnUpdateSignedWithTheMinisignTool) {
  ToolKey tool(dir_ / "tool");
  const std::string update = loopback::pattern_bytes(100'000);
  Publication p;
  p.update = update;
  // 2.11.1-rc.1 is newer than the running 2.11.0 although it is a pre-release, because the patch
  // number is compared before the suffix. The closing `true` is passed for the update alone, so
  // the manifest is signed in the tool's other form.
  p.manifest = manifest("2.11.1-rc.1", server_->url(kUpdatePath), tool.sign(update, "file:ferngrove", true));
  p.manifest_signature = tool.sign(p.manifest, "timestamp:1797300000\tfile:update-linux-x86_64.json");
  publish(p);
  auto plugin = shell::updater_plugin(settings(tool.setting()));

  auto found = call(plugin, "check", "{}");
  ASSERT_TRUE(found.ok) << found.text();
  EXPECT_EQ(found.value.find("version")->as_string(), "2.11.1-rc.1");
  // Asking too early is refused but does not use up the offer: the download that follows still
  // finds rid 1.
  EXPECT_EQ(call(plugin, "install", R"({"rid":1})").text(), "updater: the update has not been downloaded and verified");
  auto downloaded = call(plugin, "download", R"({"rid":1,"event":"updater://progress/1"})");
  ASSERT_TRUE(downloaded.ok) << downloaded.text();
  // A download by itself must leave the program alone; the change belongs to install.
  expect_installed_untouched();
  auto installed = call(plugin, "install", R"({"rid":1})");
  ASSERT_TRUE(installed.ok) << installed.text();
  EXPECT_TRUE(read_file(installed_) == update) << "the update is not installed";
}

// Starts from a good release for each case, spoils one thing and expects the matching error,
// either from check or from the install that follows. The program must be intact after each.
TEST_F(UpdaterTest, RefusesTamperedReleasesAndLeavesTheProgramAlone) {
  TestKey key, other;
  const std::string update = loopback::pattern_bytes(70'000);
  const std::string http_base = "http://127.0.0.1:" + std::to_string(server_->port());
  // Changes one bit and keeps the length. At position 5 of the manifest the `s` of "version"
  // becomes `r`, which is still valid JSON, so the signature is what has to catch it.
  auto flip = [](std::string s, size_t at) {
    s[at] ^= 0x01;
    return s;
  };
  auto edit_comment = [](std::string sig) {
    // The 18 characters are the line break and "trusted comment: ", so the x lands at the start of
    // the comment's text. The signature over the data still holds and the one over the comment
    // fails. The text passed in must contain that line.
    size_t at = sig.find("\ntrusted comment: ") + 18;
    sig.insert(at, "x");
    return sig;
  };
  // Each case changes one thing of a good release.
  struct Case {
    const char* name;
    // Edits the release before it is published. Signing the edited manifest again with `key` gets
    // it past the first signature check, so the refusal has to come from a later one.
    std::function<void(Publication&)> change;
    std::function<void()> serve = nullptr;  // extra routes, after publishing
    std::string error;  // the answer of check, or of download_and_install when check passed
  };
  const std::string not_signed = "updater: the release manifest is not signed by the trusted key: ";
  const std::string update_not_signed = "updater: the downloaded update is not signed by the trusted key: ";
  std::vector<Case> cases = {
      {"manifest byte flipped", [&](Publication& p) { p.manifest = flip(p.manifest, 5); }, nullptr,
       not_signed + "the signature does not match the data"},
      {"manifest signed by another key", [&](Publication& p) { p.manifest_signature = other.sign(p.manifest); },
       nullptr,
       not_signed + "the signature was made with key " + other.id_hex() + ", but the trusted key is " + key.id_hex()},
      {"manifest trusted comment edited",
       [&](Publication& p) { p.manifest_signature = edit_comment(p.manifest_signature); }, nullptr,
       not_signed + "the trusted comment's signature does not match"},
      {"manifest signed but not JSON",
       [&](Publication& p) {
         // Properly signed, so the refusal comes from the JSON parser. The expected text stops
         // before the parser's own words.
         p.manifest = "version=2.12.0";
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr, "updater: the release manifest is not valid JSON: "},
      {"version not newer",
       [&](Publication& p) {
         // The same version as the running one. That is no error: check answers null, which the
         // loop below matches to "(no update)", a marker that exists just in this table.
         p.manifest = manifest("2.11.0", server_->url(kUpdatePath), key.sign(update));
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr, "(no update)"},
      {"pre-release of the running version",
       [&](Publication& p) {
         // A pre-release sorts before its release, so 2.11.0-rc.2 is older than 2.11.0 and is not
         // offered.
         p.manifest = manifest("2.11.0-rc.2", server_->url(kUpdatePath), key.sign(update));
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr, "(no update)"},
      {"endpoint redirects to http", [](Publication&) {},
       [&] { server_->route(kManifestPath, status(302, http_base + kManifestPath)); },
       "updater: refusing a URL that is not https: " + http_base + kManifestPath},
      {"update URL is http",
       [&](Publication& p) {
         // The trusted key vouches for this manifest, and the http address is refused all the
         // same.
         p.manifest = manifest("2.12.0", http_base + kUpdatePath, key.sign(update));
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr, "updater: refusing an update URL that is not https: " + http_base + kUpdatePath},
      {"update signed by another key",
       [&](Publication& p) {
         // The manifest is in order and the wrong key appears just on the update, so this tests
         // the second signature check by itself.
         p.manifest = manifest("2.12.0", server_->url(kUpdatePath), other.sign(update));
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr,
       "updater: the update was signed with key " + other.id_hex() + ", but the trusted key is " + key.id_hex()},
      {"update byte flipped", [&](Publication& p) { p.update = flip(p.update, 40'000); }, nullptr,
       update_not_signed + "the signature does not match the data"},
      {"update trusted comment edited",
       [&](Publication& p) {
         p.manifest = manifest("2.12.0", server_->url(kUpdatePath), edit_comment(key.sign(update)));
         p.manifest_signature = key.sign(p.manifest);
       },
       nullptr, update_not_signed + "the trusted comment's signature does not match"},
      {"update truncated", [](Publication&) {},
       [&] { server_->route(kUpdatePath, body(update.substr(0, 50'000), 70'000)); },
       "updater: the transfer of " + server_->url(kUpdatePath)},
      {"update redirects to http", [](Publication&) {},
       [&] { server_->route(kUpdatePath, status(301, http_base + kUpdatePath)); },
       "updater: refusing a URL that is not https: " + http_base + kUpdatePath},
      {"manifest signature missing", [](Publication&) {},
       [&] { server_->route(std::string(kManifestPath) + ".minisig", status(404)); },
       "updater: " + server_->url(kManifestPath) + ".minisig answered 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publication p = release(key, update);
    c.change(p);
    publish(p);
    // Must follow publish(), whose routes it replaces.
    if (c.serve) c.serve();
    // A new plug-in starts counting again, which is why the install below can ask for rid 1 in
    // each case.
    auto plugin = shell::updater_plugin(settings(key.setting()));
    auto answer = call(plugin, "check", "{}");
    // Null means nothing newer was found. A case that expected a refusal fails here, as its error
    // is not the marker.
    if (answer.ok && answer.value.is_null()) {
      EXPECT_EQ(c.error, "(no update)");
    } else if (answer.ok) {
      answer = call(plugin, "download_and_install", R"({"rid":1,"event":"updater://progress/1"})");
      EXPECT_FALSE(answer.ok);
      // Compares the beginning alone, so a case may leave out trailing detail such as the reason a
      // transfer broke off.
      EXPECT_EQ(answer.text().substr(0, c.error.size()), c.error) << answer.text();
    } else {
      EXPECT_EQ(answer.text().substr(0, c.error.size()), c.error) << answer.text();
    }
    expect_installed_untouched();
    take_events();
  }
}

TEST_F(UpdaterTest, UnreachableEndpointAndBadArgumentsAreErrors) {
  TestKey key;
  auto s = settings(key.setting());
  // A loopback port nobody listens on (the server's, after it stopped).
  const std::string endpoint = server_->url(kManifestPath);
  // Comes after settings() and url(), which both need the server. TearDown resets the empty
  // pointer again without harm.
  server_.reset();
  s.endpoints = {endpoint};
  auto plugin = shell::updater_plugin(s);
  auto check = call(plugin, "check", "{}");
  EXPECT_FALSE(check.ok);
  // Finding the text at position 0 means the answer starts with it; what follows is the reason,
  // which is left open.
  EXPECT_EQ(check.text().rfind("updater: cannot reach " + endpoint + ": ", 0), 0u) << check.text();

  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"download_and_install", R"({"event":"e"})", "updater: the argument `rid` must be the update id that check answered"},
      {"download", R"({"rid":-1})", "updater: the argument `rid` must be the update id that check answered"},
      {"download", R"({"rid":1,"event":7})", "updater: the argument `event` must be a string"},
      {"install", R"({"rid":4})", "updater: no update with rid 4; check first"},
      {"unknown", "{}", "no such command"},
  };
  // No check has succeeded in this test, yet a numeric `event` with rid 1 is answered with the
  // argument error: arguments are judged before the offer is looked up. The "no such command" text
  // is call()'s own.
  for (const Case& c : cases) EXPECT_EQ(call(plugin, c.command, c.args).text(), c.error) << c.command << " " << c.args;
  expect_installed_untouched();
}

// The build's own settings, and the settings file named in the environment
// that points a run at another release server and key.
TEST_F(UpdaterTest, SettingsComeFromTheManifestOrTheSettingsFile) {
  // A value inherited from the caller's environment would otherwise replace the built-in settings.
  unsetenv("FERNGROVE_UPDATER_SETTINGS");
  auto built = shell::updater_settings();
  ASSERT_TRUE(built.ok()) << built.error();
  ASSERT_EQ(built->endpoints.size(), 1u);
  EXPECT_EQ(shell::expand_endpoint(built->endpoints[0]),
            "https://" + std::string(ferngrove::context::settings::kReleaseHost) + "/latest/update-linux-x86_64.json");
  EXPECT_EQ(built->pubkey, ferngrove::context::settings::kUpdaterPubkey);
  EXPECT_EQ(built->current_version, "2.11.0");
  // By default the updater replaces the running program, which here is the test binary, so these
  // settings are looked at and never used to install.
  EXPECT_EQ(built->install_path, fs::read_symlink("/proc/self/exe"));
  EXPECT_FALSE(built->trust_anchors);

  TestKey key;
  const std::string update = loopback::pattern_bytes(20'000);
  publish(release(key, update));
  const fs::path file = dir_ / "updater.json";
  Json tree = Json::object();
  // The file names no current version. The build's 2.11.0 still applies, and that makes the
  // published 2.12.0 an update.
  tree.set("endpoints", Json(json::Array{Json(server_->url("/latest/update-{{target}}-{{arch}}.json"))}));
  tree.set("pubkey", key.setting());
  tree.set("installPath", installed_.string());
  tree.set("trustAnchors", cert_.cert.string());
  write_file(file, json::write(tree));
  setenv("FERNGROVE_UPDATER_SETTINGS", file.c_str(), 1);
  auto plugin = shell::updater_plugin();  // as start-up registers it
  auto found = call(plugin, "check", "{}");
  ASSERT_TRUE(found.ok) << found.text();
  // `event` may be left out; the install then runs without progress events.
  ASSERT_TRUE(call(plugin, "download_and_install", R"({"rid":1})").ok);
  EXPECT_TRUE(read_file(installed_) == update) << "the update is not installed";

  write_file(file, R"({"endpoints":"https://example.test/"})");
  // Bad settings do not stop the plug-in from being made. The fault comes out as the answer to
  // check and names the key, the variable and the file.
  auto broken = shell::updater_plugin();
  EXPECT_EQ(call(broken, "check", "{}").text(),
            "updater settings: `endpoints` must be a list of URLs in FERNGROVE_UPDATER_SETTINGS (" + file.string() + ")");
  unsetenv("FERNGROVE_UPDATER_SETTINGS");
}

}  // namespace
