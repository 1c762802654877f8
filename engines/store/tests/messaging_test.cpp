// The identity and messaging plans and the messaging canon: one import per
// message id, hidden control payloads, senders that are not connected,
// status moves, names the profile needs, a contact key of another
// fingerprint, and SQL rows read into records.
#include <gtest/gtest.h>

#include "json.hpp"
#include "messaging/canon.hpp"
#include "messaging/identity.hpp"

namespace {

namespace m = fg::store::messaging;
using fg::json::Value;

Value j(const std::string& text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}
std::string s(const Value& v) { return fg::json::stringify(v); }
// Gives a shared null value when the field is missing, so a check fails with a readable difference
// instead of following a null pointer. Otherwise the reference points into v, which has to outlive
// it.
const Value& at(const Value& v, const char* key) {
  static const Value none;
  const Value* f = v.find(key);
  return f ? *f : none;
}
// A missing field and one that is not a string both read as empty text.
std::string text(const Value& v, const char* key) { return at(v, key).is_string() ? at(v, key).as_string() : ""; }
// A template because the calls under test return results of different types. It turns both
// outcomes into a string, so a table can compare one column.
template <class R>
std::string err(const R& r) { return r.ok() ? "ok" : r.error(); }

constexpr const char* kNow = "2026-01-02T03:04:05.000Z";
constexpr const char* kKey1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
// The fingerprint that belongs to kKey1: the profile test derives it from that key, and the
// contact test refuses kKey2 for it. Stored records carry it in this lower-case form.
constexpr const char* kFp1 = "7c496d3e354c85836f1b263d436fc6b0";
constexpr const char* kKey2 = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

// The fingerprint is in upper case on purpose, so that each receive also tests that it is brought
// to the stored form. Extra text goes in just before the closing brace and must begin with a
// comma.
std::string sender(const char* extra = "") {
  return std::string(R"({"id":"c1","fingerprint":"7C496D3E354C85836F1B263D436FC6B0","publicKey":")") + kKey1 +
         R"(","displayName":"Ada","status":"connected")" + extra + "}";
}
// For messages that should be accepted. Conversation and existing are raw JSON, where "null" means
// none is stored yet; refusals call receiveMessage directly, since this helper fails the test on
// an error.
Value receive(const std::string& conversation, const std::string& existing, const std::string& envelope,
              const std::string& who = sender()) {
  auto r = m::receiveMessage(j(R"({"conversation":)" + conversation + R"(,"existing":)" + existing + R"(,"sender":)" + who +
                               R"(,"envelope":)" + envelope + R"(,"conversationId":"conv-1","now":")" + kNow + R"("})"));
  EXPECT_TRUE(r.ok()) << err(r);
  return r.ok() ? r.value() : Value();
}
// Built as a Value and not by joining strings, because the content may itself be JSON with quotes
// that need escaping.
std::string envelope(const std::string& id, const std::string& content, const std::string& type = "text") {
  Value e = Value::object();
  e.set("messageId", Value(id));
  e.set("type", Value(type));
  e.set("content", Value(content));
  e.set("sentAt", Value("2026-01-02T03:00:00.000Z"));
  return s(e);
}

TEST(MessagingReceive, StoresOncePerMessageIdAndCountsShownMessages) {
  Value first = receive("null", "null", envelope("m-1", "hello there"));
  // The conversation comes first and the message second, and the checks below rely on that order.
  // It is an ASSERT because they index into the array.
  ASSERT_EQ(at(first, "puts").as_array().size(), 2u);
  const Value& conv = at(at(first, "puts").as_array()[0], "record");
  const Value& msg = at(at(first, "puts").as_array()[1], "record");
  // No conversation existed, so one is made under the id the request proposed.
  EXPECT_EQ(text(conv, "id"), "conv-1");
  EXPECT_EQ(s(at(conv, "contactIds")), std::string("[\"") + kFp1 + "\"]");
  EXPECT_EQ(at(conv, "unreadCount").as_uint(), 1u);
  EXPECT_EQ(text(conv, "lastMessagePreview"), "hello there");
  EXPECT_EQ(text(msg, "direction"), "received");
  // The message names its contact by fingerprint and not by the local record id "c1".
  EXPECT_EQ(text(msg, "contactId"), kFp1);

  // The same id again, whatever it now carries, writes nothing.
  Value again = receive(s(conv), s(msg), envelope("m-1", "changed"));
  // The stored message decides: its id has been seen, so the changed text is not taken and the
  // unread count cannot rise twice.
  EXPECT_TRUE(at(again, "duplicate").as_bool());
  EXPECT_TRUE(at(again, "puts").as_array().empty());

  // A reaction payload in a text is kept but neither shown nor counted.
  Value reaction = receive(s(conv), "null", envelope("m-2", R"({"messageId":"m-1","emoji":"👍","action":"add"})"));
  // The conversation is still written, but its count stays at 1 and its preview stays on the last
  // message a person can see.
  const Value& c2 = at(at(reaction, "puts").as_array()[0], "record");
  EXPECT_TRUE(at(at(at(reaction, "puts").as_array()[1], "record"), "hidden").as_bool());
  EXPECT_EQ(at(c2, "unreadCount").as_uint(), 1u);
  EXPECT_EQ(text(c2, "lastMessagePreview"), "hello there");
}

TEST(MessagingReceive, RefusesSendersThatAreNotConnectedMembers) {
  // The first row is blocked although its status is connected, and the last is a member of a
  // conversation that has ended, so neither being connected nor being a member is enough alone.
  // The third row's conversation lists another fingerprint.
  struct Case { std::string who, conversation, code; } cases[] = {
    {sender(R"(,"blocked":true)"), "null", "v2_messaging_sender_blocked"},
    {std::string(R"({"id":"c1","fingerprint":")") + kFp1 + R"(","status":"pending"})", "null", "v2_messaging_sender_unknown"},
    {sender(), R"({"id":"conv-9","contactIds":["d3ff13145a1acc26e1f370a9f6b0ee8e"]})", "v2_messaging_sender_not_member"},
    {sender(), std::string(R"({"id":"conv-9","state":"ended","contactIds":[")") + kFp1 + "\"]}", "v2_messaging_conversation_closed"},
  };
  for (const auto& c : cases) {
    auto r = m::receiveMessage(j(R"({"conversation":)" + c.conversation + R"(,"existing":null,"sender":)" + c.who +
                                 R"(,"envelope":)" + envelope("m-1", "hi") + R"(,"conversationId":"conv-1","now":")" + kNow + R"("})"));
    // Only the start is compared, which leaves room for details after the code.
    EXPECT_EQ(err(r).substr(0, c.code.size()), c.code) << c.who;
  }
}

TEST(MessagingWrite, NewMessagesThenStatusMoves) {
  std::string conv = std::string(R"({"id":"conv-1","contactIds":[")") + kFp1 + R"("]})";
  // A null message asks for a new one, so id, type and content must come along.
  auto r = m::messagingWrite(j(R"({"conversation":)" + conv + R"(,"message":null,"messageId":"m-1","type":"text","content":"**hi**\nthere","status":"sending","now":")" + kNow + R"("})"));
  ASSERT_TRUE(r.ok()) << err(r);
  const Value& msg = at(at(r.value(), "puts").as_array()[1], "record");
  EXPECT_EQ(text(msg, "status"), "sending");
  // The line break becomes a space so that the preview fits on one line; the asterisks stay as
  // typed.
  EXPECT_EQ(text(at(at(r.value(), "puts").as_array()[0], "record"), "lastMessagePreview"), "**hi** there");
  // The stored conversation had no count at all. A message written here starts it at 0, since
  // one's own messages are not unread.
  EXPECT_EQ(at(at(at(r.value(), "puts").as_array()[0], "record"), "unreadCount").as_uint(), 0u);

  // The last column holds the new status or an error code. A failed message may go back to sending
  // and so be tried again, but it cannot jump to sent, and a sent one cannot return to sending.
  struct Case { std::string from, to, want; } moves[] = {
    {"sending", "sent", "sent"}, {"sending", "failed", "failed"}, {"failed", "sending", "sending"},
    {"sent", "sending", "v2_messaging_status_invalid"}, {"failed", "sent", "v2_messaging_status_invalid"},
  };
  for (const auto& c : moves) {
    // Each row starts from a fresh copy, so an earlier move does not affect a later one.
    Value existing = msg;
    existing.set("status", Value(c.from));
    // With a stored message given, the request needs only the new status; id, type and content
    // come from the record.
    auto moved = m::messagingWrite(j(R"({"conversation":)" + conv + R"(,"message":)" + s(existing) + R"(,"status":")" + c.to + R"(","now":")" + kNow + R"("})"));
    // A status move puts the message first, where a new message has the conversation in that
    // place.
    std::string got = moved.ok() ? text(at(at(moved.value(), "puts").as_array()[0], "record"), "status") : moved.error();
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.from << " to " << c.to;
  }

  // Blanks alone count as empty content. The long text is 49 * 1024 = 50176 bytes, past the size
  // allowed for one message.
  struct Bad { std::string type, content, code; } bad[] = {
    {"text", "   ", "v2_messaging_content_empty"},
    {"sticker", "x", "v2_messaging_type_invalid"},
    {"text", std::string(49 * 1024, 'a'), "v2_messaging_content_too_large"},
  };
  for (const auto& b : bad) {
    Value req = j(R"({"conversation":)" + conv + R"(,"message":null,"messageId":"m-2","status":"sending"})");
    // These fields are set one by one so that the long content needs no escaping by hand.
    req.set("type", Value(b.type));
    req.set("content", Value(b.content));
    req.set("now", Value(kNow));
    EXPECT_EQ(err(m::messagingWrite(req)).substr(0, b.code.size()), b.code);
  }
}

TEST(MessagingPreview, CutsLongTextsAtCharacterBoundaries) {
  std::string longText;
  // 130 letters of two bytes each make 260 bytes, well over the length of a preview.
  for (int i = 0; i < 130; ++i) longText += "é";
  std::string p = m::previewOf("text", longText);
  // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the result.
  EXPECT_EQ(p.substr(p.size() - 3), "…");
  EXPECT_EQ(p.size(), 120u + 3u);  // 60 two-byte letters and the ellipsis
  // Media messages get a fixed label and their content is not shown.
  EXPECT_EQ(m::previewOf("image", "{}"), "📷 Image");
  EXPECT_EQ(m::previewOf("voice", "{}"), "🎤 Voice message");
  // The type says "text", so the payload inside decides: known control JSON is hidden, while JSON
  // of another type, or text that merely starts with a brace, is an ordinary message.
  EXPECT_TRUE(m::hiddenMessage("text", R"({"type":"group_key_invite","key":"x"})"));
  EXPECT_FALSE(m::hiddenMessage("text", R"({"type":"note"})"));
  EXPECT_FALSE(m::hiddenMessage("text", "{not json"));
}

TEST(IdentityProfile, NeedsBothNamesAndDerivesTheFingerprint) {
  // The keys default to null, which leaves the name checks to be tested alone. The device id
  // travels in a second argument, apart from the request.
  auto write = [](const std::string& first, const std::string& last, const std::string& keys = "null") {
    return m::profileWrite(j(R"({"existing":null,"id":"me","firstName":")" + first + R"(","lastName":")" + last +
                             R"(","keys":)" + keys + R"(,"now":")" + kNow + R"("})"), j(R"({"deviceId":"dev-1"})"));
  };
  // Names are trimmed before they are checked, so a single blank is the same as no name.
  EXPECT_EQ(err(write("Ada", " ")), "v2_identity_last_name_required");
  EXPECT_EQ(err(write("", "Lovelace")), "v2_identity_first_name_required");
  auto ok = write(" Ada ", "Lovelace", std::string(R"({"publicKey":")") + kKey1 + R"(","signingKey":")" + kKey2 + R"("})");
  ASSERT_TRUE(ok.ok()) << err(ok);
  const Value& rec = at(at(ok.value(), "puts").as_array()[0], "record");
  // The request carries no fingerprint. It is derived from publicKey, and not from signingKey,
  // which is kKey2 here.
  EXPECT_EQ(text(rec, "fingerprint"), kFp1);
  EXPECT_EQ(text(rec, "displayName"), "Ada Lovelace");
  EXPECT_EQ(text(rec, "updatedBy"), "dev-1");
  // Both keys are too short, and the error names publicKey because it is checked first.
  EXPECT_EQ(err(write("Ada", "L", R"({"publicKey":"AAAA","signingKey":"AAAA"})")), "v2_identity_key_invalid: publicKey");
}

TEST(IdentityContactKey, OnlyTheFingerprintsOwnKeyIsTaken) {
  // The contact is known by fingerprint but its key is empty, which is the state the repair is
  // for.
  Value contact = j(std::string(R"({"id":"c1","fingerprint":")") + kFp1 + R"(","publicKey":""})");
  auto fixed = m::repairContactKey(contact, kKey1, kNow);
  ASSERT_TRUE(fixed.ok()) << err(fixed);
  EXPECT_EQ(text(fixed.value(), "publicKey"), kKey1);
  // kKey2 is a well-formed key, but its fingerprint is not the contact's. Taking it would tie the
  // contact to somebody else's key.
  EXPECT_EQ(err(m::repairContactKey(contact, kKey2, kNow)), "v2_identity_contact_key_mismatch");
  EXPECT_EQ(err(m::repairContactKey(contact, "not base64", kNow)), "v2_identity_key_invalid: publicKey");
}

TEST(IdentityImport, OncePerMessage) {
  Value msg = j(R"({"id":"m-1","conversationId":"conv-1","direction":"received","type":"event","content":"{}"})");
  auto first = m::importMessage(j(R"({"message":)" + s(msg) + R"(,"kind":"event","targetId":"ev-1","now":")" + kNow + R"("})"));
  ASSERT_TRUE(first.ok()) << err(first);
  // The flag tells whether the message had been imported before this call, so the first successful
  // import answers false and puts the marked message.
  EXPECT_FALSE(at(first.value(), "imported").as_bool());
  const Value& marked = at(at(first.value(), "puts").as_array()[0], "record");
  // The marked record goes back in with another target. The answer is the first target, ev-1, with
  // nothing to write, so a repeated click opens the existing event instead of making a second one.
  auto second = m::importMessage(j(R"({"message":)" + s(marked) + R"(,"kind":"event","targetId":"ev-2","now":")" + kNow + R"("})"));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(at(second.value(), "imported").as_bool());
  EXPECT_EQ(text(second.value(), "targetId"), "ev-1");
  EXPECT_TRUE(at(second.value(), "puts").as_array().empty());
}

TEST(IdentityQuery, PlansPerKind) {
  // Plans and errors both come back as text, so each check is a single comparison.
  auto plan = [](const std::string& req) {
    auto r = m::queryPlan(j(req));
    return r.ok() ? s(r.value()) : r.error();
  };
  EXPECT_EQ(plan(R"({"kind":"conversationMessages","conversationId":"c","limit":50})"),
            R"({"collection":"messages","where":{"conversationId":"c"},"orderBy":"createdAt","descending":false,"limit":50})");
  // A fingerprint as people read it, in upper case and groups of four, is reduced to the stored
  // form before the lookup. One match is enough, so the limit is 1 and no order is given.
  EXPECT_EQ(plan(R"({"kind":"contactByFingerprint","fingerprint":"7C49 6D3E 354C 8583 6F1B 263D 436F C6B0"})"),
            std::string(R"({"collection":"contacts","where":{"fingerprint":")") + kFp1 + R"("},"orderBy":"","descending":false,"limit":1})");
  EXPECT_EQ(plan(R"({"kind":"contactByFingerprint","fingerprint":"abc"})"), "v2_identity_query_invalid: fingerprint");
  EXPECT_EQ(plan(R"({"kind":"everything"})"), "v2_identity_query_invalid: everything");
}

TEST(MessagingCanon, ReadsSqlRowsAndRefusesBadFingerprints) {
  // A row as SQL keeps it: column names with underscores, and lists and maps held as JSON text
  // inside a string.
  auto row = m::canonicalize(j(R"({"collection":"groups","record":{"id":"g1","name":"Team","member_fingerprints":"[\"7C496D3E354C85836F1B263D436FC6B0\"]","revealed_members":"{}","created_at":"t"}})"));
  ASSERT_TRUE(row.ok()) << err(row);
  EXPECT_EQ(s(at(row.value(), "memberFingerprints")), std::string("[\"") + kFp1 + "\"]");
  // The row has no epoch; a group without one is read as being at 1.
  EXPECT_EQ(at(row.value(), "epoch").as_uint(), 1u);
  EXPECT_EQ(text(row.value(), "createdAt"), "t");
  // SQL has no booleans here, so muted arrives as the number 1 and has to come out as true.
  auto flags = m::canonicalRecord("conversations", j(R"({"id":"c","muted":1,"unread_count":3})"));
  ASSERT_TRUE(flags.ok());
  EXPECT_TRUE(at(flags.value(), "muted").as_bool());
  EXPECT_EQ(at(flags.value(), "unreadCount").as_uint(), 3u);
  // The error names collection and field, so a bad row can be found from the message alone.
  EXPECT_EQ(err(m::canonicalRecord("contacts", j(R"({"id":"c","fingerprint":"xyz"})"))),
            "v2_messaging_record_invalid: contacts.fingerprint must be a fingerprint of 32 hexadecimal digits");
  EXPECT_EQ(err(m::canonicalRecord("posts", j("{}"))), "v2_messaging_unknown_collection: posts");
  const Value contracts = m::collectionContracts();
  // Adding or removing a collection has to change this number too.
  EXPECT_EQ(contracts.as_array().size(), 5u);
}

}  // namespace
