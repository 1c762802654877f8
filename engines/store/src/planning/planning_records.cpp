// Calendar sources, activities and statistics, user settings and routines.
#include <algorithm>
#include <map>
#include <set>

#include "civil.hpp"
#include "planning.hpp"
#include "workspace_common.hpp"

namespace fg::store::planning {
namespace {

using workspace::flag;
using workspace::textField;

// Builds, checks and summarizes the planning records for calendar sources, activities, user
// settings and routines. Input is read through a Reader and tested before a fresh record is filled
// in, while patches change a copy of the stored one. No function here reads the clock or saves
// anything: the caller passes `now` and gets back a finished value or an error code. Creating and
// patching a source share one field writer, routine settings and sleep entries share the clock
// arithmetic, and the statistics are worked out from the activity list at every call.
constexpr std::string_view kSourceKinds[] = {"shared", "google", "icloud", "caldav", "device", "holidays", "birthdays"};
constexpr std::string_view kRoutineKinds[] = {"sleep", "hydration", "period", "medication", "calories", "custom"};
constexpr std::string_view kAlarmSounds[] = {"shimmer", "warm-pulse", "lo-fi", "deep-drone", "pink-noise", "tape-haze"};
constexpr size_t kMaxSettings = 1 << 20;

template <class List>
bool oneOf(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// "HH:MM" as minutes of the day.
std::optional<int> clock(std::string_view t) {
  // The length is tested first, so the fixed positions after it exist. "7:30" is refused and
  // "07:30" gives 450. The casts matter because `isdigit` is undefined for the negative values a
  // plain char can hold.
  if (t.size() != 5 || t[2] != ':' || !std::isdigit(static_cast<unsigned char>(t[0])) ||
      !std::isdigit(static_cast<unsigned char>(t[1])) || !std::isdigit(static_cast<unsigned char>(t[3])) ||
      !std::isdigit(static_cast<unsigned char>(t[4])))
    return std::nullopt;
  int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

// Minutes asleep from bed to wake time; a wake time not after the bed time
// is on the next day.
int sleepMinutes(int bed, int wake) {
  // 22:30 to 06:30 is 390 - 1350 = -960, and adding 1440 gives 480 minutes. Equal times count as a
  // full day of 1440, not as 0.
  int d = wake - bed;
  return d <= 0 ? d + 1440 : d;
}

// Writes only the fields the input has. That lets a patch leave the others as stored, and lets a
// create put its defaults in first and have them overridden.
Status sourceFields(Reader& r, Value& s) {
  if (r.has("name")) {
    FG_WASM_TRY(name, workspace::cleanName(r.text("name", ""), "v2_planning_calendar_source"));
    s.set("name", Value(name));
  }
  if (r.has("color")) {
    std::string c = r.text("color", "");
    if (!workspace::validColor(c)) return code("v2_planning_calendar_source_color_invalid", "a colour as #rrggbb");
    s.set("color", Value(c));
  }
  if (r.has("hidden")) s.set("hidden", Value(r.boolean("hidden", false)));
  if (r.has("readOnly")) s.set("readOnly", Value(r.boolean("readOnly", false)));
  // A failed read of `hidden` or `readOnly` surfaces only here. The record may be half changed by
  // then, so callers must check this status before they return it.
  return r.status();
}

// A type without its own value still earns 1, so an activity of a new type counts without a change
// here.
int karmaOf(std::string_view type) {
  if (type == "task_complete") return 10;
  if (type == "journal_write") return 5;
  if (type == "routine_complete") return 3;
  return 1;
}

// Each limit belongs to the higher level: 49 is a Seedling, 50 a Sprout, and 1000 is already a
// Grove.
std::string levelOf(int64_t karma) {
  if (karma < 50) return "Seedling";
  if (karma < 200) return "Sprout";
  if (karma < 500) return "Sapling";
  if (karma < 1000) return "Tree";
  return "Grove";
}

// The local day an activity counts for: its own day key, else its time's date.
std::optional<int64_t> activityDay(const Value& a) {
  // A day key that does not parse falls through to the timestamp as a missing one does. The first
  // ten characters are taken as written, with no time zone conversion. With neither, there is no
  // day and the statistics leave the activity out.
  if (auto d = civil::parseDay(textField(a, "day"))) return d;
  std::string_view at = textField(a, "createdAt");
  return at.size() >= 10 ? civil::parseDay(at.substr(0, 10)) : std::nullopt;
}

// Works on a copy of the given settings, so keys not named here survive. Missing values are filled
// with the kind's defaults and then checked together with the given ones. The kinds without a
// branch, calories and custom, come back as they were given.
Result<Value> routineSettings(std::string_view kind, const Value* given) {
  Value c = given && given->is_object() ? *given : Value::object();
  auto textOr = [&](std::string_view key, std::string_view def) {
    std::string_view v = textField(c, key);
    return std::string(v.empty() ? def : v);
  };
  // A value that is not a number counts as absent and takes the default; it is not an error.
  auto numberOr = [&](std::string_view key, double def) {
    const Value* v = json::get(c, key);
    return v && v->is_number() ? v->as_double() : def;
  };
  if (kind == "sleep") {
    std::string bed = textOr("targetBedtime", "22:30"), wake = textOr("targetWakeTime", "06:30");
    auto b = clock(bed), w = clock(wake);
    if (!b || !w) return code("v2_planning_routine_config_invalid", "sleep times as HH:MM");
    c.set("targetBedtime", Value(bed));
    c.set("targetWakeTime", Value(wake));
    // Without a given number the hours follow from the two times: 22:30 to 06:30 is 480 minutes,
    // stored as 8. A given number is kept.
    c.set("targetHours", Value(numberOr("targetHours", sleepMinutes(*b, *w) / 60.0)));
    c.set("alarmEnabled", Value(flag(c, "alarmEnabled")));
    // Falls back to the wake time settled above, default included, so the alarm follows the wake
    // time until it has one of its own.
    std::string alarm = textOr("alarmTime", wake);
    if (!clock(alarm)) return code("v2_planning_routine_config_invalid", "the alarm time as HH:MM");
    c.set("alarmTime", Value(alarm));
    std::string sound = textOr("alarmSound", "shimmer");
    if (!oneOf(kAlarmSounds, sound)) return code("v2_planning_routine_config_invalid", "an alarm sound of the list");
    c.set("alarmSound", Value(sound));
    double gradual = numberOr("alarmGradualWake", 5);
    // These small whole numbers are exact as doubles, so comparing with `!=` is sound, and the
    // conversion to an integer below loses nothing.
    if (gradual != 0 && gradual != 5 && gradual != 10 && gradual != 15 && gradual != 30)
      return code("v2_planning_routine_config_invalid", "a gradual wake of 0, 5, 10, 15 or 30 minutes");
    c.set("alarmGradualWake", Value(int64_t(gradual)));
    if (!json::get(c, "alarmDevices")) c.set("alarmDevices", Value::array());
  } else if (kind == "hydration") {
    std::string unit = textOr("unit", "glasses");
    if (unit != "glasses" && unit != "oz" && unit != "mL")
      return code("v2_planning_routine_config_invalid", "a unit of glasses, oz or mL");
    double goal = numberOr("dailyGoal", 8), glass = numberOr("glassSize", 8);
    // Written as "not above 0" so that a NaN is refused too; `goal <= 0` would let it pass.
    if (!(goal > 0) || !(glass > 0)) return code("v2_planning_routine_config_invalid", "a goal and glass size above 0");
    c.set("dailyGoal", Value(goal));
    c.set("unit", Value(unit));
    c.set("glassSize", Value(glass));
  } else if (kind == "period") {
    double cycle = numberOr("cycleLength", 28), duration = numberOr("periodDuration", 5);
    // The ranges come before the casts, so a huge number never reaches the conversion to an
    // integer. The casts then find fractions: 28.5 becomes 28, differs, and is refused.
    if (cycle < 15 || cycle > 60 || duration < 1 || duration > 14 || cycle != double(int64_t(cycle)) ||
        duration != double(int64_t(duration)))
      return code("v2_planning_routine_config_invalid", "a cycle of 15 to 60 days and a period of 1 to 14 days");
    c.set("cycleLength", Value(int64_t(cycle)));
    c.set("periodDuration", Value(int64_t(duration)));
    std::string_view last = textField(c, "lastPeriodStart");
    if (!last.empty() && !civil::parseDay(last))
      return code("v2_planning_routine_config_invalid", "the last period start as YYYY-MM-DD");
    if (last.empty()) c.set("lastPeriodStart", Value());
  } else if (kind == "medication") {
    // The list is built anew from the three known fields, and one bad entry fails the whole
    // config. Medications that are missing or not a list end up as an empty list.
    Value meds = Value::array();
    if (const Value* m = json::get(c, "medications"); m && m->is_array()) {
      for (const Value& med : m->as_array()) {
        Reader r(med, "RoutineMedication", {"name", "dosage", "times"});
        std::string name = r.text("name", "");
        auto dosage = r.nullableText("dosage");
        std::vector<std::string> times = r.texts("times");
        FG_WASM_CHECK(r.status());
        for (const auto& t : times)
          if (t != "morning" && t != "afternoon" && t != "evening" && t != "bedtime" && !clock(t))
            return code("v2_planning_routine_config_invalid", "dose times as morning, afternoon, evening, bedtime or HH:MM");
        Value v = Value::object();
        v.set("name", Value(name));
        v.set("dosage", textOrNull(dosage));
        // A medication without times is taken once, in the morning, so the stored list is not
        // empty.
        v.set("times", textList(times.empty() ? std::vector<std::string>{"morning"} : times));
        meds.push(std::move(v));
      }
    }
    // Set only after the loop, because `m` points into `c` and replacing the list earlier would
    // pull it away while it is being read.
    c.set("medications", std::move(meds));
  }
  return c;
}

}  // namespace

Result<Value> createCalendarSource(const Value& input, std::string_view id, std::string_view now) {
  if (id.empty()) return code("v2_planning_calendar_source_id_required");
  Reader r(input, "PlanningCalendarSourceCreate",
           {"name", "color", "kind", "accountId", "remoteCalendarId", "readOnly", "hidden", "profileId"});
  std::string kind = r.text("kind");
  auto account = r.nullableText("accountId"), remote = r.nullableText("remoteCalendarId");
  std::string profile = r.text("profileId", "human");
  FG_WASM_CHECK(r.status());
  if (!oneOf(kSourceKinds, kind)) return code("v2_planning_calendar_source_kind_invalid", kind);
  // The shared field writer skips an absent name, so it has to be demanded here. Otherwise the
  // empty placeholder set below would be kept as the name.
  if (!r.has("name")) return code("v2_planning_calendar_source_name_required");
  Value s = workspace::baseRecord(id, profile, now);
  s.set("name", Value(""));
  s.set("color", Value("#228be6"));
  s.set("kind", Value(kind));
  s.set("accountId", textOrNull(account));
  s.set("remoteCalendarId", textOrNull(remote));
  s.set("readOnly", Value(false));
  s.set("hidden", Value(false));
  FG_WASM_CHECK(sourceFields(r, s));
  return s;
}

Result<Value> patchCalendarSource(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "PlanningCalendarSource"));
  // The kind, the account and the remote calendar are not among the patch's fields, so a source
  // keeps them for life.
  Reader r(patch, "PlanningCalendarSourcePatch", {"name", "color", "readOnly", "hidden"});
  Value s = existing;
  FG_WASM_CHECK(sourceFields(r, s));
  s.set("updatedAt", Value(now));
  return s;
}

// Accounts "a-b" with calendar "c" give "external-3-a-b-c", while "a" with "b-c" gives
// "external-1-a-b-c"; without the length both would end in the same text. The length is in bytes.
std::string calendarExternalId(std::string_view accountId, std::string_view remoteCalendarId) {
  // The account's identifier is written with its length, so no pair of
  // texts shares an identifier with another pair.
  return "external-" + std::to_string(accountId.size()) + "-" + std::string(accountId) + "-" +
         std::string(remoteCalendarId);
}

Result<Value> createActivity(const Value& input, std::string_view now) {
  Reader r(input, "PlanningActivityCreate", {"id", "type", "data", "day"});
  std::string id = r.text("id"), type = r.text("type");
  std::string day = r.text("day", "");
  const Value* data = r.object("data", false);
  FG_WASM_CHECK(r.status());
  if (id.empty()) return code("v2_planning_activity_id_required");
  // The empty type needs its own test, since `all_of` is true for an empty range. "task_complete"
  // passes; capitals, hyphens and non-ASCII bytes do not.
  if (type.empty() || type.size() > 100 ||
      !std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9'); }))
    return code("v2_planning_activity_type_invalid", "a snake_case type");
  if (!day.empty() && !civil::parseDay(day)) return code("v2_planning_day_key_invalid", "a real day as YYYY-MM-DD");
  Value a = Value::object();
  a.set("id", Value(id));
  a.set("type", Value(type));
  a.set("data", data ? *data : Value::object());
  // A null day makes the statistics fall back to the date in `createdAt`.
  a.set("day", day.empty() ? Value() : Value(day));
  a.set("createdAt", Value(now));
  return a;
}

Result<Value> orderActivities(const Value& activities) {
  FG_WASM_CHECK(workspace::storedList(activities, "PlanningActivity"));
  std::vector<const Value*> rows;
  for (const Value& a : activities.as_array()) rows.push_back(&a);
  // Newest first, with the identifier breaking ties so that the result does not depend on the
  // input order. Times are compared as text, which matches time order only while they share one
  // format.
  std::stable_sort(rows.begin(), rows.end(), [](const Value* a, const Value* b) {
    std::string_view x = textField(*a, "createdAt"), y = textField(*b, "createdAt");
    if (x != y) return x > y;
    return workspace::idOf(*a) > workspace::idOf(*b);
  });
  Value out = Value::array();
  for (const Value* a : rows) out.push(*a);
  return out;
}

Result<Value> userStats(const Value& records, std::string_view day) {
  FG_WASM_CHECK(workspace::storedList(records, "PlanningActivity"));
  auto today = civil::parseDay(day);
  if (!today) return code("v2_planning_day_key_invalid", "a real day as YYYY-MM-DD");
  int64_t karma = 0;
  std::set<int64_t> days;
  for (const Value& a : records.as_array()) {
    auto d = activityDay(a);
    // Activities after the asked day add neither karma nor streak days, so an earlier day can be
    // asked for and gives the figures up to that day.
    if (!d || *d > *today) continue;
    karma += karmaOf(textField(a, "type"));
    days.insert(*d);
  }
  int64_t longest = 0, run = 0, prev = 0;
  for (int64_t d : days) {
    // The set holds each day once and in ascending order, so neighbours can be compared directly.
    // Days 10, 11, 12 and 15 give runs of 1, 2, 3 and 1, hence a longest streak of 3. A run of 0
    // marks the first day, when `prev` means nothing yet.
    run = run && d == prev + 1 ? run + 1 : 1;
    longest = std::max(longest, run);
    prev = d;
  }
  // The streak still counts on a day not yet active when yesterday was.
  int64_t current = 0;
  // With days 18 and 19 active and 20 asked for, counting starts at 19 and gives 2. If 19 is
  // missing as well, the loop stops at once and the streak is 0.
  int64_t at = days.count(*today) ? *today : *today - 1;
  while (days.count(at)) ++current, --at;
  Value s = Value::object();
  s.set("totalKarma", Value(karma));
  s.set("level", Value(levelOf(karma)));
  s.set("currentStreak", Value(current));
  s.set("longestStreak", Value(longest));
  s.set("lastActiveDate", days.empty() ? Value() : Value(civil::formatDay(*days.rbegin())));
  return s;
}

// Merges the top level only: a nested object in the patch replaces the stored one whole. Settings
// {a: 1, b: 2} with the patch {b: null, c: 3} become {a: 1, c: 3}.
Result<Value> mergeUserSettings(const Value& existing, const Value& patch, std::string_view now) {
  if (!existing.is_null() && !existing.is_object()) return code("v2_planning_settings_invalid", "settings are an object");
  if (!patch.is_object()) return code("v2_planning_settings_invalid", "a patch is an object");
  Value out = existing.is_object() ? existing : Value::object();
  Value merged = Value::object();
  for (const auto& [k, v] : out.as_object()) {
    const Value* p = patch.find(k);
    if (p && p->is_null()) continue;  // null removes a setting
    merged.set(k, p ? *p : v);
  }
  for (const auto& [k, v] : patch.as_object())
    if (!out.find(k) && !v.is_null()) merged.set(k, v);
  // Set after both passes, so an `updatedAt` in the stored settings or the patch does not survive.
  merged.set("updatedAt", Value(now));
  // The merged result is measured, not the patch, so many small patches cannot grow the settings
  // past the limit of 1,048,576 bytes of JSON.
  if (json::stringify(merged).size() > kMaxSettings) return code("v2_planning_settings_too_large", "at most 1 MiB");
  return merged;
}

Result<Value> validateRoutineConfig(const Value& config, std::string_view now) {
  Reader r(config, "PlanningRoutineConfig",
           {"id", "kind", "name", "color", "icon", "enabled", "private", "showOnCalendar", "showOnToday", "sortOrder",
            "config", "automation", "profileId", "createdAt", "updatedAt"});
  std::string id = r.text("id"), kind = r.text("kind"), icon = r.text("icon", "target");
  std::string color = r.text("color", "#6366f1"), created = r.text("createdAt", now);
  bool priv = r.boolean("private", false);
  bool enabled = r.boolean("enabled", true), onToday = r.boolean("showOnToday", true);
  // The default depends on `private`, which must be read first: a private routine stays off the
  // calendar unless the input asks for it.
  bool onCalendar = r.boolean("showOnCalendar", !priv);
  int64_t order = r.integer("sortOrder", 0);
  const Value* settings = r.object("config", false);
  const Value* automation = r.raw("automation");
  auto profile = r.nullableText("profileId");
  FG_WASM_CHECK(r.status());
  // `rfind` with position 0 looks only at the start of the text, so this tests the prefix.
  if (id.rfind("routine-", 0) != 0 || id.size() > 200) return code("v2_planning_routine_id_invalid", "\"routine-\" and a suffix");
  if (!oneOf(kRoutineKinds, kind)) return code("v2_planning_routine_kind_invalid", kind);
  FG_WASM_TRY(name, workspace::cleanName(r.text("name", ""), "v2_planning_routine"));
  if (!workspace::validColor(color)) return code("v2_planning_routine_color_invalid", "a colour as #rrggbb");
  FG_WASM_TRY(kindSettings, routineSettings(kind, settings));
  Value c = Value::object();
  c.set("id", Value(id));
  c.set("kind", Value(kind));
  c.set("name", Value(name));
  c.set("color", Value(color));
  c.set("icon", Value(icon));
  c.set("enabled", Value(enabled));
  c.set("private", Value(priv));
  c.set("showOnCalendar", Value(onCalendar));
  c.set("showOnToday", Value(onToday));
  c.set("sortOrder", Value(order));
  c.set("config", std::move(kindSettings));
  // Automation that is not an object is stored as null and raises no error, unlike the checked
  // fields.
  c.set("automation", automation && automation->is_object() ? *automation : Value());
  c.set("profileId", textOrNull(profile));
  c.set("createdAt", Value(created));
  c.set("updatedAt", Value(now));
  return c;
}

Result<Value> normalizeRoutineEntry(const Value& entry, std::string_view now) {
  Reader r(entry, "PlanningRoutineEntry",
           {"id", "routineId", "date", "kind", "data", "completed", "createdAt", "updatedAt"});
  std::string routine = r.text("routineId"), date = r.text("date"), kind = r.text("kind");
  std::string created = r.text("createdAt", now);
  bool completed = r.boolean("completed", false);
  const Value* data = r.object("data", false);
  std::string id = r.text("id", "");
  FG_WASM_CHECK(r.status());
  if (routine.empty()) return code("v2_planning_routine_entry_routine_required");
  if (!civil::parseDay(date)) return code("v2_planning_day_key_invalid", "a real day as YYYY-MM-DD");
  if (!oneOf(kRoutineKinds, kind)) return code("v2_planning_routine_kind_invalid", kind);
  // The identifier follows from the routine and the day, so a routine has one entry per day and
  // saving it again meets the same record. The caller may leave it out, but a different one is
  // refused.
  std::string expected = routine + "-" + date;
  if (!id.empty() && id != expected) return code("v2_planning_routine_entry_identity_mismatch", expected);
  Value d = data ? *data : Value::object();
  if (kind == "sleep") {
    auto bed = clock(textField(d, "bedtime")), wake = clock(textField(d, "wakeTime"));
    // Tests that both times were readable, not that they are above 0, so midnight counts. 23:00 to
    // 06:30 gives 450 minutes and 7.5 hours, replacing any duration sent along. If either time is
    // missing, a given duration stays.
    if (bed && wake) {
      int mins = sleepMinutes(*bed, *wake);
      d.set("durationMins", Value(int64_t(mins)));
      d.set("duration", Value(mins / 60.0));
    }
    std::string_view q = textField(d, "quality");
    if (!q.empty() && q != "poor" && q != "fair" && q != "good" && q != "great")
      return code("v2_planning_routine_entry_invalid", "a quality of poor, fair, good or great");
  } else if (kind == "period") {
    // An empty flow or mood means it was not recorded, and is accepted.
    std::string_view flow = textField(d, "flow"), mood = textField(d, "mood");
    if (!flow.empty() && flow != "light" && flow != "medium" && flow != "heavy")
      return code("v2_planning_routine_entry_invalid", "a flow of light, medium or heavy");
    if (!mood.empty() && mood != "good" && mood != "okay" && mood != "bad")
      return code("v2_planning_routine_entry_invalid", "a mood of good, okay or bad");
  }
  Value e = Value::object();
  e.set("id", Value(expected));
  e.set("routineId", Value(routine));
  e.set("date", Value(date));
  e.set("kind", Value(kind));
  e.set("data", std::move(d));
  e.set("completed", Value(completed));
  e.set("createdAt", Value(created));
  e.set("updatedAt", Value(now));
  return e;
}

// Checks the entry against itself first, then against the stored record it would replace. A null
// `existing` means there is none yet, and the first check is enough.
Status ensureRoutineEntryIdentity(const Value& entry, const Value& existing) {
  std::string_view routine = textField(entry, "routineId"), date = textField(entry, "date");
  if (workspace::idOf(entry) != std::string(routine) + "-" + std::string(date))
    return code("v2_planning_routine_entry_identity_mismatch", "the id is the routine id, \"-\" and the day");
  if (existing.is_null()) return wasm::okStatus();
  // All three must agree, so an update cannot move a stored entry to another routine or day.
  if (textField(existing, "routineId") != routine || textField(existing, "date") != date ||
      workspace::idOf(existing) != workspace::idOf(entry))
    return code("v2_planning_routine_entry_identity_mismatch", "another routine's entry has this id");
  return wasm::okStatus();
}

}  // namespace fg::store::planning
