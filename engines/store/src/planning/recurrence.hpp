// Repeating events: the recurrence rules the calendar models (DAILY,
// WEEKLY with days, MONTHLY and YEARLY on one day of the month, INTERVAL,
// COUNT, UNTIL) and their expansion over a window. Every screen expands
// events through here, so an occurrence has one number and one time
// everywhere. A rule outside the model (ordinal days such as "2MO",
// BYSETPOS, BYMONTH, HOURLY, …) is never half-followed: the event keeps its
// single first occurrence and the expansion says why.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tz.hpp"

namespace fg::store::recurrence {

enum class Freq { Daily, Weekly, Monthly, Yearly };
enum class Until { None, Date, Utc, Wall };

struct Rule {
  Freq freq = Freq::Daily;
  int64_t interval = 1;
  uint8_t byDay = 0;  // bit 0 = MO … bit 6 = SU
  std::optional<int> byMonthDay;
  std::optional<int64_t> count;
  Until untilKind = Until::None;
  int64_t until = 0;  // Date: days; Utc: ms; Wall: wall ms in the event's zone
};

struct ParsedRule {
  std::optional<Rule> rule;
  // Why the text is not followed: outside the model, or not a rule at all.
  std::string problem;
};

// The RRULE value (an "RRULE:" prefix is allowed).
ParsedRule parse(std::string_view text);

constexpr int64_t kMaxInterval = 100000000;

// What the expansion needs of one event.
struct Series {
  bool allDay = false;
  int64_t start = 0, end = 0;        // timed: instants in ms
  int64_t startDay = 0, endDay = 0;  // all-day: first and last day
  std::optional<tz::Zone> zone;      // timed events with a zone of their own
  const Rule* rule = nullptr;        // none: a single event
  const std::set<int64_t>* excluded = nullptr;  // days in the event's zone
};

struct Window {
  int64_t from = 0, to = 0;  // instants in ms
  int64_t limit = 200;
  tz::Zone local = tz::Zone::utc();  // the zone of local dates
};

struct Occurrence {
  int64_t n;
  int64_t start, end;        // instants in ms
  int64_t startDay, endDay;  // in the window's zone (all-day: the dates)
};

std::vector<Occurrence> expand(const Series& s, const Window& w);

// The last instant an occurrence may start at under the rule's UNTIL, and
// the instant the series begins; a series that ends before it begins has
// only its first occurrence.
std::optional<int64_t> lastStart(const Series& s, const Rule& r, const tz::Zone& local);
int64_t firstStart(const Series& s, const tz::Zone& local);

// The wall-clock day and time of an instant in a zone.
int64_t wallMs(const tz::Zone& z, int64_t ms);
int64_t instantOfWall(const tz::Zone& z, int64_t wall);

}  // namespace fg::store::recurrence
