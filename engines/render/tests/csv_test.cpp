// CSV in (encodings, line ends, quotes, ragged rows, types, limits) and out
// (quoting, values for formulas, no formula a spreadsheet would run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sheets/csv.hpp"
#include "sheets/decimal.hpp"
#include "sheets/workbook.hpp"

namespace {

using fg::render::Value;
namespace sh = fg::render::sheets;

// Raw bytes go into the CSV reader and the import planner, and the tables, plans and exported text
// that come out are compared with literals. The reader test decodes first and parses second; the
// planner tests hand over bytes and get a sheet plan, which the last test turns into workbook
// content, extends and exports again. The span made here borrows the text's storage, so that
// storage must outlive the call.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string show(const Value& v) { return fg::json::stringify(v); }

TEST(Csv, Reads) {
  struct Case {
    // A view that carries its length, since the UTF-16LE case holds zero bytes that would end a
    // plain C string right after its first letter.
    std::string_view in;
    const char* want;
  } cases[] = {
      {"\xEF\xBB\xBFName,Qty\r\nTea,2\nCoffee,\"1,5\"\r", R"([["Name","Qty"],["Tea","2"],["Coffee","1,5"]])"},
      {"a,b\r\n\"line 1\nline 2\",\"say \"\"hi\"\"\"\n", R"([["a","b"],["line 1\nline 2","say \"hi\""]])"},
      {"a;b;c\n1;2\n1;2;3;4\n", R"([["a","b","c"],["1","2"],["1","2","3","4"]])"},
      {"a\tb\nx\ty", R"([["a","b"],["x","y"]])"},
      {"caf\xE9,\x80\n", R"([["café","€"]])"},  // Windows-1252
      {std::string_view("\xFF\xFE" "a\0,\0\xE9\0\n\0", 10), R"([["a","é"]])"},  // UTF-16LE
      {"", "[]"},
      {"a,\n,\n", R"([["a",""],["",""]])"},
  };
  for (const auto& c : cases) {
    auto t = sh::parseCsv(sh::decodeText(bytes(c.in)));
    ASSERT_TRUE(t.ok()) << t.error();
    Value v = Value::array();
    for (auto& row : t.value()) {
      // Fields go in as text, so "2" stays a string, and a row keeps its own length, as 1;2 does
      // under a;b;c.
      Value r = Value::array();
      for (auto& f : row) r.push(Value(f));
      v.push(std::move(r));
    }
    EXPECT_EQ(show(v), c.want) << c.in;
  }
  EXPECT_EQ(sh::parseCsv("a,\"open\n").error(), "The CSV file ends inside a quoted field.");
}

// The filled cells of a column decide its type; empty ones become null and do not count. Price
// holds 2.5 and 1e3, so it is a number, while the x in Note keeps 007 as text.
TEST(Csv, PlansTypedColumns) {
  auto plan = sh::csvImportPlan(bytes("Item,Price,Due,Done,Note\nTea,2.5,2024-03-01,true,x\nCake,,3/15/2024,FALSE,\n,1e3,,,007\n"), "Budget");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(show(plan.value()),
            R"({"sheets":[{"name":"Budget","columns":[{"name":"Item","type":"text"},{"name":"Price","type":"number"},)"
            R"({"name":"Due","type":"date"},{"name":"Done","type":"checkbox"},{"name":"Note","type":"text"}],)"
            R"("rows":[["Tea",2.5,"2024-03-01",true,"x"],["Cake",null,"2024-03-15",false,null],[null,1000,null,null,"007"]]}]})");
  // A date that does not exist keeps its column text.
  auto bad = sh::csvImportPlan(bytes("When\n2/30/2024\n"), "S");
  EXPECT_EQ(show(*bad.value().find("sheets")->as_array()[0].find("columns")), R"([{"name":"When","type":"text"}])");
}

// Numbers are read as strtod reads them, short ones without it, and
// written as JSON.stringify writes them, short ones as their own text.
TEST(Csv, NumbersReadAndWrittenExactly) {
  for (const char* n : {"0.1", "2.675", "1.005", "123456789012345", "12345678901234.5", "1234567890123456", "9007199254740993", "-0", "5.", ".5", "+7",
                        "0.000001", "0.0000001", "1e3", "-2.5E-3", "007"}) {
    auto v = sh::parseDecimal(n);
    ASSERT_TRUE(v.has_value()) << n;
    double want = std::strtod(n, nullptr);
    // Bits are compared because == takes -0 and 0 as equal. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so both readers must round it to 9007199254740992.
    EXPECT_EQ(std::memcmp(&*v, &want, sizeof want), 0) << n << ": " << *v << " against " << want;
  }
  // In a column of numbers 007 becomes 7 and -0 is written as 0. Doubles near 12345678901234567
  // lie 2 apart, so it comes out as 12345678901234568.
  auto plan = sh::csvImportPlanText(bytes("N\n1.50\n-0\n0.0000001\n0.000001\n007\n1e3\n12345678901234567\n-12.25\n 3 \n"), "S");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan.value(), R"({"sheets":[{"name":"S","columns":[{"name":"N","type":"number"}],)"
                          R"("rows":[[1.5],[0],[1e-7],[0.000001],[7],[1000],[12345678901234568],[-12.25],[3]]}]})");
}

TEST(Csv, RefusesBeyondTheLimitWithoutReading) {
  std::string big(sh::kMaxImportBytes + 1, 'a');
  EXPECT_EQ(sh::csvImportPlan(bytes(big), "S").error(), "Spreadsheet input is larger than the 50 MiB import limit.");
  // The limit is inclusive: exactly this many bytes are still read.
  std::string exact(sh::kMaxImportBytes, 'a');
  EXPECT_TRUE(sh::csvImportPlan(bytes(exact), "S").ok());
}

TEST(Csv, WorkbookRoundTrip) {
  auto plan = sh::csvImportPlan(bytes("Name,Qty\n=HYPERLINK(\"x\"),2\n\"a, b\",-3\n"), "Sheet 1");
  auto content = sh::planToContent(plan.value());
  ASSERT_TRUE(content.ok()) << content.error();
  // A second import of the same name gets a suffix.
  auto both = sh::planIntoContent(content.value(), plan.value());
  ASSERT_TRUE(both.ok());
  const auto& pages = both.value().find("pages")->as_array();
  EXPECT_EQ(pages[1].find("name")->as_string(), "Sheet 1 (2)");
  EXPECT_EQ(pages[1].find("id")->as_string(), "page-2");
  // Add a formula column and export.
  Value c = both.value();
  Value& cols = fg::json::findMutable(fg::json::findMutable(c, "pages")->as_array()[0], "columns")->as_array().emplace_back(
      fg::json::parse(R"({"id":"t","name":"Double","source":{"kind":"formula","expression":"[Qty] * 2"}})").value());
  (void)cols;
  auto csv = sh::pageToCsv(c, "page-1", Value());
  ASSERT_TRUE(csv.ok()) << csv.error();
  // The text that starts with = gets an apostrophe in front, and its quotes are doubled inside a
  // quoted field. The number -3 gets no apostrophe despite its minus, and Double carries its
  // values, 2 * 2 = 4 and -3 * 2 = -6, instead of its formula.
  EXPECT_EQ(csv.value(), "Name,Qty,Double\r\n\"'=HYPERLINK(\"\"x\"\")\",2,4\r\n\"a, b\",-3,-6\r\n");
}

}  // namespace
