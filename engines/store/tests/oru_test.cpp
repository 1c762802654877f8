// The assistant conversations family (the event log that two devices can
// write at once) and the Ferns family.
#include <gtest/gtest.h>

#include "json.hpp"
#include "json_text.hpp"
#include "oru/conversations.hpp"
#include "oru/ferns.hpp"

namespace {

namespace so = fg::store::oru;
using fg::json::Value;
using store_test::j;
using store_test::kNow;
using store_test::s;

// Created at midnight on 1 January, earlier than the events the tests add, so that those always
// follow the creation.
Value conversation() {
  auto r = so::create("c1", j(R"({"title":"Plans","provider":"ollama","model":"m"})"), j(R"({"now":"2026-01-01T00:00:00.000Z"})"));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

// Text goes in through a Value, so quotes and line breaks need no care. The event carries no
// device; apply stamps that on.
Value message(const char* id, const char* role, const char* at, const char* text) {
  Value e = j(R"({"kind":"message","parts":[]})");
  e.set("id", Value(id));
  e.set("role", Value(role));
  e.set("at", Value(at));
  Value parts = Value::array();
  Value p = j(R"({"type":"text"})");
  p.set("text", Value(text));
  parts.push(p);
  e.set("parts", parts);
  return e;
}

// Gives the ids in the order a reader sees them, which is not necessarily the order of the stored
// log.
std::vector<std::string> messageIds(const Value& record) {
  auto view = so::read(record, "human");
  EXPECT_TRUE(view.ok()) << view.error();
  std::vector<std::string> out;
  for (const Value& m : view.value().find("messages")->as_array()) out.push_back(m.find("id")->as_string());
  return out;
}

// Appends events without changing other fields; the null third argument is where apply takes a
// change such as a new title. On failure it returns the record it was given, so later checks still
// have something to read.
Value applied(const Value& record, std::initializer_list<Value> events, const char* device = "dev-a") {
  Value list = Value::array();
  for (const Value& e : events) list.push(e);
  auto r = so::apply(record, list, Value(), device, kNow);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r.value().find("record") : record;
}

TEST(OruConversation, CreateAndRead) {
  Value c = conversation();
  EXPECT_EQ(c.find("format")->as_string(), "conversation");
  EXPECT_EQ(c.find("profileId")->as_string(), "oru");
  auto view = so::read(c, "human");
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(s(*view.value().find("messages")), "[]");
  // Stop and lastEventId are present and null in an empty conversation, so a reader need not tell
  // missing from unset.
  EXPECT_TRUE(view.value().find("stop")->is_null());
  EXPECT_TRUE(view.value().find("lastEventId")->is_null());
  // The profile is right and only the format is wrong, so the format alone is enough to refuse the
  // record.
  EXPECT_EQ(so::read(j(R"({"id":"x","format":"note","profileId":"oru"})"), "human").error(),
            "v2_oru_conversation_invalid: not a conversation");
  EXPECT_EQ(so::create("", Value::object(), j(R"({"now":"t"})")).error(), "v2_oru_conversation_id_invalid");
}

TEST(OruConversation, ApplyIsIdempotentAndOrdersByTime) {
  Value c = conversation();
  Value u = message("m1", "user", "2026-01-01T00:00:01.000Z", "Hi");
  Value a = message("m2", "assistant", "2026-01-01T00:00:02.000Z", "Hello");
  // The later message is handed in first, which shows that the order comes from each event's time.
  Value once = applied(c, {a, u});
  EXPECT_EQ(messageIds(once), (std::vector<std::string>{"m1", "m2"}));
  // The device given to apply is written onto the event, so the log shows where each one came
  // from.
  EXPECT_EQ(once.find("oruEvents")->as_array()[0].find("device")->as_string(), "dev-a");

  Value list = Value::array();
  list.push(u);
  auto again = so::apply(once, list, Value(), "dev-a", kNow);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value().find("outcome")->as_string(), "unchanged");
  // Even the record's own times are untouched, although a now was passed in. A repeat therefore
  // gives sync nothing to send.
  EXPECT_TRUE(*again.value().find("record") == once);
  // The same event handed in again by another device is the same event.
  auto elsewhere = so::apply(once, list, Value(), "dev-b", kNow);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  // The device is left out when two events are compared; otherwise an event relayed by a second
  // device would look like a conflict with itself.
  EXPECT_EQ(elsewhere.value().find("outcome")->as_string(), "unchanged");

  // One id, other content: refused, the log unchanged.
  Value list2 = Value::array();
  // The id and time match the stored event and only the text differs. Events are not edited in
  // place, so this is refused and the error names the id.
  list2.push(message("m1", "user", "2026-01-01T00:00:01.000Z", "Changed"));
  EXPECT_EQ(so::apply(once, list2, Value(), "dev-a", kNow).error(), "v2_oru_event_conflict: m1");

  // No events this time, only a field change; the title is trimmed before it is stored.
  auto renamed = so::apply(once, Value(), j(R"({"title":"  Trip  "})"), "dev-a", kNow);
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed.value().find("record")->find("title")->as_string(), "Trip");
  EXPECT_EQ(renamed.value().find("outcome")->as_string(), "applied");
}

// What sync hands the engine after two devices appended at once: both logs
// side by side, one event in both, one id in two versions.
TEST(OruConversation, MergedLogReadsAsOneUnion) {
  Value c = conversation();
  Value shared = message("m1", "user", "2026-01-01T00:00:01.000Z", "Hi");
  Value log = Value::array();
  log.push(shared);
  log.push(message("m3", "assistant", "2026-01-01T00:00:03.000Z", "From B"));
  log.push(shared);
  log.push(message("m2", "assistant", "2026-01-01T00:00:02.000Z", "From A"));
  log.push(message("m4", "user", "2026-01-01T00:00:04.000Z", "one"));
  log.push(message("m4", "user", "2026-01-01T00:00:04.000Z", "two"));
  // Set directly because apply would refuse the second version of m4. A log joined by sync never
  // passes through apply, so read has to cope with it.
  c.set("oruEvents", log);
  // Six entries give four messages: the two equal copies of m1 fold into one, only one version of
  // m4 is shown, and the rest sort by time.
  EXPECT_EQ(messageIds(c), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  Value reversed = c;
  Value back = Value::array();
  // The test happens before the decrement, so i runs from 5 down to 0 for six entries and the
  // unsigned index is never used after it wraps.
  for (size_t i = log.as_array().size(); i-- > 0;) back.push(log.as_array()[i]);
  reversed.set("oruEvents", back);
  // Whole messages are compared, not just ids. The version of m4 that is shown must not depend on
  // which device's log came first, or the two devices would show different conversations.
  EXPECT_EQ(s(*so::read(c, "human").value().find("messages")), s(*so::read(reversed, "human").value().find("messages")));
}

TEST(OruConversation, StopAndCondenseControls) {
  Value c = applied(conversation(), {message("m1", "user", "2026-01-01T00:00:01.000Z", "Go"),
                                     message("m2", "assistant", "2026-01-01T00:00:02.000Z", "…")});
  // After the record and the control come the event's id, the device and the time.
  auto stopped = so::appendControl(c, j(R"({"control":"stop","reason":"turnLimit","turns":8})"), "s1", "dev-a",
                                   "2026-01-01T00:00:03.000Z");
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  Value rec = *stopped.value().find("record");
  // The view keeps only the reason and its number; the control's name and id stay behind in the
  // log.
  EXPECT_EQ(s(*so::read(rec, "human").value().find("stop")), R"({"reason":"turnLimit","turns":8})");
  // An empty device is accepted here.
  auto condensed = so::appendControl(rec, j(R"({"control":"condense","through":"m2","summary":"So far"})"), "k1", "",
                                     "2026-01-01T00:00:04.000Z");
  ASSERT_TRUE(condensed.ok()) << condensed.error();
  rec = *condensed.value().find("record");
  // The count is not in the request. It is worked out from the log: m1 and m2 are the two messages
  // up to and including m2.
  EXPECT_EQ(s(*so::read(rec, "human").value().find("condensed")), R"({"through":"m2","count":2,"summary":"So far"})");
  // Keep going: the new request makes the stop history.
  rec = applied(rec, {message("m5", "user", "2026-01-01T00:00:05.000Z", "Keep going")});
  // The user's message at second 5 is later than the stop at second 3, so the conversation no
  // longer reads as stopped.
  EXPECT_TRUE(so::read(rec, "human").value().find("stop")->is_null());

  // Each control has its own needs: a turn limit must say how many turns, and condense must say up
  // to which event it reaches.
  struct Case {
    const char* control;
    const char* error;
  } cases[] = {
      {R"({"control":"stop","reason":"turnLimit"})", "v2_oru_event_invalid: a turn count"},
      {R"({"control":"stop","reason":"tired"})", "v2_oru_event_invalid: reason turnLimit or budget"},
      {R"({"control":"condense"})", "v2_oru_event_invalid: the last condensed event `through`"},
      {R"({"control":"pause"})", "v2_oru_event_invalid: control stop or condense"},
  };
  for (const auto& k : cases) EXPECT_EQ(so::appendControl(c, j(k.control), "x", "", kNow).error(), k.error) << k.control;
  // A budget stop carries an amount in place of a turn count, and the view passes it through.
  auto budget = so::appendControl(c, j(R"({"control":"stop","reason":"budget","budgetUsd":0.5})"), "b1", "", "2026-01-01T00:00:03.000Z");
  ASSERT_TRUE(budget.ok()) << budget.error();
  EXPECT_EQ(s(*so::read(*budget.value().find("record"), "human").value().find("stop")), R"({"reason":"budget","budgetUsd":0.5})");
}

TEST(OruConversation, RemoteUserEvent) {
  Value c = applied(conversation(), {message("m1", "user", "2026-01-01T00:00:01.000Z", "Hi"),
                                     message("m2", "assistant", "2026-01-01T00:00:02.000Z", "Hello")});
  Value ask = message("u9", "user", "2026-01-01T00:00:09.000Z", "From my phone");
  // Refusals are expected to be ok results with an outcome and a code, so that they can be sent
  // back to the phone; an error here would be a real failure. Base is the last event the phone had
  // seen.
  auto run = [&](const Value& rec, const char* conv, std::optional<std::string> base, const char* id, const Value& ev) {
    auto r = so::applyRemoteUserEvent(rec, conv, "phone", base, id, ev, "2026-01-01T00:00:10.000Z");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value();
  };
  Value ok = run(c, "c1", std::string("m2"), "u9", ask);
  EXPECT_EQ(ok.find("outcome")->as_string(), "applied");
  Value rec = *ok.find("record");
  // The message sorts last by its own time, second 9, though the apply time passed in is second
  // 10.
  EXPECT_EQ(messageIds(rec).back(), "u9");
  EXPECT_EQ(rec.find("oruEvents")->as_array().back().find("device")->as_string(), "phone");
  // Sent twice: applied once.
  Value twice = run(rec, "c1", std::string("m2"), "u9", ask);
  // The phone still says m2 although u9 is now the last event, which would make the base stale.
  // The repeat is recognised before that check, so a retry after a lost answer does no harm.
  EXPECT_EQ(twice.find("outcome")->as_string(), "unchanged");
  EXPECT_EQ(messageIds(*twice.find("record")).size(), 3u);

  // The second row's base lies behind the last event m2, and a missing base on a conversation that
  // has events is treated the same way. The last row sends a null event.
  struct Case {
    const char* conversation;
    std::optional<std::string> base;
    bool withEvent;
    const char* code;
  } cases[] = {
      {"other", std::string("m2"), true, "conversation_not_found"},
      {"c1", std::string("m1"), true, "stale_conversation"},
      {"c1", std::nullopt, true, "stale_conversation"},
      {"c1", std::string("m2"), false, "invalid_request"},
  };
  for (const auto& k : cases) {
    // Starts from c, which does not contain u9, so that no row is answered as a repeat.
    Value out = run(c, k.conversation, k.base, "u9", k.withEvent ? ask : Value());
    EXPECT_EQ(out.find("outcome")->as_string(), "rejected");
    EXPECT_EQ(out.find("code")->as_string(), k.code);
  }
  auto trashed = so::setTrashed(c, true, kNow);
  ASSERT_TRUE(trashed.ok());
  EXPECT_EQ(trashed.value().find("trashedAt")->as_string(), kNow);
  // The base is current and the id new, so only the trash mark causes this answer. The phone gets
  // the same code as for a conversation that does not exist.
  EXPECT_EQ(run(trashed.value(), "c1", std::string("m2"), "u9", ask).find("code")->as_string(), "conversation_not_found");
  // Restoring sets the field to null rather than removing it.
  EXPECT_TRUE(so::setTrashed(trashed.value(), false, kNow).value().find("trashedAt")->is_null());
}

TEST(OruConversation, SkillTags) {
  Value ids = so::skillTagIds();
  ASSERT_EQ(ids.as_array().size(), 7u);
  // Starting from no tags at all, each one has to be made.
  auto all = so::ensureSkillTags(Value::array(), kNow);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all.value().as_array().size(), 7u);
  EXPECT_EQ(all.value().as_array()[0].find("profileId")->as_string(), "oru");
  auto none = so::ensureSkillTags(all.value(), kNow);
  // The answer holds only tags that need writing, not the full set, so a complete list gives an
  // empty one.
  EXPECT_EQ(s(none.value()), "[]");
  // A recoloured or deleted one is put back under its id.
  Value changed = all.value();
  // One tag gets another colour and a different one is marked deleted, so the two repairs are told
  // apart below.
  changed.as_array()[1].set("color", Value("#000000"));
  changed.as_array()[2].set("deleted", Value(true));
  auto repaired = so::ensureSkillTags(changed, kNow);
  // Exactly the two damaged tags come back, in their original order; the other five are not
  // written again.
  ASSERT_EQ(repaired.value().as_array().size(), 2u);
  EXPECT_EQ(repaired.value().as_array()[0].find("color")->as_string(), "#fab005");
  EXPECT_FALSE(repaired.value().as_array()[1].find("deleted")->as_bool());
}

TEST(Fern, NormalizeName) {
  // A null error marks a name that is accepted. Runs of blanks and tabs inside a name shrink to
  // one space, while U+2028 counts as a line break just as "\\n" does. The two long names lie on
  // either side of the limit, which counts letters and not the two bytes each é takes.
  struct Case {
    const char* in;
    const char* out;
    const char* error;
  } cases[] = {
      {"  Mossy \t  Fern ", "Mossy Fern", nullptr},
      {"Élodie", "Élodie", nullptr},
      {"   ", nullptr, "v2_fern_name_required: Give your Fern a name."},
      {"a/b", nullptr, "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks."},
      {"a\\b", nullptr, "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks."},
      {"two\nlines", nullptr, "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks."},
      {"sep\u2028arated", nullptr, "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks."},
      {"éééééééééééééééééééééééééééééééééééééééé", "éééééééééééééééééééééééééééééééééééééééé", nullptr},
      {"ééééééééééééééééééééééééééééééééééééééééé", nullptr, "v2_fern_name_too_long: Keep the name under 40 characters."},
  };
  for (const auto& k : cases) {
    auto r = so::normalizeFernName(k.in);
    // The table decides which side of the result to look at: an accepted name has no error text to
    // compare.
    if (k.error) {
      EXPECT_EQ(r.error(), k.error) << k.in;
    } else {
      ASSERT_TRUE(r.ok()) << k.in << ": " << r.error();
      EXPECT_EQ(r.value(), k.out);
    }
  }
}

TEST(Fern, CreateUpdateRead) {
  auto made = so::createFern(
      j(R"({"name":" Ivy ","role":"Plans my week","conversationId":"c1","folderId":"f1","notesFileId":"n1","schedule":{"days":[5,1,3,1],"time":"07:30"}})"),
      "fern-1", Value::object(), kNow);
  ASSERT_TRUE(made.ok()) << made.error();
  Value f = made.value();
  EXPECT_EQ(f.find("name")->as_string(), "Ivy");
  // No colour was given and blue is the default; paused likewise starts as false.
  EXPECT_EQ(f.find("color")->as_string(), "blue");
  // Days are sorted and repeats dropped, so [5,1,3,1] is stored as [1,3,5] and the same choice
  // always gives the same record.
  EXPECT_EQ(s(*f.find("schedule")), R"({"days":[1,3,5],"time":"07:30"})");
  EXPECT_FALSE(f.find("paused")->as_bool());

  // A patch names only the fields to change, and a schedule may use "every" in place of a list of
  // days.
  auto up = so::updateFern(f, j(R"({"name":"Ivy Two","pinned":true,"color":"teal","schedule":{"every":"weekday","time":"25:00"}})"), kNow);
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(up.value().find("name")->as_string(), "Ivy Two");
  EXPECT_TRUE(up.value().find("pinned")->as_bool());
  EXPECT_EQ(up.value().find("schedule")->find("time")->as_string(), "25:00");

  // Days run from 0 to 6, so 7 is already outside. The string "yes" is not taken as true, and a
  // field the patch does not know is an error rather than being ignored.
  struct Case {
    const char* patch;
    const char* error;
  } cases[] = {
      {R"({"color":"mauve"})", "v2_fern_color_invalid"},
      {R"({"name":"a/b"})", "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks."},
      {R"({"schedule":{"days":[7],"time":"07:00"}})", "v2_fern_schedule_invalid: days 0 to 6"},
      {R"({"schedule":{"every":"month","time":"07:00"}})", "v2_fern_schedule_invalid: every day or weekday"},
      {R"({"paused":"yes"})", "v2_fern_invalid: paused must be true or false"},
      {R"({"nickname":"x"})", "V2FernPatch: unknown field `nickname`"},
  };
  // Each patch is tried on the same f, so the rows do not depend on each other.
  for (const auto& k : cases) EXPECT_EQ(so::updateFern(f, j(k.patch), kNow).error(), k.error) << k.patch;
  // 2001 characters, one more than the number in the message.
  std::string longRole(2001, 'r');
  Value longPatch = Value::object();
  longPatch.set("role", Value(longRole));
  EXPECT_EQ(so::updateFern(f, longPatch, kNow).error(), "v2_fern_role_too_long: Keep the role under 2000 characters.");

  // A colour this version does not know reads as blue.
  Value stored = f;
  // Put straight into the record because updateFern would refuse it. Reading is more lenient than
  // writing: a record from a device that knows more colours must still open.
  stored.set("color", Value("ultraviolet"));
  EXPECT_EQ(so::readFern(stored).value().find("color")->as_string(), "blue");
  // Reading a null record is not an error; the answer is null as well, so a caller can pass on the
  // result of a failed lookup.
  EXPECT_TRUE(so::readFern(Value()).value().is_null());
}

}  // namespace
