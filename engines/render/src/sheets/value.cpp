/*
 * Converts between calendar days and the day counts that date cells hold, as numbers and as ISO
 * text. parseIsoDay checks a text, has daysFromCivil count its day and adds the time as a
 * fraction; isoDay splits a count back through civilFromDays and prints it. Both directions must
 * apply the same epoch shift, or a date would not survive the round trip.
 */
#include "sheets/value.hpp"

#include <cstdio>
#include <string_view>

namespace fg::render::sheets {

namespace {
constexpr int64_t kEpochShift = 25569;  // 1970-01-01 as a day count from 1899-12-30
}

// Howard Hinnant's civil calendar arithmetic.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Years start in March here, so a leap day falls last, and the division rounds down for years
  // before 0. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, which gives
  // 25569.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468 + kEpochShift;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z -= kEpochShift;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

bool parseIsoDay(std::string_view s, double& serial) {
  int y, m, d;
  // Each bounds test stands before the index it guards. serial is written only when the whole text
  // is accepted.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' || !digits(s, 8, 2, d))
    return false;
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap)) return false;
  double day = double(daysFromCivil(y, unsigned(m), unsigned(d)));
  if (s.size() == 10) {
    serial = day;
    return true;
  }
  int hh, mm, ss = 0;
  if ((s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hh) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mm))
    return false;
  size_t end = 16;
  // A ':' without two digits after it leaves end at 16, so rest starts with ':' and the text is
  // refused.
  if (s.size() >= 19 && s[16] == ':' && digits(s, 17, 2, ss)) end = 19;
  // Fractions of a second and a zone designator are accepted and not kept.
  std::string_view rest = s.substr(end);
  if (!rest.empty() && rest != "Z" && rest.front() != '.' && rest.front() != '+' && rest.front() != '-') return false;
  if (hh > 23 || mm > 59 || ss > 59) return false;
  serial = day + (hh * 3600 + mm * 60 + ss) / 86400.0;
  return true;
}

std::string isoDay(double serial) {
  int64_t y;
  unsigned m, d;
  civilFromDays(int64_t(std::floor(serial)), y, m, d);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  std::string out(buf, size_t(n));
  // For 45000.5 this is 43200 seconds, and the result is "2023-03-15T12:00"; seconds are printed
  // only when they are not zero.
  double secs = std::round((serial - std::floor(serial)) * 86400);
  if (secs > 0 && secs < 86400) {
    int s = int(secs);
    n = std::snprintf(buf, sizeof buf, "T%02d:%02d", s / 3600, s / 60 % 60);
    out.append(buf, size_t(n));
    if (s % 60) {
      n = std::snprintf(buf, sizeof buf, ":%02d", s % 60);
      out.append(buf, size_t(n));
    }
  }
  return out;
}

}  // namespace fg::render::sheets
