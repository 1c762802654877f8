// Planning beyond the local calendar: importing calendars into a source,
// writes to outside calendars and their answers, account metadata and
// workflow runs.
#include <gtest/gtest.h>

#include "json.hpp"
#include "planning/planning.hpp"

namespace {

namespace pn = fg::store::planning;
using fg::json::Value;
using fg::store::Result;

// A text that does not parse fails the test but does not stop it: the caller goes on with a null
// value.
Value j(const std::string& text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}
std::string s(const Value& v) { return fg::json::stringify(v); }
// Tells null from absent: a null field reads "null", while a missing field or one of another type
// reads "?". A check for "null" therefore also proves that the field is there.
std::string str(const Value& v, const char* key) {
  const Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : f && f->is_null() ? "null" : "?";
}
// The functions under test are handed the time, so the stamps they write can be compared exactly.
// kLater stands for a second step that follows the first.
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";
constexpr const char* kLater = "2026-01-02T04:00:00.000Z";

// The start, 6 January 2025, is a Monday and so agrees with the weekly rule.
const char* kGym = R"({"uid":"gym","title":"Gym","startTime":"2025-01-06T07:00:00.000Z","endTime":"2025-01-06T08:00:00.000Z",)"
                   R"("recurrence":"FREQ=WEEKLY;BYDAY=MO"})";
const char* kTrip = R"({"uid":"trip","title":"Trip","allDay":true,"startTime":"2025-03-10","endTime":"2025-03-12"})";

// An import can succeed as a whole and still leave events out, so passing here says nothing about
// single events. Those are listed under skipped, which counts() shows.
Value runImport(const Value& source, const Value& existing, const std::string& import) {
  auto r = pn::importCalendarEvents(source, existing, j(import), kNow);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Value();
}
// Packs the result into one text, so a single comparison covers all five numbers: "c1 u0 n0 a0 s4"
// is one created and four skipped. The fields must be present, as they are read without a check.
std::string counts(const Value& r) {
  return "c" + std::to_string(r.find("created")->as_int()) + " u" + std::to_string(r.find("updated")->as_int()) + " n" +
         std::to_string(r.find("unchanged")->as_int()) + " a" + std::to_string(r.find("archived")->as_int()) + " s" +
         std::to_string(r.find("skipped")->as_array().size());
}
// The import's writes applied to a list of stored events.
Value applied(Value existing, const Value& r) {
  // The import returns only the events to write, not the full list. An event whose id is already
  // stored replaces the old one and the others are appended. existing is a copy, so the caller's
  // list stays as it was.
  for (const Value& w : r.find("events")->as_array()) {
    bool replaced = false;
    for (Value& e : existing.as_array())
      if (str(e, "id") == str(w, "id")) e = w, replaced = true;
    if (!replaced) existing.push(w);
  }
  return existing;
}

// A calendar's meeting link that is no web address never becomes a link:
// the event comes in without it.
TEST(CalendarImport, MeetingLinksThatAreNoWebAddressAreLeftOut) {
  // The null source stands for the user's own events. The second event carries an ordinary https
  // link, to show that only the unusable one is dropped.
  Value r = runImport(Value(), Value::array(),
                      R"({"events":[{"uid":"a","title":"A","startTime":"2025-01-06T07:00:00.000Z","endTime":"2025-01-06T08:00:00.000Z",)"
                      R"js("meetingUrl":"javascript:alert(document.cookie)"},)js"
                      R"({"uid":"b","title":"B","startTime":"2025-01-06T07:00:00.000Z","endTime":"2025-01-06T08:00:00.000Z",)"
                      R"("meetingUrl":"https://meet.example.test/b"}],"ids":["n1","n2"],"profileId":"p"})");
  EXPECT_EQ(counts(r), "c2 u0 n0 a0 s0");
  // The field is kept and set to null, not removed, and the event is not counted as skipped.
  EXPECT_EQ(str(r.find("events")->as_array()[0], "meetingUrl"), "null");
  EXPECT_EQ(str(r.find("events")->as_array()[1], "meetingUrl"), "https://meet.example.test/b");
}

TEST(CalendarImport, ImportingTheSameFileAgainUpdatesInsteadOfDoubling) {
  // The same text is imported twice below, with the same two fresh ids, so a second run that
  // failed to recognise the events would have ids at hand to create them again.
  std::string first = std::string(R"({"events":[)") + kGym + "," + kTrip +
                      R"(],"ids":["n1","n2"],"profileId":"p","defaultTagIds":["personal"]})";
  Value r = runImport(Value(), Value::array(), first);
  EXPECT_EQ(counts(r), "c2 u0 n0 a0 s0");
  // Fresh ids are handed out in the order of the events, so gym gets n1. The calendar's own uid is
  // kept as remoteEventId, and that is what a later import can match on.
  const Value& gym = r.find("events")->as_array()[0];
  EXPECT_EQ(str(gym, "id"), "n1");
  EXPECT_EQ(str(gym, "remoteEventId"), "gym");
  EXPECT_EQ(str(gym, "sourceId"), "null");
  EXPECT_EQ(s(*gym.find("tagIds")), R"(["personal"])");
  EXPECT_EQ(str(r.find("events")->as_array()[1], "startTime"), "2025-03-10");

  Value stored = applied(Value::array(), r);
  // Nothing differs from what is stored, so both events count as unchanged and neither fresh id is
  // used up.
  EXPECT_EQ(counts(runImport(Value(), stored, first)), "c0 u0 n2 a0 s0");

  // The user's own colour and tags stay; what the calendar owns follows it.
  Value mine = stored;
  mine.as_array()[0].set("color", Value("#ff0000"));
  mine.as_array()[0].set("tagIds", j(R"(["work"])"));
  // The id list may be empty because no event is new. Trip is missing from this file but is not
  // archived, as the import does not ask for replace.
  Value moved = runImport(Value(), mine, R"({"events":[{"uid":"gym","title":"Gym, later","startTime":"2025-01-06T09:00:00.000Z",)"
                                         R"("endTime":"2025-01-06T10:00:00.000Z"}],"ids":[],"profileId":"p"})");
  EXPECT_EQ(counts(moved), "c0 u1 n0 a0 s0");
  const Value& g = moved.find("events")->as_array()[0];
  EXPECT_EQ(str(g, "id"), "n1");
  EXPECT_EQ(str(g, "title"), "Gym, later");
  EXPECT_EQ(str(g, "recurrence"), "null") << "the calendar dropped the rule";
  EXPECT_EQ(str(g, "color"), "#ff0000");
  EXPECT_EQ(s(*g.find("tagIds")), R"(["work"])");
}

TEST(CalendarImport, EventsThatCannotBeTakenAreSkippedWithTheirReason) {
  // Five events come with three ids. Only gym is taken, so the skipped ones do not lead to an
  // error about missing ids.
  Value r = runImport(Value(), Value::array(),
                      std::string(R"({"events":[)") + kGym +
                          R"(,{"uid":"board","title":"Board","startTime":"2025-01-13T09:00:00.000Z","endTime":"2025-01-13T10:00:00.000Z","recurrence":"FREQ=MONTHLY;BYDAY=2MO"},)"
                          R"({"uid":"gym","title":"Gym again","startTime":"2025-01-06T07:00:00.000Z","endTime":"2025-01-06T08:00:00.000Z"},)"
                          R"({"uid":"back","title":"Backwards","startTime":"2025-01-06T09:00:00.000Z","endTime":"2025-01-06T08:00:00.000Z"},)"
                          R"({"uid":"odd","title":"Odd","startTime":"2025-01-06T09:00:00.000Z","endTime":"2025-01-06T10:00:00.000Z","colour":"red"}],)"
                          R"("ids":["n1","n2","n3"],"profileId":"p"})");
  EXPECT_EQ(counts(r), "c1 u0 n0 a0 s4");
  std::string reasons;
  // The reasons are joined in file order, so the comparison fixes both the texts and their
  // sequence. Of the two events with the uid gym the first is kept and the second is reported.
  for (const Value& k : r.find("skipped")->as_array()) reasons += str(k, "uid") + "=" + str(k, "reason") + "\n";
  EXPECT_EQ(reasons,
            "board=v2_planning_import_rule_unsupported: BYDAY with a position (2MO) is not supported\n"
            "gym=v2_planning_import_uid_repeated\n"
            "back=v2_planning_event_times_invalid: the end is not before the start\n"
            "odd=PlanningImportedEvent: unknown field `colour`\n");

  // Two new events with one id fail the whole import, unlike a bad event, which is only skipped.
  // The caller gets no partial result to store.
  auto few = pn::importCalendarEvents(Value(), Value::array(), j(std::string(R"({"events":[)") + kGym + "," + kTrip + R"(],"ids":["n1"]})"), kNow);
  ASSERT_FALSE(few.ok());
  EXPECT_EQ(few.error(), "v2_planning_import_ids_exhausted: one fresh identifier per new event");
  // A birthdays source is refused for its kind alone: the list of events is empty, so no event can
  // be the cause.
  auto derived = pn::importCalendarEvents(j(R"({"id":"source-birthdays","kind":"birthdays"})"), Value::array(),
                                          j(R"({"events":[]})"), kNow);
  ASSERT_FALSE(derived.ok());
  EXPECT_EQ(derived.error(), "v2_planning_import_source_derived: birthdays");
}

TEST(CalendarImport, OutsideCalendarsNameTheirEventsAndAFullImportArchivesWhatIsGone) {
  // For an outside calendar the event id is built from the calendar and the uid, so the imports
  // here pass no fresh ids. The icloud source shares the caldav_ prefix, and the middle part
  // differs between the two source ids. The id with non-ASCII characters pins the result for such
  // text as well.
  struct Case {
    const char* source;
    const char* id;
  } cases[] = {
      {R"({"id":"src-google","kind":"google","accountId":"a"})", "google_gym"},
      {R"({"id":"src-caldav","kind":"caldav","accountId":"a"})", "caldav_a4b2862b_gym"},
      {R"({"id":"Kalender-ü😀","kind":"icloud","accountId":"a"})", "caldav_ac3988d7_gym"},
  };
  for (const auto& c : cases) {
    Value r = runImport(j(c.source), Value::array(), std::string(R"({"events":[)") + kGym + R"(],"profileId":"p"})");
    EXPECT_EQ(str(r.find("events")->as_array()[0], "id"), c.id) << c.source;
  }

  Value google = j(R"({"id":"src-google","kind":"google","accountId":"a"})");
  Value stored = applied(Value::array(), runImport(google, Value::array(),
                                                   std::string(R"({"events":[)") + kGym + "," + kTrip + R"(],"profileId":"p"})"));
  // Beside them: a Personal event with the same remote id, a local event of
  // this calendar not sent yet, and one whose change is still travelling.
  stored.push(j(R"({"id":"mine","title":"Trip","sourceId":null,"remoteEventId":"trip","profileId":"p","startTime":"2025-03-10","endTime":"2025-03-10","allDay":true})"));
  stored.push(j(R"({"id":"local","title":"New","sourceId":"src-google","remoteEventId":null,"profileId":"p","startTime":"2025-03-10","endTime":"2025-03-10","allDay":true})"));
  stored.push(j(R"({"id":"google_call","title":"Call","sourceId":"src-google","remoteEventId":"call","profileId":"p","startTime":"2025-03-10","endTime":"2025-03-10","allDay":true,)"
                R"("externalWrite":{"op":"update","state":"pending","stagedAt":"x"}})"));
  // replace says that the file is the full calendar. Trip is missing and gets archived. The file's
  // version of call differs from the stored one, but the user's pending change wins and the event
  // stays as it is.
  Value r = runImport(google, stored, std::string(R"({"events":[)") + kGym +
                                          R"(,{"uid":"call","title":"Call, theirs","startTime":"2025-03-11","endTime":"2025-03-11","allDay":true}],"profileId":"p","replace":true})");
  // The two unchanged events are gym and call. The Personal event and the unsent local one are not
  // counted: the first belongs to no calendar, and the second has no remote id that the file could
  // be missing.
  EXPECT_EQ(counts(r), "c0 u0 n2 a1 s0");
  ASSERT_EQ(r.find("events")->as_array().size(), 1u);
  EXPECT_EQ(str(r.find("events")->as_array()[0], "id"), "google_trip");
  EXPECT_TRUE(r.find("events")->as_array()[0].find("archived")->as_bool());

  // The calendar has the trip again: it shows again, once.
  Value gone = applied(stored, r);
  // call is missing from this file although replace is set, yet nothing is archived: an event with
  // a pending write is kept until the calendar has answered.
  Value back = runImport(google, gone, std::string(R"({"events":[)") + kGym + "," + kTrip + R"(],"profileId":"p","replace":true})");
  EXPECT_EQ(counts(back), "c0 u1 n1 a0 s0");
  for (const Value& e : back.find("events")->as_array())
    if (str(e, "id") == "google_trip") {
      EXPECT_FALSE(e.find("archived")->as_bool());
    }
  // A delete the calendar refused is left as the user left it.
  for (Value& e : gone.as_array())
    if (str(e, "id") == "google_trip") e.set("externalWrite", j(R"({"op":"delete","state":"failed","stagedAt":"x","error":"no"})"));
  // The event is archived here and the file still lists it, which would normally bring it back.
  // The failed delete holds that off, so the import writes nothing for it.
  Value refused = runImport(google, gone, std::string(R"({"events":[)") + kGym + "," + kTrip + R"(],"profileId":"p","replace":true})");
  for (const Value& e : refused.find("events")->as_array())
    EXPECT_NE(str(e, "id"), "google_trip");

  // An identifier held by an event of another calendar is never overwritten.
  Value clash = j(R"([{"id":"google_gym","title":"Other","sourceId":"src-other","profileId":"p"}])");
  // The id for gym in this calendar would be google_gym, which src-other already holds. The event
  // is skipped with a reason and the rest of the import still succeeds.
  Value c = runImport(google, clash, std::string(R"({"events":[)") + kGym + R"(],"profileId":"p"})");
  EXPECT_EQ(counts(c), "c0 u0 n0 a0 s1");
  EXPECT_EQ(str(c.find("skipped")->as_array()[0], "reason"), "v2_planning_events_identity_exists");
}

// Writes to an outside calendar, as the event carries them.
class OutsideWrites : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so changes do not carry over. target is a
  // calendar that takes writes, and local is an event that belongs to no calendar and has no
  // remote id yet.
  Value target = j(R"({"id":"src-google","kind":"google","accountId":"acct","readOnly":false})");
  Value local = j(R"({"id":"e1","title":"Lunch","startTime":"2025-05-01T12:00:00.000Z","endTime":"2025-05-01T13:00:00.000Z",)"
                  R"("allDay":false,"archived":false,"sourceId":null,"remoteEventId":null,"profileId":"p","updatedAt":"x"})");
  Value ok(Result<Value> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Value();
  }
  // Gives "ok" on success, so expected refusals and expected successes can be checked with the
  // same kind of comparison.
  std::string fail(Result<Value> r) { return r.ok() ? "ok" : r.error(); }
  // Shortens the write to "op/state", followed by ":" and the error if there is one. A missing
  // error field would read ":?", so "create/pending" also proves that error is present and null.
  std::string write(const Value& e) {
    const Value* w = e.find("externalWrite");
    if (!w || w->is_null()) return "none";
    return str(*w, "op") + "/" + str(*w, "state") + (str(*w, "error") != "null" ? ":" + str(*w, "error") : "");
  }
  // Builds the calendar's answer to the write that e carries. It repeats op and stagedAt, which is
  // how settling tells an answer to the current write from one to an older write. e must carry a
  // write, as the pointer is used without a check.
  Value outcome(const Value& e, bool done, const char* error = nullptr) {
    const Value& w = *e.find("externalWrite");
    Value o = Value::object();
    o.set("op", *w.find("op"));
    o.set("stagedAt", *w.find("stagedAt"));
    o.set("ok", Value(done));
    if (error) o.set("error", Value(error));
    return o;
  }
};

TEST_F(OutsideWrites, ACreateTravelsUntilTheCalendarTakesItOrRefusesIt) {
  // Staging puts the event into the calendar at once, before any answer. A second create is
  // refused while the first is pending.
  Value staged = ok(pn::stageExternalEventCreate(local, "acct", target, kNow));
  EXPECT_EQ(str(staged, "sourceId"), "src-google");
  EXPECT_EQ(write(staged), "create/pending");
  EXPECT_EQ(fail(pn::stageExternalEventCreate(staged, "acct", target, kNow)), "v2_planning_external_write_pending: create");

  // A successful create has to bring the remote id, as later updates and deletes need it to name
  // the event. The next check leaves it out and is refused.
  Value taken = ok(pn::settleExternalEventWrite(staged, outcome(staged, true), j(R"({"remoteEventId":"r1"})"), kLater));
  EXPECT_EQ(str(taken, "remoteEventId"), "r1");
  EXPECT_EQ(write(taken), "none");
  EXPECT_EQ(fail(pn::settleExternalEventWrite(staged, outcome(staged, true), Value(), kLater)),
            "v2_planning_external_remote_id_required");

  // A refusal keeps the write on the event, marked as failed with its error and a count of
  // attempts, so it can be shown or dismissed.
  Value refused = ok(pn::settleExternalEventWrite(staged, outcome(staged, false, "quota exceeded"), Value(), kLater));
  EXPECT_EQ(write(refused), "create/failed:quota exceeded");
  EXPECT_EQ(refused.find("externalWrite")->find("attempts")->as_int(), 1);
  // Dismissed, it stays on this device in Personal.
  Value kept = ok(pn::dismissExternalWriteError(refused, kLater));
  // Dismissing clears the write and takes the event out of the calendar that never accepted it.
  // After that there is no failed write to dismiss and none that a late answer could settle.
  EXPECT_EQ(write(kept), "none");
  EXPECT_EQ(str(kept, "sourceId"), "null");
  EXPECT_EQ(fail(pn::dismissExternalWriteError(kept, kLater)), "v2_planning_external_write_not_failed");
  EXPECT_EQ(fail(pn::settleExternalEventWrite(kept, outcome(staged, true), j(R"({"remoteEventId":"r1"})"), kLater)),
            "v2_planning_external_write_none");
}

TEST_F(OutsideWrites, TargetsMustTakeWritesAndHoldTheEvent) {
  // Each row spoils one thing about the target. Some rows leave out readOnly and still reach the
  // account checks, so a missing flag does not count as read-only.
  struct Case {
    const char* name;
    const char* target;
    const char* want;
  } cases[] = {
      {"read-only", R"({"id":"src-google","kind":"google","accountId":"acct","readOnly":true})", "v2_planning_external_target_read_only"},
      {"not outside", R"({"id":"s","kind":"shared","accountId":"acct"})", "v2_planning_external_target_not_outside: shared"},
      {"other account", R"({"id":"src-google","kind":"google","accountId":"other"})", "v2_planning_external_account_mismatch"},
      {"no account", R"({"id":"src-google","kind":"google"})", "v2_planning_external_target_account_missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail(pn::stageExternalEventCreate(local, "acct", j(c.target), kNow)), c.want) << c.name;
  // local has a null sourceId, so it is not in the target calendar and cannot be updated there.
  EXPECT_EQ(fail(pn::stageExternalEventUpdate(local, j(R"({"title":"x"})"), target, kNow)),
            "v2_planning_external_target_mismatch: the event is not in this calendar");
  // Turns the local event into one that the calendar already holds. The first patch is refused
  // because its null sourceId would move the event out of the calendar.
  Value remote = local;
  remote.set("sourceId", Value("src-google"));
  remote.set("remoteEventId", Value("r1"));
  EXPECT_EQ(fail(pn::stageExternalEventUpdate(remote, j(R"({"sourceId":null})"), target, kNow)),
            "v2_planning_external_patch_invalid: the calendar, remote id and archiving change through their own writes");
  // The form sends every field; those it leaves as they are pass.
  EXPECT_EQ(fail(pn::stageExternalEventUpdate(remote, j(R"({"sourceId":"src-google","archived":false,"title":"x"})"), target, kNow)), "ok");
  // An event with a remote id already exists in an outside calendar, so creating it there again
  // would double it.
  EXPECT_EQ(fail(pn::stageExternalEventCreate(remote, "acct", target, kNow)), "v2_planning_external_event_already_remote");
}

TEST_F(OutsideWrites, UpdatesAndDeletesFollowWhatTheCalendarAlreadyHas) {
  // Changed before the calendar took it: still a create, with the new title.
  Value staged = ok(pn::stageExternalEventCreate(local, "acct", target, kNow));
  // The edit is staged at kLater, so its stagedAt differs from that of the first create. That
  // difference is what makes the answer to the first create count as late below.
  Value edited = ok(pn::stageExternalEventUpdate(staged, j(R"({"title":"Late lunch"})"), target, kLater));
  EXPECT_EQ(write(edited), "create/pending");
  EXPECT_EQ(str(edited, "title"), "Late lunch");
  // The answer to the first create arrives late: its remote id is kept and
  // the newer change travels as an update.
  Value late = ok(pn::settleExternalEventWrite(edited, outcome(staged, true), j(R"({"remoteEventId":"r1"})"), kLater));
  // The late answer shows that the calendar holds the event under r1, but with the old title.
  // Sending another create would double it, so the pending write turns into an update.
  EXPECT_EQ(str(late, "remoteEventId"), "r1");
  EXPECT_EQ(write(late), "update/pending");
  // A late refusal of an older write changes nothing.
  EXPECT_EQ(s(ok(pn::settleExternalEventWrite(edited, outcome(staged, false, "x"), Value(), kLater))), s(edited));

  // Unlike a create, an update settles without a remote id in the answer, because the event has
  // one already.
  Value taken = ok(pn::settleExternalEventWrite(late, outcome(late, true), Value(), kLater));
  EXPECT_EQ(write(taken), "none");
  // The event is archived as soon as the delete is staged, not when the calendar confirms it.
  // Edits are refused while the delete is pending.
  Value deleting = ok(pn::stageExternalEventDelete(taken, target, kLater));
  EXPECT_EQ(write(deleting), "delete/pending");
  EXPECT_TRUE(deleting.find("archived")->as_bool());
  EXPECT_EQ(fail(pn::stageExternalEventUpdate(deleting, j(R"({"title":"x"})"), target, kLater)),
            "v2_planning_external_write_pending: delete");
  // The refusal names no error, so the failed write has a null error. The archiving done at
  // staging is undone.
  Value refused = ok(pn::settleExternalEventWrite(deleting, outcome(deleting, false), Value(), kLater));
  EXPECT_EQ(write(refused), "delete/failed");
  EXPECT_FALSE(refused.find("archived")->as_bool()) << "the calendar still has it";

  // Never taken by the calendar: deleting it sends nothing.
  Value gone = ok(pn::stageExternalEventDelete(staged, target, kLater));
  // The create was still pending and the event has no remote id, so the delete drops the write and
  // only archives the event.
  EXPECT_EQ(write(gone), "none");
  EXPECT_TRUE(gone.find("archived")->as_bool());
}

TEST(IntegrationMetadata, AccountsKeepWhatIsKnownOfThemAndNeverCredentials) {
  auto made = pn::createIntegrationMetadata(
      j(R"({"provider":"google","displayName":" Work ","remoteAccountId":"me@example.com","canWrite":true,"profileId":"p"})"), "acct",
      kNow);
  ASSERT_TRUE(made.ok()) << made.error();
  // The display name arrives as " Work " and is stored trimmed. The status and the empty
  // lastSyncedAt were not given and are filled in.
  const Value& a = made.value();
  EXPECT_EQ(str(a, "displayName"), "Work");
  EXPECT_EQ(str(a, "status"), "connected");
  EXPECT_EQ(str(a, "lastSyncedAt"), "null");
  // The given time has no milliseconds and is stored with them, so stored times share one form.
  // updatedAt takes the time of the patch.
  auto synced = pn::patchIntegrationMetadata(a, j(R"({"lastSyncedAt":"2026-01-02T04:00:00Z","lastError":""})"), kLater);
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(str(synced.value(), "lastSyncedAt"), "2026-01-02T04:00:00.000Z");
  EXPECT_EQ(str(synced.value(), "updatedAt"), kLater);

  // An unknown field is an error and is not silently dropped, so a token passed by mistake is
  // never stored with the account. A missing name and an empty remote id have errors of their own.
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  } cases[] = {
      {"a token", R"({"provider":"google","displayName":"W","remoteAccountId":"x","accessToken":"t"})",
       "IntegrationAccountMetadataCreate: unknown field `accessToken`"},
      {"a provider", R"({"provider":"fax","displayName":"W","remoteAccountId":"x"})", "v2_planning_integration_provider_invalid: fax"},
      {"no name", R"({"provider":"caldav","remoteAccountId":"x"})", "v2_planning_integration_display_name_required"},
      {"no account", R"({"provider":"caldav","displayName":"W","remoteAccountId":""})",
       "v2_planning_integration_remote_id_invalid: 1 to 1000 bytes"},
  };
  for (const auto& c : cases) {
    auto r = pn::createIntegrationMetadata(j(c.input), "acct", kNow);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.want) << c.name;
  }
  // The provider is set on creation and is not among the fields a patch knows, so an account
  // cannot be turned into one of another provider.
  auto moved = pn::patchIntegrationMetadata(a, j(R"({"provider":"icloud"})"), kLater);
  EXPECT_EQ(moved.ok() ? "ok" : moved.error(), "IntegrationAccountMetadataPatch: unknown field `provider`");
  auto bad = pn::patchIntegrationMetadata(a, j(R"({"lastSyncedAt":"yesterday"})"), kLater);
  EXPECT_EQ(bad.ok() ? "ok" : bad.error(), "v2_planning_integration_time_invalid: an ISO time");
}

TEST(WorkflowRuns, ARunRecordsItsOutcomeAndWhatItMade) {
  // The input leaves out finishedAt, profileId and the artifact's title, to show what is filled in
  // for them.
  auto run = pn::createWorkflowRun(
      j(R"({"id":"run-1","workflowId":"wf","routineId":"routine-1","status":"failed","trigger":"schedule",)"
        R"("startedAt":"2026-01-02T03:00:00Z","details":["The sheet is gone"],"artifacts":[{"collection":"files","id":"f1"}]})"),
      kNow);
  ASSERT_TRUE(run.ok()) << run.error();
  // The whole text is compared, so the order of the fields counts too. finishedAt becomes the
  // current time, profileId becomes "human", the title becomes null, and startedAt gains its
  // milliseconds.
  EXPECT_EQ(s(run.value()),
            R"({"id":"run-1","workflowId":"wf","routineId":"routine-1","status":"failed","trigger":"schedule",)"
            R"("startedAt":"2026-01-02T03:00:00.000Z","finishedAt":"2026-01-02T03:04:05.000Z","details":["The sheet is gone"],)"
            R"("artifacts":[{"collection":"files","id":"f1","title":null}],"profileId":"human","createdAt":"2026-01-02T03:04:05.000Z",)"
            R"("updatedAt":"2026-01-02T03:04:05.000Z","deleted":false})");
  // The backwards row gives no finish time, so the run would finish at kNow, 03:04:05, before its
  // start at 05:00. The routine row is refused for the form of its id: "x" fails where "routine-1"
  // passed above.
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  } cases[] = {
      {"backwards", R"({"id":"r","workflowId":"wf","status":"succeeded","startedAt":"2026-01-02T05:00:00Z"})",
       "v2_planning_workflow_run_times_invalid: it finishes after it starts"},
      {"a status", R"({"id":"r","workflowId":"wf","status":"done","startedAt":"2026-01-02T03:00:00Z"})",
       "v2_planning_workflow_run_status_invalid: succeeded, failed or skipped"},
      {"a routine", R"({"id":"r","workflowId":"wf","routineId":"x","status":"failed","startedAt":"2026-01-02T03:00:00Z"})",
       "v2_planning_workflow_run_routine_invalid: a routine id"},
      {"an artifact", R"({"id":"r","workflowId":"wf","status":"failed","startedAt":"2026-01-02T03:00:00Z","artifacts":[{"collection":"a b","id":"x"}]})",
       "v2_planning_workflow_artifact_invalid: a collection name"},
      {"no workflow", R"({"id":"r","status":"failed","startedAt":"2026-01-02T03:00:00Z"})",
       "PlanningWorkflowRunCreate: missing field `workflowId`"},
  };
  for (const auto& c : cases) {
    auto r = pn::createWorkflowRun(j(c.input), kNow);
    // A run accepted by mistake reads "ok" here, so the failure message shows that next to the
    // error that was expected and the name of the row.
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.want) << c.name;
  }
}

}  // namespace
