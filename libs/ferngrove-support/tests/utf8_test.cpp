#include "ferngrove/support/utf8.hpp"

#include <gtest/gtest.h>

namespace utf8 = ferngrove::support::utf8;

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    size_t count;
  } cases[] = {
      {"plain", "plain", 5},
      {"caf\xC3\xA9", "caf\xC3\xA9", 4},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
      {"a\xFF" "b", "a" + R + "b", 3},
      {"\xF0\x9F\x98", R, 1},                         // truncated 4-byte form: one replacement
      {"\xF0\x9F\x98" "a", R + "a", 2},
      {"\xC0\x80", R + R, 2},                         // overlong: lead byte is never valid
      {"\xE0\x80\x80", R + R + R, 3},                 // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R, 3},                 // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, 4},         // above U+10FFFF
      {"\xE2\x82", R, 1},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", 2},
      {"\x80\x80", R + R, 2},
      {"\xF1\x80\x80\xC3\xA9", R + "\xC3\xA9", 2},
      // The Unicode standard's own example (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
    EXPECT_EQ(utf8::count_code_points(c.in), c.count) << c.in;
    EXPECT_TRUE(utf8::valid(utf8::lossy(c.in)));
  }
  EXPECT_EQ(utf8::valid_prefix("ab\xC3"), 2u);
}

// Long ASCII runs are passed sixteen bytes at a time: a bad byte or a wide
// character anywhere in or after them is still found where it is.
TEST(Utf8, ValidPrefixFindsTheFirstBadByteAfterAsciiRuns) {
  for (size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(utf8::valid_prefix(text), at) << at;
    text.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(utf8::valid(text)) << at;
    text.replace(at, 2, "\xE2\x82");  // cut short by the next byte
    EXPECT_EQ(utf8::valid_prefix(text), at) << at;
  }
}

TEST(Utf8, TruncateCutsOnCharacterBoundaries) {
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  struct Case {
    size_t max;
    size_t len;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const auto& c : cases) EXPECT_EQ(utf8::truncate(s, c.max).size(), c.len) << c.max;
  EXPECT_EQ(utf8::truncate("ab\x80\x80\x80\x80" "cd", 4), "ab\x80\x80");  // stray bytes are cut anywhere
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  std::string out;
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
    std::string one;
    utf8::append(one, cp);
    size_t i = 0;
    EXPECT_EQ(utf8::decode(one, i), cp);
    EXPECT_EQ(i, one.size());
    out += one;
  }
  EXPECT_TRUE(utf8::valid(out));
  size_t i = 0;
  EXPECT_EQ(utf8::decode("\xF0\x9F\x98x", i), 0xFFFDu);
  EXPECT_EQ(i, 3u);
}
