/*
 * Holds the JSON reader and writer against each other and against outside references. Literals are
 * parsed to a Value, checked for kind and content and written back, while written_size and
 * escaped_size must foretell the exact byte count that write produces. The number tests take
 * std::from_chars and std::to_chars as the reference, over chosen edge values and random ones from
 * fixed seeds, so a failure repeats on the next run. Refusal tests compare whole error texts with
 * line and column, so a change in wording or in position counting fails here.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ferngrove/support/json.hpp"

namespace json = ferngrove::support::json;
using json::Kind;
using json::Value;

namespace {

// For texts that must parse. A refusal is recorded as a non-fatal failure and a default Value is
// returned, so the calling test runs on; tests of refusals call json::parse themselves.
Value parsed(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Value();
}

}  // namespace

// A plain integer literal is UInt while it fits 64 unsigned bits and, with a minus sign, Int while
// it fits 64 signed bits; past either range it becomes Float instead of being refused.
// 18446744073709551615 is 2^64 - 1 and stays exact, one more is rounded. "-0" is Float because no
// integer kind can hold a negative zero. 1e-400 underflows quietly to 0.0, whereas 1e400 is an
// error in the refusal test below.
TEST(JsonParse, NumberKindsFollowTheLiteral) {
  struct Case {
    const char* text;
    Kind kind;
    const char* written;
  } cases[] = {
      {"2", Kind::UInt, "2"},
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"-1", Kind::Int, "-1"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::Float, "-0.0"},
      {"2.0", Kind::Float, "2.0"},
      {"1e3", Kind::Float, "1000.0"},
      {"1E+2", Kind::Float, "100.0"},
      {"0.1", Kind::Float, "0.1"},
      {"-0.0", Kind::Float, "-0.0"},
      {"1e-400", Kind::Float, "0.0"},
      {"123456789012345678", Kind::UInt, "123456789012345678"},
  };
  for (const auto& c : cases) {
    Value v = parsed(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(json::write(v), c.written) << c.text;
  }
  // The sign bit is asked for directly because -0.0 == 0.0 holds for doubles. Value equality is
  // stricter than that: it tells the two zeros apart, and the kinds too, so 2 and 2.0 differ.
  EXPECT_TRUE(std::signbit(parsed("-0").as_double()));
  EXPECT_NE(parsed("-0"), parsed("0.0"));
  EXPECT_NE(parsed("2"), parsed("2.0"));
  EXPECT_EQ(parsed("[2]"), Value(json::Array{Value(2)}));
}

// An object is an ordered list of pairs, not a map: three members stay three although two share a
// key, and writing gives all of them back in their first order.
TEST(JsonParse, ObjectsKeepOrderAndDuplicates) {
  Value v = parsed(R"( {"b":1,"a":2,"b":3} )");
  const auto& o = v.as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "b");
  EXPECT_EQ(v.find("b")->as_uint(), 3u);  // last wins for lookups
  EXPECT_EQ(json::write(v), R"({"b":1,"a":2,"b":3})");
}

TEST(JsonParse, StringsDecodeEscapesAndPairs) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xF0\x9F\x98\x80 \xEF\xBF\xBF\"", "\xF0\x9F\x98\x80 \xEF\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).as_string(), c.value) << c.text;
}

// Columns count bytes from 1, and an early end names the last byte read, hence column 0 for empty
// text. In broken UTF-8 a byte that can't start a sequence is blamed itself (0xFF at column 2),
// but after a valid lead byte the blame falls on the byte that fails to continue it: in the 0xC3
// case that is the closing quote, column 3. A surrogate error points at the backslash of its
// escape, and a number out of range at the number's first character.
TEST(JsonParse, RefusesWhatTheGrammarForbids) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"truth", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"// c\n1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonParse, NestingIsLimitedTo512) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse(nest(512)).ok());
  // The 513th bracket is the one refused, so the column equals the depth. The much deeper text
  // further down must likewise end in an ordinary error and not in an exhausted stack.
  auto r = json::parse(nest(513));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 513");
  std::string objects;
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json::parse(objects).ok());
  EXPECT_FALSE(json::parse(std::string(100000, '[')).ok());
}

// The rules passed here are a depth of at most 3 and no repeated keys. Depth is judged as each
// bracket opens, so "[[[[" is TooDeep although it also ends too early. Keys are compared within
// one object only, and a nested object is checked just like the outermost one.
TEST(JsonParse, StricterRulesSayWhichRefused) {
  using R = json::ParseRefusal;
  struct Case {
    std::string text;
    R why;
  } cases[] = {
      {"[[[1]]]", R::None},
      {"[[[[1]]]]", R::TooDeep},
      {R"({"a":{"b":{"c":{}}}})", R::TooDeep},
      {R"({"a":[{"b":1}]})", R::None},
      {"[\"[[[[[[\"]", R::None},  // brackets in a string are no nesting
      {"[[[1,]]]", R::Grammar},
      {"[[[[", R::TooDeep},
      {R"([{"a":1,"b":{"a":2}}])", R::None},  // one key in two objects
      {R"([{"a":1,"b":2,"a":3}])", R::DuplicateKey},
      {R"([{"a":{"x":1,"x":1}}])", R::DuplicateKey},
      {R"({"a":1,"a":)", R::Grammar},  // cut short before the object is whole
  };
  for (const auto& c : cases) {
    // Starts at something other than None, so an accepted text has to set it and can't pass on a
    // value left from before.
    R why = R::Grammar;
    auto r = json::parse(c.text, {3, true}, why);
    EXPECT_EQ(r.ok(), c.why == R::None) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
  // Without the rules a repeated key is kept, and the depth is never above
  // the reader's own limit.
  R why = R::Grammar;
  EXPECT_TRUE(json::parse(R"({"a":1,"a":2})", {}, why).ok());
  EXPECT_EQ(why, R::None);
  // Asking for a depth of 100000 doesn't lift the built-in limit of 512: 600 levels are still
  // TooDeep.
  EXPECT_FALSE(json::parse(std::string(600, '[') + std::string(600, ']'), {100000, false}, why).ok());
  EXPECT_EQ(why, R::TooDeep);
}

// Positional form covers 1e15 and 0.00001, exponent form begins at 1e16 and at 1e-6. A whole
// number in positional form gets ".0", since a bare "2" would read back as UInt and the comparison
// with the original Value would fail; an exponent already makes the literal a Float.
TEST(JsonWrite, FloatsUseTheShortestRoundTripText) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-3.25, "-3.25"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    Value v(c.d);
    std::string text = json::write(v);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(json::written_size(v), text.size()) << c.text;
    Value back = parsed(text);
    EXPECT_EQ(back, v) << c.text;
  }
  // JSON has no literal for infinity or NaN, so both become null, and the foretold size is that of
  // the word, four bytes.
  EXPECT_EQ(json::write(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(json::write(Value(std::nan(""))), "null");
  EXPECT_EQ(json::written_size(Value(std::nan(""))), 4u);
}

TEST(JsonWrite, RandomDoublesRoundTripAtTheirWrittenSize) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    // Reusing 64 random bits as a double reaches the whole exponent range, subnormals included,
    // which a uniform distribution would hardly touch.
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaNs would be written as null and couldn't come back as Float.
    if (!std::isfinite(d)) continue;
    // Shifting leaves at most 52 bits, which a double holds exactly, and dividing by a power of
    // two adds no rounding, so the decimal text has at most ten places.
    if (i % 2) d = static_cast<double>(static_cast<int64_t>(bits >> 12)) / 1024.0;  // short decimals too
    Value v(d);
    std::string text = json::write(v);
    ASSERT_EQ(json::written_size(v), text.size()) << text;
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_EQ(back->kind(), Kind::Float) << text;
    ASSERT_EQ(*back, v) << text;
  }
}

// Short literals are read by one exact multiplication or division; every
// literal, short or not, reads as the correctly rounded double.
TEST(JsonParse, DecimalLiteralsReadAsTheCorrectlyRoundedDouble) {
  // 1e22 is the largest power of ten a double holds exactly, and 1e23 lies just past it.
  // 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and has to round to the even one,
  // 9007199254740992.
  std::vector<std::string> texts = {"0.0", "-0.0", "0.000", "1.5", "0.1", "0.3", "249.25", "-0.0001", "1e22", "1e23",
                                    "123456789012345.6", "12345678901234.56", "0.000000000000000000001", "9007199254740993.0",
                                    "1.7976931348623157e308", "5e-324", "4.35e-22", "4.35e-23", "100000000000000000000000.0",
                                    "0.00012345678901234", "1234567.000000000000001", "2.5E+3", "7e-0"};
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 40000; ++i) {
    std::string digits = std::to_string(rng() % 1000000000000000000ull).substr(0, 1 + rng() % 18);
    size_t point = rng() % (digits.size() + 1);
    // Every random literal gets a decimal point, so the reader must yield Float even without an
    // exponent. With the digits 407, point 1 gives "4.07"; point 0 takes one digit and then
    // repeats them all, "4.407"; point 3 gives "407.407".
    std::string t = (rng() % 4 == 0 ? "-" : "") + digits.substr(0, point == 0 ? 1 : point);
    if (point != 0 && point < digits.size()) t += "." + digits.substr(point);
    else t += "." + digits;
    if (t.size() > 1 && t[0] == '0' && t[1] != '.') t = "0." + t.substr(1);  // no leading zeros in JSON
    if (t.size() > 2 && t[0] == '-' && t[1] == '0' && t[2] != '.') t = "-0." + t.substr(2);
    // Exponents run from -30 to 30, well past 22 on both sides, so the random texts reach literals
    // for which one exact multiplication or division isn't enough.
    if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    double expected = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), expected);
    // The reference must have consumed the whole text; otherwise the expected value would come
    // from a prefix only.
    ASSERT_EQ(res.ptr, t.data() + t.size()) << t;
    auto v = json::parse(t);
    ASSERT_TRUE(v.ok()) << t;
    ASSERT_EQ(v->kind(), Kind::Float) << t;
    double got = v->as_double();
    // Comparing bytes instead of using == keeps -0.0 and 0.0 apart and allows no difference in the
    // last bit.
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << " read " << got << ", expected " << expected;
  }
}

// Between 1e-5 and 1e9 both number forms are positional: the shortest digits
// that read back, as fixed notation gives them, with ".0" on integers in the
// writer's own form and nothing in JSON.stringify's ("0" for -0). Short
// decimals are written without the general search; both ways must agree.
TEST(JsonWrite, DoublesBelowABillionAreTheShortestFixedDigits) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2500.25, 0.0001, -0.0001, 0.00005, 0.00001, 0.1, 0.3,
                                0.1 + 0.2, 999999999.9999, 123456789.1234, 100000000.5, 12.34567, 1.0 / 3.0, 5483.5};
  std::mt19937_64 rng(17);
  for (int i = 0; i < 40000; ++i) {
    // The numerator lies between -1000000000 and 999999999 and is divided by 10^0 to 10^8, which
    // gives at most eight decimals.
    double d = static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) / std::pow(10.0, static_cast<double>(rng() % 9));
    if (i % 3 == 0) d = std::round(d * 100) / 100;  // what ROUND(x, 2) leaves
    values.push_back(d);
  }
  for (double d : values) {
    // Only the range in which both forms are positional is compared. Zero lies below 1e-5 but is
    // written positionally too, so it is let through.
    if (d != 0 && !(std::fabs(d) >= 1e-5 && std::fabs(d) < 1e9)) continue;
    char fixed[64];
    // Without a precision argument to_chars gives the shortest digits that read back to the same
    // double.
    std::string digits(fixed, std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed).ptr);
    const bool integral = digits.find('.') == std::string::npos;
    // Worked through: 2500.25 is the same in both forms, 1.0 is "1.0" against "1", and -0.0 is
    // "-0.0" against "0".
    const std::string writer = integral ? digits + ".0" : digits;
    const std::string js = digits == "-0" ? "0" : digits;
    char buf[json::kDoubleTextBytes];
    ASSERT_EQ(std::string(buf, json::write_double(buf, d)), writer) << digits;
    ASSERT_EQ(json::write(Value(d)), writer) << digits;
    ASSERT_EQ(json::written_size(Value(d)), writer.size()) << digits;
    ASSERT_EQ(json::write_js(Value(d)), js) << digits;
  }
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\xC3\xA9\xF0\x9F\x98\x80";
  std::string text = json::write(Value(all));
  std::string expect = "\"";
  expect += "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f";
  expect += "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f";
  expect += " !\\\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7F";
  expect += "\xC3\xA9\xF0\x9F\x98\x80\"";
  EXPECT_EQ(text, expect);
  EXPECT_EQ(parsed(text).as_string(), all);

  // What a result budget counts: \n is two bytes, U+0001 six, '"' two,
  // '/' one, a non-ASCII character its UTF-8 length.
  struct Case {
    std::string s;
    // Includes the two enclosing quotes: U+0001 takes 6 + 2 = 8 bytes, the empty string 2.
    size_t size;
  } sizes[] = {{"\n", 4}, {"\x01", 8}, {"\"", 4}, {"/", 3}, {"\xC3\xA9", 4}, {"", 2}};
  for (const auto& c : sizes) {
    EXPECT_EQ(json::written_size(Value(c.s)), c.size);
    EXPECT_EQ(json::write(Value(c.s)).size(), c.size);
  }
  // Longer texts are measured eight bytes at a time: every byte at every
  // place of a word and of the tail.
  for (int c = 0; c < 256; ++c) {
    // Nineteen bytes make two words and a tail of three. From 0x80 on the string isn't valid
    // UTF-8, yet the measured size must still equal what the writer emits; nothing is parsed here.
    for (size_t at = 0; at < 19; ++at) {
      std::string s(19, 'a');
      s[at] = static_cast<char>(c);
      ASSERT_EQ(json::escaped_size(s), json::write(Value(s)).size()) << c << " at " << at;
    }
  }
}

// Strings are read and written eight bytes at a time through plain runs, so
// what ends a run must be found wherever it falls in a word: each special
// byte or sequence at every position of a text longer than two words.
TEST(JsonStrings, EverySpecialByteAtEveryPositionOfAWord) {
  const std::string plain = "abcdefghijklmnopqrstuvwx";  // three words
  struct Special {
    std::string raw;      // in the text as read
    std::string escaped;  // as the writer writes it
  } specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\x01'), "\\u0001"}, {std::string(1, '\x1f'), "\\u001f"},
      {"\x7f", "\x7f"}, {" ", " "}, {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x8C\xBF", "\xF0\x9F\x8C\xBF"},
  };
  for (const auto& sp : specials) {
    // The bound is inclusive so that the special also lands after the last plain byte, right
    // before the closing quote. Sequences of several bytes cross a word boundary on the way: two
    // bytes put in at 7 fill places 7 and 8.
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string value = plain.substr(0, at) + sp.raw + plain.substr(at);
      std::string text = "\"" + plain.substr(0, at) + sp.escaped + plain.substr(at) + "\"";
      std::string written;
      json::write_string(written, value);
      EXPECT_EQ(written, text) << "at " << at;
      EXPECT_EQ(parsed(text).as_string(), value) << "at " << at;
    }
  }
  // What the reader refuses, found at its own column wherever it lies.
  struct Bad {
    std::string raw;
    std::string what;
  } bad[] = {
      {std::string(1, '\x01'), "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xC3(", "invalid unicode code point"},
      {"\xFF", "invalid unicode code point"},
  };
  for (const auto& b : bad) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string text = "\"" + plain.substr(0, at) + b.raw + plain.substr(at) + "\"";
      auto r = json::parse(text);
      ASSERT_FALSE(r.ok()) << "at " << at;
      // The opening quote is column 1, so the byte at offset 0 is column 2. 0xC3 is a valid lead
      // byte, so the error belongs to the '(' after it, one column further.
      size_t column = at + 2 + (b.raw[0] == '\xC3' ? 1 : 0);
      EXPECT_EQ(r.error(), b.what + " at line 1 column " + std::to_string(column)) << "at " << at;
    }
  }
}

TEST(JsonWrite, WrittenSizeMatchesWriteForEveryKind) {
  Value v = Value::object();
  v.set("null", nullptr);
  v.set("t", true);
  v.set("f", false);
  v.set("u", uint64_t{18446744073709551615u});
  // Written as a subtraction because 9223372036854775808 doesn't fit a signed 64-bit literal
  // before the minus sign is applied.
  v.set("i", int64_t{-9223372036854775807 - 1});
  v.set("small", -7);
  v.set("float", 0.5);
  v.set("esc\"key\n", "va\x01lue\\");
  v.set("empty_a", Value::array());
  v.set("empty_o", Value::object());
  Value arr = Value::array();
  arr.push(1);
  arr.push("x");
  arr.push(Value::array());
  v.set("arr", arr);
  // The key keeps its fourth place and takes the new value; set doesn't append a second "u" the
  // way the parser keeps duplicates.
  v.set("u", 5);  // replaces in place
  std::string text = json::write(v);
  EXPECT_EQ(text,
            R"({"null":null,"t":true,"f":false,"u":5,"i":-9223372036854775808,"small":-7,"float":0.5,)"
            R"("esc\"key\n":"va\u0001lue\\","empty_a":[],"empty_o":{},"arr":[1,"x",[]]})");
  EXPECT_EQ(json::written_size(v), text.size());
  // Equality includes the kinds, so each number must also read back as the kind it was stored
  // with.
  EXPECT_EQ(parsed(text), v);
}

// The kind follows the value and not the C++ type: a non-negative signed integer becomes UInt, as
// the parser would make it, so values built in code compare equal to parsed ones.
TEST(JsonValue, ConstructorsAcceptEveryIntegerType) {
  EXPECT_EQ(Value(5).kind(), Kind::UInt);
  EXPECT_EQ(Value(5L).kind(), Kind::UInt);
  EXPECT_EQ(Value(5LL).kind(), Kind::UInt);
  EXPECT_EQ(Value(5ULL).kind(), Kind::UInt);
  EXPECT_EQ(Value(size_t{5}).kind(), Kind::UInt);
  EXPECT_EQ(Value(-5LL).kind(), Kind::Int);
  EXPECT_EQ(Value(static_cast<short>(-2)).as_int(), -2);
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_EQ(Value(1.5f).kind(), Kind::Float);
  EXPECT_EQ(Value(true).kind(), Kind::Bool);
  // A string literal must not end up as Bool, although a pointer converts to bool more readily
  // than to a string class.
  EXPECT_EQ(Value("s").kind(), Kind::String);
  EXPECT_EQ(Value(std::string_view("s")), Value(std::string("s")));
}

// A change to a copy must not reach the value it was copied from, for arrays and objects alike.
// Looking up a key in something that isn't an object gives nullptr.
TEST(JsonValue, CopiesDetachOnWrite) {
  Value a = Value::array();
  a.push(1);
  Value b = a;
  b.push(2);
  EXPECT_EQ(a.as_array().size(), 1u);
  EXPECT_EQ(b.as_array().size(), 2u);
  Value o = Value::object();
  o.set("k", 1);
  Value p = o;
  p.set("k", 2);
  EXPECT_EQ(o.find("k")->as_uint(), 1u);
  EXPECT_EQ(p.find("k")->as_uint(), 2u);
  EXPECT_EQ(Value(3).find("k"), nullptr);
}
