// The diff under the merges (a longest common subsequence, checked against
// dynamic programming), the regions of line and word merges, and the
// marker text's line breaks.
#include <gtest/gtest.h>

#include <random>

#include "text.hpp"

namespace {

namespace m = fg::merge;

// Entry t[i][j] is the length of the longest common subsequence of a from i on and b from j on;
// the extra row and column stay 0 for an empty rest. For a = {1,2,3} and b = {2,3}, t[1][0] is 2
// and t[0][0] takes the larger of 2 and 1.
size_t lcsLength(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  // Both indexes run down because a cell reads the row below and the column to its right.
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;) t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

TEST(MergeDiff, MatchesAreALongestCommonSubsequence) {
  // A fixed seed gives the same rounds on each run, so a failing round number can be run again.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    // Two to five distinct tokens make repeats common, so several longest matchings may exist; the
    // test therefore compares lengths and validity, not the pairs themselves. Lengths run from 0
    // to 15, empty inputs included.
    const uint32_t alphabet = 2 + rng() % 4;
    std::vector<uint32_t> a(rng() % 16), b(rng() % 16);
    for (auto& x : a) x = rng() % alphabet;
    for (auto& x : b) x = rng() % alphabet;
    const auto pairs = m::matchTokens(a, b);
    ASSERT_EQ(pairs.size(), lcsLength(a, b)) << "round " << round;
    for (size_t k = 0; k < pairs.size(); ++k) {
      ASSERT_EQ(a[pairs[k].first], b[pairs[k].second]);
      if (k) {
        // Strict growth on both sides means no token is matched twice and no two matches cross.
        ASSERT_TRUE(pairs[k].first > pairs[k - 1].first && pairs[k].second > pairs[k - 1].second);
      }
    }
  }
}

// Brackets keep the borders between regions visible, so a wrong split fails even when the joined
// text is right.
std::string show(const std::vector<m::Region>& regions) {
  std::string out;
  for (const auto& r : regions) out += r.conflict ? "[" + r.local + "|" + r.remote + "]" : "(" + r.content + ")";
  return out;
}

TEST(MergeText, Regions) {
  struct Case {
    const char *name, *local, *base, *remote;
    m::Grain grain;
    const char* want;
  } cases[] = {
      {"both sides' edits kept", "a\nB\nc\nd\n", "a\nb\nc\nd\n", "a\nb\nc\nD\n", m::Grain::Lines, "(a\nB\nc\nD\n)"},
      {"conflict keeps each side's breaks", "a\nL\nz\n", "a\nb\nz\n", "a\nR\r\nz\n", m::Grain::Lines, "(a\n)[L\n|R\r\n](z\n)"},
      {"delete against edit", "a\nz\n", "a\nb\nz\n", "a\nB\nz\n", m::Grain::Lines, "(a\n)[|B\n](z\n)"},
      {"empty texts", "", "", "", m::Grain::Lines, ""},
      {"words of one line changed apart merge", "the quick fox jumps\n", "the slow fox jumps\n", "the slow fox leaps\n",
       m::Grain::Words, "(the quick fox leaps\n)"},
      {"the same word changed apart stays a line conflict", "one red two\n", "one blue two\n", "one green two\n",
       m::Grain::Words, "[one red two\n|one green two\n]"},
      {"adjacent lines changed apart merge", "x\nb\n", "a\nb\n", "a\nc\n", m::Grain::Words, "(x\nc\n)"},
      {"adjacent lines conflict as lines", "x\nb\n", "a\nb\n", "a\nc\n", m::Grain::Lines, "[x\nb\n|a\nc\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(m::mergeRegions(c.local, c.base, c.remote, c.grain)), c.want) << c.name;
}

TEST(MergeText, RegionsJson) {
  EXPECT_EQ(m::regionsJson(m::mergeRegions("a\nL\n", "a\n", "a\nR\n", m::Grain::Lines)),
            R"({"regions":[{"type":"clean","content":"a\n"},{"local":"L\n","remote":"R\n"}],"hasConflicts":true})");
  // A change on one side is taken, and no line break is added to a text without one.
  EXPECT_EQ(m::regionsJson(m::mergeRegions("x", "x", "y", m::Grain::Lines)),
            R"({"regions":[{"type":"clean","content":"y"}],"hasConflicts":false})");
}

// The second case has no break to copy: the markers fall back to a plain newline, and one is put
// after L, b and R so that each marker starts a line.
TEST(MergeText, MarkersTakeTheTextsLineBreaks) {
  EXPECT_EQ(m::mergeWithMarkers("a\r\nL\r\n", "a\r\nb\r\n", "a\r\nR\r\n", m::Grain::Lines),
            "a\r\n<<<<<<< local\r\nL\r\n||||||| base\r\nb\r\n=======\r\nR\r\n>>>>>>> remote\r\n");
  EXPECT_EQ(m::mergeWithMarkers("L", "b", "R", m::Grain::Lines),
            "<<<<<<< local\nL\n||||||| base\nb\n=======\nR\n>>>>>>> remote\n");
}

}  // namespace
