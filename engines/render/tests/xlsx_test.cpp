// Excel workbooks in (the parts writers differ in, hostile archives) and
// out (names, formulas, values read back). The other writers' and readers'
// files are checked by xlsx_checkers.mjs.
#include <gtest/gtest.h>

#include "sheets/workbook.hpp"
#include "sheets/xlsx.hpp"
#include "sheets/xlsx_limits.hpp"
#include "sheets/zip.hpp"

namespace {

using fg::render::Value;
namespace sh = fg::render::sheets;

// Compact JSON text makes a whole plan comparable as one string, member order included.
std::string show(const Value& v) { return fg::json::stringify(v); }
// Takes the value unchecked, so it is for literals that are known to parse.
Value parse(std::string_view s) { return std::move(fg::json::parse(s).value()); }

// Starts with a space because it is pasted straight after an element name. It binds the r prefix
// that the sheet elements need for r:id.
constexpr std::string_view kNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook of the given worksheets' XML, with the parts a reader needs.
std::vector<uint8_t> book(const std::vector<std::string>& sheets, std::string_view sharedStrings = "", std::string_view styles = "",
                          std::string_view workbookPr = "", std::vector<std::pair<std::string, std::string>> extra = {}) {
  // Each worksheet is called S1, S2 and so on, and its name, sheet id, relationship id and part
  // name all come from the same number, which is what ties them together.
  sh::zip::Writer z;
  std::string wb = "<workbook" + std::string(kNs) + ">" + std::string(workbookPr) + "<sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRel) + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    z.add("xl/worksheets/sheet" + n + ".xml", "<worksheet" + std::string(kNs) + "><sheetData>" + sheets[i] + "</sheetData></worksheet>");
  }
  // Both relationships are written even when the parts are not added, so a test without strings or
  // styles also covers targets that do not exist.
  rels += "<Relationship Id=\"rS\" Type=\"" + std::string(kRel) + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  // The styles target is absolute while the others are relative to xl/, since writers use both
  // forms and the reader has to resolve them to the same place.
  rels += "<Relationship Id=\"rT\" Type=\"" + std::string(kRel) + "/styles\" Target=\"/xl/styles.xml\"/></Relationships>";
  z.add("xl/workbook.xml", wb + "</sheets></workbook>");
  z.add("xl/_rels/workbook.xml.rels", rels);
  if (!sharedStrings.empty()) z.add("xl/sharedStrings.xml", "<sst" + std::string(kNs) + ">" + std::string(sharedStrings) + "</sst>");
  if (!styles.empty()) z.add("xl/styles.xml", "<styleSheet" + std::string(kNs) + ">" + std::string(styles) + "</styleSheet>");
  // Extra parts are stored under the names given and get no relationship of their own.
  for (auto& [name, data] : extra) z.add(name, data);
  return z.finish();
}

// Folds success and failure into one string, so that an unexpected refusal shows its reason in the
// comparison.
std::string planOf(const std::vector<uint8_t>& bytes) {
  auto p = sh::xlsxImportPlan(bytes);
  return p.ok() ? show(p.value()) : "error: " + p.error();
}

// The parts other writers differ in, in one sheet: shared strings with
// runs and a phonetic guide, inline strings, formula text results, dates
// in both systems and serial 60 (a "General" format is no date),
// booleans, errors, shared formulas, a
// merged area, a blank row kept, a header named twice and one left empty.
TEST(Xlsx, ReadsWhatWritersWrite) {
  // Item 1 is split into two runs that must join to "Price". The TI under Tea is a reading aid and
  // must not be added to the text, and the spaces around Cake must stay.
  std::string_view sst =
      "<si><t>Item</t></si><si><r><rPr><b/></rPr><t>Pri</t></r><r><t>ce</t></r></si>"
      "<si><t>Tea</t><rPh sb=\"0\" eb=\"1\"><t>TI</t></rPh></si><si><t xml:space=\"preserve\"> Cake </t></si>";
  // A cell's s attribute counts the xf entries from 0: 1 is a built-in date, 2 a custom date, 3 a
  // time and 4 the custom "General". The last one shows that a custom format is not taken for a
  // date just because it is custom.
  std::string_view styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"[$-409]d\\-mmm\\-yy;@\"/><numFmt numFmtId=\"165\" formatCode=\"General\"/></numFmts>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"20\"/><xf numFmtId=\"165\"/></cellXfs>";
  // The table starts on row 2, so the header is the first row with cells, not row 1. Row 4 is
  // absent and becomes a row of nulls. D5 and D6 hold only the shared index and take their formula
  // from D3, moved down to their own row.
  std::string rows =
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"inlineStr\"><is><t>Qty</t></is></c>"
      "<c r=\"D2\" t=\"inlineStr\"><is><r><t>To</t></r><r><t>tal</t></r></is></c><c r=\"E2\"><v>1</v></c><c r=\"F2\" t=\"str\"><v>Qty</v></c>"
      "<c r=\"H2\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\" s=\"4\"><v>2.5</v></c><c r=\"C3\"><v>2</v></c>"
      "<c r=\"D3\"><f t=\"shared\" ref=\"D3:D5\" si=\"0\">B3*C3</f><v>5</v></c><c r=\"E3\" s=\"1\"><v>45352</v></c>"
      "<c r=\"F3\" t=\"b\"><v>1</v></c><c r=\"G3\" t=\"e\"><v>#N/A</v></c><c r=\"H3\" s=\"3\"><v>0.5</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"B5\"><v>4</v></c><c r=\"C5\"><v>0.5</v></c>"
      "<c r=\"D5\"><f t=\"shared\" si=\"0\"/><v>2</v></c><c r=\"E5\" s=\"2\"><v>60</v></c><c r=\"F5\" t=\"b\"><v>0</v></c>"
      "<c r=\"G5\"><v>7</v></c></row>"
      "<row r=\"6\"><c r=\"A6\" t=\"str\"><f>\"x\"&amp;A5</f><v>x Cake </v></c>"
      "<c r=\"D6\"><f t=\"shared\" si=\"0\"/></c><c r=\"E6\" s=\"1\"><v>1</v></c></row>";
  // The builder wraps the rows in sheetData, so this closes that element, adds the merge after it
  // and opens an empty one for the builder to close.
  std::string merged = "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A5:A6\"/></mergeCells><sheetData>";
  auto plan = planOf(book({rows + merged}, sst, styles));
  // Total becomes a formula column, so its cells are null. Serial 45352 is 2024-03-01, and serial
  // 60 is the 29 February 1900 that Excel counts though it never existed. The second Qty and Item
  // get a number, the nameless seventh header becomes Column 7, and A6 keeps its own value inside
  // the merged area.
  EXPECT_EQ(plan,
            R"({"sheets":[{"name":"S1","columns":[{"name":"Item","type":"text"},{"name":"Price","type":"number"},)"
            R"({"name":"Qty","type":"number"},{"name":"Total","source":{"kind":"formula","expression":"[Price]*[Qty]"}},)"
            R"j({"name":"1","type":"date"},{"name":"Qty (2)","type":"checkbox"},{"name":"Column 7","type":"number"},)j"
            R"j({"name":"Item (2)","type":"text"}],"rows":[["Tea",2.5,2,null,"2024-03-01",true,"#N/A","12:00"],)j"
            R"([null,null,null,null,null,null,null,null],[" Cake ",4,0.5,null,"1900-02-29",false,7,null],)"
            R"(["x Cake ",null,null,null,"1900-01-01",null,null,null]]}]})");

  // The 1904 system counts from 1904-01-01; its serial 0 is that day.
  auto mac = planOf(book({"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Day</t></is></c></row>"
                          "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0</v></c></row><row r=\"3\"><c r=\"A3\" s=\"1\"><v>43890</v></c></row>"},
                         "", "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>", "<workbookPr date1904=\"1\"/>"));
  // The two systems lie 1462 days apart: 43890 + 1462 = 45352, the same 1 March 2024 as in the
  // test above.
  EXPECT_EQ(mac, R"({"sheets":[{"name":"S1","columns":[{"name":"Day","type":"date"}],"rows":[["1904-01-01"],["2024-03-01"]]}]})");
}

// Formula cells that are not one formula per column keep their values; a
// formula the sheet cannot express (another sheet, a function it lacks)
// does too.
TEST(Xlsx, FormulaColumnsOnlyWhereOneFormulaFitsEveryRow) {
  // Column B has A2+1 in one row and a running SUM in the next, so no single expression fits both
  // and the stored results 2 and 3 are kept. Column C refers to another worksheet in its first
  // row, which is enough to keep 9 and 2 as values.
  auto plan = planOf(book({"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>A</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>B</t></is></c>"
                           "<c r=\"C1\" t=\"inlineStr\"><is><t>C</t></is></c></row>"
                           "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f>A2+1</f><v>2</v></c><c r=\"C2\"><f>S2!A1</f><v>9</v></c></row>"
                           "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\"><f>SUM(A$2:A3)</f><v>3</v></c><c r=\"C3\"><f>_xlfn.IFNA(A3,0)</f><v>2</v></c></row>"}));
  EXPECT_EQ(plan, R"({"sheets":[{"name":"S1","columns":[{"name":"A","type":"number"},{"name":"B","type":"number"},)"
                  R"({"name":"C","type":"number"}],"rows":[[1,2,9],[2,3,2]]}]})");
}

// Sheet rows count from the first data row and Excel rows include the header, so references shift
// by the header's row on the way out and back. A relative reference to the formula's own row
// becomes a bracketed column name, and the other way round.
TEST(Xlsx, FormulasBothWays) {
  // The position in this list is the column letter: Price is A, Qty is B and Total is C.
  sh::ColumnNames cols{{"Price", "Qty", "Total"}};
  struct Case {
    std::string_view sheet;
    // With the header on row 1, data row 1 is Excel's row 2, so A1:A3 turns into A2:A4. Functions
    // that Excel added later carry the _xlfn. prefix in the file, and text in quotes is not
    // touched even when it looks like a column name.
    const char* excel;  // on row 5; nullptr: not written as a formula
  } out[] = {
      {"[Price] * [Qty]", "A5 * B5"},
      {"=ROUND([Total] / SUM(C:C), 2)", "ROUND(C5 / SUM(C:C), 2)"},
      {"SUM(A1:A3) + $B$1", "SUM(A2:A4) + $B$2"},
      {"IFNA([qty], 0) & CONCAT(\"[x]\", 1)", "_xlfn.IFNA(B5, 0) & _xlfn.CONCAT(\"[x]\", 1)"},
      {"[Nope] + 1", nullptr},
      {"[Price] + #CIRCULAR!", nullptr},
      {"NOSUCH(1)", nullptr},
      {"[Price] *", nullptr},
  };
  for (const auto& c : out) {
    auto got = sh::toExcelFormula(c.sheet, cols, 5);
    // "(none)" stands for an empty result on both sides, so a refused formula and an expected
    // refusal compare equal.
    EXPECT_EQ(got ? *got : "(none)", c.excel ? c.excel : "(none)") << c.sheet;
  }
  struct Back {
    std::string_view excel;
    // The header on row 2 makes row 5 the third data row. B$5 keeps its row fixed and so stays a
    // cell, B$3, while $A5 follows its row and becomes [Price]. An empty result means the cell's
    // stored value has to be used instead.
    const char* sheet;  // the cell on row 5 under a header on row 2
  } in[] = {
      {"A5*B5", "[Price]*[Qty]"},
      {"$A5*B$5", "[Price]*B$3"},
      {"SUM(C3:C9)/C5", "SUM(C1:C7)/[Total]"},
      {"_xlfn.IFS(A5>1,\"_xlfn.\",TRUE,0)", "IFS([Price]>1,\"_xlfn.\",TRUE,0)"},
      {"SUM(C2:C4)", nullptr},      // reaches the header
      {"Other!A5", nullptr},
      {"Table1[Qty]", nullptr},
      {"SUM({1,2})", nullptr},
      {"D5", nullptr},              // no such column
      {"GAMMA(A5)", nullptr},
  };
  for (const auto& c : in) {
    auto got = sh::fromExcelFormula(c.excel, cols, 5, 2);
    EXPECT_EQ(got ? *got : "(none)", c.sheet ? c.sheet : "(none)") << c.excel;
  }
}

TEST(Xlsx, WorksheetNamesAreValidAndUnique) {
  // Excel allows 31 characters, counted in UTF-16 units, forbids some signs and apostrophes at the
  // ends, ignores case when comparing names and reserves History. An empty or reserved name is
  // replaced by Sheet and its position.
  auto names = sh::worksheetNames({"Budget: Q3?", std::string(40, 'x'), "Sheet 1", "sheet 1", "", "'quoted'", "History",
                                   "a/b\\c*[d]", std::string(29, 'y') + "\xF0\x9F\x98\x80", std::string(40, 'x')});
  // The emoji takes two units, so 29 + 2 = 31 just fits. The second run of x is cut to 27 to leave
  // room for the four characters of " (2)".
  std::vector<std::string> want = {"Budget- Q3-", std::string(31, 'x'), "Sheet 1", "sheet 1 (2)", "Sheet5", "quoted", "Sheet7",
                                   "a-b-c--d-", std::string(29, 'y') + "\xF0\x9F\x98\x80", std::string(27, 'x') + " (2)"};
  EXPECT_EQ(names, want);
}

// Out and back in: the values as the sheet shows them, the formula column
// kept under the "formulas" policy and resolved under "values".
TEST(Xlsx, WritesWhatItReadsBack) {
  // The rows cover what is easily lost in XML: markup signs, a line break, outer spaces, a date
  // just before Excel's extra leap day, a negative fraction and a row with no cells. The second
  // page's name equals the first but for case.
  Value content = parse(R"({"pages":[{"id":"p","name":"Budget: Q3?","columns":[
    {"id":"i","name":"Item"},{"id":"d","name":"Due","type":"date"},{"id":"n","name":"Price","type":"number"},
    {"id":"q","name":"Qty","type":"number"},{"id":"c","name":"Done","type":"checkbox"},
    {"id":"t","name":"Total","source":{"kind":"formula","expression":"[Price] * [Qty]"}},
    {"id":"x","name":"Ratio","source":{"kind":"formula","expression":"[Price] / [Qty]"}}],
    "rows":[{"id":"r1","cells":{"i":"Tea & <cake>","d":"2024-03-01","n":2.5,"q":2,"c":true}},
            {"id":"r2","cells":{"i":" two\nlines ","d":"1900-02-28","n":-0.1,"q":0,"c":false}},
            {"id":"r3","cells":{}}]},
    {"id":"p2","name":"budget: q3?","columns":[{"id":"a","name":"A"}],"rows":[]}]})");
  for (std::string_view policy : {"values", "formulas"}) {
    auto bytes = sh::pageToXlsx(content, policy, Value::object());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    std::string total = policy == "formulas" ? R"(,"source":{"kind":"formula","expression":"[Price] * [Qty]"}})" : R"(,"type":"number"})";
    std::string ratio = policy == "formulas" ? R"(,"source":{"kind":"formula","expression":"[Price] / [Qty]"}})" : R"(,"type":"number"})";
    // Under "formulas" the import rebuilds the column's formula and leaves its cells null; under
    // "values" it finds 2.5 * 2 = 5 and 2.5 / 2 = 1.25.
    std::string cells = policy == "formulas" ? "null,null" : "5,1.25";
    // A quantity of 0 gives a total of 0 and a division by zero. The error arrives as text, yet
    // the column remains a number column.
    std::string cells2 = policy == "formulas" ? "null,null" : R"(0,"#DIV/0!")";
    // Row three has no cells; blanks count as 0, so its results are the same as those of the row
    // above.
    std::string cells3 = policy == "formulas" ? "null,null" : R"(0,"#DIV/0!")";
    EXPECT_EQ(planOf(bytes.value()),
              R"({"sheets":[{"name":"Budget- Q3-","columns":[{"name":"Item","type":"text"},{"name":"Due","type":"date"},)"
              R"({"name":"Price","type":"number"},{"name":"Qty","type":"number"},{"name":"Done","type":"checkbox"},)"
              R"({"name":"Total")" + total + R"(,{"name":"Ratio")" + ratio +
                  R"(],"rows":[["Tea & <cake>","2024-03-01",2.5,2,true,)" + cells + R"(],)"
                  R"([" two\nlines ","1900-02-28",-0.1,0,false,)" + cells2 + R"(],[null,null,null,null,null,)" + cells3 +
                  R"j(]]},{"name":"budget- q3- (2)","columns":[{"name":"A","type":"text"}],"rows":[]}]})j")
        << policy;
  }
  auto bad = sh::pageToXlsx(content, "macros", Value::object());
  EXPECT_EQ(bad.error(), "export: the formula policy is \"values\" or \"formulas\"");
}

// Edits the raw archive. A ZIP records sizes and offsets, so the replacement must have the same
// length as the original, which is why one name below is padded with zeros. All occurrences are
// changed because an entry's name stands in its local header and again in the central directory.
std::vector<uint8_t> replaced(std::vector<uint8_t> b, std::string_view from, std::string_view to) {
  std::string s(b.begin(), b.end());
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return {s.begin(), s.end()};
}

TEST(Xlsx, RefusesHostileFiles) {
  std::string cell = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
  auto good = book({cell});
  // The refusal must come from the declaration itself, before an entity is expanded, so a short
  // two-level chain is enough here.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
                       "<worksheet" + std::string(kNs) + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>";
  // Built by hand because book() puts its own worksheet element around the rows and leaves no room
  // for a document type.
  sh::zip::Writer dtd;
  for (auto& [n, d] : std::vector<std::pair<std::string, std::string>>{
           {"xl/workbook.xml", "<workbook" + std::string(kNs) + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
           {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
           {"xl/worksheets/sheet1.xml", laughs}})
    dtd.add(n, d);
  std::vector<uint8_t> cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto cut = good;
  // The central directory is at the end of a ZIP, so dropping the last third takes the list of
  // entries with it.
  cut.resize(cut.size() * 2 / 3);
  // An end record without a comment is 22 bytes, so exactly that record is removed and the entries
  // and directory stay whole.
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 22);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"entities", dtd.finish(), "The workbook's xl/worksheets/sheet1.xml declares a document type (and with it entities), which no workbook needs; it was not read."},
      {"a name climbing out", replaced(good, "xl/worksheets/sheet1.xml", "../worksheets/sheet1.xml"), std::string(sh::kOutsideName) + " (\"../worksheets/sheet1.xml\")."},
      {"an absolute name", replaced(good, "xl/workbook.xml", "/etc/passwd0000"), std::string(sh::kOutsideName) + " (\"/etc/passwd0000\")."},
      {"a drive name", replaced(good, "xl/_rels/workbook.xml.rels", "C:/_rels/workbook.xml.rels"), std::string(sh::kOutsideName) + " (\"C:/_rels/workbook.xml.rels\")."},
      {"cut short", cut, std::string(sh::kDamagedZip)},
      {"no end record", noEnd, std::string(sh::kDamagedZip)},
      {"not a zip", std::vector<uint8_t>(100, 'x'), std::string(sh::kNotZip)},
      {"a protected or old file", cfb, std::string(sh::kProtectedOrOld)},
      {"one cell far away", book({cell + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>"}), std::string(sh::kTooManyCells)},
      {"past the last row", book({"<row r=\"1048577\"><c><v>1</v></c></row>"}), "A worksheet row is outside the 1,048,576 rows a workbook holds."},
      {"past the last column", book({"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"}), "A worksheet cell has the reference \"XFE1\", which is outside a workbook."},
      {"not XML", book({"<row><c>"}), "The workbook's xl/worksheets/sheet1.xml is not well-formed XML (line 1: mismatched tag)."},
  };
  for (auto& c : cases) {
    auto p = sh::xlsxImportPlan(c.bytes);
    ASSERT_FALSE(p.ok()) << c.what;
    EXPECT_EQ(p.error(), c.error) << c.what;
  }
}

// A bomb: an entry that unpacks past the archive's budget, and one that
// unpacks past the size its directory entry declares.
TEST(Xlsx, UnpackingStopsAtTheBudget) {
  sh::zip::Writer z;
  // Zeros pack extremely well, so 4 MiB of them make a tiny archive.
  z.add("zeros", std::string(4 << 20, '\0'));
  auto bytes = z.finish();
  // Guards the premise of the test: if the writer stored the entry unpacked, the file would not be
  // a bomb.
  ASSERT_LT(bytes.size(), 65536u);
  // The budget is 1 MiB. Opening still succeeds because nothing is unpacked yet; the limit takes
  // effect in readAll.
  auto small = sh::zip::Archive::open(bytes, 1 << 20);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small.value().readAll(*small.value().find("zeros")).error(), sh::kUnpacksTooLarge);

  // The declared size (central directory and local header) made 1 KiB.
  std::string s(bytes.begin(), bytes.end());
  // 4 MiB is 0x400000, stored low byte first as 00 00 40 00, and 1 KiB is 00 04 00 00. The
  // explicit length 4 is needed because a string built from the bare literal would end at its
  // first zero byte.
  for (size_t at = 0; (at = s.find(std::string("\x00\x00\x40\x00", 4), at)) != std::string::npos; at += 4) s.replace(at, 4, std::string("\x00\x04\x00\x00", 4));
  std::vector<uint8_t> lying(s.begin(), s.end());
  // A budget of 1 GiB is far more than the entry needs, so the refusal can only come from the
  // false size.
  auto a = sh::zip::Archive::open(lying, 1 << 30);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().readAll(*a.value().find("zeros")).error(), sh::kDamagedZip);
}

// A plan whose Sheet could be saved but never read again is not made.
TEST(Workbook, RefusesASheetTooLargeToOpenAgain) {
  // Each of the 65 rows holds a single cell of 1 MiB. That is little in cells and rows, so only
  // the total size can be the ground for refusal.
  Value rows = Value::array();
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 65; ++i) {
    Value r = Value::array();
    r.push(Value(big));
    rows.push(std::move(r));
  }
  Value sheet = Value::object();
  sheet.set("name", "S");
  Value cols = Value::array();
  cols.push(parse(R"({"name":"A"})"));
  sheet.set("columns", std::move(cols));
  sheet.set("rows", std::move(rows));
  Value plan = Value::object();
  Value sheets = Value::array();
  sheets.push(std::move(sheet));
  plan.set("sheets", std::move(sheets));
  // The cell text alone is 65 MiB; the JSON around it adds a little, and the size in the message
  // is rounded up to 66.
  auto c = sh::planToContent(plan);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "The import would make a Sheet of 66 MiB, more than the 64 MiB a Sheet can hold. Import fewer rows or worksheets.");
}

}  // namespace
