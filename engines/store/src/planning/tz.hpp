// The time-zone database the engine carries (generated from the system's
// tzdata at build time): offsets of a zone at an instant, and the instant
// of a wall-clock time in a zone. Times are seconds since the epoch; wall
// times are seconds since the epoch of the same wall clock in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fg::store::tz {

struct ZoneType {
  int32_t offset;
  uint8_t dst;
};
struct ZoneData {
  const int64_t* times;
  const uint8_t* types;
  uint32_t count;
  const ZoneType* typeTable;
  uint32_t typeCount;
  const char* rule;  // POSIX TZ text for times after the last transition
};
struct ZoneName {
  const char* name;
  const ZoneData* zone;
};

class Zone {
 public:
  // "UTC" and every zone and link of the database; none for others.
  static std::optional<Zone> find(std::string_view name);
  static Zone utc();
  // Offset from UTC (seconds) at an instant.
  int32_t offsetAt(int64_t utc) const;
  // The instant of a wall time: a time that falls in a gap is read with the
  // offset before the gap (so 02:30 of a spring-forward night is 03:30), a
  // repeated one is its earlier instant.
  int64_t toUtc(int64_t wall) const;
  int64_t toWall(int64_t utc) const { return utc + offsetAt(utc); }
  const ZoneData* data() const { return data_; }

  explicit Zone(const ZoneData* d);

  // The POSIX rule after the last transition, read once per zone.
  struct Rule {
    bool valid = false, hasDst = false;
    int32_t stdOff = 0, dstOff = 0;
    struct When {
      char kind = 'M';  // 'J' (1–365, no leap day), 'D' (0–365), 'M' (month.week.day)
      int a = 0, b = 0, c = 0;
      int32_t time = 7200;
    } start, end;
  };

 private:
  const ZoneData* data_;
  Rule rule_;
};

std::string_view databaseVersion();

}  // namespace fg::store::tz
