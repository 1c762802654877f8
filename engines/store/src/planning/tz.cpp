/*
 * Finds a zone by name in the built-in tables and converts between UTC and wall time in seconds. A
 * zone has recorded changes of offset and may have a POSIX-style rule, parsed when the Zone is
 * made, that takes over from the last recorded change. offsetAt chooses between the two, and toUtc
 * goes the other way by trying nearby offsets and checking them with offsetAt.
 */
#include "tz.hpp"

#include "civil.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fg::store::tz {
namespace {

#include "tzdb.inc"

constexpr ZoneType kUtcType[] = {{0, 0}};
// The null tables are usable only because the count is 0, which offsetAt tests before it reads
// `times`.
constexpr ZoneData kUtc = {nullptr, nullptr, 0, kUtcType, 1, ""};

using civil::daysFromCivil;
using civil::floorDiv;
int64_t yearOf(int64_t days) { return civil::civilFromDays(days).y; }
bool leap(int64_t y) { return civil::daysInMonth(y, 2) == 29; }

using Rule = Zone::Rule;

struct Cursor {
  const char* p;
  bool name() {
    if (*p == '<') {
      const char* q = std::strchr(p, '>');
      if (!q) return false;
      p = q + 1;
      return true;
    }
    const char* s = p;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    return p - s >= 3;
  }
  bool number(int& out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    out = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) out = out * 10 + (*p++ - '0');
    return true;
  }
  // [+-]hh[:mm[:ss]] as seconds.
  bool hms(int32_t& out) {
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int h = 0, m = 0, s = 0;
    if (!number(h)) return false;
    if (*p == ':') {
      ++p;
      if (!number(m)) return false;
      if (*p == ':') {
        ++p;
        if (!number(s)) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + s);
    return true;
  }
  bool when(Rule::When& w) {
    if (*p == 'J') {
      ++p;
      w.kind = 'J';
      if (!number(w.a)) return false;
    } else if (*p == 'M') {
      ++p;
      w.kind = 'M';
      if (!number(w.a) || *p++ != '.' || !number(w.b) || *p++ != '.' || !number(w.c)) return false;
    } else {
      w.kind = 'D';
      if (!number(w.a)) return false;
    }
    // Without a "/time" part, w.time keeps the 7200 (02:00) that parseRule set beforehand.
    if (*p == '/') {
      ++p;
      if (!hms(w.time)) return false;
    }
    return true;
  }
};

Rule parseRule(const char* text) {
  Rule r;
  Cursor c{text};
  int32_t off;
  if (!*text || !c.name() || !c.hms(off)) return r;
  // POSIX counts hours west as positive, the reverse of this code: "EST5" gives -18000.
  r.stdOff = -off;
  r.valid = true;
  if (!*c.p) return r;
  // From here on a fault returns a blank rule, so no half-read one gets out with `valid` set.
  if (!c.name()) return Rule{};
  r.hasDst = true;
  r.dstOff = r.stdOff + 3600;
  if (*c.p && *c.p != ',') {
    if (!c.hms(off)) return Rule{};
    r.dstOff = -off;
  }
  // Without dates the rule is the one POSIX gives: M3.2.0 and M11.1.0.
  r.start = {'M', 3, 2, 0, 7200};
  r.end = {'M', 11, 1, 0, 7200};
  if (*c.p == ',') {
    ++c.p;
    if (!c.when(r.start) || *c.p++ != ',' || !c.when(r.end)) return Rule{};
  }
  return r;
}

// The day (days since the epoch) a rule date names in a year.
int64_t ruleDay(const Rule::When& w, int64_t y) {
  int64_t jan1 = daysFromCivil(y, 1, 1);
  // "J" days leave out 29 February, so J60 is 1 March in leap years too.
  if (w.kind == 'J') return jan1 + w.a - 1 + (leap(y) && w.a >= 60 ? 1 : 0);
  if (w.kind == 'D') return jan1 + w.a;
  int64_t first = daysFromCivil(y, w.a, 1);
  // Day 0 was a Thursday, and 11 % 7 is 4. Adding 11 rather than 4 keeps days before 1970 from
  // going negative.
  int wd = int(((first % 7) + 11) % 7);  // 0 = Sunday
  // M3.2.0 in 2024: 1 March is a Friday (5), so the first Sunday is 2 days on, the 3rd, and the
  // second is the 10th.
  int64_t day = first + (w.c - wd + 7) % 7 + 7 * (w.b - 1);
  if (w.b == 5) {
    int64_t next = w.a == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, w.a + 1, 1);
    while (day >= next) day -= 7;
  }
  return day;
}

int32_t ruleOffset(const Rule& r, int64_t utc) {
  if (!r.hasDst) return r.stdOff;
  int64_t y = yearOf(floorDiv(utc + r.stdOff, 86400));
  // Starts are written in standard time, ends in daylight time.
  int64_t s = ruleDay(r.start, y) * 86400 + r.start.time - r.stdOff;
  int64_t e = ruleDay(r.end, y) * 86400 + r.end.time - r.dstOff;
  // When the start comes after the end, as in southern zones, daylight time is everything outside
  // the stretch from end to start.
  bool dst = s < e ? (utc >= s && utc < e) : !(utc >= e && utc < s);
  return dst ? r.dstOff : r.stdOff;
}

}  // namespace

Zone::Zone(const ZoneData* d) : data_(d), rule_(d->rule[0] ? parseRule(d->rule) : Rule{}) {}

std::optional<Zone> Zone::find(std::string_view name) {
  auto begin = std::begin(kZoneNames), end = std::end(kZoneNames);
  // The binary search needs kZoneNames sorted by name; the match is exact, case included.
  auto it = std::lower_bound(begin, end, name, [](const ZoneName& z, std::string_view n) { return z.name < n; });
  if (it != end && it->name == name) return Zone(it->zone);
  return std::nullopt;
}

Zone Zone::utc() { return Zone(&kUtc); }

int32_t Zone::offsetAt(int64_t utc) const {
  const ZoneData& d = *data_;
  if (d.count == 0 || utc < d.times[0]) {
    if (d.count == 0 && rule_.valid) return ruleOffset(rule_, utc);
    return d.typeTable[0].offset;
  }
  const int64_t* last = d.times + d.count;
  // Finds the last change at or before `utc`, so a change applies from its own second.
  const int64_t* at = std::upper_bound(d.times, last, utc) - 1;
  if (at == last - 1 && rule_.valid) return ruleOffset(rule_, utc);
  return d.typeTable[d.types[at - d.times]].offset;
}

int64_t Zone::toUtc(int64_t wall) const {
  if (data_->count == 0 && !rule_.hasDst) return wall - offsetAt(wall);
  // The offsets a day either side hold every candidate (no zone changes
  // twice within two days).
  int32_t before = offsetAt(wall - 86400), after = offsetAt(wall + 86400);
  int64_t a = wall - before, b = wall - after;
  bool aOk = offsetAt(a) == before, bOk = offsetAt(b) == after;
  // Clocks going back from +2 h to +1 h show 02:30 twice, at 00:30 and 01:30 UTC; the earlier is
  // taken.
  if (aOk && bOk) return std::min(a, b);
  if (aOk) return a;
  if (bOk) return b;
  // A jump from +1 h to +2 h at 02:00 skips 02:30; it becomes 01:30 UTC, which reads 03:30.
  return a;  // in a gap: the offset before it
}

std::string_view databaseVersion() { return kTzdbVersion; }

}  // namespace fg::store::tz
