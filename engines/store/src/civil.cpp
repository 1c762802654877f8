/*
 * Converts between calendar dates, day counts and millisecond instants using integer arithmetic
 * alone. Years are counted from March inside the conversions, which puts the leap day at the end
 * of the year and lets one formula give every month's start. Text goes through strict digit checks
 * into a day count and then milliseconds; the formatters take the same path backwards, rounding
 * down so that times before 1970 land on the right day.
 */
#include "civil.hpp"

#include <cctype>

namespace fg::store::civil {

// C++ division cuts toward zero, so a remainder with a sign opposite to the divisor takes one more
// off: -1 over 86400000 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Splits the year into 400-year eras of 146097 days. For 1970-01-01 the March year is 1969, so era
// is 4, yoe 369 and doy 306; the sum is 719468 and the result 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Undoes daysFromCivil step by step. January and February are months 10 and 11 of the March year,
// so the last line adds the calendar year back for them.
Date civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (m <= 2), m, d};
}

// Day 0 was a Thursday: (0 + 11) % 7 is 4. The 11 also keeps negative days in range, as their
// remainder is at least -6.
int weekday(int64_t days) { return int(((days % 7) + 11) % 7); }

// The month indexes the table directly and must be 1 to 12; parseDay tests that before it calls.
int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

namespace {
// -1 means too short or not a digit, which no real reading can equal, so callers test for a
// negative.
int digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}
}  // namespace

std::optional<int64_t> parseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
  return daysFromCivil(y, m, d);
}

namespace {
// Digits are collected from the last to the first and then reversed. The value must not be
// negative; putDay writes the sign itself.
void put(std::string& out, int64_t v, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n) out.push_back(buf[--n]);
}
void putDay(std::string& out, int64_t days) {
  Date c = civilFromDays(days);
  if (c.y < 0) {
    out.push_back('-');
    c.y = -c.y;
  }
  put(out, c.y, 4);
  out.push_back('-');
  put(out, c.m, 2);
  out.push_back('-');
  put(out, c.d, 2);
}
}  // namespace

std::string formatDay(int64_t days) {
  std::string out;
  out.reserve(10);
  putDay(out, days);
  return out;
}

std::optional<int64_t> parseInstant(std::string_view s) {
  if (s.size() < 17 || s[10] != 'T' || s[13] != ':') return std::nullopt;
  auto day = parseDay(s.substr(0, 10));
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = 0;
  if (!day || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  size_t p = 16;
  int64_t ms = 0;
  if (p < s.size() && s[p] == ':') {
    sec = digits(s, p + 1, 2);
    if (sec < 0 || sec > 59) return std::nullopt;
    p += 3;
    if (p < s.size() && s[p] == '.') {
      size_t q = ++p;
      // Digits weigh 100, 10, 1 and then 0, so ".5" is 500 ms and anything past the third digit is
      // accepted but adds nothing.
      int64_t scale = 100;
      while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        ms += (s[p] - '0') * scale;
        scale /= 10;
        ++p;
      }
      if (p == q) return std::nullopt;
    }
  }
  int64_t offset = 0;
  if (p < s.size() && s[p] == 'Z' && p + 1 == s.size()) {
  } else if (p + 6 == s.size() && (s[p] == '+' || s[p] == '-') && s[p + 3] == ':') {
    int oh = digits(s, p + 1, 2), om = digits(s, p + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = (s[p] == '-' ? -1 : 1) * (oh * 60 + om) * 60000;
  } else {
    return std::nullopt;
  }
  // The offset is taken away to reach UTC: 09:00+02:00 is 07:00Z.
  return *day * kDayMs + (h * 3600 + mi * 60 + sec) * int64_t(1000) + ms - offset;
}

void appendInstant(std::string& out, int64_t ms) {
  // One millisecond before the epoch gives day -1 and 86399999 within it, so the text is
  // 1969-12-31T23:59:59.999Z.
  int64_t day = floorDiv(ms, kDayMs), in = ms - day * kDayMs;
  Date c = civilFromDays(day);
  if (c.y < 0 || c.y > 9999) {
    putDay(out, day);
  } else {
    char d[10] = {char('0' + c.y / 1000), char('0' + c.y / 100 % 10), char('0' + c.y / 10 % 10), char('0' + c.y % 10), '-',
                  char('0' + c.m / 10), char('0' + c.m % 10), '-', char('0' + c.d / 10), char('0' + c.d % 10)};
    out.append(d, sizeof d);
  }
  const int h = int(in / 3600000), mi = int(in / 60000 % 60), sec = int(in / 1000 % 60), f = int(in % 1000);
  char t[14] = {'T', char('0' + h / 10), char('0' + h % 10), ':', char('0' + mi / 10), char('0' + mi % 10), ':',
                char('0' + sec / 10), char('0' + sec % 10), '.', char('0' + f / 100), char('0' + f / 10 % 10), char('0' + f % 10), 'Z'};
  out.append(t, sizeof t);
}

std::string formatInstant(int64_t ms) {
  std::string out;
  out.reserve(24);
  appendInstant(out, ms);
  return out;
}

}  // namespace fg::store::civil
