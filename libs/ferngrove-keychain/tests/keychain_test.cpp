#include "ferngrove/keychain/keychain.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ferngrove/support/base64.hpp"

namespace kc = ferngrove::keychain;
namespace b64 = ferngrove::support::base64;

namespace {
std::string text_of(const kc::KeychainStatus& s) { return s.ok() ? "ok" : s.error().display(); }
}  // namespace

TEST(Keychain, SaveKeyB64ChecksThenRefuses) {
  std::vector<uint8_t> k32(32, 7), k48(48, 7);
  std::string good = b64::encode(k32);
  std::string spaced = good;
  spaced[5] = ' ';
  struct Case {
    std::string account, key, want;
  } cases[] = {
      {"acct", good, "biometric authentication not available"},
      {"", good, "biometric authentication not available"},
      {"acct", good.substr(0, 43), "invalid key: invalid base64: Invalid padding"},
      {"acct", "", "invalid key: expected 32 bytes, got 0"},
      {"acct", b64::encode(k48), "invalid key: expected 32 bytes, got 48"},
      {"acct", spaced, "invalid key: invalid base64: Invalid symbol 32, offset 5."},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(kc::save_key_b64(c.account, c.key)), c.want) << c.key;
}

TEST(Keychain, PlainSecretNeedsExactly32Bytes) {
  for (size_t n : {0u, 31u, 33u}) {
    std::vector<uint8_t> s(n, 1);
    EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", s)), "invalid key: expected 32 bytes, got " + std::to_string(n));
    EXPECT_EQ(text_of(kc::save_key("a", s)), text_of(kc::save_plain_secret("a", s)));
    EXPECT_EQ(text_of(kc::create_persistent_secret("a", s)), text_of(kc::save_plain_secret("a", s)));
  }
  std::vector<uint8_t> s(32, 1);
  EXPECT_EQ(text_of(kc::save_plain_secret("scaffold-db", s)), "biometric authentication not available");
}

TEST(Keychain, SessionSecretRefusesEmptyParts) {
  const std::string empty = "invalid key: session secret key and value must not be empty";
  EXPECT_EQ(text_of(kc::save_session_secret("", "v")), empty);
  EXPECT_EQ(text_of(kc::save_session_secret("k", "")), empty);
  EXPECT_EQ(text_of(kc::save_session_secret("k", "v")), "biometric authentication not available");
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
