// Calendar arithmetic on the proleptic Gregorian calendar: days since the
// epoch, dates as "YYYY-MM-DD" and instants as the ISO texts the page's
// Date writes. Parsing is strict: a date must exist ("2025-02-30" does not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fg::store::civil {

struct Date {
  int64_t y;
  int m, d;
};

int64_t daysFromCivil(int64_t y, int m, int d);
Date civilFromDays(int64_t days);
int weekday(int64_t days);  // 0 = Sunday
int daysInMonth(int64_t y, int m);
int64_t floorDiv(int64_t a, int64_t b);

// "YYYY-MM-DD" naming a real day.
std::optional<int64_t> parseDay(std::string_view s);
std::string formatDay(int64_t days);

// An ISO 8601 instant with a zone ("Z" or ±HH:MM), optional fraction, as
// milliseconds since the epoch.
std::optional<int64_t> parseInstant(std::string_view s);
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string formatInstant(int64_t ms);
// The same text at the end of `out` (no text of its own to make: a year of
// slots writes thousands).
void appendInstant(std::string& out, int64_t ms);

inline constexpr int64_t kDayMs = 86400000;

}  // namespace fg::store::civil
