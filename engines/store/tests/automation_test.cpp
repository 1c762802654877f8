// A routine's automation: its record read with defaults, the approval of a
// previewed plan and what makes it stale, when a run is due (once per slot,
// in the automation's zone), and a run's kinds of change against what was
// approved.
#include <gtest/gtest.h>

#include "automation/automation.hpp"
#include "json.hpp"
#include "json_text.hpp"

namespace {

namespace ra = fg::store::automation;
using fg::json::Value;
using store_test::j;
using store_test::s;

// Keys are out of order at three levels (`kind` before `config`, `b` before `a`, `z` before `y`),
// so the approval test can show that each level is sorted.
const char* kRoutine = R"({"kind":"custom","name":"Stretch","config":{"b":1,"a":[2,{"z":1,"y":2}]}})";

// `extra` is spliced in just before the closing brace, so it must begin with a comma.
Value automation(const std::string& extra = "") {
  return j(R"({"workflowId":"wf-1","workflowVersion":1,"codeHash":"sha256:aa","time":"07:30","timezone":"Europe/Berlin")" +
           extra + "}");
}

// The three default changes have two distinct kinds, because `createTask` comes twice. The default
// hash matches the one in automation(), so approve accepts this plan.
Value plan(const std::string& mutations = R"([{"kind":"createTask","title":"x"},{"kind":"createFile","format":"sheet"},{"kind":"createTask"}])",
           const std::string& hash = "sha256:aa") {
  return j(R"({"routine":)" + std::string(kRoutine) + R"(,"workflowId":"wf-1","workflowVersion":1,"codeHash":")" + hash +
           R"(","mutations":)" + mutations + "}");
}

// Only the approval's time varies; the last argument stays at noon on 1 March. ASSERT macros need
// a void function, so a failure is recorded by EXPECT and an empty Value goes back to the caller.
Value approved(const std::string& at = "2026-03-01T12:00:00.000Z") {
  auto r = ra::approve(automation(), plan(), j(R"({"approvedAt":")" + at + R"("})"), "2026-03-01T12:00:00.000Z");
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

// `state` adds facts such as a new code hash or a last run, and must begin with a comma. Without a
// `device` the context has no deviceId. The zone passed here is UTC, but automation() names
// Europe/Berlin and the expected slots follow that.
Value tick(const Value& a, const char* now, const std::string& state = "", const char* device = nullptr) {
  Value st = j(R"({"routine":)" + std::string(kRoutine) + state + "}");
  Value cx = Value::object();
  if (device) cx.set("deviceId", Value(device));
  auto r = ra::planTick(a, st, cx, now, "UTC");
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

// The key must be present, since the result of find is dereferenced directly. What comes back is
// JSON text, so a string keeps its quotes.
std::string field(const Value& v, const char* key) { return s(*v.find(key)); }

TEST(RoutineAutomation, NormalizeFillsDefaultsAndRefusesBadRecords) {
  // Only the workflow and the time are given, so the other fields must come back with their
  // defaults. 23:59 is the last minute accepted; 24:00 is refused below.
  auto n = ra::normalize(j(R"({"workflowId":"wf-1","time":"23:59"})"));
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(s(n.value()), R"({"workflowId":"wf-1","workflowVersion":null,"codeHash":null,"time":"23:59","timezone":null,)"
                          R"("paused":false,"reviewNeeded":false,"reviewKinds":[],"approval":null,"input":null,"deviceId":null})");
  struct Case { const char* record; const char* error; };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"time":"07:30"})", "v2_routine_automation_invalid: it names its workflow"},
           {R"({"workflowId":"w","time":"7:30"})", "v2_routine_automation_invalid: its time is HH:MM"},
           {R"({"workflowId":"w","time":"24:00"})", "v2_routine_automation_invalid: its time is HH:MM"},
           {R"({"workflowId":"w","time":"07:30","timezone":"Mars/Base"})", "v2_routine_automation_invalid: its timezone is one the engine knows"},
           {R"({"workflowId":"w","time":"07:30","workflowVersion":0})", "v2_routine_automation_invalid: workflowVersion is a whole number from 1"},
           {R"({"workflowId":"w","time":"07:30","colour":1})", "v2_routine_automation_invalid: V2RoutineAutomation: unknown field `colour`"},
           {R"({"workflowId":"w","time":"07:30","approval":{"approvedAt":"yesterday","routine":"{}"}})",
            "v2_routine_automation_invalid: the approval's approvedAt is an ISO time"},
       }) {
    auto r = ra::normalize(j(c.record));
    ASSERT_FALSE(r.ok()) << c.record;
    EXPECT_EQ(r.error(), c.error) << c.record;
  }
}

TEST(RoutineAutomation, ApprovalCoversTheRoutineTheCodeAndTheKindsItSaw) {
  auto subject = ra::approvalSubject(automation(), plan());
  ASSERT_TRUE(subject.ok()) << subject.error();
  // Settings are taken with their keys in order at every level.
  EXPECT_EQ(field(subject.value(), "routine"), R"("{\"config\":{\"a\":[2,{\"y\":2,\"z\":1}],\"b\":1},\"kind\":\"custom\",\"name\":\"Stretch\"}")");
  // Three changes give two kinds: the repeated `createTask` is merged, the file's format is added
  // to its kind, and the list is sorted, which puts `createFile:sheet` first.
  EXPECT_EQ(field(subject.value(), "effectKinds"), R"(["createFile:sheet","createTask"])");

  Value a = approved();
  EXPECT_EQ(field(*a.find("approval"), "approvedAt"), R"("2026-03-01T12:00:00.000Z")");
  EXPECT_EQ(field(a, "reviewNeeded"), "false");

  // A plan that carries an `error` cannot be approved, and its text is passed on in the refusal.
  auto failed = ra::approve(automation(), j(R"({"routine":)" + std::string(kRoutine) +
                                            R"(,"workflowId":"wf-1","error":"ReferenceError: x is not defined"})"), Value(), store_test::kNow);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "v2_routine_automation_plan_failed: ReferenceError: x is not defined");
  auto other = ra::approvalSubject(automation(), j(R"({"routine":)" + std::string(kRoutine) + R"(,"workflowId":"wf-2"})"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "v2_routine_automation_plan_mismatch: the plan is of another workflow");
}

TEST(RoutineAutomation, StatusAndReasonsAgainstTheWorkflowAsItIsNow) {
  struct Case { std::string name; Value automation; std::string state; const char* status; const char* reasons; };
  // These three start from a valid approval, so the one field changed afterwards accounts for the
  // status.
  Value paused = approved();
  paused.set("paused", Value(true));
  Value held = approved();
  held.set("reviewNeeded", Value(true));
  Value elsewhere = approved();
  elsewhere.set("deviceId", Value("dev-b"));
  // Status and reasons are separate: the paused case still lists `code-changed`, though its status
  // is `paused` rather than `needs-approval`. A state that leaves out the code hash and version
  // counts as unchanged, as the empty states show. Where both differ, the workflow reason comes
  // before the code reason.
  for (const Case& c : std::vector<Case>{
           {"never approved", automation(), "", "needs-approval", R"(["not-approved"])"},
           {"approved, nothing changed", approved(), "", "scheduled", "[]"},
           {"the code changed", approved(), R"(,"codeHash":"sha256:bb")", "needs-approval", R"(["code-changed"])"},
           {"a new workflow version", approved(), R"(,"workflowVersion":2,"codeHash":"sha256:bb")", "needs-approval",
            R"(["workflow-changed","code-changed"])"},
           {"paused wins", paused, R"(,"codeHash":"sha256:bb")", "paused", R"(["code-changed"])"},
           {"held for review", held, "", "review", "[]"},
           {"bound to another device", elsewhere, "", "waiting", "[]"},
           {"last run failed", approved(), R"(,"lastRun":{"status":"failed","startedAt":"2026-03-02T06:30:00.000Z","details":["The list is gone"]})",
            "failed", "[]"},
           {"ran", approved(), R"(,"lastRun":{"status":"succeeded","startedAt":"2026-03-02T06:30:00.000Z"})", "ran", "[]"},
       }) {
    Value t = tick(c.automation, "2026-03-02T09:00:00.000Z", c.state, "dev-a");
    EXPECT_EQ(field(t, "status"), "\"" + std::string(c.status) + "\"") << c.name;
    EXPECT_EQ(field(t, "reasons"), c.reasons) << c.name;
  }
  // Called directly because tick puts kRoutine into every state, and here the routine itself must
  // differ.
  auto withName = ra::planTick(approved(), j(R"({"routine":{"kind":"custom","name":"Other","config":{}}})"), Value(),
                               "2026-03-02T09:00:00.000Z", "UTC");
  ASSERT_TRUE(withName.ok());
  EXPECT_EQ(field(withName.value(), "reasons"), R"(["routine-changed"])");
  // The same settings with their keys in another order are the same routine.
  auto reordered = ra::planTick(approved(), j(R"({"routine":{"name":"Stretch","config":{"a":[2,{"y":2,"z":1}],"b":1},"kind":"custom"}})"),
                                Value(), "2026-03-02T09:00:00.000Z", "UTC");
  ASSERT_TRUE(reordered.ok());
  EXPECT_EQ(field(reordered.value(), "reasons"), "[]");
  Value failed = tick(approved(), "2026-03-02T09:00:00.000Z",
                      R"(,"lastRun":{"status":"failed","startedAt":"2026-03-02T06:30:00.000Z","details":["The list is gone"]})");
  EXPECT_EQ(field(failed, "detail"), R"("The list is gone")");
  // A record with an impossible time still gives a successful result, with the status `invalid`,
  // so a bad automation does not turn the tick into an error.
  Value bad = tick(j(R"({"workflowId":"w","time":"25:00"})"), "2026-03-02T09:00:00.000Z");
  EXPECT_EQ(field(bad, "status"), R"("invalid")");
}

TEST(RoutineAutomation, ARunIsDueOncePerSlotAfterItsApprovalInItsZone) {
  // 07:30 in Berlin is 06:30 UTC in March (standard time), 05:30 after the
  // clocks go forward on 29 March.
  struct Case { const char* name; const char* now; std::string state; bool due; const char* slot; const char* next; };
  // Approval at 12:00 on 1 March comes after that day's 06:30 slot, so the first slot that can run
  // is 06:30 UTC on 2 March.
  Value a = approved("2026-03-01T12:00:00.000Z");
  // A run started after the slot uses it up, whether it succeeded or failed: 06:30:05 covers
  // 06:30:00. At 19:00 the slot is 12.5 hours old and is given up, so `slot` is null and `nextAt`
  // is the next day. On 30 March the last run, at 05:30 the day before, covers only the earlier
  // slot, so the new one is due at 05:31.
  for (const Case& c : std::vector<Case>{
           {"before the first slot after approval", "2026-03-02T06:00:00.000Z", "", false, "null", R"("2026-03-02T06:30:00.000Z")"},
           {"the slot came", "2026-03-02T06:31:00.000Z", "", true, R"("2026-03-02T06:30:00.000Z")", R"("2026-03-03T06:30:00.000Z")"},
           {"already run for it", "2026-03-02T07:00:00.000Z",
            R"(,"lastRun":{"status":"succeeded","startedAt":"2026-03-02T06:30:05.000Z"})", false, "null", R"("2026-03-03T06:30:00.000Z")"},
           {"a failed run waits for the next slot", "2026-03-02T07:00:00.000Z",
            R"(,"lastRun":{"status":"failed","startedAt":"2026-03-02T06:30:05.000Z"})", false, "null", R"("2026-03-03T06:30:00.000Z")"},
           {"missed by more than half a day", "2026-03-02T19:00:00.000Z", "", false, "null", R"("2026-03-03T06:30:00.000Z")"},
           {"after the clocks go forward", "2026-03-30T05:31:00.000Z",
            R"(,"lastRun":{"status":"succeeded","startedAt":"2026-03-29T05:30:00.000Z"})", true, R"("2026-03-30T05:30:00.000Z")",
            R"("2026-03-31T05:30:00.000Z")"},
       }) {
    Value t = tick(a, c.now, c.state);
    EXPECT_EQ(field(t, "due"), c.due ? "true" : "false") << c.name;
    EXPECT_EQ(field(t, "slot"), c.slot) << c.name;
    EXPECT_EQ(field(t, "nextAt"), c.next) << c.name;
  }
  // The slot of the approval's own day, already past when it was given, is
  // not run at once.
  EXPECT_EQ(field(tick(approved("2026-03-02T08:00:00.000Z"), "2026-03-02T09:00:00.000Z"), "due"), "false");
  // Another device's automation is never due here.
  Value bound = approved();
  bound.set("deviceId", Value("dev-b"));
  EXPECT_EQ(field(tick(bound, "2026-03-02T06:31:00.000Z", "", "dev-a"), "due"), "false");
  // The instant and the approval are the same as above, so the binding alone decides between false
  // and true.
  EXPECT_EQ(field(tick(bound, "2026-03-02T06:31:00.000Z", "", "dev-b"), "due"), "true");
}

TEST(RoutineAutomation, UpcomingTimesFollowTheZone) {
  // At 07:00 UTC on 28 March that day's slot, 06:30 UTC, is past. The next falls on the day the
  // clocks change, when 07:30 in Berlin is already 05:30 UTC. The automation is not approved,
  // which upcoming does not require.
  auto r = ra::upcoming(automation(), "2026-03-28T07:00:00.000Z", 3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(s(r.value()), R"(["2026-03-29T05:30:00.000Z","2026-03-30T05:30:00.000Z","2026-03-31T05:30:00.000Z"])");
  auto none = ra::upcoming(automation(), "2026-03-28T07:00:00.000Z", 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "v2_routine_automation_count_invalid: 1 to 100");
}

TEST(RoutineAutomation, ARunsKindsOfChangeAgainstTheApproval) {
  Value a = approved();
  auto same = ra::checkEffects(a, j(R"([{"kind":"createTask"},{"kind":"createFile","format":"sheet"}])"));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(s(same.value()), R"({"allowed":true,"kinds":["createFile:sheet","createTask"],"newKinds":[]})");
  // A note is not the sheet that was approved.
  auto more = ra::checkEffects(a, j(R"([{"kind":"createFile"},{"kind":"completeTask"}])"));
  ASSERT_TRUE(more.ok());
  EXPECT_EQ(s(more.value()), R"({"allowed":false,"kinds":["completeTask","createFile:markdown"],"newKinds":["completeTask","createFile:markdown"]})");
  // Without an approval even an empty list of changes is not allowed.
  auto unapproved = ra::checkEffects(automation(), j("[]"));
  ASSERT_TRUE(unapproved.ok());
  EXPECT_EQ(field(unapproved.value(), "allowed"), "false");
  // A scheduled run gets the approved kinds and a preview gets none, even from the same approved
  // automation.
  EXPECT_EQ(s(ra::effectKinds("schedule", a).value()), R"(["createFile:sheet","createTask"])");
  EXPECT_EQ(s(ra::effectKinds("preview", a).value()), "[]");
  EXPECT_EQ(ra::effectKinds("sometimes", a).error(), "v2_routine_automation_trigger_invalid: schedule, manual or preview");
  auto nameless = ra::checkEffects(a, j(R"([{"title":"x"}])"));
  EXPECT_EQ(nameless.error(), "v2_routine_automation_effect_invalid: each change names its kind");
}

TEST(RoutineAutomation, ArtifactIdsAreStablePerRoutineAndKey) {
  std::string a = ra::artifactId("routine-1", "2026-03-02/t1");
  EXPECT_EQ(a, ra::artifactId("routine-1", "2026-03-02/t1"));
  EXPECT_NE(a, ra::artifactId("routine-1", "2026-03-03/t1"));
  // The separator keeps "a" + "bc" apart from "ab" + "c".
  EXPECT_NE(ra::artifactId("a", "bc"), ra::artifactId("ab", "c"));
  // With a start position of 0, rfind can match only at the beginning, so this tests the prefix.
  EXPECT_EQ(a.rfind("automation-", 0), 0u);
  // 11 is the length of "automation-"; 32 more characters follow it.
  EXPECT_EQ(a.size(), 11u + 32u);
}

}  // namespace
