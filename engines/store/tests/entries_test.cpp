// The account keychain and encrypted store entries: what is sealed, what an
// unchanged write answers, and the keys each refuses.
#include <gtest/gtest.h>
#include <sodium.h>

#include "entries/entries.hpp"
#include "json.hpp"

namespace {

namespace en = fg::store::entries;
using fg::json::Value;
using fg::wasm::Bytes;

// Follows a container's text through write, read and remove, feeding one answer to the next call.
// The keychain and the store both answer a result around an optional: an error for a bad key or
// container, an empty optional when nothing changed or nothing is there, and new text otherwise.
// The keychain is sealed from its first write, while the store begins in the clear and demands its
// key once one is set. Both keys here are 32 bytes, so kOther passes the length check and fails
// only as the wrong key.
const Bytes kKey(32, 9), kOther(32, 8);
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";

TEST(Keychain, WritesReadsAndAnswersNothingWhenUnchanged) {
  // sodium_init answers 1 when the library is already set up; only a negative number is a failure.
  ASSERT_GE(sodium_init(), 0);
  Value meta = fg::json::parse(R"({"kind":"token"})").value();
  auto b1 = en::keychainWrite(std::nullopt, "mail/imap", "s3cret ✓", meta, kKey, kNow).value();
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->find("s3cret"), std::string::npos) << "the value is sealed";
  EXPECT_EQ(*en::keychainRead(*b1, "mail/imap", kKey).value(), "s3cret ✓");
  // The call succeeds and its optional is empty: an absent name is no error, nor is a container
  // that does not exist yet.
  EXPECT_FALSE(en::keychainRead(*b1, "mail/smtp", kKey).value());
  EXPECT_FALSE(en::keychainRead(std::nullopt, "mail/imap", kKey).value());
  // The same value and metadata change nothing; other metadata does.
  EXPECT_FALSE(en::keychainWrite(*b1, "mail/imap", "s3cret ✓", meta, kKey, "later").value());
  EXPECT_TRUE(en::keychainWrite(*b1, "mail/imap", "s3cret ✓", Value(), kKey, "later").value());
  auto b2 = *en::keychainWrite(*b1, "mail/smtp", "two", Value(), kKey, kNow).value();
  EXPECT_EQ(fg::json::stringify(en::keychainReadPrefix(b2, "mail/", kKey).value()),
            R"({"mail/imap":"s3cret ✓","mail/smtp":"two"})");
  EXPECT_EQ(en::keychainRead(b2, "mail/imap", kOther).error(), "v2_keychain_entry_unreadable: mail/imap");
  EXPECT_EQ(en::keychainRead(b2, "mail/imap", Bytes(16)).error(), "v2_keychain_invalid_key: the key must be 32 bytes");
  // An entry moved under another name does not open there.
  std::string moved = b2;
  // The search text is 9 characters and 2 quotes, hence 11; the sealed bytes stay as they were, so
  // the name alone makes the read fail.
  moved.replace(moved.find("\"mail/smtp\""), 11, "\"mail/zzzz\"");
  EXPECT_FALSE(en::keychainRead(moved, "mail/zzzz", kKey).ok());
  EXPECT_FALSE(en::keychainRemove(b2, "absent", kNow).value());
  auto b3 = *en::keychainRemove(b2, "mail/imap", kNow).value();
  EXPECT_FALSE(en::keychainRead(b3, "mail/imap", kKey).value());
  // The version is refused before the lookup, since an empty entries object would otherwise just
  // answer that x is absent.
  EXPECT_EQ(en::keychainRead(std::string_view("{\"v\":2,\"entries\":{}}"), "x", kKey).error(),
            "v2_keychain_requires_newer_app: unknown container version");
}

TEST(Keychain, FileCatalogIsTheProtectedKeychainRecord) {
  Value ref = fg::json::parse(R"({"id":"p1","byteLength":10,"mediaType":"application/json"})").value();
  Value c = en::keychainFileCatalog(nullptr, ref, kNow).value();
  EXPECT_EQ(c.find("id")->as_string(), "account-keychain");
  EXPECT_FALSE(c.find("oruAccess")->as_bool());
  Value other = fg::json::parse(R"({"id":"f1"})").value();
  EXPECT_EQ(en::keychainFileCatalog(&other, ref, kNow).error(), "v2_keychain_changed: not the keychain's file record");
}

TEST(StoreEntries, ClearUntilKeyedThenSealedAndNeverWrittenWithoutTheKey) {
  auto clear = *en::storeWrite("", "a", "one", Value(), {}, kNow).value();
  EXPECT_NE(clear.find("\"one\""), std::string::npos);
  EXPECT_EQ(*en::storeRead(clear, "a", {}).value(), "one");
  // A key handed to a store that has none is refused, not ignored: the value would otherwise lie
  // there unsealed.
  EXPECT_EQ(en::storeWrite(clear, "a", "x", Value(), kKey, kNow).error(), "v2_store_key_not_set: initialise the store's key first");
  std::string keyed = en::storeInitializeKey(clear, kKey).value();
  EXPECT_EQ(keyed.find("\"one\""), std::string::npos) << "entries written before the key are sealed";
  EXPECT_EQ(en::storeInitializeKey(keyed, kKey).error(), "v2_store_key_already_set");
  EXPECT_TRUE(en::storeVerifyKey(keyed, kKey).ok());
  EXPECT_EQ(en::storeVerifyKey(keyed, kOther).error(), "v2_store_key_mismatch");
  EXPECT_EQ(*en::storeRead(keyed, "a", kKey).value(), "one");
  // With an empty key the value would go into the encrypted store in the clear.
  EXPECT_EQ(en::storeWrite(keyed, "b", "two", Value(), {}, kNow).error(), "v2_store_key_required: the store's entries are encrypted");
  EXPECT_EQ(en::storeRead(keyed, "a", {}).error(), "v2_store_key_required: the store's entries are encrypted");
  EXPECT_EQ(en::storeWrite(keyed, "b", "two", Value(), kOther, kNow).error(), "v2_store_key_mismatch");
  auto two = *en::storeWrite(keyed, "b", "two", Value(), kKey, kNow).value();
  EXPECT_FALSE(en::storeWrite(two, "b", "two", Value(), kKey, "later").value());
  // No key is passed: the names and the count can be read without it, even in an encrypted store.
  EXPECT_EQ(fg::json::stringify(en::storeInspect(two).value()), R"({"encrypted":true,"entryCount":2,"names":["a","b"]})");
}

}  // namespace
