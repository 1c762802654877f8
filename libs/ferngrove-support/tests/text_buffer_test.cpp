#include "ferngrove/support/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ferngrove/support/json.hpp"

namespace {

using ferngrove::support::TextBuffer;
namespace json = ferngrove::support::json;

// Text written through room()/commit() and append(), across the move from
// the heap into a mapping and far into the mapping, reads back byte for
// byte; the prefix lands right before it without the text moving.
TEST(TextBuffer, GrowsFromTheHeapIntoAMappingKeepingEveryByte) {
  for (size_t total : {size_t{0}, size_t{10}, TextBuffer::kMapFrom - 20, TextBuffer::kMapFrom, size_t{5} << 20}) {
    TextBuffer b;
    std::string expected;
    for (size_t i = 0; expected.size() < total; ++i) {
      std::string piece = std::to_string(i) + (i % 7 == 0 ? std::string(1000, 'x') : ",");
      if (i % 2) {
        b.append(piece);
      } else {
        char* o = b.room(piece.size() + 64);  // more room than used
        std::memcpy(o, piece.data(), piece.size());
        b.commit(o + piece.size());
      }
      expected += piece;
    }
    ASSERT_EQ(b.view(), expected) << total;
    if (total <= 10) {
      EXPECT_FALSE(b.mapped());
    }
    if (total >= TextBuffer::kMapFrom) {
      EXPECT_TRUE(b.mapped());
    }
    const char* text = b.view().data();
    std::string_view whole = b.prefixed("1");
    if (total > 0) {
      EXPECT_EQ(whole.data() + 1, text) << "the text moved";
    }
    EXPECT_EQ(whole, "1" + expected);
    EXPECT_EQ(whole.data()[whole.size()], '\0');
    EXPECT_EQ(b.prefixed(""), expected);  // a second call puts the new prefix in place
  }
}

TEST(TextBuffer, MovesTruncatesAndRefusesALongPrefix) {
  TextBuffer a(std::string(200000, 'a'));
  a.push_back('!');
  TextBuffer b(std::move(a));
  EXPECT_TRUE(a.view().empty());
  EXPECT_EQ(b.size(), 200001u);
  b.truncate(3);
  EXPECT_EQ(b.view(), "aaa");
  a = std::move(b);
  EXPECT_EQ(a.view(), "aaa");
  EXPECT_EQ(a.prefixed(std::string(TextBuffer::kFrontRoom, 'p')), std::string(TextBuffer::kFrontRoom, 'p') + "aaa");
  EXPECT_THROW(a.prefixed(std::string(TextBuffer::kFrontRoom + 1, 'p')), std::length_error);
  TextBuffer empty;
  EXPECT_EQ(empty.prefixed("0"), "0");
}

// What its writer marked well-formed stays so while it moves, and is
// forgotten by any change of the text.
TEST(TextBuffer, AWellFormedMarkLastsUntilTheTextChanges) {
  TextBuffer a("[1]");
  EXPECT_FALSE(a.known_utf8());
  a.mark_known_utf8();
  TextBuffer b(std::move(a));
  EXPECT_TRUE(b.known_utf8());
  EXPECT_FALSE(a.known_utf8());
  b.prefixed("1");
  EXPECT_TRUE(b.known_utf8());
  for (auto change : {+[](TextBuffer& t) { t.push_back('\xFF'); }, +[](TextBuffer& t) { t.append("x"); },
                      +[](TextBuffer& t) { t.truncate(1); }, +[](TextBuffer& t) { t.commit(t.room(1)); }}) {
    TextBuffer c("[1]");
    c.mark_known_utf8();
    change(c);
    EXPECT_FALSE(c.known_utf8());
  }
}

// A dropped mapping is taken up by the next large text, its pages already
// in place; what the last text left there never shows in the new one.
TEST(TextBuffer, ADroppedMappingServesTheNextLargeText) {
  const char* first = nullptr;
  {
    TextBuffer a(std::string(3 << 20, 'a'));
    ASSERT_TRUE(a.mapped());
    first = a.view().data();
  }
  TextBuffer b(std::string(1 << 20, 'b'));
  ASSERT_TRUE(b.mapped());
  EXPECT_EQ(b.view().data(), first);
  EXPECT_EQ(b.view(), std::string(1 << 20, 'b'));
  TextBuffer c(std::string(1 << 20, 'c'));  // the kept one is taken: a mapping of its own
  EXPECT_NE(c.view().data(), first);
  EXPECT_EQ(c.view(), std::string(1 << 20, 'c'));
}

// write_double's short way for doubles with few decimals gives exactly the
// text of the writer's general way.
TEST(JsonWriteDouble, MatchesTheWriterForEveryValue) {
  std::vector<double> values = {0.0,     -0.0,      1.0,       -1.0,     0.5,           2500.25,   0.0001,
                                -0.0001, 0.00005,   0.1,       0.3,      0.1 + 0.2,     1e9,       -1e9,
                                999999999.9999,     123456789.1234,      100000000.5,   1e-7,      5e-324,
                                1.7976931348623157e308,                  9007199254740993.0,      12.34567};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) /
                     std::pow(10.0, static_cast<double>(rng() % 7)));
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    char buf[json::kDoubleTextBytes];
    std::string ours(buf, json::write_double(buf, d));
    ASSERT_EQ(ours, json::write(json::Value(d))) << d;
  }
}

}  // namespace
