// Our minisign reader against the minisign tool, both ways: signatures the
// tool writes verify with our reader, and the test key's files (which the
// updater tests sign releases with) verify with the tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/minisign.hpp"
#include "signing.hpp"

namespace {

using namespace updater_test;
namespace ms = ferngrove::shell::minisign;

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "fg-minisign-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Minisign, ReadsWhatTheToolWrites) {
  TempDir dir;
  ToolKey tool(dir.path / "tool");
  auto key = ms::parse_public_key(tool.public_file());
  ASSERT_TRUE(key.ok()) << key.error();
  // The id our reader prints is the one the tool names in its comment line.
  EXPECT_NE(tool.public_file().find("minisign public key " + ms::key_id_text(key->key_id) + "\n"), std::string::npos)
      << tool.public_file() << " read as " << ms::key_id_text(key->key_id);
  // The settings' form (base64 of the file) reads the same key.
  auto from_setting = ms::parse_public_key_setting(tool.setting());
  ASSERT_TRUE(from_setting.ok()) << from_setting.error();
  EXPECT_EQ(from_setting->key, key->key);

  const std::string message = "release 2.12.0\n";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (prehashed)");
    // Line ends and blank lines that editors and other systems add.
    std::string text = tool.sign(message, "timestamp:1 file:update", legacy);
    if (legacy) {
      for (size_t at = text.find('\n'); at != text.npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
      text += "\r\n\n";
    }
    auto sig = ms::parse_signature(text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:update");
    EXPECT_TRUE(ms::verify(*key, *sig, span_of(message)).ok());
    auto changed = ms::verify(*key, *sig, span_of("release 2.12.1\n"));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), "the signature does not match the data");
  }
}

TEST(Minisign, TheTestKeyWritesWhatTheToolAccepts) {
  TempDir dir;
  TestKey key;
  const std::string message = std::string("payload\0with a zero", 19);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    const std::string sig = key.sign(message, "trusted words", prehashed);
    EXPECT_TRUE(ToolKey::verifies(dir.path, key.public_file(), message, sig));
    auto pk = ms::parse_public_key_setting(key.setting());
    auto parsed = ms::parse_signature(sig);
    ASSERT_TRUE(pk.ok() && parsed.ok());
    EXPECT_TRUE(ms::verify(*pk, *parsed, span_of(message)).ok());
  }
}

// Every way a signature can be wrong, each refused with its own reason.
TEST(Minisign, RefusesWhatDoesNotVerify) {
  TempDir dir;
  TestKey key, other;
  const std::string message = "the manifest";
  const std::string good = key.sign(message, "comment");
  auto pk = ms::parse_public_key(key.public_file());
  ASSERT_TRUE(pk.ok());

  auto edit_trusted = [&] {
    std::string s = good;
    s.replace(s.find("trusted comment: comment"), 24, "trusted comment: c0mment");
    return s;
  };
  auto flip_signature_byte = [&] {
    auto lines = good;
    size_t start = lines.find('\n') + 1;
    auto raw = ferngrove::support::base64::decode(lines.substr(start, lines.find('\n', start) - start)).value();
    raw[20] ^= 1;
    return lines.substr(0, start) + ferngrove::support::base64::encode(raw) + lines.substr(lines.find('\n', start));
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  } cases[] = {
      {"signed by another key", other.sign(message, "comment"),
       "the signature was made with key " + other.id_hex() + ", but the trusted key is " + key.id_hex()},
      {"edited trusted comment", edit_trusted(), "the trusted comment's signature does not match"},
      {"flipped signature byte", flip_signature_byte(), "the signature does not match the data"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "the signature is not a minisign signature: expected an untrusted comment, a signature line, a trusted "
       "comment and its signature"},
      {"not base64", "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n",
       "the signature line is not base64: Invalid symbol 33, offset 0."},
      {"short signature line", "untrusted comment: x\n" + b64("ED12345678") + "\ntrusted comment: y\nAAAA\n",
       "the signature line has 10 bytes, expected 74"},
      {"unknown algorithm", "untrusted comment: x\n" + b64("EX" + std::string(72, 'a')) + "\ntrusted comment: y\n" +
                                b64(std::string(64, 'b')) + "\n",
       "the signature uses an unknown algorithm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = ms::parse_signature(c.signature);
    std::string error = sig.ok() ? "" : sig.error();
    if (sig.ok()) {
      auto v = ms::verify(*pk, *sig, span_of(message));
      error = v.ok() ? "(verified)" : v.error();
      // The tool agrees that it does not verify.
      EXPECT_FALSE(ToolKey::verifies(dir.path, key.public_file(), message, c.signature));
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(Minisign, TheBuildsReleaseKeyReads) {
  auto key = ms::parse_public_key_setting(ferngrove::context::settings::kUpdaterPubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(ms::key_id_text(key->key_id), "7AA909543FD994C1");
  // A key whose id begins with a zero digit, named as the tool named it.
  auto zero = ms::parse_public_key("RWQqPXvKotuRDp3tdqmETC7ll++RjyEnhtgU1rxs1UgXyfUFGFkthpKE");
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(ms::key_id_text(zero->key_id), "E91DBA2CA7B3D2A");
}

}  // namespace
