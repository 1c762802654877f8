// Events: the record's rules and the expansion of events over a window.
#include <algorithm>
#include <cctype>
#include <set>

#include "civil.hpp"
#include "planning.hpp"
#include "recurrence.hpp"
#include "tz.hpp"
#include "workspace_common.hpp"

namespace fg::store::planning {
namespace {

using workspace::flag;
using workspace::textField;

constexpr size_t kMaxTitle = 2000;
constexpr size_t kMaxDescription = 100000;
constexpr size_t kMaxRule = 500;
constexpr int64_t kMaxReminder = 525600;
constexpr size_t kMaxExcluded = 5000;

#define EVENT_FIELDS                                                                                              \
  "title", "description", "startTime", "endTime", "allDay", "color", "archived", "location", "tagIds", "recurrence", \
      "excludeDates", "timezone", "reminder", "meetingUrl", "meetingRoomId", "sourceId", "remoteEventId"

std::optional<std::string> emptyAsNone(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// Applies the fields present in a create input or a patch.
Status applyFields(Reader& r, Value& e) {
  auto limited = [&](std::string_view key, size_t max, bool nullable) -> Status {
    if (!r.has(key)) return wasm::okStatus();
    std::optional<std::string> v = nullable ? r.nullableText(key) : std::optional<std::string>(r.text(key, ""));
    if (v && v->size() > max)
      return code("v2_planning_event_" + std::string(key) + "_too_long", "at most " + std::to_string(max) + " bytes");
    e.set(key, nullable ? textOrNull(emptyAsNone(v)) : Value(v.value_or("")));
    return r.status();
  };
  FG_WASM_CHECK(limited("title", kMaxTitle, false));
  FG_WASM_CHECK(limited("description", kMaxDescription, true));
  FG_WASM_CHECK(limited("location", kMaxTitle, true));
  FG_WASM_CHECK(limited("meetingUrl", kMaxTitle, true));
  if (const Value* m = e.find("meetingUrl"); r.has("meetingUrl") && m && m->is_string() && !webAddress(m->as_string()))
    return code("v2_planning_event_meetingUrl_invalid", "an http(s) address");
  FG_WASM_CHECK(limited("meetingRoomId", kMaxTitle, true));
  FG_WASM_CHECK(limited("sourceId", kMaxTitle, true));
  FG_WASM_CHECK(limited("remoteEventId", kMaxTitle, true));
  if (r.has("startTime")) e.set("startTime", Value(r.text("startTime")));
  if (r.has("endTime")) e.set("endTime", Value(r.text("endTime")));
  if (r.has("allDay")) e.set("allDay", Value(r.boolean("allDay", false)));
  if (r.has("archived")) e.set("archived", Value(r.boolean("archived", false)));
  if (r.has("color")) {
    auto c = emptyAsNone(r.nullableText("color"));
    if (c && !workspace::validColor(*c)) return code("v2_planning_event_color_invalid", "a colour as #rrggbb");
    e.set("color", textOrNull(c));
  }
  if (r.has("tagIds")) e.set("tagIds", textList(workspace::uniqueIds(r.texts("tagIds"))));
  if (r.has("recurrence")) {
    auto rule = emptyAsNone(r.nullableText("recurrence"));
    if (rule) {
      if (rule->size() > kMaxRule) return code("v2_planning_event_recurrence_invalid", "at most 500 bytes");
      // A rule outside the model is kept (it came from elsewhere) and shown
      // as its first occurrence; one that is no rule at all is refused.
      if (recurrence::parse(*rule).problem == "not a recurrence rule")
        return code("v2_planning_event_recurrence_invalid", "an iCalendar RRULE value");
    }
    e.set("recurrence", textOrNull(rule));
  }
  if (r.has("excludeDates")) {
    std::set<std::string> days;
    for (const std::string& d : r.texts("excludeDates")) {
      if (!civil::parseDay(d)) return code("v2_planning_event_exclude_dates_invalid", "dates as YYYY-MM-DD");
      days.insert(d);
    }
    if (days.size() > kMaxExcluded) return code("v2_planning_event_exclude_dates_invalid", "at most 5000 dates");
    e.set("excludeDates", textList(std::vector<std::string>(days.begin(), days.end())));
  }
  if (r.has("timezone")) {
    auto z = emptyAsNone(r.nullableText("timezone"));
    if (z && !tz::Zone::find(*z)) return code("v2_planning_event_timezone_unknown", *z);
    e.set("timezone", textOrNull(z));
  }
  if (r.has("reminder")) {
    auto m = r.nullableNumber("reminder");
    if (m && (*m < 0 || *m > kMaxReminder || *m != double(int64_t(*m))))
      return code("v2_planning_event_reminder_invalid", "whole minutes from 0 to 525600");
    e.set("reminder", m ? Value(int64_t(*m)) : Value());
  }
  return r.status();
}

// The rules every event keeps whatever changed: all-day events run from one
// date to another (dates, so a change of zone never moves them), timed ones
// between two instants.
Status checkTimes(Value& e) {
  std::string_view s = textField(e, "startTime"), en = textField(e, "endTime");
  if (flag(e, "allDay")) {
    auto a = civil::parseDay(s), b = civil::parseDay(en);
    if (!a || !b) return code("v2_planning_event_all_day_dates", "an all-day event's start and end are dates (YYYY-MM-DD)");
    if (*b < *a) return code("v2_planning_event_times_invalid", "the end is not before the start");
    e.set("timezone", Value());
    return wasm::okStatus();
  }
  auto a = civil::parseInstant(s), b = civil::parseInstant(en);
  if (!a || !b) return code("v2_planning_event_times_invalid", "start and end are ISO times");
  if (*b < *a) return code("v2_planning_event_times_invalid", "the end is not before the start");
  e.set("startTime", Value(civil::formatInstant(*a)));
  e.set("endTime", Value(civil::formatInstant(*b)));
  return wasm::okStatus();
}

Value blankEvent(std::string_view id, std::string_view profileId, std::string_view now) {
  Value e = workspace::baseRecord(id, profileId, now);
  // Its fields appended as they are, each name once, with room for an
  // import's few more: an import makes thousands of these.
  json::Object& o = e.as_object();
  o.reserve(26);
  const auto add = [&](std::string_view k, Value v) { o.emplace_back(std::string(k), std::move(v)); };
  add("title", Value(""));
  add("description", Value());
  add("startTime", Value(""));
  add("endTime", Value(""));
  add("allDay", Value(false));
  add("color", Value());
  add("archived", Value(false));
  add("location", Value());
  add("tagIds", Value::array());
  add("recurrence", Value());
  add("excludeDates", Value::array());
  add("timezone", Value());
  add("reminder", Value());
  add("meetingUrl", Value());
  add("meetingRoomId", Value());
  add("sourceId", Value());
  add("remoteEventId", Value());
  return e;
}

// The most occurrences one call answers, per event and in all: what a
// screen can show many times over, and a result far below what the
// module's memory holds (a limit of 1e9 over years 1 to 9999 ran it out).
constexpr int64_t kMaxOccurrences = 100000;

struct Range {
  recurrence::Window w;
};

Result<Range> readRange(const Value& range) {
  Reader r(range, "PlanningOccurrenceRange", {"from", "to", "limit", "timezone"});
  std::string from = r.text("from"), to = r.text("to");
  double limit = r.number("limit", 200);
  std::string zone = r.text("timezone", "UTC");
  FG_WASM_CHECK(r.status());
  auto a = civil::parseInstant(from), b = civil::parseInstant(to);
  if (!a || !b) return code("v2_planning_range_invalid", "from and to are ISO times");
  Range out;
  out.w.from = *a;
  out.w.to = *b;
  out.w.limit = limit >= 1 ? int64_t(std::min(limit, double(kMaxOccurrences))) : 0;
  // A zone this database does not know reads as UTC rather than failing
  // every screen of a device whose zone is newer than the engine.
  out.w.local = tz::Zone::find(zone).value_or(tz::Zone::utc());
  return out;
}

// An event as the expansion reads it; false when its times are unusable.
struct Prepared {
  recurrence::Series series;
  std::optional<recurrence::Rule> rule;
  std::set<int64_t> excluded;
  std::string problem;
};

bool prepare(const Value& e, const recurrence::Window& w, Prepared& p) {
  p.series.allDay = flag(e, "allDay");
  std::string_view s = textField(e, "startTime"), en = textField(e, "endTime");
  if (p.series.allDay) {
    auto a = civil::parseDay(s), b = civil::parseDay(en);
    // Records written as local midnights read as their days in this zone.
    auto localDay = [&](std::string_view t) -> std::optional<int64_t> {
      auto ms = civil::parseInstant(t);
      if (!ms) return std::nullopt;
      return civil::floorDiv(recurrence::wallMs(w.local, *ms), civil::kDayMs);
    };
    if (!a) a = localDay(s);
    if (!b) b = localDay(en);
    if (!a || !b) return false;
    p.series.startDay = *a;
    p.series.endDay = *b;
  } else {
    auto a = civil::parseInstant(s), b = civil::parseInstant(en);
    if (!a || !b) return false;
    p.series.start = *a;
    p.series.end = *b;
    std::string_view zone = textField(e, "timezone");
    if (!zone.empty()) p.series.zone = tz::Zone::find(zone);
  }
  std::string_view rule = textField(e, "recurrence");
  if (!rule.empty()) {
    auto parsed = recurrence::parse(rule);
    if (parsed.rule) {
      p.rule = parsed.rule;
      p.series.rule = &*p.rule;
      auto last = recurrence::lastStart(p.series, *p.rule, w.local);
      if (last && *last < recurrence::firstStart(p.series, w.local)) p.problem = "it ends before the event starts";
    } else {
      p.problem = parsed.problem;
    }
  }
  if (const Value* ex = json::get(e, "excludeDates"); ex && ex->is_array())
    for (const Value& d : ex->as_array())
      if (d.is_string())
        if (auto day = civil::parseDay(d.as_string())) p.excluded.insert(*day);
  p.series.excluded = &p.excluded;
  return true;
}

bool live(const Value& e) { return e.is_object() && !flag(e, "archived") && !workspace::isDeleted(e); }

}  // namespace

Result<Value> createEvent(const Value& input, std::string_view id, std::string_view now) {
  if (id.empty()) return code("v2_planning_event_id_required");
  Reader r(input, "PlanningEventCreate", {EVENT_FIELDS, "profileId"});
  std::string profile = r.text("profileId", "human");
  FG_WASM_CHECK(r.status());
  if (!r.has("startTime") || !r.has("endTime")) return code("v2_planning_event_times_invalid", "start and end are required");
  Value e = blankEvent(id, profile, now);
  FG_WASM_CHECK(applyFields(r, e));
  FG_WASM_CHECK(checkTimes(e));
  return e;
}

Result<Value> patchEvent(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "PlanningEvent"));
  Reader r(patch, "PlanningEventPatch", {EVENT_FIELDS});
  FG_WASM_CHECK(r.status());
  Value e = existing;
  FG_WASM_CHECK(applyFields(r, e));
  FG_WASM_CHECK(checkTimes(e));
  e.set("updatedAt", Value(now));
  return e;
}

Result<std::string> eventsOccurringText(const Value& events, const Value& range) {
  FG_WASM_CHECK(workspace::storedList(events, "PlanningEvent"));
  FG_WASM_TRY(rg, readRange(range));
  struct Row {
    recurrence::Occurrence o;
    size_t event;
  };
  struct Series {
    std::string idJson, occPrefix;  // the id as JSON text, and `"id_occ_` for later numbers
    bool allDay;
  };
  auto earlier = [](const Row& a, const Row& b) {
    if (a.o.start != b.o.start) return a.o.start < b.o.start;
    return a.o.end < b.o.end;
  };
  std::vector<Row> rows;
  std::vector<Series> series;
  Value warnings = Value::array();
  for (const Value& e : events.as_array()) {
    if (!live(e)) continue;
    Prepared p;
    if (!prepare(e, rg.w, p)) continue;
    auto occ = recurrence::expand(p.series, rg.w);
    if (occ.empty()) continue;
    if (!p.problem.empty()) {
      Value wv = Value::object();
      wv.set("eventId", Value(workspace::idOf(e)));
      wv.set("reason", Value("The repeat rule is not supported (" + p.problem + "); only the first occurrence is shown."));
      warnings.push(std::move(wv));
    }
    std::string idJson = json::stringify(Value(workspace::idOf(e)));
    series.push_back({idJson, idJson.substr(0, idJson.size() - 1) + "_occ_", flag(e, "allDay")});
    for (const auto& o : occ) rows.push_back({o, series.size() - 1});
    // Only the earliest occurrences of all events are answered: what lies
    // past them is dropped as it comes, so the rows never grow far past it.
    if (rows.size() > size_t(2 * kMaxOccurrences)) {
      std::stable_sort(rows.begin(), rows.end(), earlier);
      rows.resize(size_t(kMaxOccurrences));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), earlier);
  if (rows.size() > size_t(kMaxOccurrences)) rows.resize(size_t(kMaxOccurrences));
  // Written as text: a list this long costs more as a value tree than the
  // expansion itself.
  std::string out = "{\"occurrences\":[";
  out.reserve(out.size() + rows.size() * 180);
  bool first = true;
  for (const Row& row : rows) {
    const Series& s = series[row.event];
    out += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    if (row.o.n == 0) out += s.idJson;
    else out += s.occPrefix + std::to_string(row.o.n) + "\"";
    out += ",\"seriesId\":";
    out += s.idJson;
    out += ",\"n\":" + std::to_string(row.o.n);
    out += ",\"start\":\"" + civil::formatInstant(row.o.start);
    out += "\",\"end\":\"" + civil::formatInstant(row.o.end);
    out += "\",\"startDay\":\"" + civil::formatDay(row.o.startDay);
    out += "\",\"endDay\":\"" + civil::formatDay(row.o.endDay);
    out += s.allDay ? "\",\"allDay\":true}" : "\",\"allDay\":false}";
  }
  out += "],\"warnings\":" + json::stringify(warnings) + "}";
  return out;
}

Result<Value> eventsOccurring(const Value& events, const Value& range) {
  FG_WASM_TRY(text, eventsOccurringText(events, range));
  return json::parse(text);
}

Result<Value> eventsOverlapping(const Value& events, const Value& range) {
  FG_WASM_CHECK(workspace::storedList(events, "PlanningEvent"));
  FG_WASM_TRY(rg, readRange(range));
  rg.w.limit = 1;
  Value out = Value::array();
  for (const Value& e : events.as_array()) {
    if (!live(e)) continue;
    Prepared p;
    if (prepare(e, rg.w, p) && !recurrence::expand(p.series, rg.w).empty()) out.push(e);
  }
  return out;
}

Status validateDayKey(std::string_view day, std::string_view timezone) {
  if (!timezone.empty() && !tz::Zone::find(timezone)) return code("v2_planning_timezone_unknown", timezone);
  if (!civil::parseDay(day)) return code("v2_planning_day_key_invalid", "a real day as YYYY-MM-DD");
  return wasm::okStatus();
}

// The meeting link becomes a "Join" link in the page: only a web address
// may, never "javascript:" or another scheme that runs or shows something.
bool webAddress(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace fg::store::planning
