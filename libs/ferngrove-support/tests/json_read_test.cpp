/*
 * Pins how parsed JSON becomes typed data and which exact error text each mismatch gives. Scalar
 * readers turn a Value into a Result; read_option and read_array wrap such a reader, and
 * read_record matches an object or an array against a RecordShape and passes the fields it knows
 * to a callback by their index in the shape. The first error ends the reading and comes out
 * unchanged, so the order in which members are visited decides which message a caller sees. The
 * cases fix that order together with the wording.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ferngrove/support/json.hpp"

namespace json = ferngrove::support::json;
using ferngrove::support::Result;
using ferngrove::support::Unit;
using json::Value;

namespace {

// A text that doesn't parse is recorded as a failure and replaced by a default Value, so the
// caller's own comparison still runs.
Value parsed(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

// Success becomes the marker "<ok>", so an input accepted by mistake shows up as a plain text
// mismatch and error() isn't called on a good result.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(JsonDescribe, NamesTheOffendingValue) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {"0.5", "floating point `0.5`"},
      {"1e20", "floating point `1e20`"},
      {"1e-7", "floating point `1e-7`"},
      {"123456.5", "floating point `123456.5`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"\"abc\"", "string \"abc\""},
      {R"("a\"b\\c\nd\te\u0000\u0001")", R"(string "a\"b\\c\nd\te\0\u{1}")"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "string \"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {R"("x\u0301\u200b\u00a0\u007f")", R"(string "x\u{301}\u{200b}\u{a0}\u{7f}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(parsed(c.text)), c.description) << c.text;
}

// The wording depends on the number of names: one stands alone, two are joined by "or", three or
// more follow "one of". An empty list has its own phrase, which differs between fields and
// variants.
TEST(JsonDescribe, ListsAndErrorTexts) {
  EXPECT_EQ(json::one_of({}), "there are no variants");
  EXPECT_EQ(json::one_of({"a"}), "`a`");
  EXPECT_EQ(json::one_of({"portrait", "landscape"}), "`portrait` or `landscape`");
  EXPECT_EQ(json::one_of({"prepare", "speak", "cancel"}), "one of `prepare`, `speak`, `cancel`");
  EXPECT_EQ(json::unknown_field("selector", {}), "unknown field `selector`, there are no fields");
  EXPECT_EQ(json::unknown_field("x", {"selector"}), "unknown field `x`, expected `selector`");
  EXPECT_EQ(json::unknown_field("x", {"projectId", "repositoryId", "operation"}),
            "unknown field `x`, expected one of `projectId`, `repositoryId`, `operation`");
  EXPECT_EQ(json::unknown_variant("up", {"portrait", "landscape"}),
            "unknown variant `up`, expected `portrait` or `landscape`");
  EXPECT_EQ(json::unknown_variant("up", {}), "unknown variant `up`, there are no variants");
  EXPECT_EQ(json::missing_field("type"), "missing field `type`");
  EXPECT_EQ(json::duplicate_field("uid"), "duplicate field `uid`");
  EXPECT_EQ(json::invalid_length(0, "adjacently tagged enum ProjectOperation"),
            "invalid length 0, expected adjacently tagged enum ProjectOperation");
  EXPECT_EQ(json::invalid_type(Value(5), "internally tagged enum SpeakerCommand"),
            "invalid type: integer `5`, expected internally tagged enum SpeakerCommand");
  EXPECT_EQ(json::invalid_type(Value("x"), "variant identifier"),
            "invalid type: string \"x\", expected variant identifier");
  EXPECT_EQ(json::invalid_value(Value(json::Object{}), "map with a single key"),
            "invalid value: map, expected map with a single key");
}

// Two error families are kept apart: "invalid type" when the kind is wrong, "invalid value" when
// an integer has the right kind but lies outside the target range. So 300 and -1 are bad values
// for u8, while 2.0 is a bad type for u64 although it is whole. Each range is tried at its edge,
// such as 4294967295 and 4294967296 for u32.
TEST(JsonRead, ScalarsRefuseOtherKindsAndRanges) {
  EXPECT_EQ(*json::read_u8(parsed("255")), 255);
  EXPECT_EQ(error_of(json::read_u8(parsed("300"))), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(error_of(json::read_u8(parsed("-1"))), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of(json::read_u64(parsed("2.0"))), "invalid type: floating point `2.0`, expected u64");
  EXPECT_EQ(error_of(json::read_u64(parsed("-0"))), "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(*json::read_u64(parsed("18446744073709551615")), 18446744073709551615u);
  EXPECT_EQ(error_of(json::read_u32(parsed("4294967296"))), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*json::read_u32(parsed("4294967295")), 4294967295u);
  EXPECT_EQ(error_of(json::read_u16(parsed("65536"))), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(error_of(json::read_u32(parsed("\"7\""))), "invalid type: string \"7\", expected u32");
  EXPECT_EQ(error_of(json::read_u32(parsed("null"))), "invalid type: null, expected u32");
  EXPECT_EQ(*json::read_i64(parsed("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(error_of(json::read_i64(parsed("9223372036854775808"))),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(error_of(json::read_i32(parsed("-2147483649"))), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(*json::read_i32(parsed("-2147483648")), INT32_MIN);
  EXPECT_EQ(error_of(json::read_i8(parsed("128"))), "invalid value: integer `128`, expected i8");
  EXPECT_EQ(error_of(json::read_i16(parsed("true"))), "invalid type: boolean `true`, expected i16");
  // The float readers also take integers of either sign; the integer readers don't take floats.
  EXPECT_EQ(*json::read_f64(parsed("2")), 2.0);
  EXPECT_EQ(*json::read_f64(parsed("-3")), -3.0);
  EXPECT_EQ(*json::read_f32(parsed("0.5")), 0.5f);
  EXPECT_EQ(error_of(json::read_f64(parsed("\"1\""))), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(error_of(json::read_f32(parsed("[]"))), "invalid type: sequence, expected f32");
  EXPECT_EQ(*json::read_string(parsed("\"\"")), "");
  EXPECT_EQ(error_of(json::read_string(parsed("5"))), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(json::read_bool(parsed("{}"))), "invalid type: map, expected a boolean");
  EXPECT_EQ(*json::read_bool(parsed("false")), false);

  // null is a success that holds no value; anything else goes to the inner reader, whose error
  // passes through without mention of the option.
  auto opt = [](const Value& v) { return json::read_option<uint32_t>(v, json::read_u32); };
  EXPECT_FALSE(opt(parsed("null"))->has_value());
  EXPECT_EQ(opt(parsed("7"))->value(), 7u);
  EXPECT_EQ(error_of(opt(parsed("-7"))), "invalid value: integer `-7`, expected u32");

  auto arr = json::read_array<std::string>(parsed(R"(["a","b"])"), json::read_string);
  EXPECT_EQ(arr->size(), 2u);
  // The element's own error is returned, with neither its index nor the array named.
  EXPECT_EQ(error_of(json::read_array<std::string>(parsed(R"(["a",1])"), json::read_string)),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(json::read_array<std::string>(parsed("{}"), json::read_string)),
            "invalid type: map, expected a sequence");
}

namespace {

// A record in the shape of a print request: six required fields, array form.
struct Print {
  std::string title;
  double width = 0;
  uint64_t pages = 0;
  size_t orientation = 0;
};

// The position of a name here is the index the callback receives, so the switch in read_print has
// to change along with this list. The first flag admits the array form; the second, when true,
// refuses unknown keys, which are otherwise skipped.
const json::RecordShape kPrint{
    "struct NativePrintRequest",
    {{"title"}, {"html"}, {"pageWidthPoints"}, {"pageHeightPoints"}, {"orientation"}, {"pageCount"}},
    true,
    false};

// When given, met collects the field names in the order read_record visits them, each noted before
// its value is read.
Result<Print> read_print(const Value& v, std::vector<std::string>* met = nullptr) {
  Print p;
  auto st = json::read_record(v, kPrint, [&](size_t i, const Value& f) -> Result<Unit> {
    if (met) met->push_back(std::string(kPrint.fields[i].name));
    switch (i) {
      case 0: {
        FG_TRY(p.title, json::read_string(f));
        break;
      }
      case 1: {
        // Read for the type check alone; Print has no place for the text.
        FG_TRY(auto html, json::read_string(f));
        (void)html;
        break;
      }
      case 2:
      case 3: {
        // Both lengths land in width, the later one read replacing the earlier; the tests look
        // only at whether they are accepted.
        FG_TRY(p.width, json::read_f64(f));
        break;
      }
      case 4: {
        // Takes the name as a string or as an object whose single key is the name and whose value
        // is null, as the cases below show.
        FG_TRY(p.orientation, json::read_unit_variant(f, "enum NativePrintOrientation", {"portrait", "landscape"}));
        break;
      }
      case 5: {
        FG_TRY(p.pages, json::read_u64(f));
        break;
      }
    }
    return Unit{};
  });
  // The error sits in a Result<Unit> and has to be wrapped anew to leave as a Result<Print>; the
  // partly filled record is dropped.
  if (!st.ok()) return ferngrove::support::Err{st.error()};
  return p;
}

}  // namespace

TEST(JsonRecord, ReadsObjectsInKeyOrderAndReportsMissingLast) {
  std::vector<std::string> met;
  auto ok = read_print(parsed(R"({"title":"t","pageCount":2,"html":"<p>","pageWidthPoints":100,
      "pageHeightPoints":200.5,"orientation":"portrait","extra":[1]})"),
                       &met);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->pages, 2u);
  EXPECT_EQ(ok->title, "t");
  // Byte order of the keys, neither the order of the text nor that of the shape. "extra" is
  // unknown and never reaches the callback.
  EXPECT_EQ(met, (std::vector<std::string>{"html", "orientation", "pageCount", "pageHeightPoints",
                                           "pageWidthPoints", "title"}));

  // In the first case pageCount sorts before title, so its error is reported although title comes
  // first in the text. With several members missing, the first in shape order is named: html for a
  // record that has only title. A repeated key is reported ahead of missing ones.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // The first failure in byte order of the keys wins.
      {R"({"title":5,"pageCount":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"title":5,"orientation":"up"})", "unknown variant `up`, expected `portrait` or `landscape`"},
      // Missing members only after every present member was read.
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"title":"t"})", "missing field `html`"},
      {R"({"title":"t","html":"h","pageWidthPoints":1,"pageHeightPoints":1,"orientation":"portrait"})",
       "missing field `pageCount`"},
      {R"({"html":"a","html":"b"})", "duplicate field `html`"},
      {R"({"orientation":{"landscape":null},"pageCount":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"orientation":{"landscape":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"orientation":{"landscape":null,"portrait":null}})", "invalid value: map, expected map with a single key"},
      {R"({"orientation":{}})", "invalid value: map, expected map with a single key"},
      {R"({"orientation":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"orientation":"Portrait"})", "unknown variant `Portrait`, expected `portrait` or `landscape`"},
      {"null", "invalid type: null, expected struct NativePrintRequest"},
      {"\"x\"", "invalid type: string \"x\", expected struct NativePrintRequest"},
      {"[]", "invalid length 0, expected struct NativePrintRequest with 6 elements"},
      {R"(["t","h",1,2,"portrait"])", "invalid length 5, expected struct NativePrintRequest with 6 elements"},
      {R"(["t","h",1,2,"portrait",3,4])", "invalid length 7, expected fewer elements in array"},
      // Element values are read before the length is judged.
      {R"(["t","h",1,2,"up",3,4])", "unknown variant `up`, expected `portrait` or `landscape`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_print(parsed(c.text))), c.error) << c.text;
  EXPECT_TRUE(read_print(parsed(R"(["t","h",1,2,"landscape",3])")).ok());
}

TEST(JsonRecord, OptionalFieldsUnknownKeysAndSingularLength) {
  // hint is marked as not required, so it may be absent from an object or from the end of an
  // array. The last flag makes unknown keys an error.
  const json::RecordShape shape{"struct RevealTarget", {{"selector"}, {"hint", false}}, true, true};
  auto read = [&](std::string_view text) {
    return json::read_record(parsed(text), shape, [](size_t, const Value& f) -> Result<Unit> {
      FG_TRY(auto s, json::read_option<std::string>(f, json::read_string));
      (void)s;
      return Unit{};
    });
  };
  EXPECT_TRUE(read(R"({"selector":"a"})").ok());
  EXPECT_TRUE(read(R"({"selector":"a","hint":null})").ok());
  EXPECT_TRUE(read(R"(["a"])").ok());
  // Unknown keys take their turn in byte order too: selector comes before zzz, so its type error
  // wins, while kind in the next case comes before selector and is refused first.
  EXPECT_EQ(error_of(read(R"({"zzz":1,"selector":1})")), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read(R"({"kind":1,"selector":"a"})")),
            "unknown field `kind`, expected `selector` or `hint`");
  EXPECT_EQ(error_of(read(R"({"hint":null})")), "missing field `selector`");
  EXPECT_EQ(error_of(read("[]")), "invalid length 0, expected struct RevealTarget with 2 elements");

  const json::RecordShape one{"struct OutlineFileRequest", {{"path"}}, true, false};
  auto st = json::read_record(parsed("[]"), one, [](size_t, const Value&) -> Result<Unit> { return Unit{}; });
  EXPECT_EQ(error_of(st), "invalid length 0, expected struct OutlineFileRequest with 1 element");
  // With the array flag off, even an empty array is a wrong type and not a wrong length, although
  // the shape has no fields to fill.
  const json::RecordShape none{"struct Empty", {}, false, true};
  st = json::read_record(parsed(R"({"selector":1})"), none, [](size_t, const Value&) -> Result<Unit> { return Unit{}; });
  EXPECT_EQ(error_of(st), "unknown field `selector`, there are no fields");
  st = json::read_record(parsed("[]"), none, [](size_t, const Value&) -> Result<Unit> { return Unit{}; });
  EXPECT_EQ(error_of(st), "invalid type: sequence, expected struct Empty");

  // A required field after an optional one: the length names the field's index.
  const json::RecordShape gap{"struct Gap", {{"a"}, {"b", false}, {"c"}}, true, false};
  st = json::read_record(parsed("[1]"), gap, [](size_t, const Value&) -> Result<Unit> { return Unit{}; });
  // The one element fills a, b at index 1 may be absent, and c at index 2 is the first required
  // field left without a value. The message therefore says 2 although the array holds one element.
  EXPECT_EQ(error_of(st), "invalid length 2, expected struct Gap with 3 elements");
}
