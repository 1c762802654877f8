/*
 * Tests the TOML layer: quoting, parsing, document order and the record reader. Each test puts
 * short texts through td::parse and checks either the values that come back or the reason and
 * position of the failure. Many reasons are compared word for word, including those that toml++
 * words itself, so a change of wording in the reader or the library shows up here.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/document.hpp"

namespace fp = ferngrove::project;
namespace td = ferngrove::project::toml_doc;

namespace {

// Whatever text the manifest writer quotes must read back unchanged: the
// purpose may hold any character but NUL, line breaks and DEL included.
TEST(TomlDocument, QuotedStringsReadBack) {
  std::string all;
  // The counter is an int because a signed char can never reach 0x80, and the loop would not end.
  for (int b = 1; b < 0x80; ++b) all += static_cast<char>(b);
  // After the ASCII set come UTF-8 sequences of two, three and four bytes, two C1 controls, runs
  // of three quotes of both kinds, which could end a multi-line string early, and a text of
  // nothing but line feeds.
  const std::string texts[] = {all, "", "\"\\\"", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xBF", "\xC2\x85\xC2\x9F",
                               "'''\"\"\"", std::string(3000, '\n')};
  for (const std::string& t : texts) {
    auto doc = td::parse("v = " + td::quote_string(t) + "\n");
    ASSERT_TRUE(doc.ok()) << doc.error().reason;
    EXPECT_EQ(doc.value()["v"].value<std::string>(), t);
  }
}

// Non-ASCII text where the parser looks for white space: toml++ 3.3 must
// never be shown such a character (its white-space table has undefined
// behaviour there), yet failures read as it would word them and valid text
// keeps its value.
TEST(TomlDocument, NonAsciiWhereWhiteSpaceMayStand) {
  struct Failing {
    const char* text;
    const char* reason;
    uint32_t line, column;
  } failing[] = {
      {"\xC3\xA9 = 1", "Error while parsing root table: expected keys, tables, whitespace or comments, saw '\xC3\xA9'",
       1, 1},
      {"a = 1 \xC4\x80", "Error while parsing key-value pair: expected a comment or whitespace, saw '\xC4\x80'", 1, 7},
      {"a = \"\xC3\xA9\" # ok\nb = [1, \xE2\x80\x90]", "Error while parsing value: could not determine value type", 2, 9},
      {"[t\xD0\xB6]", "Error while parsing table header: expected ']', saw '\xD0\xB6'", 1, 3},
      {"a = \"\"\"\\\xC3\xA9\"\"\"", "Error while parsing string: unknown escape sequence '\\\xC3\xA9'", 1, 9},
      {"a = 1\n\xC2\xA0" "b = 2", "Error while parsing root table: expected space or tab, saw '\\u00A0'", 2, 1},
  };
  for (const auto& c : failing) {
    auto doc = td::parse(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().reason, c.reason) << c.text;
    // U+FFFD is what the guard writes over such a character; finding it in a reason would mean the
    // original was not put back.
    EXPECT_EQ(doc.error().reason.find("\xEF\xBF\xBD"), std::string::npos) << doc.error().reason;
    ASSERT_TRUE(doc.error().at.has_value());
    EXPECT_EQ(doc.error().at->line, c.line) << c.text;
    EXPECT_EQ(doc.error().at->column, c.column) << c.text;
  }
  // In the second and third texts a non-ASCII character follows a line-ending backslash and must
  // come back as itself although the guard rewrites it as an escape. The third ends in five
  // quotes: two belong to the value and three close the string.
  struct Valid {
    const char* text;
    const char* value;
  } valid[] = {
      {"# \xC3\xA9 \xC4\x80\nv = '\xC3\xA9' # \xC4\x80", "\xC3\xA9"},
      {"v = \"\"\"x\\\n   \xC3\xA9\xC4\x80\"\"\"", "x\xC3\xA9\xC4\x80"},
      {"v = \"\"\"x\\  \r\n\t\n\xD0\xB6 \\\" \xC3\xA9\"\"\"\"\"", "x\xD0\xB6 \" \xC3\xA9\"\""},
      {"\"\xC3\xA9\" = 'x'\nv = \"\\\"\xC3\xA9\"", "\"\xC3\xA9"},
  };
  for (const auto& c : valid) {
    auto doc = td::parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error().with_position();
    EXPECT_EQ(doc.value()["v"].value<std::string>(), c.value) << c.text;
  }
}

TEST(TomlDocument, KeysInTextOrder) {
  auto doc = td::parse("zeta = 1\nalpha = 2\n[mid]\nx = 1\n[[arr]]\n[beta]\n");
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  // A toml++ table iterates in key order, which would put alpha first, so the order of the text
  // has to be restored by in_document_order.
  for (const td::Entry& e : td::in_document_order(doc.value())) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "arr", "beta"}));
}

TEST(TomlDocument, SyntaxErrorsAreValuesWithPositions) {
  auto doc = td::parse("a = 1\na = 2\n");
  ASSERT_FALSE(doc.ok());
  ASSERT_TRUE(doc.error().at.has_value());
  EXPECT_EQ(doc.error().at->line, 2u);
  EXPECT_NE(doc.error().with_position().find(" at line 2 column "), std::string::npos);
  // Finding the reason at index 0 shows that the position is added after it.
  EXPECT_EQ(doc.error().with_position().rfind(doc.error().reason, 0), 0u);
}

TEST(TomlDocument, RecordReaderMessages) {
  // `second` is the optional field: leaving it out passes in both the table and the array form,
  // while leaving out `first` fails.
  const td::RecordShape shape{"struct Pair", {{"first"}, {"second", false}}, true, true};
  auto read = [&](const std::string& text) -> std::string {
    auto doc = td::parse(text);
    if (!doc.ok()) return "syntax: " + doc.error().reason;
    auto st = td::read_record(*doc.value().get("p"), shape, [](size_t, const toml::node& v) -> td::ReadStatus {
      auto s = td::read_string(v);
      if (!s.ok()) return ferngrove::support::Err{std::move(s).error()};
      return ferngrove::support::ok_unit;
    });
    return st.ok() ? "" : st.error().reason;
  };
  EXPECT_EQ(read("p = { first = 'a' }"), "");
  EXPECT_EQ(read("p = ['a']"), "");
  EXPECT_EQ(read("p = []"), "invalid length 0, expected struct Pair with 2 elements");
  EXPECT_EQ(read("p = ['a', 'b', 'c']"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read("p = { second = 'b' }"), "missing field `first`");
  // Both values are wrong; the error names 1 because members are read in the order of the text,
  // not of the shape.
  EXPECT_EQ(read("p = { second = 1, first = 2 }"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read("p = { third = 1 }"), "unknown field `third`, expected `first` or `second`");
  EXPECT_EQ(read("p = true"), "invalid type: boolean `true`, expected struct Pair");
  EXPECT_EQ(read("p = 1979-05-27"), "invalid type: date, expected struct Pair");
}

}  // namespace
