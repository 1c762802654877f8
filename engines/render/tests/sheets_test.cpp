// Sheet rules natively: column letters, the nine number formats, typed
// input, the formula language and the page computation (references,
// circles, renamed and missing columns).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sheets/columns.hpp"
#include "sheets/compute.hpp"
#include "sheets/decimal.hpp"
#include "sheets/formula.hpp"
#include "sheets/number_format.hpp"
#include "sheets/row_setup.hpp"

namespace {

using fg::render::Result;
using fg::render::Value;
namespace sh = fg::render::sheets;

// A parse failure is recorded without ending the test, and a default Value takes the place of the
// result. Raw literals in this file often use the j delimiter because a formula inside them can
// contain the sequence of a closing parenthesis and a quote.
Value parse(std::string_view s) {
  auto v = fg::json::parse(s);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? v.value() : Value();
}

// Letters count in base 26 without a zero digit, so lengths change after Z and ZZ: 702 is
// 26*26+26, and 703 is 676+26+1, or AAA. XFD is 24*676+6*26+4 = 16384.
TEST(ColumnLetters, BothWays) {
  struct Case {
    int64_t index;
    const char* letters;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (auto c : cases) {
    // The fallbacks "?" and -1 can equal no expected entry, so a wrongly refused conversion shows
    // up as a plain mismatch.
    EXPECT_EQ(sh::indexToColLetter(c.index).value_or("?"), c.letters);
    EXPECT_EQ(sh::colLetterToIndex(c.letters).value_or(-1), c.index);
  }
  // Lower case is read as upper case is, but indexToColLetter gives capitals, so the round trip
  // does not keep the case.
  EXPECT_EQ(sh::colLetterToIndex("aa").value_or(-1), 27);
  EXPECT_FALSE(sh::colLetterToIndex(""));
  EXPECT_FALSE(sh::colLetterToIndex("A1"));
  EXPECT_FALSE(sh::colLetterToIndex("AAAAAAAAAAAAAAAAAAAAA"));  // beyond 2^53
  // Indexes start at 1; zero and negative ones give an empty optional, not a letter.
  EXPECT_FALSE(sh::indexToColLetter(0));
  EXPECT_FALSE(sh::indexToColLetter(-3));
}

// The presets the Sheets screen offers.
const char* kPresets[] = {
    "null",
    R"j({"text":true})j",
    R"j({"decimals":2,"thousands":true})j",
    R"j({"decimals":0,"thousands":true})j",
    R"j({"percent":true,"suffix":"%","decimals":0})j",
    R"j({"scientific":true,"decimals":2})j",
    R"j({"prefix":"$","decimals":2,"thousands":true})j",
    R"j({"prefix":"$","decimals":0,"thousands":true})j",
    R"j({"prefix":"$ ","decimals":2,"thousands":true,"negativeParens":true})j",
};

// Formats n with the preset at that position in kPresets. The position is the only link between a
// preset and the expectations that use it, so reordering kPresets changes the meaning of the
// tables below.
std::string fmt(double n, int preset) {
  auto f = sh::readNumberFormat(parse(kPresets[preset]));
  EXPECT_TRUE(f.ok());
  return sh::formatNumber(n, f.value());
}

TEST(NumberFormats, NinePresets) {
  struct Case {
    double n;
    // One text for each entry of kPresets, in the same order. Negative zero loses its sign in the
    // first two, which set no decimals, and keeps it in the others, down to the parentheses of the
    // last.
    const char* want[9];
  } cases[] = {
      {1000.125, {"1000.125", "1000.125", "1,000.13", "1,000", "100013%", "1.00E+03", "$1,000.13", "$1,000", "$ 1,000.13"}},
      {-1000.125,
       {"-1000.125", "-1000.125", "-1,000.13", "-1,000", "-100013%", "-1.00E+03", "-$1,000.13", "-$1,000", "$ (1,000.13)"}},
      {1.005, {"1.005", "1.005", "1.01", "1", "101%", "1.01E+00", "$1.01", "$1", "$ 1.01"}},
      {2.675, {"2.675", "2.675", "2.68", "3", "268%", "2.68E+00", "$2.68", "$3", "$ 2.68"}},
      {0.27, {"0.27", "0.27", "0.27", "0", "27%", "2.70E-01", "$0.27", "$0", "$ 0.27"}},
      {1e21, {"1e+21", "1e+21", "1,000,000,000,000,000,000,000.00", "1,000,000,000,000,000,000,000",
              "100000000000000000000000%", "1.00E+21", "$1,000,000,000,000,000,000,000.00",
              "$1,000,000,000,000,000,000,000", "$ 1,000,000,000,000,000,000,000.00"}},
      {-0.0, {"0", "0", "-0.00", "-0", "-0%", "-0.00E+00", "-$0.00", "-$0", "$ (0.00)"}},
      {999.995, {"999.995", "999.995", "1,000.00", "1,000", "100000%", "1.00E+03", "$1,000.00", "$1,000", "$ 1,000.00"}},
  };
  // The bound 9 has to match both kPresets and want; a new preset needs a change in all three
  // places.
  for (const auto& c : cases)
    for (int p = 0; p < 9; ++p) EXPECT_EQ(fmt(c.n, p), c.want[p]) << c.n << " preset " << p;
}

// Decimals must be a whole number no greater than some limit below 21, and a flag must be a real
// boolean. A key the reader does not know, such as unit, does not cause a refusal.
TEST(NumberFormats, RefusesBadSettings) {
  EXPECT_FALSE(sh::readNumberFormat(parse(R"j({"decimals":21})j")).ok());
  EXPECT_FALSE(sh::readNumberFormat(parse(R"j({"decimals":1.5})j")).ok());
  EXPECT_FALSE(sh::readNumberFormat(parse(R"j({"percent":"yes"})j")).ok());
  EXPECT_TRUE(sh::readNumberFormat(parse(R"j({"unit":"kg"})j")).ok());
}

// Typed text is read in the light of the column's format. "007" is the number 7 under the plain
// preset but stays text under the text preset, and "27%" is stored as 0.27. Grouping commas must
// stand at thousands, so "1,00" is no number while "12,345,678" is.
TEST(TypedNumbers, ReadBack) {
  struct Case {
    const char* text;
    int preset;
    // Empty means the text is not a number and has to be kept as typed. This covers the empty
    // string, "Infinity" and "1e999", which overflows a double.
    std::optional<double> want;
  } cases[] = {
      {"1,000.12", 2, 1000.12},   {" 42 ", 0, 42},          {"$1,000.12", 6, 1000.12}, {"-$1,000", 7, -1000},
      {"$ (1,000.12)", 8, -1000.12}, {"27%", 4, 0.27},      {"0.3%", 4, 0.003},        {"1.00E+03", 5, 1000},
      {"007", 1, std::nullopt},   {"007", 0, 7},            {"abc", 2, std::nullopt},  {"Infinity", 0, std::nullopt},
      {"1,00", 2, std::nullopt},  {"12,345,678", 3, 12345678}, {"", 0, std::nullopt},   {"--1", 0, std::nullopt},
      {"1e999", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = sh::readNumberFormat(parse(kPresets[c.preset]));
    auto got = sh::parseTypedNumber(c.text, f.value());
    // Whether there is a number is compared first, so that the values are read only when both
    // sides have one.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    // The comparison is exact, with no tolerance: "0.3%" has to give the same double as the
    // literal 0.003.
    if (got && c.want) { EXPECT_EQ(*got, *c.want) << c.text; }
  }
}

// One formula over one row of Price 4, Qty 2.5, Name "Ada".
Value once(std::string_view formula) {
  // Empty is a declared column for which the row holds no cell. That is a blank, which counts as 0
  // in a sum, unlike [Missing], which is no column at all and gives #REF!.
  Value cols = parse(R"j([{"id":"p","name":"Price","type":"number"},{"id":"q","name":"Qty","type":"number"},
                         {"id":"n","name":"Name"},{"id":"d","name":"Due","type":"date"},{"id":"e","name":"Empty"}])j");
  // Qty is stored as the text "2.5" on purpose; arithmetic has to read it as a number, so [Price]
  // * [Qty] is 10.
  Value row = parse(R"j({"cells":{"p":4,"q":"2.5","n":"Ada","d":"2026-03-01"}})j");
  // A fixed clock keeps TODAY() stable: with 2026-02-25 as today, [Due] - TODAY() is 4 whatever
  // day the test runs.
  auto r = sh::evalOnce(formula, cols, row, parse(R"j({"now":"2026-02-25T10:00:00Z"})j"));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

std::string show(const Value& v) { return fg::json::stringify(v); }

// Operators follow spreadsheet precedence, not that of mathematics: the minus sign binds tighter
// than the power, so -2^2 is 4, and powers group from the left, so 2^3^2 is 8^2 = 64. Text
// compares without regard to case, which the "a" < "B" case alone would not prove.
TEST(Formulas, Evaluate) {
  // Some results rest on a rule. IF does not evaluate the branch it skips, so 1/0 there does no
  // harm. MOD takes the sign of the divisor: 7 - (-3)*(-3) = -2. DATE carries month 14 into the
  // next year, and EDATE stops at the last day of a shorter month. LEN counts characters, not
  // UTF-8 bytes, so "héllo" is 5.
  struct Case {
    const char* formula;
    const char* want;
  } cases[] = {
      {"[Price] * [Qty]", R"j({"value":10})j"},
      {"=[price]*[QTY]+1", R"j({"value":11})j"},
      {"[Name] & \" \" & [Price]", R"j({"value":"Ada 4"})j"},
      {"[Name] + 1", R"j({"error":"#VALUE!","message":"A value of the wrong kind, such as text where a number is needed."})j"},
      {"[Price] / 0", R"j({"error":"#DIV/0!","message":"A division by zero, or the average of nothing."})j"},
      {"[Empty] + 1", R"j({"value":1})j"},
      {"[Missing] + 1", R"j({"error":"#REF!","message":"A column or cell that does not exist (renamed or deleted)."})j"},
      {"-2^2", R"j({"value":4})j"},
      {"2^3^2", R"j({"value":64})j"},
      {"50%", R"j({"value":0.5})j"},
      {"1 + 2 * 3 = 7", R"j({"value":true})j"},
      {"\"a\" < \"B\"", R"j({"value":true})j"},
      {"IF([Price] > 3, \"big\", 1/0)", R"j({"value":"big"})j"},
      {"ROUND(1.005, 2)", R"j({"value":1.01})j"},
      {"ROUND(-2.5, 0)", R"j({"value":-3})j"},
      {"ROUNDUP(1.201, 1)", R"j({"value":1.3})j"},
      {"ROUNDDOWN(-1.29, 1)", R"j({"value":-1.2})j"},
      {"[Due] + 7", R"j({"value":"2026-03-08"})j"},
      {"[Due] - TODAY()", R"j({"value":4})j"},
      {"DATE(2024, 14, 1)", R"j({"value":"2025-02-01"})j"},
      {"EDATE(\"2024-01-31\", 1)", R"j({"value":"2024-02-29"})j"},
      {"WEEKDAY(\"2026-02-25\")", R"j({"value":4})j"},
      {"SUM(1, \"2\", TRUE)", R"j({"value":4})j"},
      {"LEN(\"héllo\")", R"j({"value":5})j"},
      {"UPPER(\"àb\")", R"j({"value":"ÀB"})j"},
      {"MID(\"spreadsheet\", 7, 5)", R"j({"value":"sheet"})j"},
      {"SUBSTITUTE(\"a-b-c\", \"-\", \"+\", 2)", R"j({"value":"a-b+c"})j"},
      {"SEARCH(\"S*T\", \"a first\")", R"j({"value":6})j"},
      {"TEXTJOIN(\", \", TRUE, \"a\", \"\", \"b\")", R"j({"value":"a, b"})j"},
      {"IFERROR(1/0, \"none\")", R"j({"value":"none"})j"},
      {"SWITCH(2, 1, \"one\", 2, \"two\", \"many\")", R"j({"value":"two"})j"},
      {"MOD(-3, 2)", R"j({"value":1})j"},
      {"MOD(7, -3)", R"j({"value":-2})j"},
      {"NOPE(1)", R"j({"error":"#NAME?","message":"An unknown function name."})j"},
      {"SUM(", R"j({"error":"#ERROR!","message":"The formula ends too early"})j"},
      {"[Price", R"j({"error":"#ERROR!","message":"Missing ] after a column name"})j"},
      {"Price * 2", R"j({"error":"#ERROR!","message":"Unknown name Price (write column names in brackets, as [Price])"})j"},
  };
  // Errors are values too: once() expects an ok result even for a formula that does not parse, and
  // the error code and message are part of the compared JSON.
  for (const auto& c : cases) EXPECT_EQ(show(once(c.formula)), c.want) << c.formula;
}

// The page's answer as a value; its text, written as the values are made,
// must be that value's JSON text.
Value compute(std::string_view page) {
  // Both entry points get the same parsed page, so a difference between them can only come from
  // how each builds its answer.
  Value p = parse(page);
  auto r = sh::computeAll(p, Value());
  EXPECT_TRUE(r.ok()) << r.error();
  auto text = sh::computeAllText(p, Value());
  EXPECT_TRUE(text.ok()) << text.error();
  // The comparison is made byte for byte, so member order, escapes and number spelling must agree
  // as well. Since each Compute test goes through here, each also checks the text form.
  if (r.ok() && text.ok()) {
    EXPECT_EQ(text.value(), fg::json::stringify(r.value()));
  }
  return r.ok() ? r.value() : Value();
}

// A reference such as A1 names the first data row, as the header is not counted, and it does not
// move from row to row: Prev is 2 in all three rows.
TEST(Compute, ReferencesAndRanges) {
  Value r = compute(R"j({"columns":[
      {"id":"a","name":"A","type":"number"},
      {"id":"b","name":"Double","source":{"kind":"formula","expression":"[A] * 2"}},
      {"id":"c","name":"Share","source":{"kind":"formula","expression":"[Double] / SUM(B1:B2)"}},
      {"id":"d","name":"Prev","source":{"kind":"formula","expression":"IF(ISBLANK(A1), 0, B1)"}},
      {"id":"e","name":"Look","source":{"kind":"formula","expression":"VLOOKUP(3, A1:B3, 2, FALSE)"}}],
    "rows":[{"id":"r1","cells":{"a":1}},{"id":"r2","cells":{"a":3}},{"id":"r3","cells":{"a":"x"}}]})j");
  // Double is 2 and 6, so Share is 2/8 and 6/8. The text "x" in r3 breaks only the cells that
  // depend on it: SUM(B1:B2) stops short of it, and VLOOKUP finds 3 in the second row and returns
  // 6 although its range includes the failed B3.
  EXPECT_EQ(show(*r.find("values")),
            R"j({"r1":{"b":2,"c":0.25,"d":2,"e":6},"r2":{"b":6,"c":0.75,"d":2,"e":6},)j"
            R"j("r3":{"b":{"error":"#VALUE!"},"c":{"error":"#VALUE!"},"d":2,"e":6}})j");
}

// A cell that merely reads a circle gets the same error as its members: C multiplies by 0 and is
// still #CIRCULAR!. Self is the fourth column, so the whole-column range D:D contains the cell
// being computed.
TEST(Compute, CirclesAreErrorsWithoutAHang) {
  Value r = compute(R"j({"columns":[
      {"id":"a","name":"A","source":{"kind":"formula","expression":"[B] + 1"}},
      {"id":"b","name":"B","source":{"kind":"formula","expression":"[A] + 1"}},
      {"id":"c","name":"C","source":{"kind":"formula","expression":"[A] * 0"}},
      {"id":"s","name":"Self","source":{"kind":"formula","expression":"SUM(D:D)"}}],
    "rows":[{"id":"r1","cells":{}}]})j");
  EXPECT_EQ(show(*r.find("values")),
            R"j({"r1":{"a":{"error":"#CIRCULAR!"},"b":{"error":"#CIRCULAR!"},"c":{"error":"#CIRCULAR!"},"s":{"error":"#CIRCULAR!"}}})j");
}

// Each of 20,000 totals reads a whole column of 20,000 computed cells. Adding them up afresh for
// each row would take some 400 million reads for SUM alone, so a slow run here points to lost
// sharing between rows.
TEST(Compute, WholeColumnsOverManyRows) {
  // Run stands before the column it reads, so the order of columns cannot be relied on as the
  // order of computation.
  std::string page = R"j({"columns":[{"id":"a","name":"Run","source":{"kind":"formula","expression":"[B] * 2"}},)j"
                     R"j({"id":"b","name":"B","type":"number"},)j"
                     R"j({"id":"t","name":"Total","source":{"kind":"formula","expression":"SUM(A:A) + COUNT(A:A)"}}],"rows":[)j";
  // The comma goes before every row except the first, which keeps the generated JSON valid.
  for (int i = 0; i < 20000; ++i) page += std::string(i ? "," : "") + R"j({"id":"r)j" + std::to_string(i) + R"j(","cells":{"b":1}})j";
  page += "]}";
  Value r = compute(page);
  // The last row is checked: SUM is 20000*2 = 40000 and COUNT adds 20000. The input column b is
  // absent because the answer holds formula columns only.
  EXPECT_EQ(show(*r.find("values")->find("r19999")), R"j({"a":2,"t":60000})j");
}

// refs maps the name written in a formula to a column id, and the id wins over the present name. A
// renamed column therefore still resolves, while an id that is gone gives #REF! instead of falling
// back to the name.
TEST(Compute, RenamedAndMissingColumns) {
  // "Cost" was "Price" when the formula was checked; "Tax" is gone.
  Value r = compute(R"j({"columns":[
      {"id":"p","name":"Cost","type":"number"},
      {"id":"t","name":"Total","source":{"kind":"formula","expression":"[Price] * 2","refs":{"Price":"p"}}},
      {"id":"x","name":"With tax","source":{"kind":"formula","expression":"[Total] + [Tax]","refs":{"Tax":"gone"}}},
      {"id":"y","name":"Broken","source":{"kind":"formula","expression":"1 +"}}],
    "rows":[{"id":"r1","cells":{"p":5}}]})j");
  // Three members answer different needs: values for the cells, errors with a span for formulas
  // that do not parse, and expressions for formulas whose text must follow a rename. The text "1
  // +" has three characters, so its error sits at the end, 3 to 3.
  EXPECT_EQ(show(r),
            R"j({"values":{"r1":{"t":10,"x":{"error":"#REF!"},"y":{"error":"#ERROR!"}}},)j"
            R"j("errors":{"y":{"message":"The formula ends too early","start":3,"end":3}},)j"
            R"j("expressions":{"t":"[Cost] * 2"}})j");
}

// Every kind of value a cell can come to, ids that need escapes, and two
// formula columns of one id (one member, the later value in the first's
// place), through both the value and the text.
TEST(Compute, EveryKindOfValueInTheAnswer) {
  Value r = compute(R"j({"columns":[
      {"id":"d","name":"Due","type":"date"},
      {"id":"n","name":"N","type":"number"},
      {"id":"f1","name":"Later","source":{"kind":"formula","expression":"[Due] + 1"}},
      {"id":"f\"2","name":"Big","source":{"kind":"formula","expression":"[N] > 2"}},
      {"id":"f3","name":"Text","source":{"kind":"formula","expression":"\"a\\b\" & [N]"}},
      {"id":"f4","name":"Empty","source":{"kind":"formula","expression":"A9"}},
      {"id":"f5","name":"Ratio","source":{"kind":"formula","expression":"1 / [N]"}},
      {"id":"f6","name":"Small","source":{"kind":"formula","expression":"[N] / 3 - 0.5"}}],
    "rows":[{"id":"r\n1","cells":{"d":"2024-02-28","n":3}},{"id":"r2","cells":{"n":0}}]})j");
  // A date plus a number stays a date, across the leap day here, but in r2 the blank Due counts as
  // 0 and gives the plain number 1. A9 lies past the last row and comes out as null, not as an
  // error.
  EXPECT_EQ(show(*r.find("values")),
            R"j({"r\n1":{"f1":"2024-02-29","f\"2":true,"f3":"a\\b3","f4":null,"f5":0.3333333333333333,"f6":0.5},)j"
            R"j("r2":{"f1":1,"f\"2":false,"f3":"a\\b0","f4":null,"f5":{"error":"#DIV/0!"},"f6":-0.5}})j");
  // Column ids should name one column each, but the page computation does not refuse a repeat. The
  // first and third columns share x, so the value 3 replaces 1 while x stays ahead of y.
  Value twice = compute(R"j({"columns":[{"id":"x","name":"A","source":{"kind":"formula","expression":"1"}},)j"
                        R"j({"id":"y","name":"B","source":{"kind":"formula","expression":"2"}},)j"
                        R"j({"id":"x","name":"C","source":{"kind":"formula","expression":"3"}}],"rows":[{"id":"r","cells":{}}]})j");
  EXPECT_EQ(show(*twice.find("values")), R"j({"r":{"x":3,"y":2}})j");
}

// Short decimals take a way of their own to their digits and back; it must
// give what the general way (the shortest digits a script prints, and the
// correctly rounded reading) gives.
TEST(Decimals, ShortDecimalsMatchTheGeneralWay) {
  // The constant seed keeps the generator's sequence the same between runs, so a failure can be
  // met again.
  std::mt19937_64 rng(126);
  // Chosen by hand around the edges of short decimals: small fractions, nine digits before the
  // point with four after it, and 0.1 + 0.2, which needs 17 digits to print.
  std::vector<double> values = {0.5, 1.005, 2500.25, 0.0001, 0.00005, 999999999.9999, 1e9, 123456789.1234, 0.1 + 0.2, 5483.5, 1200};
  // A whole number between -1e9 and just under 1e9, divided by a power of ten from 1 to 1e7, gives
  // decimals with up to seven places.
  for (int i = 0; i < 20000; ++i)
    values.push_back(double(int64_t(rng() % 2000000000) - 1000000000) / std::pow(10.0, double(rng() % 8)));
  for (double d : values) {
    char buf[64];
    // Called without a precision, to_chars writes the fewest digits that read back as the same
    // double. The sign is taken off first and checked on its own below.
    auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr;
    std::string sci(buf, end);
    // Scientific form splits cleanly at the e: 2500.25 is written 2.50025e+03, which leaves the
    // digits 250025 once the point is dropped.
    size_t e = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
      if (sci[i] != '.') digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    sh::Decimal got = sh::toDecimal(d);
    ASSERT_EQ(got.digits, digits) << sci;
    // A Decimal is read as 0.digits times ten to the exponent, one place away from scientific
    // form. For 2500.25 the printed exponent is 3 and the Decimal's is 4.
    ASSERT_EQ(got.exponent, std::stoi(sci.substr(e + 1)) + 1) << sci;
    ASSERT_EQ(got.negative, d < 0) << sci;
    // Negative places round to the left of the point, so -2 means hundreds.
    for (int places = -2; places <= 5; ++places) {
      sh::Decimal rounded = sh::roundDecimal(got, places);
      // Spells the rounded Decimal out in the same 0.digits form, so that strtod reads exactly the
      // number that fromDecimal is asked to build.
      std::string text = (rounded.negative ? "-0." : "0.") + rounded.digits + "e" + std::to_string(rounded.exponent);
      // Exact equality is meant: a result one unit off in the last bit would print differently
      // from the number the user sees.
      ASSERT_EQ(sh::fromDecimal(rounded), std::strtod(text.c_str(), nullptr)) << text;
    }
  }
}

// validate checks a formula as if it were typed into the given column, before it is saved. The
// columns form a chain, A reading B and B reading Price, so putting [A] into B would close a
// circle.
TEST(Validate, Messages) {
  Value cols = parse(R"j([{"id":"p","name":"Price"},{"id":"a","name":"A","source":{"kind":"formula","expression":"[B]"}},
                         {"id":"b","name":"B","source":{"kind":"formula","expression":"[Price]"}}])j");
  struct Case {
    const char* formula;
    // The id of the column being edited, or empty when there is none; the two cases about circles
    // and self reference need it.
    const char* column;
    // start and end mark what an editor should underline, with the end excluded. They count
    // characters, not bytes: in the case with é the bracket is at 6, where UTF-8 bytes would say
    // 7. A circle marks the whole formula, an unknown function only its name.
    const char* want;
  } cases[] = {
      {"[Price] * 2", "b", R"j({"ok":true,"refs":{"Price":"p"}})j"},
      {"[A] + 1", "b", R"j({"ok":false,"message":"Circular reference: [B] → [A] → [B]","start":0,"end":7})j"},
      {"[B]", "b", R"j({"ok":false,"message":"A formula cannot refer to its own column [B]","start":0,"end":3})j"},
      {"[Cost]", "", R"j({"ok":false,"message":"Unknown column [Cost]","start":0,"end":6})j"},
      {"sum()", "", R"j({"ok":false,"message":"SUM takes at least 1 argument: SUM(number1, [number2], …)","start":0,"end":5})j"},
      {"ROUND(1,2,3)", "", R"j({"ok":false,"message":"ROUND takes 1 to 2 arguments: ROUND(number, [digits])","start":0,"end":12})j"},
      {"FOO(1)", "", R"j({"ok":false,"message":"Unknown function FOO","start":0,"end":3})j"},
      {"\"é\" & [Nope]", "", R"j({"ok":false,"message":"Unknown column [Nope]","start":6,"end":12})j"},
      {"Z1", "", R"j({"ok":false,"message":"The sheet has no column Z1","start":0,"end":2})j"},
  };
  for (const auto& c : cases) {
    // A bad formula is still a successful call: the verdict is in the value's ok member, and the
    // Result itself fails only for other reasons.
    auto r = sh::validate(c.formula, cols, c.column);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(show(r.value()), c.want) << c.formula;
  }
}

TEST(FormulaText, SpansShiftsAndCalls) {
  // LOG10 looks like a cell reference, letters followed by digits, but the parenthesis after it
  // makes it a function, so it has no span.
  auto spans = sh::referenceSpans("SUM(A1:B2) + [Price] * $C$3 + LOG10(2) + B:B");
  std::string got;
  // Joining kind, text and start into one string checks the number and order of the spans along
  // with their contents.
  for (auto& s : spans) got += s.kind + ":" + s.text + "@" + std::to_string(s.start) + " ";
  EXPECT_EQ(got, "range:A1:B2@4 column:Price@13 cell:$C$3@23 range:B:B@41 ");

  // The arguments are rows and then columns: two down and one right turn A1 into B3. A dollar sign
  // holds its part still, so B$3 becomes C$3, and the bracketed [A1] is a column name, not a cell.
  EXPECT_EQ(sh::shiftReferences("A1 + $B$2 + B$3 + SUM(A1:A3) + [A1]", 2, 1), "B3 + $B$2 + C$3 + SUM(B3:B5) + [A1]");
  // A reference pushed above row 1 turns into #REF! instead of wrapping or stopping at the edge;
  // its neighbour B2 still moves.
  EXPECT_EQ(sh::shiftReferences("A1 + B2", -1, 0), "#REF! + B1");
  // Text that does not parse comes back unchanged, so the user's unfinished typing is not lost.
  EXPECT_EQ(sh::shiftReferences("(unfinished", 1, 1), "(unfinished");

  // callAt takes the text up to the cursor and finds the innermost call still open there.
  // Arguments count from 0, so 1 is ROUND's second.
  auto at = sh::callAt("IF([A] > 1, ROUND([B], ");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->name, "ROUND");
  EXPECT_EQ(at->argument, 1);
  // Once ROUND is closed its commas no longer count, and the two that belong to IF put the cursor
  // in its third argument.
  at = sh::callAt("IF([A] > 1, ROUND([B], 2), ");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->name, "IF");
  EXPECT_EQ(at->argument, 2);
  // A parenthesis that only groups has no function name before it, so there is nothing to report.
  EXPECT_FALSE(sh::callAt("1 + (2"));
}

// Each input aims at a different cost: recursion through parentheses, a tree made deep by a long
// chain, and sheer length.
TEST(FormulaText, RefusesWhatWouldExhaustTheEngine) {
  std::string deep(100, '(');
  EXPECT_FALSE(sh::parseFormula(deep + "1" + std::string(100, ')')).formula);
  // No parenthesis is needed to nest: operators of one rank group from the left, so each further
  // +1 puts the tree so far one level lower.
  std::string chain = "1";
  for (int i = 0; i < 1000; ++i) chain += "+1";
  EXPECT_EQ(sh::parseFormula(chain).error.message, "The formula is nested too deeply");
  // A single number with no nesting at all, so only its 20,000 characters can be the reason for
  // the refusal.
  EXPECT_FALSE(sh::parseFormula(std::string(20000, '1')).formula);
}


// Row setups: made from a page's columns, applied to the same page, to a
// page of the same shape, and refused from another workbook version.
std::string text(const Value& v) { return fg::json::stringify(v); }

// p2 stands for a copy of the page made elsewhere: other ids, another column order and another
// letter case in "due ON". It has no Notes column, so one field cannot be found there.
const char* kBook = R"({"version":1,"pages":[
  {"id":"p1","columns":[{"id":"c1","name":"Task"},{"id":"c2","name":"Due on","type":"date"},{"id":"c3","name":"Notes"}],"rows":[]},
  {"id":"p2","columns":[{"id":"x9","name":"due ON","type":"date"},{"id":"x1","name":"Task"}],"rows":[]}]})";

// Surrounding spaces are dropped from the name. A field given an empty column id counts as not
// chosen, so priority leaves no trace. Each field keeps the id and the name of its column, and the
// name is what lets the setup work on another page.
TEST(RowSetup, MadeFromTheChosenColumnsInFieldOrder) {
  auto s = sh::rowSetupCreate(parse(kBook), "p1", "task", "  Weekly  ", parse(R"({"dueDate":"c2","title":"c1","priority":""})"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(text(s.value()), R"({"kind":"task","name":"Weekly","workbookVersion":1,"fields":{"title":{"columnId":"c1","columnName":"Task"},"dueDate":{"columnId":"c2","columnName":"Due on"}}})");
}

TEST(RowSetup, AppliedByIdElseByNameWithWhatIsMissing) {
  auto s = sh::rowSetupCreate(parse(kBook), "p1", "task", "W", parse(R"({"title":"c1","dueDate":"c2","description":"c3"})")).value();
  EXPECT_EQ(text(sh::rowSetupApply(parse(kBook), "p1", s).value()), R"({"sources":{"title":"c1","description":"c3","dueDate":"c2"},"missing":[]})");
  // None of the ids c1 to c3 exists on p2, so names decide, without regard to case. A field that
  // cannot be matched does not make the call fail; it is left out of sources and listed in
  // missing.
  EXPECT_EQ(text(sh::rowSetupApply(parse(kBook), "p2", s).value()), R"({"sources":{"title":"x1","dueDate":"x9"},"missing":["description"]})");
}

TEST(RowSetup, Refusals) {
  Value book = parse(kBook);
  // The event kind has a date field. A task has none, which one of the cases below relies on.
  auto setup = sh::rowSetupCreate(book, "p1", "event", "E", parse(R"({"date":"c2"})")).value();
  struct Case {
    const char* what;
    Result<Value> got;
    std::string_view error;
  };
  // The page id is the same and the columns are gone, so the result would be a list of missing
  // fields if the version were not compared first.
  auto later = parse(R"({"version":2,"pages":[{"id":"p1","columns":[],"rows":[]}]})");
  // Values that are not complete setups share one error with setups from another version, whereas
  // mistakes in creating a setup each name the culprit.
  const Case cases[] = {
      {"another version", sh::rowSetupApply(later, "p1", setup), sh::kRowSetupIncompatible},
      {"not a setup", sh::rowSetupApply(book, "p1", parse(R"({"kind":"task"})")), sh::kRowSetupIncompatible},
      {"a field of the other kind", sh::rowSetupCanonical(parse(R"({"kind":"task","name":"T","workbookVersion":1,"fields":{"date":{"columnId":"c","columnName":"C"}}})")),
       "row setup: a task has no field date"},
      {"no name", sh::rowSetupCreate(book, "p1", "task", "  ", Value::object()), "row setup: give the setup a name"},
      {"an unknown column", sh::rowSetupCreate(book, "p1", "task", "T", parse(R"({"title":"zz"})")), "row setup: no column zz on the page"},
      {"an unknown page", sh::rowSetupCreate(book, "p3", "task", "T", Value::object()), "row setup: no page p3"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.error(), c.error) << c.what;
  }
}

}  // namespace
