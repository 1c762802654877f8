// The keychain against a real keyring daemon on a private session bus.
#include "ferngrove/keychain/keychain.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "../../../tests/support/secret_service.hpp"
#include "ferngrove/support/base64.hpp"

namespace kc = ferngrove::keychain;
namespace b64 = ferngrove::support::base64;

namespace {

const std::string kNotAvailable = "biometric authentication not available";

fg_test::PrivateBus* g_bus = nullptr;

// One bus for the whole process: the session bus connection is made once.
struct BusEnvironment : ::testing::Environment {
  void SetUp() override {
    g_bus = new fg_test::PrivateBus();
    setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->address().c_str(), 1);
    kc::init_store("app.ferngrove.test");
  }
  void TearDown() override {
    // Attaching the store opens the keyring's connection in the background,
    // and GLib's shared session bus connection ends the process when its bus
    // closes until the keychain turns that off: a test quicker than the
    // opening must not take the bus away under it. A call waits behind it.
    (void)kc::load_session_secret("teardown");
    delete g_bus;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

std::string text_of(const kc::KeychainStatus& s) { return s.ok() ? "ok" : s.error().display(); }
std::string text_of(const kc::LoadResult& r) {
  if (!r.ok()) return r.error().display();
  return *r ? "value " + std::string((*r)->text()) : "none";
}

// Another test of this process may have set the flag.
std::string build() { return kc::dev_namespace() ? "development" : "release"; }

std::vector<uint8_t> bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }
std::string as_text(const std::vector<uint8_t>& b) { return "value " + std::string(b.begin(), b.end()); }

class WithKeyring : public ::testing::Test {
 protected:
  void SetUp() override { keyring_.start(); }
  fg_test::Keyring keyring_{*g_bus};
};

// Bad input is refused before the store is asked, whether or not one runs.
TEST(Keychain, ChecksComeFirst) {
  std::vector<uint8_t> k32(32, 7), k48(48, 7);
  std::string good = b64::encode(k32);
  std::string spaced = good;
  spaced[5] = ' ';
  struct Case {
    std::string key, want;
  } b64_cases[] = {
      {good.substr(0, 43), "invalid key: invalid base64: Invalid padding"},
      {"", "invalid key: expected 32 bytes, got 0"},
      {b64::encode(k48), "invalid key: expected 32 bytes, got 48"},
      {spaced, "invalid key: invalid base64: Invalid symbol 32, offset 5."},
  };
  for (const auto& c : b64_cases) EXPECT_EQ(text_of(kc::save_key_b64("acct", c.key)), c.want) << c.key;
  for (size_t n : {0u, 31u, 33u}) {
    auto s = bytes(n, 1);
    std::string want = "invalid key: expected 32 bytes, got " + std::to_string(n);
    EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", s)), want);
    EXPECT_EQ(text_of(kc::save_key("a", s)), want);
    EXPECT_EQ(text_of(kc::create_persistent_secret("a", s)), want);
  }
  const std::string empty = "invalid key: session secret key and value must not be empty";
  EXPECT_EQ(text_of(kc::save_session_secret("", "v")), empty);
  EXPECT_EQ(text_of(kc::save_session_secret("k", "")), empty);
}

TEST(Keychain, DisplayTexts) {
  using K = kc::BiometricError::Kind;
  EXPECT_EQ((kc::BiometricError{K::NoKey, {}}).display(), "no biometric key found");
  EXPECT_EQ((kc::BiometricError{K::Cancelled, {}}).display(), "biometric authentication cancelled");
  EXPECT_EQ((kc::BiometricError{K::Failed, "x"}).display(), "biometric authentication failed: x");
  EXPECT_EQ((kc::BiometricError{K::Keychain, "y"}).display(), "keychain error: y");
}

TEST(Keychain, DevNamespaceKeepsTheFirstValueAcrossThreads) {
  EXPECT_FALSE(kc::dev_namespace_is_set());
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([] { kc::init_dev_namespace(true); });
  for (auto& t : ts) t.join();
  kc::init_dev_namespace(false);
  EXPECT_TRUE(kc::dev_namespace_is_set());
  EXPECT_TRUE(kc::dev_namespace());
}

// A bus without a keyring is a host without a store: every operation
// answers as the refusing interface always did.
TEST(Keychain, WithoutAKeyringEveryOperationRefuses) {
  ASSERT_FALSE(g_bus->has_owner("org.freedesktop.secrets"));
  auto k = bytes(32, 3);
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", k)), kNotAvailable);
  EXPECT_EQ(text_of(kc::create_persistent_secret("scaffold-db-v2", k)), kNotAvailable);
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), kNotAvailable);
  EXPECT_EQ(text_of(kc::save_session_secret("k", "v")), kNotAvailable);
  EXPECT_EQ(text_of(kc::load_session_secret("k")), kNotAvailable);
  auto removed = kc::remove_session_secret("k");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().display(), kNotAvailable);
}

TEST_F(WithKeyring, SessionSecretsAreReplacedReadAndRemoved) {
  EXPECT_EQ(text_of(kc::load_session_secret("refresh")), "none");
  EXPECT_EQ(text_of(kc::save_session_secret("refresh", "token-1")), "ok");
  EXPECT_EQ(text_of(kc::save_session_secret("refresh", "token-2 \xC3\xA9")), "ok");
  EXPECT_EQ(text_of(kc::save_session_secret("other", "o")), "ok");
  EXPECT_EQ(text_of(kc::load_session_secret("refresh")), "value token-2 \xC3\xA9");

  // One item per key, marked with the application and the build.
  auto found = keyring_.secret_tool({"search", "--all", "application", "app.ferngrove.test", "build", build(), "kind",
                                     "session-secret", "account", "refresh"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("secret = token-2"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("token-1"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("[/2]"), std::string::npos) << found.out;

  auto removed = kc::remove_session_secret("refresh");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  removed = kc::remove_session_secret("refresh");
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
  EXPECT_EQ(text_of(kc::load_session_secret("refresh")), "none");
  EXPECT_EQ(text_of(kc::load_session_secret("other")), "value o");
}

// Database keys are written once: a second save never replaces the first.
TEST_F(WithKeyring, PlainSecretsAreSavedOnceAndReadBack) {
  auto k1 = bytes(32, 0x11), k2 = bytes(32, 0x22);
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), "none");
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", k1)), "ok");
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", k2)),
            "keychain error: a secret is already stored for 'scaffold-db'");
  EXPECT_EQ(text_of(kc::create_persistent_secret("scaffold-db", k2)),
            "keychain error: a secret is already stored for 'scaffold-db'");
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), as_text(k1));
  // Session secrets of the same name are other items.
  EXPECT_EQ(text_of(kc::load_session_secret("scaffold-db")), "none");

  // Biometric keys stay refused, store or not.
  EXPECT_EQ(text_of(kc::save_key_b64("acct", b64::encode(k1))), kNotAvailable);

  // An item of the right name but the wrong length, written by another tool.
  auto stored = keyring_.secret_tool({"store", "--label=odd", "application", "app.ferngrove.test", "build", build(),
                                      "kind", "device-key", "account", "odd", "xdg:schema", "app.ferngrove.Keychain"},
                                     "short");
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(text_of(kc::load_plain_secret("odd")), "keychain error: stored secret for 'odd' is not 32 bytes");
}

// A locked keyring whose unlock prompt goes unanswered is not "no key":
// nothing may be minted or saved in its place.
TEST_F(WithKeyring, ALockedKeyringIsNeverNone) {
  auto k = bytes(32, 0x33);
  ASSERT_EQ(text_of(kc::save_plain_secret("scaffold-db", k)), "ok");
  keyring_.lock_all();
  const std::string cancelled = "biometric authentication cancelled";
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), cancelled);
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", bytes(32, 0x44))), cancelled);
  EXPECT_EQ(text_of(kc::load_session_secret("absent")), "none");
}

// The daemon going away mid-run refuses; coming back, it still has the key.
TEST_F(WithKeyring, KeysOutliveTheDaemon) {
  auto k = bytes(32, 0x55);
  ASSERT_EQ(text_of(kc::save_plain_secret("scaffold-db", k)), "ok");
  keyring_.stop();
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), kNotAvailable);
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", bytes(32, 0x66))), kNotAvailable);
  keyring_.start();
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), as_text(k));
}

// The session kept between calls belongs to the keyring that opened it: a
// keyring that restarted between two calls (no call saw it gone) answers the
// second one, and one that is gone refuses at once.
TEST_F(WithKeyring, AKeyringThatRestartedBetweenCallsAnswers) {
  auto k = bytes(32, 0x77);
  ASSERT_EQ(text_of(kc::save_plain_secret("scaffold-db", k)), "ok");
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), as_text(k));
  keyring_.stop();
  keyring_.start();
  EXPECT_EQ(text_of(kc::load_plain_secret("scaffold-db")), as_text(k));
  EXPECT_EQ(text_of(kc::save_session_secret("refresh", "token")), "ok");
  keyring_.stop();
  EXPECT_EQ(text_of(kc::load_session_secret("refresh")), kNotAvailable);
  keyring_.start();
  EXPECT_EQ(text_of(kc::load_session_secret("refresh")), "value token");
}

}  // namespace
