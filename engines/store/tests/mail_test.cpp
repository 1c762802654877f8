// Mail sorting records: identifiers two devices agree on without naming the
// sender, seals bound to their record, removals, and refused input.
#include <gtest/gtest.h>
#include <sodium.h>

#include "json_text.hpp"
#include "mail/mail.hpp"

namespace {

namespace ml = fg::store::mail;
using fg::wasm::Bytes;
using store_test::j;
using store_test::kNow;
using store_test::s;
using store_test::Value;

// Two 32-byte keys, the length the engine asks for; the 16-byte key in the refusal test is turned
// away for its size. They differ so that a record sealed under kOther can stand in for one this
// device's key cannot open.
const Bytes kKey(32, 5), kOther(32, 6);

// Runs one write that should produce a record. A successful write may still hold an empty value,
// meaning there is nothing to store; that case returns a null Value without failing the test, so
// callers that expect no record call ml::write directly instead.
Value written(std::string_view collection, const Value& existing, const std::string& input, const Bytes& key = kKey) {
  auto r = ml::write(collection, existing, j(input), kNow, key);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() && r.value() ? *r.value() : Value();
}
std::string idOf(const Value& v) { return std::string(v.find("id")->as_string()); }
Value listOf(std::string_view collection, const Value& records, const Bytes& key = kKey) {
  auto r = ml::list(collection, records, "me@x.test", key);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}
Value arrayOf(std::initializer_list<Value> items) {
  Value a = Value::array();
  for (const Value& v : items) a.push(v);
  return a;
}

TEST(MailRecords, OneSenderOneIdentifierThatDoesNotNameIt) {
  // sodium_init returns 0 the first time, 1 when the library is already set up and a negative
  // number on failure, so a repeated call passes too. It has to run before the keyed identifiers
  // and seals are made.
  ASSERT_GE(sodium_init(), 0);
  auto a = ml::recordId("mailSenders", "me@x.test", " News@Shop.test ", kKey).value();
  EXPECT_EQ(a, ml::recordId("mailSenders", "me@x.test", "news@shop.test", kKey).value()) << "case and blanks";
  // rfind with start 0 can only match at the very beginning, so 0 here means "starts with
  // mail-sender-".
  EXPECT_EQ(a.rfind("mail-sender-", 0), 0u);
  EXPECT_EQ(a.find("shop"), std::string::npos);
  // The account is part of what is hashed, so the same sender seen from two accounts gives two
  // identifiers that cannot be matched to each other.
  EXPECT_NE(a, ml::recordId("mailSenders", "other@x.test", "news@shop.test", kKey).value()) << "per account";
  EXPECT_NE(a, ml::recordId("mailSenders", "me@x.test", "news@shop.test", kOther).value()) << "keyed";
  // The same account, message key and secret still give different identifiers in two collections.
  EXPECT_NE(ml::recordId("mailPiles", "me@x.test", "m12icdcjwk5t", kKey).value(),
            ml::recordId("mailNotes", "me@x.test", "m12icdcjwk5t", kKey).value());
  // Two devices writing the same decision write one record.
  Value rec = written("mailSenders", Value(), R"({"accountId":"me@x.test","address":"NEWS@shop.test","box":"reading"})");
  EXPECT_EQ(idOf(rec), a);
  EXPECT_EQ(s(rec).find("shop"), std::string::npos) << "sealed";
  // validateRecord takes no key: it can judge only the outer form of a record, not what is sealed
  // inside.
  EXPECT_TRUE(ml::validateRecord("mailSenders", rec).ok());
  // Listing opens the seal and gives the address back in lower case. The input had no decidedAt,
  // so the time passed to the write appears there. Comparing the whole text also fixes the order
  // of the fields.
  EXPECT_EQ(s(listOf("mailSenders", arrayOf({rec}))),
            R"([{"id":")" + a + R"(","accountId":"me@x.test","address":"news@shop.test","box":"reading","decidedAt":")" + kNow + R"("}])");
}

TEST(MailRecords, UnchangedWritesAnswerNothingAndRemovalsKeepNothing) {
  Value note = written("mailNotes", Value(), R"({"accountId":"me@x.test","messageKey":"u7.42","text":"call back","updatedAt":"T1"})");
  // The outer result is ok and the inner value is empty: the same content is recognised by
  // comparing with the stored note, so no fresh record goes out to sync.
  EXPECT_FALSE(ml::write("mailNotes", note, j(R"({"accountId":"me@x.test","messageKey":"u7.42","text":"call back","updatedAt":"T1"})"), kNow, kKey).value());
  // A text of blanks and line breaks counts as empty, and an empty note is a removal.
  Value blank = written("mailNotes", note, R"({"accountId":"me@x.test","messageKey":"u7.42","text":"  \n"})");
  // A removal stays as a record under the same id, marked deleted and with its seal set to null,
  // so the other device learns of it while the text itself is gone.
  EXPECT_EQ(blank.find("deleted")->as_bool(), true);
  EXPECT_TRUE(blank.find("sealed")->is_null());
  // A null seal is valid here because the record is marked deleted; the last check in this file
  // shows the same null refused without that mark.
  EXPECT_TRUE(ml::validateRecord("mailNotes", blank).ok());
  EXPECT_EQ(s(listOf("mailNotes", arrayOf({blank}))), "[]");
  // Removing what is not there writes nothing.
  EXPECT_FALSE(ml::write("mailNotes", blank, j(R"({"accountId":"me@x.test","messageKey":"u7.42","text":""})"), kNow, kKey).value());
  // A null box is how a sender's decision is taken back. With no stored record there is nothing to
  // mark.
  EXPECT_FALSE(ml::write("mailSenders", Value(), j(R"({"accountId":"me@x.test","address":"a@b","box":null})"), kNow, kKey).value());
}

TEST(MailRecords, ListsOneAccountNewestFirstAndLeavesOutWhatDoesNotOpen) {
  Value older = written("mailPiles", Value(), R"({"accountId":"me@x.test","messageKey":"m1","pile":"toReply","uid":3,"subject":"A","from":"x","addedAt":"2026-01-01"})");
  Value newer = written("mailPiles", Value(), R"({"accountId":"me@x.test","messageKey":"m2","pile":"keepClose","uid":4,"subject":"B","from":"y","addedAt":"2026-01-03"})");
  // This one has the latest addedAt of all, so if the account were not checked it would come first
  // in the list.
  Value elsewhere = written("mailPiles", Value(), R"({"accountId":"you@x.test","messageKey":"m3","pile":"toReply","uid":5,"addedAt":"2026-01-04"})");
  // Right account, wrong key: the list must pass over it quietly rather than fail as a whole.
  Value foreign = written("mailPiles", Value(), R"({"accountId":"me@x.test","messageKey":"m4","pile":"toReply","uid":6})", kOther);
  // A seal copied onto another record does not open there.
  Value moved = older;
  // The older seal now sits under the newer record's id. Both were sealed with the same key, so
  // only the binding between seal and id keeps it shut.
  moved.set("id", Value(idOf(newer)));
  // Older is handed in before newer, so the expected order comes from sorting by addedAt and not
  // from the input. Of the five records, the last three drop out.
  Value got = listOf("mailPiles", arrayOf({older, newer, elsewhere, foreign, moved}));
  ASSERT_EQ(got.as_array().size(), 2u) << s(got);
  EXPECT_EQ(got.as_array()[0].find("subject")->as_string(), "B");
  EXPECT_EQ(got.as_array()[1].find("uid")->as_int(), 3);
}

TEST(MailRecords, RefusesInputWithItsReason) {
  // Each row breaks one rule, and the error is compared in full because callers see this text. A
  // uid of 0 and one of 1.5 share a message, and an unknown collection is reported before the
  // empty input's missing fields.
  struct Case {
    const char* collection;
    const char* input;
    const char* error;
  } cases[] = {
      {"mailSenders", R"({"accountId":"me","address":"a@b","box":"spam"})", "v2_mail_box_invalid: letters, reading, receipts or turnedAway"},
      {"mailSenders", R"({"accountId":"","address":"a@b","box":"letters"})", "v2_mail_account_invalid: 1 to 512 bytes"},
      {"mailSenders", R"({"accountId":"me","address":"  ","box":"letters"})", "v2_mail_address_invalid: 1 to 512 bytes"},
      {"mailSenders", R"({"accountId":"me","address":"a@b","box":"letters","colour":1})", "V2MailSenderInput: unknown field `colour`"},
      {"mailPiles", R"({"accountId":"me","messageKey":"x1","pile":"toReply","uid":1})", "v2_mail_message_key_invalid: x1"},
      {"mailPiles", R"({"accountId":"me","messageKey":"u1.","pile":"toReply","uid":1})", "v2_mail_message_key_invalid: u1."},
      {"mailPiles", R"({"accountId":"me","messageKey":"m1","pile":"later","uid":1})", "v2_mail_pile_invalid: toReply or keepClose"},
      {"mailPiles", R"({"accountId":"me","messageKey":"m1","pile":"toReply","uid":0})", "v2_mail_uid_invalid: a UID from 1 to 4294967295"},
      {"mailPiles", R"({"accountId":"me","messageKey":"m1","pile":"toReply","uid":1.5})", "v2_mail_uid_invalid: a UID from 1 to 4294967295"},
      {"mailNotes", R"({"accountId":"me","messageKey":"m1"})", "V2MailNoteInput: missing field `text`"},
      {"mailThings", R"({})", "v2_mail_collection_invalid: mailSenders, mailPiles or mailNotes"},
  };
  for (const Case& c : cases) {
    auto r = ml::write(c.collection, Value(), j(c.input), kNow, kKey);
    // An EXPECT with a guard instead of an ASSERT, so that one wrong row does not hide the rows
    // after it.
    EXPECT_FALSE(r.ok()) << c.input;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), c.error) << c.input;
    }
  }
  // Subjects of 512 characters are kept; 513 are refused (characters, not bytes).
  std::string long512;
  // Each é takes two bytes in UTF-8, so this subject is 512 characters but 1024 bytes; a limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 512; ++i) long512 += "é";
  EXPECT_TRUE(ml::write("mailPiles", Value(), j(R"({"accountId":"me","messageKey":"m1","pile":"toReply","uid":1,"subject":")" + long512 + R"("})"), kNow, kKey).ok());
  EXPECT_EQ(ml::write("mailPiles", Value(), j(R"({"accountId":"me","messageKey":"m1","pile":"toReply","uid":1,"subject":")" + long512 + R"(é"})"), kNow, kKey).error(),
            "v2_mail_subject_too_long: at most 512 characters");
  EXPECT_EQ(ml::write("mailSenders", Value(), j(R"({"accountId":"me","address":"a@b","box":"letters"})"), kNow, Bytes(16)).error(),
            "v2_mail_invalid_key: the key must be 32 bytes");
  Value other = written("mailSenders", Value(), R"({"accountId":"me","address":"c@d","box":"letters"})");
  // The stored record belongs to c@d while the input names a@b. Writing over it would replace one
  // sender's decision with another's, so the ids must agree.
  EXPECT_EQ(ml::write("mailSenders", other, j(R"({"accountId":"me","address":"a@b","box":"letters"})"), kNow, kKey).error(),
            "v2_mail_record_mismatch: the stored record is another one");
  // This record also has a null seal without a deleted mark, yet the error is about the id: the id
  // is checked first.
  EXPECT_EQ(ml::validateRecord("mailSenders", j(R"({"id":"mail-sender-zz","sealed":null})")).error(), "v2_mail_record_id_invalid: mail-sender-zz");
  Value unsealed = other;
  unsealed.set("sealed", Value());
  EXPECT_EQ(ml::validateRecord("mailSenders", unsealed).error(), "v2_mail_record_invalid: sealed {v, nonce, ciphertext}");
}

}  // namespace
