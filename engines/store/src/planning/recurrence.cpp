/*
 * Turns recurrence rule text into a checked rule, and a series with such a rule into the
 * occurrences that meet a time window. parse either fills the rule or names the problem. expand
 * places the series in a zone, lets Candidates walk the matching days in order with their numbers,
 * and turns each day into instants. Wall times are milliseconds counted as if the wall clock were
 * UTC; wallMs and instantOfWall convert between them and real instants.
 */
#include "recurrence.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "civil.hpp"

namespace fg::store::recurrence {
namespace {

using civil::floorDiv;
using civil::kDayMs;

constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Empty pieces are kept: "A;;B" gives three, and parse turns down the empty one for lacking '='.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (true) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return out;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Fifteen digits fit in int64_t, so strtoll cannot overflow. Signs, spaces, decimals and empty
// text give nullopt.
std::optional<int64_t> whole(std::string_view s) {
  if (!allDigits(s) || s.size() > 15) return std::nullopt;
  return std::strtoll(std::string(s).c_str(), nullptr, 10);
}

// UNTIL: a date (YYYYMMDD), a UTC time (YYYYMMDDTHHMMSSZ) or a wall time.
bool parseUntil(std::string_view v, Rule& r) {
  if (v.size() < 8 || !allDigits(v.substr(0, 8))) return false;
  std::string day = std::string(v.substr(0, 4)) + "-" + std::string(v.substr(4, 2)) + "-" + std::string(v.substr(6, 2));
  auto d = civil::parseDay(day);
  if (!d) return false;
  if (v.size() == 8) {
    r.untilKind = Until::Date;
    r.until = *d;
    return true;
  }
  bool utc = v.size() == 16 && v[15] == 'Z';
  if (v[8] != 'T' || !(v.size() == 15 || utc) || !allDigits(v.substr(9, 6))) return false;
  int h = std::atoi(std::string(v.substr(9, 2)).c_str()), m = std::atoi(std::string(v.substr(11, 2)).c_str()),
      s = std::atoi(std::string(v.substr(13, 2)).c_str());
  if (h > 23 || m > 59 || s > 60) return false;
  r.untilKind = utc ? Until::Utc : Until::Wall;
  // Second 60 is held at 59: T235960 adds 86399000 ms to the day. A wall time is summed the same
  // way and becomes an instant only in lastStart.
  r.until = *d * kDayMs + (h * 3600 + m * 60 + std::min(s, 59)) * int64_t(1000);
  return true;
}

// Moves the week's start from Sunday to Monday to match kDays and the byDay bits: Sunday 0 becomes
// 6, Monday 1 becomes 0.
int mondayIndex(int64_t day) { return (civil::weekday(day) + 6) % 7; }

}  // namespace

// Text outside the model returns at once, while a fault kept in `invalid` waits until all parts
// are read, so a later unsupported part is reported instead. Among the kept faults the first wins.
ParsedRule parse(std::string_view text) {
  ParsedRule out;
  std::string t = upper(text);
  std::string_view s = t;
  if (s.rfind("RRULE:", 0) == 0) s.remove_prefix(6);
  while (!s.empty() && (s.back() == ';' || s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  Rule r;
  bool freq = false;
  std::string wkst = "MO";
  // A part named twice, or COUNT with UNTIL, is not a rule other calendars
  // agree on: some take the first, some the last. Such a rule is kept and
  // shown as its first occurrence, never followed one way or the other.
  std::set<std::string, std::less<>> seen;
  std::string invalid;
  for (std::string_view part : split(s, ';')) {
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.problem = "not a recurrence rule";
      return out;
    }
    std::string_view key = part.substr(0, eq), v = part.substr(eq + 1);
    if (!seen.insert(std::string(key)).second && invalid.empty()) invalid = std::string(key) + " is given more than once";
    if (key == "FREQ") {
      if (v == "DAILY") r.freq = Freq::Daily;
      else if (v == "WEEKLY") r.freq = Freq::Weekly;
      else if (v == "MONTHLY") r.freq = Freq::Monthly;
      else if (v == "YEARLY") r.freq = Freq::Yearly;
      else if (v == "HOURLY" || v == "MINUTELY" || v == "SECONDLY") {
        out.problem = "FREQ=" + std::string(v) + " is not supported";
        return out;
      } else {
        out.problem = "not a recurrence rule";
        return out;
      }
      freq = true;
    } else if (key == "INTERVAL") {
      char* end = nullptr;
      std::string vs(v);
      double d = std::strtod(vs.c_str(), &end);
      // strtod only sorts numbers from other text; whole reads the value. "abc" is not a rule at
      // all, while "1.9" passes here and is recorded as invalid below.
      if (vs.empty() || *end || !std::isfinite(d)) {
        out.problem = "not a recurrence rule";
        return out;
      }
      // A number but no positive whole one ("0", "-3", "1.9"): readers
      // disagree on what it means, so it is not followed.
      auto n = whole(v);
      if (!n || *n < 1) {
        if (invalid.empty()) invalid = "INTERVAL=" + vs + " is not a positive whole number";
      } else if (*n > kMaxInterval) {
        if (invalid.empty()) invalid = "INTERVAL=" + vs + " is more than " + std::to_string(kMaxInterval);
      } else {
        r.interval = *n;
      }
    } else if (key == "COUNT") {
      auto c = whole(v);
      if (!c || *c < 1) {
        out.problem = "not a recurrence rule";
        return out;
      }
      r.count = *c;
    } else if (key == "UNTIL") {
      if (!parseUntil(v, r)) {
        out.problem = "not a recurrence rule";
        return out;
      }
    } else if (key == "BYDAY") {
      for (std::string_view d : split(v, ',')) {
        auto it = std::find(std::begin(kDays), std::end(kDays), d);
        if (it == std::end(kDays)) {
          out.problem = d.size() > 2 ? "BYDAY with a position (" + std::string(d) + ") is not supported"
                                     : "not a recurrence rule";
          return out;
        }
        // A day listed twice sets the same bit again and yields one candidate. MO,WE gives 1 + 4 =
        // 5.
        r.byDay |= uint8_t(1u << (it - std::begin(kDays)));
      }
    } else if (key == "BYMONTHDAY") {
      auto d = whole(v);
      if (!d || *d < 1 || *d > 31) {
        out.problem = "BYMONTHDAY=" + std::string(v) + " is not supported";
        return out;
      }
      r.byMonthDay = int(*d);
    } else if (key == "WKST") {
      if (std::find(std::begin(kDays), std::end(kDays), v) == std::end(kDays)) {
        if (invalid.empty()) invalid = "WKST=" + std::string(v) + " is not a day";
      }
      // Judged after the loop, since BYDAY and INTERVAL may come later in the text.
      wkst = std::string(v);
    } else if (key.rfind("X-", 0) == 0) {
      // Extensions carry nothing the expansion follows.
    } else {
      out.problem = std::string(key) + " is not supported";
      return out;
    }
  }
  if (!freq) {
    out.problem = "not a recurrence rule";
    return out;
  }
  if (invalid.empty() && seen.count("COUNT") && seen.count("UNTIL")) invalid = "COUNT and UNTIL are given together";
  if (!invalid.empty()) {
    out.problem = invalid;
    return out;
  }
  if (r.byDay && r.freq != Freq::Weekly) {
    out.problem = "BYDAY is supported only with FREQ=WEEKLY";
    return out;
  }
  if (r.byMonthDay && (r.freq == Freq::Daily || r.freq == Freq::Weekly)) {
    out.problem = "BYMONTHDAY is supported only with FREQ=MONTHLY or YEARLY";
    return out;
  }
  // The week start moves which days share a week only when weeks are skipped.
  if (wkst != "MO" && r.byDay && r.interval > 1) {
    out.problem = "WKST=" + wkst + " is not supported";
    return out;
  }
  out.rule = r;
  return out;
}

int64_t wallMs(const tz::Zone& z, int64_t ms) {
  // Flooring keeps times before 1970 in the right second: -1 ms belongs to second -1, not 0.
  int64_t sec = floorDiv(ms, 1000);
  return ms + int64_t(z.offsetAt(sec)) * 1000;
}

int64_t instantOfWall(const tz::Zone& z, int64_t wall) {
  int64_t sec = floorDiv(wall, 1000);
  return z.toUtc(sec) * 1000 + (wall - sec * 1000);
}

namespace {

// Candidate days of a rule in series order, each with its number.
class Candidates {
 public:
  // Picks one of three walks: fixed steps of days, chosen weekdays, or months. The first two jump
  // close to searchDay and work out the number reached there, so COUNT still holds. Months are
  // walked from the series' beginning, because those lacking the day take no number. The rule is
  // held by reference and must outlive this object.
  Candidates(const Rule& r, int64_t day0, int64_t searchDay) : r_(r), day0_(day0) {
    if (r.freq == Freq::Daily || (r.freq == Freq::Weekly && !r.byDay)) {
      step_ = r.interval * (r.freq == Freq::Weekly ? 7 : 1);
      // With an interval of 3 days and searchDay 10 days after the start, k_ is 3: the walk begins
      // 9 days after the start with number 3. A search before the start begins at 0.
      k_ = std::max<int64_t>(0, floorDiv(searchDay - day0, step_));
      n_ = k_;
    } else if (r.freq == Freq::Weekly) {
      for (int d = 0; d < 7; ++d)
        if (r.byDay & (1u << d)) dows_.push_back(d);
      week0_ = day0 - mondayIndex(day0);
      int64_t first = 0;
      for (int d : dows_)
        if (d >= mondayIndex(day0)) ++first;
      int64_t i = std::max<int64_t>(0, floorDiv(searchDay - week0_, 7 * r.interval));
      k_ = i;
      // The start's own week holds only `first` days. For MO, WE, FR from a Wednesday `first` is
      // 2, so at i = 2 the numbering begins at 2 + 3 = 5.
      n_ = i == 0 ? 0 : first + (i - 1) * int64_t(dows_.size());
    } else {
      civil::Date c = civil::civilFromDays(day0);
      y0_ = c.y;
      m0_ = c.m - 1;
      dom_ = r.byMonthDay.value_or(c.d);
    }
  }

  // The next candidate; false once none can lie on or before `lastDay`.
  bool next(int64_t lastDay, int64_t& day, int64_t& n) {
    while (true) {
      if (step_) {
        day = day0_ + k_ * step_;
        if (day > lastDay) return false;
        ++k_;
        n = n_++;
        return true;
      }
      if (!dows_.empty()) {
        if (slot_ == dows_.size()) {
          slot_ = 0;
          ++k_;
        }
        int64_t weekStart = week0_ + k_ * 7 * r_.interval;
        if (weekStart > lastDay) return false;
        day = weekStart + dows_[slot_++];
        // Weekdays before the start take no number, in step with `first` in the constructor.
        if (day < day0_) continue;
        if (day > lastDay) return false;
        n = n_++;
        return true;
      }
      // Months (or years) in turn; one without the day has no candidate.
      int64_t months = r_.freq == Freq::Monthly ? m0_ + k_ * r_.interval : m0_ + k_ * r_.interval * 12;
      // Must move on before the checks below, or `continue` would retry the same month for ever.
      ++k_;
      int64_t y = y0_ + floorDiv(months, 12);
      int m = int(months - floorDiv(months, 12) * 12) + 1;
      if (y > 275000) return false;
      int64_t first = civil::daysFromCivil(y, m, 1);
      if (first > lastDay) return false;
      // A rule for the 31st skips April and uses up no number, so COUNT covers only dates that
      // exist.
      if (dom_ > civil::daysInMonth(y, m)) continue;
      day = first + dom_ - 1;
      if (day < day0_) continue;
      if (day > lastDay) return false;
      n = n_++;
      return true;
    }
  }

 private:
  const Rule& r_;
  int64_t day0_;
  int64_t step_ = 0, k_ = 0, n_ = 0;
  std::vector<int> dows_;
  size_t slot_ = 0;
  int64_t week0_ = 0, y0_ = 0;
  int m0_ = 0, dom_ = 1;
};

}  // namespace

std::optional<int64_t> lastStart(const Series& s, const Rule& r, const tz::Zone& local) {
  const tz::Zone zone = s.allDay ? local : s.zone.value_or(local);
  switch (r.untilKind) {
    // A date includes its whole day, up to 23:59:59 on the wall clock.
    case Until::Date: return instantOfWall(zone, r.until * kDayMs + 86399000);
    case Until::Utc: return r.until;
    case Until::Wall: return instantOfWall(zone, r.until);
    case Until::None: break;
  }
  return std::nullopt;
}

int64_t firstStart(const Series& s, const tz::Zone& local) {
  return s.allDay ? instantOfWall(local, s.startDay * kDayMs) : s.start;
}

// Occurrences come in series order, at most w.limit of them. One that only touches the window
// counts: ending exactly at `from` or starting exactly at `to` is kept.
std::vector<Occurrence> expand(const Series& s, const Window& w) {
  std::vector<Occurrence> out;
  if (w.limit <= 0 || w.from > w.to) return out;
  const tz::Zone zone = s.allDay ? w.local : s.zone.value_or(w.local);
  auto localDay = [&](int64_t ms) { return floorDiv(wallMs(w.local, ms), kDayMs); };
  auto allDayStart = [&](int64_t day) { return instantOfWall(w.local, day * kDayMs); };
  auto allDayEnd = [&](int64_t day) { return instantOfWall(w.local, day * kDayMs + 86399000); };

  int64_t day0, tod = 0, dur = 0, span = 0, searchDay;
  if (s.allDay) {
    if (s.endDay < s.startDay) return out;
    day0 = s.startDay;
    span = s.endDay - s.startDay;
    // Starts early enough to find an event begun before the window but still running: a three-day
    // event has span 2 and goes back 4 days.
    searchDay = localDay(w.from) - (span + 2);
  } else {
    if (s.end < s.start) return out;
    int64_t wall = wallMs(zone, s.start);
    day0 = floorDiv(wall, kDayMs);
    // Repeats keep this time of day, not a fixed 24-hour step: a 09:00 start has 32400000 and
    // stays at 09:00 when the zone's offset changes.
    tod = wall - day0 * kDayMs;
    dur = s.end - s.start;
    searchDay = floorDiv(wallMs(zone, w.from - dur), kDayMs) - 1;
  }
  auto make = [&](int64_t n, int64_t day) {
    Occurrence o{n, 0, 0, 0, 0};
    if (s.allDay) {
      o.start = allDayStart(day);
      o.end = allDayEnd(day + span);
      o.startDay = day;
      o.endDay = day + span;
    } else {
      // The first occurrence keeps its exact instant: when clocks go back a wall time happens
      // twice, and converting would pick the earlier one.
      o.start = day == day0 ? s.start : instantOfWall(zone, day * kDayMs + tod);
      o.end = o.start + dur;
      o.startDay = localDay(o.start);
      // An end at midnight belongs to the day before, hence the 1 ms. The max keeps an event of
      // zero length on its start day.
      o.endDay = localDay(std::max(o.start, o.end - 1));
    }
    return o;
  };

  if (!s.rule) {
    Occurrence o = make(0, day0);
    if (o.end >= w.from && o.start <= w.to) out.push_back(o);
    return out;
  }
  const Rule& r = *s.rule;
  auto untilAt = lastStart(s, r, w.local);
  // The start is always the series' first occurrence, whatever the rule
  // says after it; a rule whose end lies before it repeats nothing.
  if (r.interval > kMaxInterval || (untilAt && *untilAt < firstStart(s, w.local))) {
    Occurrence o = make(0, day0);
    if (o.end >= w.from && o.start <= w.to) out.push_back(o);
    return out;
  }
  int64_t windowEnd = untilAt ? std::min(w.to, *untilAt) : w.to;
  // Candidates after this day start after the window end in any zone.
  int64_t lastDay = floorDiv(windowEnd, kDayMs) + 2;

  Candidates c(r, day0, searchDay);
  int64_t day, n;
  while (c.next(lastDay, day, n)) {
    // Numbers start at 0, so a COUNT of 3 allows 0, 1 and 2. An excluded day has used its number,
    // so leaving it out does not lengthen the series.
    if (r.count && n >= *r.count) break;
    Occurrence o = make(n, day);
    if (o.start > windowEnd) break;
    if (o.end >= w.from && !(s.excluded && s.excluded->count(day))) {
      out.push_back(o);
      if (int64_t(out.size()) >= w.limit) break;
    }
  }
  return out;
}

}  // namespace fg::store::recurrence
