/*
 * Works out when a daily routine automation should run and whether its stored approval still
 * covers what it would do. No state is kept here: automation, plan, run facts and current time all
 * come in as arguments, and new JSON values go out. An automation passes through normalize before
 * its fields are used, and later code relies on the complete shape that gives. approve stores what
 * a plan was seen to do; planTick then compares the routine, version and code hash with the
 * present ones, and checkEffects compares the kinds of change. Instants are handled as UTC
 * milliseconds, slots as a zone's calendar days.
 */
#include "automation/automation.hpp"

#include <algorithm>
#include <set>

#include "civil.hpp"
#include "encoding.hpp"
#include "planning/tz.hpp"
#include "workspace_common.hpp"

namespace fg::store::automation {
namespace {

// Counted in bytes, and used for kinds of change as well as for workflow ids.
constexpr size_t kMaxId = 200;
// The message in kindList spells this number out, so the two have to change together.
constexpr size_t kMaxKinds = 64;
// A slot missed by more than this (the app was closed) is left for the next.
constexpr int64_t kGraceMs = 12 * 3600 * 1000;

// One code for a malformed automation or approval; the text says which field was refused.
Err invalid(std::string_view what) { return code("v2_routine_automation_invalid", what); }

// Minutes since midnight, 0 to 1439: "07:30" gives 7 * 60 + 30 = 450. Both digits of the hour are
// required, so "7:30" fails on its length, and "24:00" fails on its range.
std::optional<int> minutesOf(std::string_view hhmm) {
  if (hhmm.size() != 5 || hhmm[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4})
    if (hhmm[i] < '0' || hhmm[i] > '9') return std::nullopt;
  int h = (hhmm[0] - '0') * 10 + (hhmm[1] - '0'), m = (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

// Keys in byte order at every level, so one set of settings has one text.
Value sorted(const Value& v) {
  // Elements stay in their order, since that is part of an array's value; only objects inside them
  // are rearranged.
  if (v.is_array()) {
    Value out = Value::array();
    for (const Value& e : v.as_array()) out.push(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<const json::Member*> members;
  for (const auto& m : v.as_object()) members.push_back(&m);
  // Pointers are sorted rather than members, so nothing is copied until the ordered object is
  // built; they stay valid because v is not changed meanwhile.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Value out = Value::object();
  for (auto* m : members) out.set(m->first, sorted(m->second));
  return out;
}

// The text an approval remembers a routine by, compared later for plain equality. Only kind, name
// and config go in. A config that is missing or not an object counts as an empty one, so adding an
// empty config does not undo an approval.
Result<std::string> fingerprint(const Value& routine) {
  Reader r(routine, "V2RoutineAutomationRoutine", {"kind", "name", "config"});
  std::string kind = r.text("kind"), name = r.text("name", "");
  const Value* config = r.raw("config");
  FG_WASM_CHECK(r.status());
  Value f = Value::object();
  f.set("config", config && config->is_object() ? *config : Value::object());
  f.set("kind", Value(kind));
  f.set("name", Value(name));
  return json::stringify(sorted(f));
}

Value optionalVersion(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

// Absent and null both mean that no version is known, which is a success with an empty optional.
// Zero, negative numbers and fractions are errors.
Result<std::optional<int64_t>> versionField(Reader& r, std::string_view key) {
  const Value* v = r.raw(key);
  if (!v || v->is_null()) return std::optional<int64_t>();
  auto n = json::safeInteger(*v);
  if (!n || *n < 1) return invalid(std::string(key) + " is a whole number from 1");
  return std::optional<int64_t>(*n);
}

// Gives a sorted list without repeats, so ["b","a","b"] becomes ["a","b"]; absent or null gives an
// empty list. The limit is checked on the list as given, before repeats are dropped.
Result<std::vector<std::string>> kindList(const Value* list, std::string_view what) {
  std::vector<std::string> out;
  if (!list || list->is_null()) return out;
  if (!list->is_array() || list->as_array().size() > kMaxKinds) return invalid(std::string(what) + " is a list of at most 64 kinds");
  for (const Value& k : list->as_array()) {
    if (!k.is_string() || k.as_string().empty() || k.as_string().size() > kMaxId) return invalid(std::string(what) + " holds kinds of change");
    out.push_back(k.as_string());
  }
  // The sort has to come first, because unique drops only equal neighbours.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Builds the approval anew from its known fields, so optional ones that were missing are present
// as null. The time is parsed and written again, which gives one spelling of an instant and lets
// planTick parse it later.
Result<Value> readApproval(const Value& a) {
  Reader r(a, "V2RoutineAutomationApproval",
           {"approvedAt", "routine", "workflowId", "workflowVersion", "codeHash", "effectKinds", "deviceId"});
  std::string at = r.text("approvedAt"), routine = r.text("routine");
  auto workflow = r.nullableText("workflowId"), hash = r.nullableText("codeHash"), device = r.nullableText("deviceId");
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(version, versionField(r, "workflowVersion"));
  FG_WASM_TRY(kinds, kindList(r.raw("effectKinds"), "the approval's effectKinds"));
  auto t = civil::parseInstant(at);
  if (!t) return invalid("the approval's approvedAt is an ISO time");
  Value out = Value::object();
  out.set("approvedAt", Value(civil::formatInstant(*t)));
  out.set("routine", Value(routine));
  out.set("workflowId", textOrNull(workflow));
  out.set("workflowVersion", optionalVersion(version));
  out.set("codeHash", textOrNull(hash));
  // An approval stored before kinds were kept covers none, so the first run
  // after it asks again.
  out.set("effectKinds", textList(kinds));
  out.set("deviceId", textOrNull(device));
  return out;
}

// The kind of change one described change is: its mutation kind, and for a
// new File its format, since a note and a sheet are not the same to allow.
Result<std::string> effectKind(const Value& m) {
  const Value* kind = json::getString(m, "kind");
  if (!kind || kind->as_string().empty() || kind->as_string().size() > kMaxId)
    return code("v2_routine_automation_effect_invalid", "each change names its kind");
  // A createFile change with format "csv" becomes "createFile:csv"; with no format or an empty one
  // it becomes "createFile:markdown". Other kinds pass through unchanged.
  if (kind->as_string() != "createFile") return kind->as_string();
  const Value* format = json::getString(m, "format");
  return "createFile:" + (format && !format->as_string().empty() ? format->as_string() : std::string("markdown"));
}

// The set drops repeats and gives the same order as kindList. One change without a usable kind
// fails the whole list, so no change is passed over unnoticed.
Result<std::vector<std::string>> kindsOf(const Value& effects) {
  if (!effects.is_array()) return code("v2_routine_automation_effect_invalid", "the changes are a list");
  std::set<std::string> kinds;
  for (const Value& m : effects.as_array()) {
    FG_WASM_TRY(k, effectKind(m));
    kinds.insert(k);
  }
  return std::vector<std::string>(kinds.begin(), kinds.end());
}

// The automation's own zone comes first, then the fallback, and UTC when both are empty. Nothing
// is returned for a name that is not found.
std::optional<tz::Zone> zoneFor(const Value& a, std::string_view fallback) {
  const Value* z = json::getString(a, "timezone");
  std::string_view name = z ? std::string_view(z->as_string()) : fallback;
  if (name.empty()) return tz::Zone::utc();
  return tz::Zone::find(name);
}

// The instant (ms) the daily time falls on the zone's calendar day.
int64_t slotOn(const tz::Zone& zone, int64_t day, int minutes) {
  // The day is counted from 1970-01-01 on the zone's wall clock. In UTC, day 1 at minute 450 is
  // 86400 + 27000 = 113400 seconds, so 113400000 ms.
  return zone.toUtc(day * 86400 + int64_t(minutes) * 60) * 1000;
}

int64_t dayOf(const tz::Zone& zone, int64_t ms) {
  // Both divisions round down, so instants before 1970 land on the right day: -1 ms in UTC is
  // second -1, which is day -1 and not day 0.
  return civil::floorDiv(zone.toWall(civil::floorDiv(ms, 1000)), 86400);
}

// The last slot at or before `now` and the first after it.
std::pair<int64_t, int64_t> slotsAround(const tz::Zone& zone, int minutes, int64_t now) {
  // Neighbouring slots are found by stepping the calendar day, not by adding 24 hours, so the
  // local time holds across a clock change. For 07:30, a now of exactly 07:30 pairs today with
  // tomorrow, while 07:29 pairs yesterday with today.
  int64_t day = dayOf(zone, now);
  int64_t today = slotOn(zone, day, minutes);
  if (today <= now) return {today, slotOn(zone, day + 1, minutes)};
  return {slotOn(zone, day - 1, minutes), today};
}

}  // namespace

// Gives every field of an automation, null where it has no value, so callers can dereference what
// find returns. The result must itself be accepted here, because approve normalizes and then
// passes it to approvalSubject, which does so again.
Result<Value> normalize(const Value& automation) {
  if (!automation.is_object()) return invalid("an automation is a record");
  Reader r(automation, "V2RoutineAutomation",
           {"workflowId", "workflowVersion", "codeHash", "time", "timezone", "paused", "reviewNeeded", "reviewKinds",
            "approval", "input", "deviceId"});
  std::string workflow = r.text("workflowId", ""), time = r.text("time", "");
  auto hash = r.nullableText("codeHash"), zone = r.nullableText("timezone"), device = r.nullableText("deviceId");
  bool paused = r.boolean("paused", false), review = r.boolean("reviewNeeded", false);
  const Value* input = r.raw("input");
  const Value* approval = r.raw("approval");
  // Read errors are put under the automation's own code here instead of being passed on as they
  // are.
  if (!r.ok()) return invalid(r.error());
  FG_WASM_TRY(version, versionField(r, "workflowVersion"));
  FG_WASM_TRY(reviewKinds, kindList(r.raw("reviewKinds"), "reviewKinds"));
  if (workflow.empty() || workflow.size() > kMaxId) return invalid("it names its workflow");
  // planTick and upcoming dereference minutesOf on this field without a check of their own, so a
  // bad time has to stop here.
  if (!minutesOf(time)) return invalid("its time is HH:MM");
  if (zone && !zone->empty() && !tz::Zone::find(*zone)) return invalid("its timezone is one the engine knows");
  if (input && !input->is_null() && !input->is_object()) return invalid("its input is a record");
  Value out = Value::object();
  out.set("workflowId", Value(workflow));
  out.set("workflowVersion", optionalVersion(version));
  out.set("codeHash", textOrNull(hash));
  out.set("time", Value(time));
  // An empty name is stored as null, which lets zoneFor turn to its fallback.
  out.set("timezone", zone && !zone->empty() ? Value(*zone) : Value());
  out.set("paused", Value(paused));
  out.set("reviewNeeded", Value(review));
  // Kinds left from an earlier review are dropped once no review is needed.
  out.set("reviewKinds", textList(review ? reviewKinds : std::vector<std::string>{}));
  if (approval && !approval->is_null()) {
    FG_WASM_TRY(a, readApproval(*approval));
    out.set("approval", std::move(a));
  } else {
    out.set("approval", Value());
  }
  out.set("input", input && input->is_object() ? *input : Value());
  out.set("deviceId", textOrNull(device));
  return out;
}

// What an approval of this plan would cover. Version, code hash and kinds are taken from the plan,
// as that is what was looked at; the automation serves only to check that the workflow is the
// same.
Result<Value> approvalSubject(const Value& automation, const Value& plan) {
  FG_WASM_TRY(a, normalize(automation));
  Reader r(plan, "V2RoutineAutomationPlan", {"routine", "workflowId", "workflowVersion", "codeHash", "mutations", "error"});
  std::string workflow = r.text("workflowId");
  auto hash = r.nullableText("codeHash"), error = r.nullableText("error");
  const Value* routine = r.object("routine", true);
  const Value* mutations = r.raw("mutations");
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(version, versionField(r, "workflowVersion"));
  if (workflow != workspace::textField(a, "workflowId"))
    return code("v2_routine_automation_plan_mismatch", "the plan is of another workflow");
  // A plan that carries an error cannot be approved; its own text becomes the detail.
  if (error) return code("v2_routine_automation_plan_failed", *error);
  FG_WASM_TRY(fp, fingerprint(*routine));
  FG_WASM_TRY(kinds, kindsOf(mutations ? *mutations : Value::array()));
  Value s = Value::object();
  s.set("routine", Value(fp));
  s.set("workflowId", Value(workflow));
  s.set("workflowVersion", optionalVersion(version));
  s.set("codeHash", textOrNull(hash));
  s.set("effectKinds", textList(kinds));
  return s;
}

Result<Value> approve(const Value& automation, const Value& plan, const Value& approval, std::string_view now) {
  FG_WASM_TRY(a, normalize(automation));
  FG_WASM_TRY(subject, approvalSubject(a, plan));
  const Value given = approval.is_null() ? Value::object() : approval;
  Reader r(given, "V2RoutineAutomationApprovalInput", {"approvedAt", "deviceId"});
  // Without a time of its own the approval is dated now, and planTick accepts only slots later
  // than that date.
  std::string at = r.text("approvedAt", now);
  auto device = r.nullableText("deviceId");
  FG_WASM_CHECK(r.status());
  auto t = civil::parseInstant(at);
  if (!t) return code("v2_routine_automation_time_invalid", "an ISO time");
  subject.set("approvedAt", Value(civil::formatInstant(*t)));
  subject.set("deviceId", textOrNull(device));
  // The automation takes over the plan's version and hash. planTick falls back on these two when
  // the caller has no newer facts, and they then match the approval. They are copied before
  // subject is moved into the automation below.
  a.set("workflowVersion", *subject.find("workflowVersion"));
  a.set("codeHash", *subject.find("codeHash"));
  a.set("reviewNeeded", Value(false));
  a.set("reviewKinds", Value::array());
  a.set("approval", std::move(subject));
  return a;
}

std::string artifactId(std::string_view routineId, std::string_view key) {
  std::string joined(routineId);
  // The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc". The same routine and key give the same id again: 11 characters of
  // prefix and 32 hex digits.
  joined += '\x1f';
  joined += key;
  return "automation-" + sha256Hex(joined).substr(0, 32);
}

// The kinds a run may make without asking. A preview and an automation without an approval both
// get an empty list, while an unknown trigger is an error.
Result<Value> effectKinds(std::string_view trigger, const Value& automation) {
  if (trigger != "schedule" && trigger != "manual" && trigger != "preview")
    return code("v2_routine_automation_trigger_invalid", "schedule, manual or preview");
  FG_WASM_TRY(a, normalize(automation));
  // A preview applies nothing; other runs may make what was approved.
  const Value* approval = a.find("approval");
  if (trigger == "preview" || !approval || approval->is_null()) return Value::array();
  return *approval->find("effectKinds");
}

// Compares kinds only; whether the approval still fits the routine and code is for planTick to
// say. With "createFile:markdown" approved, a change of kind "x" puts "x" in newKinds and makes
// allowed false. Without an approval allowed is false even for an empty list of changes.
Result<Value> checkEffects(const Value& automation, const Value& effects) {
  FG_WASM_TRY(a, normalize(automation));
  FG_WASM_TRY(kinds, kindsOf(effects));
  const Value* approval = a.find("approval");
  std::set<std::string> allowed;
  if (approval && !approval->is_null())
    for (const Value& k : approval->find("effectKinds")->as_array()) allowed.insert(k.as_string());
  std::vector<std::string> fresh;
  for (const auto& k : kinds)
    if (!allowed.count(k)) fresh.push_back(k);
  Value out = Value::object();
  out.set("allowed", Value(approval && !approval->is_null() && fresh.empty()));
  out.set("kinds", textList(kinds));
  out.set("newKinds", textList(fresh));
  return out;
}

Result<Value> planTick(const Value& automation, const Value& state, const Value& context, std::string_view now,
                       std::string_view timezone) {
  auto at = civil::parseInstant(now);
  if (!at) return code("v2_routine_automation_time_invalid", "now is an ISO time");
  const Value facts = state.is_null() ? Value::object() : state;
  const Value where = context.is_null() ? Value::object() : context;
  Reader st(facts, "V2RoutineAutomationState",
            {"routine", "workflowVersion", "codeHash", "lastRun"});
  const Value* routine = st.object("routine", true);
  const Value* lastRun = st.raw("lastRun");
  auto hashNow = st.nullableText("codeHash");
  FG_WASM_CHECK(st.status());
  auto versionNow = versionField(st, "workflowVersion");
  if (!versionNow.ok()) return Err{versionNow.error()};
  Reader cx(where, "V2RoutineAutomationContext", {"deviceId"});
  auto device = cx.nullableText("deviceId");
  FG_WASM_CHECK(cx.status());

  // The full set of keys is filled in first, so the early answer for an invalid automation has the
  // same shape as the others.
  Value out = Value::object();
  out.set("due", Value(false));
  out.set("slot", Value());
  out.set("nextAt", Value());
  out.set("reasons", Value::array());
  out.set("detail", Value());
  auto norm = normalize(automation);
  // A malformed automation is an answer with a status, not an error; errors are kept for bad
  // facts, times or zones from the caller.
  if (!norm.ok()) {
    out.set("status", Value("invalid"));
    out.set("detail", Value(norm.error()));
    return out;
  }
  const Value& a = norm.value();
  auto zone = zoneFor(a, timezone);
  // normalize has already refused an unknown zone of the automation's own, so the one that failed
  // is the caller's fallback, named here.
  if (!zone) return code("v2_routine_automation_timezone_unknown", timezone);
  int minutes = *minutesOf(workspace::textField(a, "time"));
  auto [slot, next] = slotsAround(*zone, minutes, *at);
  // Set before the status is known, so a paused or unapproved automation shows its next time too.
  out.set("nextAt", Value(civil::formatInstant(next)));

  // Why the stored approval no longer holds, against the workflow and code
  // as they are now (the automation's own record when the caller has no
  // newer facts).
  const Value* approval = a.find("approval");
  std::vector<std::string> reasons;
  if (!approval || approval->is_null()) {
    reasons.push_back("not-approved");
  } else {
    // These three are checked independently, so several reasons can be listed at once.
    FG_WASM_TRY(fp, fingerprint(*routine));
    if (workspace::textField(*approval, "routine") != fp) reasons.push_back("routine-changed");
    Value version = versionNow.value() ? Value(*versionNow.value()) : *a.find("workflowVersion");
    if (!(*approval->find("workflowVersion") == version)) reasons.push_back("workflow-changed");
    Value hash = hashNow ? Value(*hashNow) : *a.find("codeHash");
    if (!(*approval->find("codeHash") == hash)) reasons.push_back("code-changed");
  }
  out.set("reasons", textList(reasons));

  std::optional<std::string> lastStatus, lastDetail;
  std::optional<int64_t> lastStart;
  if (lastRun && lastRun->is_object()) {
    if (const Value* s = json::getString(*lastRun, "status")) lastStatus = s->as_string();
    if (const Value* s = json::getString(*lastRun, "startedAt")) lastStart = civil::parseInstant(s->as_string());
    const Value* details = json::get(*lastRun, "details");
    if (details && details->is_array() && !details->as_array().empty() && details->as_array()[0].is_string())
      lastDetail = details->as_array()[0].as_string();
  }
  const Value* owner = json::getString(a, "deviceId");
  // An automation without a device may run on any. One that has a device waits when the caller's
  // differs or is not given.
  bool elsewhere = owner && (!device || *device != owner->as_string());

  std::string status;
  // The first match wins, so the order decides what is shown: a paused automation does not ask for
  // approval, and a failure is shown on other devices too, ahead of "waiting".
  if (workspace::flag(a, "paused")) status = "paused";
  else if (!reasons.empty()) status = "needs-approval";
  else if (workspace::flag(a, "reviewNeeded")) status = "review";
  else if (lastStatus == "failed") status = "failed";
  else if (elsewhere) status = "waiting";
  else if (lastStatus == "succeeded") status = "ran";
  else status = "scheduled";
  out.set("status", Value(status));
  if (status == "failed") out.set("detail", textOrNull(lastDetail));

  // A run is due once per slot: after the approval, after the last run,
  // and not long missed. A failed run waits for the next slot too.
  bool ready = status == "scheduled" || status == "ran" || status == "failed";
  // Being elsewhere is tested again because "failed" is chosen before "waiting" and would
  // otherwise count as ready on the wrong device.
  if (ready && !elsewhere) {
    // The approval is not null here: without one, reasons would not be empty and the status would
    // not be a ready one.
    auto approved = civil::parseInstant(workspace::textField(*approval, "approvedAt"));
    // With a slot at 07:30 and a now of 09:00, a run that started yesterday leaves it due, and one
    // started at 07:30 or later today does not. An approval given at 08:00 waits for tomorrow. At
    // 19:31 the slot is 12 hours and one minute old and is passed over.
    bool after = approved && slot > *approved && (!lastStart || *lastStart < slot) && *at - slot <= kGraceMs;
    if (after) {
      out.set("due", Value(true));
      out.set("slot", Value(civil::formatInstant(slot)));
    }
  }
  return out;
}

// Lists times only: pause, approval and past runs play no part.
Result<Value> upcoming(const Value& automation, std::string_view now, int32_t count) {
  auto at = civil::parseInstant(now);
  if (!at) return code("v2_routine_automation_time_invalid", "now is an ISO time");
  if (count < 1 || count > 100) return code("v2_routine_automation_count_invalid", "1 to 100");
  FG_WASM_TRY(a, normalize(automation));
  // This cannot come back empty: the automation's zone was checked by normalize, and the empty
  // fallback means UTC.
  auto zone = zoneFor(a, "");
  int minutes = *minutesOf(workspace::textField(a, "time"));
  Value out = Value::array();
  int64_t t = slotsAround(*zone, minutes, *at).second;
  // Counts slots pushed, not days walked. Each day is converted on its own, so the local time
  // stays the same across a clock change. With 07:30 UTC, a now of 09:00 on the 1st and a count of
  // 3, the 2nd, 3rd and 4th are listed.
  for (int64_t day = dayOf(*zone, t); int32_t(out.as_array().size()) < count; day++) {
    int64_t s = slotOn(*zone, day, minutes);
    if (s > *at) out.push(Value(civil::formatInstant(s)));
  }
  return out;
}

}  // namespace fg::store::automation
