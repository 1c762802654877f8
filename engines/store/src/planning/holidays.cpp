/*
 * Computes US holidays from rules instead of a stored list of dates. calendarHolidays checks the
 * region, options and range, has yearOf generate whole years of entries, then sorts them and keeps
 * those inside the range. Days are plain day numbers throughout, so shifting and comparing dates
 * is integer arithmetic, and text is made only for the output. Weekdays run from 0 for Sunday to 6
 * for Saturday.
 */
#include "holidays.hpp"

#include "civil.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fg::store::holidays {
namespace {

using civil::daysFromCivil;
using civil::weekday;
int64_t yearOfDay(int64_t days) { return civil::civilFromDays(days).y; }

// The n-th given weekday of a month (n = -1: the last).
int64_t nth(int y, int m, int wd, int n) {
  if (n > 0) {
    int64_t first = daysFromCivil(y, m, 1);
    // Adding 7 before the remainder keeps the step forward from going negative. For Thanksgiving
    // 2024, 1 November is a Friday (5): (4 - 5 + 7) % 7 = 6 gives the 7th, and three more weeks
    // give the 28th.
    return first + (wd - weekday(first) + 7) % 7 + 7 * (n - 1);
  }
  // The last day of the month is the day before the next month's first, with December rolling into
  // January of the next year. For Memorial Day 2024, 31 May is a Friday, so (5 - 1 + 7) % 7 = 4
  // steps back to the 27th.
  int64_t last = daysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1;
  return last - (weekday(last) - wd + 7) % 7;
}

// The well-known anonymous Gregorian computus, in integer division throughout. For 2024, h = 4, l
// = 5 and m = 0, so the sum is 123: 123 / 31 = 3 and 123 % 31 + 1 = 31, which is 31 March.
int64_t easter(int y) {
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return daysFromCivil(y, month, day);
}

struct Entry {
  int64_t day;
  std::string id, name;
  bool observed, observance;
};

void yearOf(int y, bool observances, std::vector<Entry>& out) {
  auto add = [&](int64_t day, std::string slug, std::string name, bool observance) {
    out.push_back({day, std::to_string(y) + "-" + slug, name, false, observance});
    // A fixed-date federal holiday on a weekend is observed on the nearest weekday.
    int wd = weekday(day);
    // Saturday moves back to Friday and Sunday on to Monday, as an extra entry beside the real
    // date. The id keeps the holiday's own year even when the day leaves it: 1 January 2028 is a
    // Saturday, so "2028-new-years-day-observed" is dated 2027-12-31.
    if (!observance && (wd == 0 || wd == 6))
      out.push_back({day + (wd == 0 ? 1 : -1), std::to_string(y) + "-" + slug + "-observed", name + " (observed)", true, false});
  };
  auto fixed = [&](int m, int d) { return daysFromCivil(y, m, d); };
  add(fixed(1, 1), "new-years-day", "New Year's Day", false);
  if (y >= 1986) add(nth(y, 1, 1, 3), "martin-luther-king-jr-day", "Martin Luther King Jr. Day", false);
  add(nth(y, 2, 1, 3), "washingtons-birthday", "Washington's Birthday", false);
  add(nth(y, 5, 1, -1), "memorial-day", "Memorial Day", false);
  if (y >= 2021) add(fixed(6, 19), "juneteenth", "Juneteenth National Independence Day", false);
  add(fixed(7, 4), "independence-day", "Independence Day", false);
  add(nth(y, 9, 1, 1), "labor-day", "Labor Day", false);
  add(nth(y, 10, 1, 2), "columbus-day", "Columbus Day", false);
  add(fixed(11, 11), "veterans-day", "Veterans Day", false);
  add(nth(y, 11, 4, 4), "thanksgiving-day", "Thanksgiving Day", false);
  add(fixed(12, 25), "christmas-day", "Christmas Day", false);
  if (!observances) return;
  add(fixed(2, 14), "valentines-day", "Valentine's Day", true);
  add(fixed(3, 17), "st-patricks-day", "St. Patrick's Day", true);
  add(easter(y), "easter", "Easter", true);
  add(nth(y, 5, 0, 2), "mothers-day", "Mother's Day", true);
  add(nth(y, 6, 0, 3), "fathers-day", "Father's Day", true);
  add(fixed(10, 31), "halloween", "Halloween", true);
  add(fixed(12, 24), "christmas-eve", "Christmas Eve", true);
  add(fixed(12, 31), "new-years-eve", "New Year's Eve", true);
}

}  // namespace

Result<Value> calendarHolidays(std::string_view region, const Value& options, std::string_view from,
                               std::string_view to) {
  // The region is a country code; settings keep it in lower case ("us").
  if (region != "US" && region != "us") return code("v2_holidays_region_unsupported", std::string(region));
  Reader r(options, "V2HolidayOptions", {"observances"});
  bool observances = r.boolean("observances", false);
  FG_WASM_CHECK(r.status());
  auto a = civil::parseDay(from), b = civil::parseDay(to);
  if (!a || !b || *a > *b) return code("v2_holidays_range_invalid", "from and to as YYYY-MM-DD, from first");
  // The limit is 3660 days, so ten calendar years fit whatever leap days they hold.
  if (*b - *a > 366 * 10) return code("v2_holidays_range_invalid", "at most ten years");
  std::vector<Entry> all;
  // The year after the range is needed because its New Year's Day may be observed on 31 December,
  // inside the range.
  for (int y = yearOfDay(*a) - 1; y <= yearOfDay(*b) + 1; ++y) yearOf(y, observances, all);
  // Entries come out grouped by kind, not by date. Stability keeps their order on a shared day: in
  // 2021 the observed Christmas Day stays ahead of Christmas Eve, both on 24 December.
  std::stable_sort(all.begin(), all.end(), [](const Entry& x, const Entry& y) { return x.day < y.day; });
  Value out = Value::array();
  for (const Entry& e : all) {
    if (e.day < *a || e.day > *b) continue;
    Value v = Value::object();
    v.set("id", Value(e.id));
    v.set("name", Value(e.name));
    v.set("date", Value(civil::formatDay(e.day)));
    v.set("observed", Value(e.observed));
    v.set("observance", Value(e.observance));
    out.push(std::move(v));
  }
  return out;
}

}  // namespace fg::store::holidays
