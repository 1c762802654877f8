// Planning and people: the expansion of repeating events (numbering, COUNT,
// exclusions, look-back, zones), the zone database, the event record's
// rules, routines, statistics and people.
#include <gtest/gtest.h>

#include "civil.hpp"
#include "json.hpp"
#include "json_text.hpp"
#include "people/people.hpp"
#include "planning/planning.hpp"
#include "planning/tz.hpp"

namespace {

namespace pn = fg::store::planning;
namespace pp = fg::store::people;
using fg::json::Value;
using fg::store::tz::Zone;

using store_test::j;
using store_test::kNow;
using store_test::s;

// The fields are pasted in as raw JSON after the id, so they must be at least one complete key and
// value, without the outer braces. An empty string would leave a trailing comma. The id is e1 for
// each event built here, so a test that mixes events has to set its own.
Value event(const std::string& fields) { return j(R"({"id":"e1",)" + fields + "}"); }

// Occurrences of one event as "n:startDay" (or "n:start" with times).
std::string occ(const Value& e, const std::string& from, const std::string& to, const std::string& zone = "UTC",
                bool times = false, int limit = 200) {
  // The call takes a list of events, so the one under test is wrapped in an array. The request is
  // glued together as text, which means zone and dates must not hold quotes.
  Value list = Value::array();
  list.push(e);
  auto r = pn::eventsOccurring(list, j(R"({"from":")" + from + R"(","to":")" + to + R"(","timezone":")" + zone +
                                       R"(","limit":)" + std::to_string(limit) + "}"));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string. The early return below then keeps a failed result
  // from being read, and the word "error" makes the caller's comparison fail too.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return "error";
  std::string out;
  for (const Value& o : r.value().find("occurrences")->as_array()) {
    if (!out.empty()) out += " ";
    // The number printed is the one the expansion gave the occurrence, not its place in the
    // output, so a date dropped by an exclusion shows as a gap in the numbers.
    out += std::to_string(o.find("n")->as_int()) + ":" +
           (times ? o.find("start")->as_string() + ">" + o.find("end")->as_string() : o.find("startDay")->as_string());
  }
  return out;
}

// Two numbering rules meet in this table. A date the rule cannot produce takes no number: monthly
// on the 31st goes from 0 in January to 1 in March. An excluded date does take one and also uses
// up COUNT: of five daily occurrences the 3rd of March holds number 2, so the list reads 0, 1, 3,
// 4.
TEST(Recurrence, SeriesFollowTheirRules) {
  // Worked numbers for the long series: 2000-01-01 to 2025-01-01 is 25 × 365 + 7 leap days = 9132
  // days, and 9132 / 3 = 3044. For the fortnightly one, the Tuesday of the first week (31
  // December) lies before the start and gets no number. The following week is skipped, so number 1
  // is Tuesday the 14th.
  struct Case {
    const char* name;
    const char* fields;
    const char* from;
    const char* to;
    // Expected text in the format of occ, in ascending order. An empty string means a successful
    // answer without occurrences, since a failed call would give "error" instead.
    const char* want;
  } cases[] = {
      {"weekly MO,WE from a Wednesday never yields the Monday before",
       R"("startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z","recurrence":"FREQ=WEEKLY;BYDAY=MO,WE")",
       "2024-12-29T00:00:00.000Z", "2025-01-09T00:00:00.000Z", "0:2025-01-01 1:2025-01-06 2:2025-01-08"},
      {"COUNT=5 with one exclusion gives four, numbered by the rule",
       R"("startTime":"2025-03-01T09:00:00.000Z","endTime":"2025-03-01T09:30:00.000Z","recurrence":"FREQ=DAILY;COUNT=5",)"
       R"("excludeDates":["2025-03-03"])",
       "2025-02-01T00:00:00.000Z", "2025-04-01T00:00:00.000Z", "0:2025-03-01 1:2025-03-02 3:2025-03-04 4:2025-03-05"},
      {"day 31 yields nothing in April",
       R"("startTime":"2025-01-31T09:00:00.000Z","endTime":"2025-01-31T10:00:00.000Z","recurrence":"FREQ=MONTHLY;BYMONTHDAY=31")",
       "2025-04-01T00:00:00.000Z", "2025-04-30T23:59:59.000Z", ""},
      {"day 31 numbers only the months that have it",
       R"("startTime":"2025-01-31T09:00:00.000Z","endTime":"2025-01-31T10:00:00.000Z","recurrence":"FREQ=MONTHLY")",
       "2025-01-01T00:00:00.000Z", "2025-08-31T23:59:59.000Z", "0:2025-01-31 1:2025-03-31 2:2025-05-31 3:2025-07-31 4:2025-08-31"},
      {"a three-day all-day event that began two days before the window is still running",
       R"("allDay":true,"startTime":"2025-03-03","endTime":"2025-03-05","recurrence":"FREQ=WEEKLY")",
       "2025-03-12T00:00:00.000Z", "2025-03-20T00:00:00.000Z", "1:2025-03-10 2:2025-03-17"},
      {"every second week on Tuesday and Friday, counted from the first week",
       R"("startTime":"2025-01-03T08:00:00.000Z","endTime":"2025-01-03T09:00:00.000Z","recurrence":"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,FR")",
       "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "0:2025-01-03 1:2025-01-14 2:2025-01-17 3:2025-01-28 4:2025-01-31"},
      {"a date UNTIL ends the series on that day",
       R"("startTime":"2025-05-01T22:00:00.000Z","endTime":"2025-05-01T23:00:00.000Z","recurrence":"FREQ=DAILY;UNTIL=20250503")",
       "2025-05-01T00:00:00.000Z", "2025-06-01T00:00:00.000Z", "0:2025-05-01 1:2025-05-02 2:2025-05-03"},
      {"far in a long daily series the numbers still count from the start",
       R"("startTime":"2000-01-01T12:00:00.000Z","endTime":"2000-01-01T13:00:00.000Z","recurrence":"FREQ=DAILY;INTERVAL=3")",
       "2025-01-01T00:00:00.000Z", "2025-01-05T00:00:00.000Z", "3044:2025-01-01 3045:2025-01-04"},
      {"yearly on the 29th of February keeps to leap years",
       R"("allDay":true,"startTime":"2024-02-29","endTime":"2024-02-29","recurrence":"FREQ=YEARLY")",
       "2024-01-01T00:00:00.000Z", "2029-01-01T00:00:00.000Z", "0:2024-02-29 1:2028-02-29"},
      {"an interval above the cap keeps the first",
       R"("startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z","recurrence":"FREQ=DAILY;INTERVAL=100000001")",
       "2024-12-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "0:2025-01-01"},
      {"an UNTIL before the start keeps the first",
       R"("startTime":"2025-01-10T10:00:00.000Z","endTime":"2025-01-10T11:00:00.000Z","recurrence":"FREQ=DAILY;UNTIL=20250105")",
       "2024-12-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "0:2025-01-10"},
      {"an all-day series with a UTC UNTIL before its day keeps the day",
       R"("allDay":true,"startTime":"2025-01-10","endTime":"2025-01-10","recurrence":"FREQ=WEEKLY;UNTIL=20250109T120000Z")",
       "2024-12-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "0:2025-01-10"},
      {"an interval at the cap keeps the first",
       R"("startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z","recurrence":"FREQ=DAILY;INTERVAL=100000000")",
       "2024-12-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "0:2025-01-01"},
      {"archived events have no occurrences",
       R"("archived":true,"startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z")",
       "2024-12-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", ""},
  };
  // The defaults of occ apply here: a UTC request, start days without times, and a limit of 200.
  // EXPECT lets the remaining rows run after a mismatch, and the row's name says which one it was.
  for (const auto& c : cases) EXPECT_EQ(occ(event(c.fields), c.from, c.to), c.want) << c.name;
}

TEST(Recurrence, TimesFollowTheEventsZone) {
  // 09:00 in New York stays 09:00 across the spring change.
  Value e = event(R"("startTime":"2025-03-08T14:00:00.000Z","endTime":"2025-03-08T15:00:00.000Z",)"
                  R"("timezone":"America/New_York","recurrence":"FREQ=DAILY;COUNT=3")");
  // 09:00 is 14:00 UTC under winter time (UTC-5) and 13:00 UTC from the 9th of March on (UTC-4).
  // The request asks in UTC, yet the event's own zone drives the repetition. Start and end move
  // together, so the length stays one hour.
  EXPECT_EQ(occ(e, "2025-03-01T00:00:00.000Z", "2025-04-01T00:00:00.000Z", "UTC", true),
            "0:2025-03-08T14:00:00.000Z>2025-03-08T15:00:00.000Z 1:2025-03-09T13:00:00.000Z>2025-03-09T14:00:00.000Z "
            "2:2025-03-10T13:00:00.000Z>2025-03-10T14:00:00.000Z");
  // An event stored as dates is on its days in every zone.
  Value day = event(R"("allDay":true,"startTime":"2025-06-10","endTime":"2025-06-10")");
  // These zones lie at UTC+14, UTC-11 and, in June, UTC+2. A date that was turned into an instant
  // and back would slip to a neighbouring day in at least one of them.
  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Berlin"})
    EXPECT_EQ(occ(day, "2025-06-01T00:00:00.000Z", "2025-06-30T00:00:00.000Z", zone), "0:2025-06-10") << zone;
  // With times asked for, the day is laid out in the request's zone. Berlin is at UTC+2 in June,
  // so local midnight on the 10th is 22:00 UTC on the 9th, and the end is the last full second of
  // the day, 23:59:59 local or 21:59:59 UTC.
  EXPECT_EQ(occ(day, "2025-06-01T00:00:00.000Z", "2025-06-30T00:00:00.000Z", "Europe/Berlin", true),
            "0:2025-06-09T22:00:00.000Z>2025-06-10T21:59:59.000Z");
  // Excluded dates are days in the event's zone: 23:30 in Tokyo on the 5th is the 5th.
  Value tokyo = event(R"("startTime":"2025-01-04T14:30:00.000Z","endTime":"2025-01-04T15:00:00.000Z",)"
                      R"("timezone":"Asia/Tokyo","recurrence":"FREQ=DAILY;COUNT=3","excludeDates":["2025-01-05"])");
  // 14:30 UTC plus nine hours is 23:30 on the same day in Tokyo, so the series runs on the 4th,
  // 5th and 6th there. The excluded 5th keeps its number 1, which is why the last occurrence is 2,
  // and COUNT=3 is not topped up with a 7th.
  EXPECT_EQ(occ(tokyo, "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "UTC"), "0:2025-01-04 2:2025-01-06");
}

// The series has no end of its own, so the window and the limit are what stop it here.
TEST(Recurrence, LimitAndWindow) {
  Value e = event(R"("startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z","recurrence":"FREQ=DAILY")");
  std::string all = occ(e, "2025-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z");
  // Entries are joined by single spaces, so there is one more entry than there are spaces. The
  // window spans 365 days, and the default limit in occ cuts that to 200. An empty string would
  // also count as 1, so this sum works only for a list known to have entries.
  EXPECT_EQ(std::count(all.begin(), all.end(), ' ') + 1, 200);
  EXPECT_EQ(occ(e, "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "UTC", false, 2), "0:2025-01-01 1:2025-01-02");
  // A limit of zero means no rows, not "no limit", and it is not an error: occ would have returned
  // "error" for a refused request.
  EXPECT_EQ(occ(e, "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z", "UTC", false, 0), "");
  // A window whose end lies before its start is likewise answered with an empty list rather than
  // refused.
  EXPECT_EQ(occ(e, "2025-02-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z"), "");
  // An occurrence running at `from` is found through the look-back.
  EXPECT_EQ(occ(e, "2025-01-03T10:30:00.000Z", "2025-01-03T12:00:00.000Z"), "2:2025-01-03");
}

// A limit past what one answer holds is capped, per event and in all, and
// what is kept is the earliest of every event together.
TEST(Recurrence, HugeLimitsAreCappedToTheEarliestOccurrences) {
  Value list = Value::array();
  for (const char* id : {"a", "b", "c"}) {
    // The three series are identical in their times, so each day yields a tie between them. They
    // run from year 1 to year 9999, some 3.6 million days each, far more than the answer may hold.
    Value e = event(R"("startTime":"0001-01-01T10:00:00.000Z","endTime":"0001-01-01T11:00:00.000Z","recurrence":"FREQ=DAILY")");
    // event() gives e1 to each of them. Distinct ids are needed to tell from a row which series it
    // came from.
    e.set("id", Value(id));
    list.push(e);
  }
  // This variant hands back the answer as JSON text, which is parsed again below to look at the
  // rows. The requested limit of a thousand million must neither be refused nor be honoured.
  auto r = pn::eventsOccurringText(list, j(R"({"from":"0001-01-01T00:00:00.000Z","to":"9999-12-31T23:59:59.000Z","limit":1e9})"));
  ASSERT_TRUE(r.ok()) << r.error();
  Value out = fg::json::parse(r.value()).value();
  const auto& rows = out.find("occurrences")->as_array();
  // ASSERT, because the lines below index into the rows and would read past the end of a short
  // list.
  ASSERT_EQ(rows.size(), 100000u);
  // 100,000 rows of three daily series: each series' first 33,334 or so days.
  EXPECT_EQ(rows.front().find("id")->as_string(), "a");
  // On the first day a comes before b, so rows with the same start are interleaved by series. Had
  // the first series been allowed to fill the answer alone, this row would be a again.
  EXPECT_EQ(rows[1].find("id")->as_string(), "b");
  // Three rows a day: days 0 to 33,332 fill 99,999 rows, and the last one is the first row of day
  // 33,333. A different number here would mean that some series was cut earlier than the others.
  EXPECT_EQ(rows.back().find("n")->as_int(), 33333);
  // The bound is 32 MiB for the whole text, about 335 bytes for each of the 100,000 rows. Adding
  // fields to an occurrence eats into that margin.
  EXPECT_LT(r.value().size(), size_t(32) << 20);
}

TEST(Recurrence, RulesOutsideTheModelShowTheirFirstOccurrenceWithAWarning) {
  // The last rows are no rule RFC 5545 allows: readers differ on them, so
  // none is followed one way or the other.
  for (const char* rule : {"FREQ=MONTHLY;BYDAY=2MO", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", "FREQ=YEARLY;BYMONTH=3",
                           "FREQ=HOURLY;INTERVAL=2", "FREQ=DAILY;BYDAY=MO,TU", "FREQ=MONTHLY;BYMONTHDAY=-1",
                           "FREQ=DAILY;INTERVAL=100000001", "FREQ=DAILY;UNTIL=20250101", "FREQ=DAILY;COUNT=2;COUNT=50",
                           "FREQ=DAILY;INTERVAL=0", "FREQ=DAILY;INTERVAL=-3", "FREQ=DAILY;INTERVAL=1.9",
                           "FREQ=WEEKLY;WKST=XX", "FREQ=DAILY;COUNT=3;UNTIL=20251231", "FREQ=DAILY;FREQ=WEEKLY"}) {
    // The start is a Monday in January, so several of these rules (Fridays, March) do not even
    // match it. The start is still what has to be shown, since the rule is set aside as a whole.
    // The rule text closes its own JSON string with the quote added after it.
    Value e = event(std::string(R"("startTime":"2025-01-13T10:00:00.000Z","endTime":"2025-01-13T11:00:00.000Z","recurrence":")") +
                    rule + "\"");
    Value list = Value::array();
    list.push(e);
    // Neither a limit nor a zone is given, so both are optional in a request.
    auto r = pn::eventsOccurring(list, j(R"({"from":"2025-01-01T00:00:00.000Z","to":"2025-12-31T00:00:00.000Z"})"));
    ASSERT_TRUE(r.ok());
    // The window runs to the end of the year, so following a rule would usually show: COUNT=2
    // would give two rows and COUNT=50 fifty.
    EXPECT_EQ(r.value().find("occurrences")->as_array().size(), 1u) << rule;
    const auto& w = r.value().find("warnings")->as_array();
    // The row count alone does not settle it for the oversized interval, which would give one row
    // even if it were followed. The warning is what shows that the rule was set aside. ASSERT
    // guards the access to the first element below.
    ASSERT_EQ(w.size(), 1u) << rule;
    EXPECT_NE(w[0].find("reason")->as_string().find("only the first occurrence is shown"), std::string::npos);
  }
}

TEST(Recurrence, OverlappingKeepsTheEventsThatOccur) {
  // This call returns the events themselves, not their occurrences. Event a starts on 1 January
  // and repeats weekly, so it falls on 5 February, inside the window. Event b is over by then, and
  // c has a start that cannot be read.
  auto r = pn::eventsOverlapping(
      j(R"([{"id":"a","startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z","recurrence":"FREQ=WEEKLY"},
            {"id":"b","startTime":"2025-01-01T10:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z"},
            {"id":"c","startTime":"bad","endTime":"2025-01-01T11:00:00.000Z"}])"),
      j(R"({"from":"2025-02-01T00:00:00.000Z","to":"2025-02-10T00:00:00.000Z"})"));
  ASSERT_TRUE(r.ok());
  // The unreadable event is left out without failing the call, so one bad record does not hide the
  // others.
  ASSERT_EQ(r.value().as_array().size(), 1u);
  EXPECT_EQ(r.value().as_array()[0].find("id")->as_string(), "a");
}

TEST(Zones, OffsetsGapsAndRulesAfterTheTable) {
  auto ny = Zone::find("America/New_York");
  ASSERT_TRUE(ny);
  // Offsets are seconds to add to UTC, negative west of it: -18000 is five hours behind. This
  // instant is 06:00 UTC on 9 March 2025, one hour before the clocks change.
  EXPECT_EQ(ny->offsetAt(1741500000), -18000);  // before the 2025 spring change
  EXPECT_EQ(ny->offsetAt(1741600000), -14400);
  EXPECT_EQ(ny->offsetAt(2320000000), -14400);  // 2043, from the zone's rule
  // 02:30 on the spring-forward night is read as 03:30 EDT; 01:30 on the
  // fall-back night is its first (EDT) instant.
  EXPECT_EQ(ny->toUtc(*fg::store::civil::parseDay("2025-03-09") * 86400 + 9000), 1741505400);
  // toUtc takes the local wall clock as seconds counted as if it were UTC: the day number times
  // 86400 plus the time of day, here 5400 for 01:30. That reading occurs twice on this night. The
  // first is 05:30 UTC, and the second would be 3600 seconds later.
  EXPECT_EQ(ny->toUtc(*fg::store::civil::parseDay("2025-11-02") * 86400 + 5400), 1762061400);
  auto syd = Zone::find("Australia/Sydney");
  ASSERT_TRUE(syd);
  // These instants fall in March and July 2049. Sydney's summer time runs across the new year, so
  // March is still at +11 hours and July at +10. This covers a rule whose summer time ends earlier
  // in the calendar year than it begins.
  EXPECT_EQ(syd->offsetAt(2500000000), 39600);
  EXPECT_EQ(syd->offsetAt(2510000000), 36000);
  EXPECT_TRUE(Zone::find("UTC"));
  EXPECT_TRUE(Zone::find("US/Eastern"));  // a link
  // An unknown name gives an empty result instead of falling back to UTC, so callers have to test
  // it before use.
  EXPECT_FALSE(Zone::find("Mars/Olympus"));
  // Just the presence of a version is checked, because its value changes whenever the zone data is
  // updated.
  EXPECT_FALSE(fg::store::tz::databaseVersion().empty());
}

TEST(Events, CreateAndPatchKeepTheRecordsRules) {
  auto e = pn::createEvent(j(R"({"title":"Lunch","startTime":"2025-01-01T12:00:00+01:00","endTime":"2025-01-01T13:00:00+01:00",
                                 "tagIds":["personal","personal"],"timezone":"Europe/Berlin","excludeDates":["2025-01-03","2025-01-02"]})"),
                           "ev1", kNow);
  ASSERT_TRUE(e.ok()) << e.error();
  // An offset in the input is resolved and not kept: 12:00 at +01:00 is stored as 11:00 UTC, with
  // milliseconds. The zone is a separate field.
  EXPECT_EQ(e.value().find("startTime")->as_string(), "2025-01-01T11:00:00.000Z");
  EXPECT_EQ(s(*e.value().find("tagIds")), R"(["personal"])");
  // Dates were given as the 3rd and then the 2nd. They come back sorted, while the tags above lose
  // their duplicate.
  EXPECT_EQ(s(*e.value().find("excludeDates")), R"(["2025-01-02","2025-01-03"])");
  // The rows pair an input with the start of its refusal. Unknown fields are refused rather than
  // dropped, and a link with a leading space is refused rather than trimmed.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"title":"x","allDay":true,"startTime":"2025-01-01T00:00:00.000Z","endTime":"2025-01-01T23:59:59.000Z"})",
       "v2_planning_event_all_day_dates"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T11:00:00.000Z"})", "v2_planning_event_times_invalid"},
      {R"({"title":"x","allDay":true,"startTime":"2025-02-30","endTime":"2025-03-01"})", "v2_planning_event_all_day_dates"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","timezone":"Mars/Base"})",
       "v2_planning_event_timezone_unknown: Mars/Base"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","recurrence":"EVERY DAY"})",
       "v2_planning_event_recurrence_invalid"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","excludeDates":["3 Jan"]})",
       "v2_planning_event_exclude_dates_invalid"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","reminder":-5})",
       "v2_planning_event_reminder_invalid"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","colour":"red"})",
       "PlanningEventCreate: unknown field `colour`"},
      {R"js({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","meetingUrl":"javascript:alert(1)"})js",
       "v2_planning_event_meetingUrl_invalid"},
      {R"({"title":"x","startTime":"2025-01-01T12:00:00.000Z","endTime":"2025-01-01T13:00:00.000Z","meetingUrl":" https://x.test"})",
       "v2_planning_event_meetingUrl_invalid"},
  };
  for (const auto& c : cases) {
    auto r = pn::createEvent(j(c.input), "ev", kNow);
    ASSERT_FALSE(r.ok()) << c.input;
    // rfind with position 0 returns 0 only when the text begins with the expected string, so a
    // message may carry more detail after its code.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // The scheme is compared without regard to case, so HTTPS passes. A null in the next patch
  // clears the link and is not put through the address check as a value.
  auto linked = pn::patchEvent(e.value(), j(R"({"meetingUrl":"HTTPS://meet.example.test/r/1"})"), kNow);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_TRUE(pn::patchEvent(linked.value(), j(R"({"meetingUrl":null})"), kNow).ok());
  // Switching to all-day needs the dates too.
  auto bad = pn::patchEvent(e.value(), j(R"({"allDay":true})"), kNow);
  // The record still holds instants from its creation, and an all-day event may hold only dates,
  // so the flag on its own is refused.
  ASSERT_FALSE(bad.ok());
  auto good = pn::patchEvent(e.value(), j(R"({"allDay":true,"startTime":"2025-01-01","endTime":"2025-01-02"})"), kNow);
  ASSERT_TRUE(good.ok()) << good.error();
  // The patch does not mention the zone, yet Europe/Berlin is gone: an event stored as dates
  // belongs to no zone.
  EXPECT_TRUE(good.value().find("timezone")->is_null());
  EXPECT_EQ(good.value().find("updatedAt")->as_string(), kNow);
}

TEST(Routines, EntriesConfigsAndDayKeys) {
  // A wake time at or before bedtime belongs to the next day. 23:00 to 07:00 is 420 - 1380 + 1440
  // = 480 minutes, and equal times mean a full 1440, not 0. 22:15 to 23:45 stays on one day and
  // gives 90.
  struct Sleep {
    const char* bed;
    const char* wake;
    int64_t minutes;
  } sleeps[] = {{"23:00", "07:00", 480}, {"07:00", "07:00", 1440}, {"22:15", "23:45", 90}};
  for (const auto& c : sleeps) {
    auto e = pn::normalizeRoutineEntry(j(std::string(R"({"routineId":"routine-1","date":"2025-01-02","kind":"sleep","data":{"bedtime":")") +
                                         c.bed + R"(","wakeTime":")" + c.wake + R"("}})"),
                                       kNow);
    ASSERT_TRUE(e.ok()) << e.error();
    // The input carries no id. It is made from the routine's id and the date, so a routine has one
    // entry id per day.
    EXPECT_EQ(e.value().find("id")->as_string(), "routine-1-2025-01-02");
    EXPECT_EQ(e.value().find("data")->find("durationMins")->as_int(), c.minutes);
  }
  EXPECT_FALSE(pn::normalizeRoutineEntry(j(R"({"routineId":"routine-1","date":"2025-02-30","kind":"custom"})"), kNow).ok());
  // Both records spell the same id: "routine-1" with "2025-01-02", and "routine-1-2025" with
  // "01-02". Equal ids therefore do not prove equal entries, and the routine and date have to be
  // compared as well.
  EXPECT_FALSE(pn::ensureRoutineEntryIdentity(j(R"({"id":"routine-1-2025-01-02","routineId":"routine-1","date":"2025-01-02"})"),
                                              j(R"({"id":"routine-1-2025-01-02","routineId":"routine-1-2025","date":"01-02"})")).ok());
  auto cfg = pn::validateRoutineConfig(j(R"({"id":"routine-1-abc","kind":"period","name":" Cycle ","private":true})"), kNow);
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  // No config was given, so these are the defaults for the period kind. The comparison is on
  // serialised text, so the order of the keys counts too.
  EXPECT_EQ(s(*cfg.value().find("config")), R"({"cycleLength":28,"periodDuration":5,"lastPeriodStart":null})");
  EXPECT_FALSE(cfg.value().find("showOnCalendar")->as_bool());
  EXPECT_EQ(cfg.value().find("name")->as_string(), "Cycle");
  EXPECT_TRUE(pn::validateDayKey("2024-02-29", "Europe/Berlin").ok());
  EXPECT_FALSE(pn::validateDayKey("2025-02-30", "").ok());
  // The date here is a real one, so the refusal comes from the zone name.
  EXPECT_FALSE(pn::validateDayKey("2025-01-01", "Nowhere/Zone").ok());
}

TEST(Activities, StatsCountStreaksByLocalDay) {
  // Entry 2 was created late on the 1st in UTC but carries the 2nd as its day. Counting by that
  // day gives the run 1, 2, 3. Counting by the creation instant would leave a hole on the 2nd and
  // a longest streak of 2.
  auto stats = pn::userStats(j(R"([{"id":"1","type":"task_complete","day":"2025-01-01","createdAt":"2025-01-01T10:00:00.000Z"},
                                   {"id":"2","type":"journal_write","day":"2025-01-02","createdAt":"2025-01-01T23:30:00.000Z"},
                                   {"id":"3","type":"task_complete","day":"2025-01-03","createdAt":"2025-01-03T08:00:00.000Z"},
                                   {"id":"4","type":"task_complete","day":"2025-01-06","createdAt":"2025-01-06T08:00:00.000Z"},
                                   {"id":"5","type":"task_complete","day":"2025-01-07","createdAt":"2025-01-07T08:00:00.000Z"}])"),
                             "2025-01-08");
  ASSERT_TRUE(stats.ok());
  // The current streak is the 6th and 7th. It still counts on the 8th, although nothing has been
  // done that day yet: a streak that reached yesterday is not broken.
  EXPECT_EQ(s(stats.value()),
            R"({"totalKarma":45,"level":"Seedling","currentStreak":2,"longestStreak":3,"lastActiveDate":"2025-01-07"})");
  auto merged = pn::mergeUserSettings(j(R"({"a":1,"b":2})"), j(R"({"b":null,"c":3})"), kNow);
  ASSERT_TRUE(merged.ok());
  // The patch is merged key by key: null removes b, c is added, and a stays because it is not
  // mentioned. The time given by the caller is stamped on the result.
  EXPECT_EQ(s(merged.value()), R"({"a":1,"c":3,"updatedAt":"2026-01-02T03:04:05.000Z"})");
}

TEST(People, PersonsAndParticipations) {
  // The address is trimmed and lower-cased before it is stored, which lets the lookup below match
  // another spelling of it. The second argument becomes the end of the id, person-1.
  auto p = pp::createEmailPerson(" Ada@Example.COM ", "1", kNow);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(s(*p.value().find("emails")), R"([{"address":"ada@example.com","label":null,"primary":true}])");
  Value people = Value::array();
  people.push(p.value());
  auto found = pp::findEmailPerson(people, "ADA@example.com");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value().find("id")->as_string(), "person-1");
  // No match is a successful answer holding null, so callers must check for null as well as for
  // failure.
  EXPECT_TRUE(pp::findEmailPerson(people, "bob@example.com").value().is_null());
  EXPECT_FALSE(pp::createEmailPerson("not an address", "2", kNow).ok());
  EXPECT_FALSE(pp::createPerson(j(R"({"birthday":"1990-02-30"})"), "3", kNow).ok());
  // A birthday may leave out the year, and then the 29th of February is allowed because no year
  // rules it out. The 30th above exists in no year.
  EXPECT_TRUE(pp::createPerson(j(R"({"birthday":"--02-29"})"), "3", kNow).ok());

  auto a = pp::createParticipation("ev", "person-a", kNow).value();
  auto b = pp::createParticipation("ev", "person-b", kNow).value();
  Value existing = Value::array();
  existing.push(a);
  existing.push(b);
  // The form started with a and b, now has b and c: a goes, c comes.
  auto plan = pp::planSelection("ev", j(R"(["person-b","person-c"])"), j(R"(["person-a","person-b"])"), existing);
  ASSERT_TRUE(plan.ok());
  // Additions are listed as person ids, while removals below come back as the stored participation
  // records. Person b is in both selections and appears in neither list.
  EXPECT_EQ(s(*plan.value().find("add")), R"(["person-c"])");
  ASSERT_EQ(plan.value().find("remove")->as_array().size(), 1u);
  EXPECT_EQ(plan.value().find("remove")->as_array()[0].find("personId")->as_string(), "person-a");
  auto answered = pp::recordResponse(a, j(R"({"status":"accepted","respondedAt":"2026-01-03T00:00:00.000Z"})"), kNow).value();
  // This answer arrives second but was given a day earlier than the accepted one. The later
  // respondedAt wins whatever the order of arrival, and the stale answer is passed over without an
  // error.
  auto late = pp::recordResponse(answered, j(R"({"status":"declined","respondedAt":"2026-01-02T00:00:00.000Z"})"), kNow).value();
  EXPECT_EQ(late.find("status")->as_string(), "accepted");
}

}  // namespace
