// History contents, snapshots and compaction, and the holiday table.
#include <gtest/gtest.h>

#include "history/history.hpp"
#include "planning/holidays.hpp"
#include "json.hpp"

namespace {

namespace hi = fg::store::history;
using fg::json::Value;
// Checks that history text survives being split from its snapshot: a content object is named by
// its hash, a migrated snapshot is left with an empty content, and resolving needs the contents
// handed in beside it. Compaction is tested as pure planning, a list and a time in, lists of
// identifiers out. The holiday table is tested apart from these and shares no data with them.
Value j(const std::string& t) { return fg::json::parse(t).value(); }

TEST(History, ContentsAreAddressedByWhatTheyHoldAndChecked) {
  Value c = hi::prepareContent("file", "hello ✓", 1).value();
  // The identifier carries the first 32 characters of the hash and the projection version, so
  // equal text under one version has one identifier.
  EXPECT_EQ(c.find("id")->as_string(), "sc_" + c.find("canonicalHash")->as_string().substr(0, 32) + "_p1");
  EXPECT_EQ(fg::json::stringify(hi::prepareContent("file", "hello ✓", 1).value()), fg::json::stringify(c));
  EXPECT_EQ(hi::openContent(c, "file", 1).value(), "hello ✓");
  EXPECT_EQ(hi::openContent(c, "file", 0.5).error(), "v2_history_projection_invalid: a whole projection version from 1");
  Value forged = c;
  // Both byte counts are set along with the new payload, so that the lengths are not what refuses
  // it but the hash kept from the old text.
  forged.set("payload", Value("aGVsbG8gIQ=="));
  forged.set("encodedBytes", Value(uint64_t(12)));
  forged.set("uncompressedBytes", Value(uint64_t(7)));
  EXPECT_EQ(hi::openContent(forged, "file", 1).error(), "v2_history_content_hash_mismatch");
  Value later = c;
  later.set("codec", Value("zstd"));
  EXPECT_EQ(hi::openContent(later, "file", 1).error(), "v2_payload_requires_newer_app: unknown history codec zstd");
  Value wire = hi::promoteForWire(c, "acct").value();
  EXPECT_TRUE(hi::validateWireObject(wire, c.find("id")->as_string(), c.find("canonicalHash")->as_string()).ok());
  EXPECT_EQ(hi::validateWireObject(wire, "sc_other", c.find("canonicalHash")->as_string()).error(),
            "v2_history_content_identity_mismatch");
}

TEST(History, InlineSnapshotsMoveOutAndResolveBack) {
  Value snap = j(R"({"id":"s1","entityType":"file","entityId":"f1","content":"old text","createdAt":"2026-01-01"})");
  Value moved = hi::migrateInlineSnapshot(snap).value();
  const Value& s = *moved.find("snapshot");
  EXPECT_EQ(s.find("content")->as_string(), "");
  Value contents = Value::array();
  contents.push(*moved.find("content"));
  EXPECT_EQ(hi::resolveSnapshot(s, contents).value().find("content")->as_string(), "old text");
  // rfind from position 0 answers 0 only when the text begins with the prefix, so what follows the
  // error code is left open.
  EXPECT_EQ(hi::resolveSnapshot(s, j("[]")).error().rfind("v2_history_content_missing", 0), 0u);
  // The sheet's text is parsed and written afresh: the space goes and 1.50 becomes 1.5.
  EXPECT_EQ(hi::projectSnapshot("sheet", j(R"({"content":"{\"a\": 1.50}"})")).value(), R"({"a":1.5})");
}

TEST(History, CompactionKeepsRecentDailyWeeklyAndTheUsersOwn) {
  std::string list = "[";
  // Three a day for the last 40 days, newest first; one labelled long ago.
  for (int d = 0; d < 40; ++d)
    for (int k = 0; k < 3; ++k) {
      char day[16];
      // Day 0 is March 9, day 8 is March 1 and day 9 is February 28; k gives the hours 12, 11 and
      // 10, so within a day the lower number is newer.
      std::snprintf(day, sizeof day, "2026-%02d-%02d", d < 9 ? 3 : (d < 40 ? 2 : 1), d < 9 ? 9 - d : 28 - (d - 9) % 28);
      list += std::string(list.size() > 1 ? "," : "") + "{\"id\":\"s" + std::to_string(d * 3 + k) +
              "\",\"entityId\":\"f\",\"createdAt\":\"" + day + "T1" + std::to_string(2 - k) + ":00:00Z\",\"contentId\":\"c" +
              std::to_string(d * 3 + k) + "\"}";
    }
  list += ",{\"id\":\"old\",\"entityId\":\"f\",\"createdAt\":\"2020-01-01T00:00:00Z\",\"label\":\"v1\"}]";
  Value plan = hi::planCompaction(j(list), j(R"({"keepLatest":5})"), "2026-03-09T20:00:00Z").value();
  auto has = [&](const char* key, const std::string& id) {
    for (const Value& v : plan.find(key)->as_array())
      if (v.as_string() == id) return true;
    return false;
  };
  EXPECT_TRUE(has("keep", "s0") && has("keep", "s4")) << "the newest five";
  // s3, s4 and s5 are March 8 at 12, 11 and 10. The first two are among the newest five; s5 is
  // outside them, and s3 already stands for its day.
  EXPECT_TRUE(has("remove", "s5")) << "a third of the same day";
  EXPECT_TRUE(has("keep", "s6")) << "the newest of the day before";
  EXPECT_TRUE(has("keep", "old")) << "labelled";
  EXPECT_TRUE(has("unreferencedContents", "c5"));
  // 40 times 3 and the labelled one make 121: no snapshot may drop out of the plan.
  EXPECT_EQ(plan.find("keep")->as_array().size() + plan.find("remove")->as_array().size(), 121u);
}

TEST(Holidays, FederalHolidaysObservedDaysAndObservances) {
  auto list = [](const char* from, const char* to, bool obs) {
    Value o = Value::object();
    o.set("observances", Value(obs));
    std::string out;
    Value all = fg::store::holidays::calendarHolidays("US", o, from, to).value();
    for (const Value& h : all.as_array()) out += h.find("date")->as_string() + " " + h.find("id")->as_string() + "\n";
    return out;
  };
  // 2026-07-04 is a Saturday: observed on Friday the 3rd.
  EXPECT_EQ(list("2026-07-01", "2026-07-31", false), "2026-07-03 2026-independence-day-observed\n2026-07-04 2026-independence-day\n");
  EXPECT_EQ(list("2026-11-01", "2026-11-30", false), "2026-11-11 2026-veterans-day\n2026-11-26 2026-thanksgiving-day\n");
  EXPECT_EQ(list("2026-04-01", "2026-04-30", true), "2026-04-05 2026-easter\n");
  // New Year's Day 2028 is a Saturday: observed on the last day of 2027.
  EXPECT_NE(list("2027-12-31", "2027-12-31", false).find("2028-new-years-day-observed"), std::string::npos);
  EXPECT_EQ(fg::store::holidays::calendarHolidays("FR", Value::object(), "2026-01-01", "2026-01-02").error(),
            "v2_holidays_region_unsupported: FR");
}

}  // namespace
