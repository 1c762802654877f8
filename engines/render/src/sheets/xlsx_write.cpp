/*
 * Turns a value tree holding a list of pages into the bytes of an .xlsx package, one worksheet per
 * page. pageToXlsx checks the input, gathers each page's columns into parallel lists, writes the
 * parts that tie the package together, and then has the sheets rendered row by row and cell by
 * cell. All sheets share one string table, which gives a text its index when it is first met, so
 * that table can be written only after the last sheet. Under the "formulas" policy a cell may
 * carry its formula beside the computed value; under "values" it holds the value alone.
 */
#include <cmath>
#include <set>
#include <unordered_map>

#include "sheets/compute.hpp"
#include "sheets/decimal.hpp"
#include "sheets/text.hpp"
#include "sheets/value.hpp"
#include "sheets/xlsx.hpp"
#include "sheets/xml.hpp"
#include "sheets/zip.hpp"

namespace fg::render::sheets {

namespace {

constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The error texts that go out as cells of type "e". An error with another text becomes an ordinary
// string, or is left for the cell's formula to produce.
const std::set<std::string_view> kExcelErrors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};

// Style indexes of styles.xml below.
constexpr int kDateStyle = 1, kHeaderStyle = 2;

// Column number, counted from 1, to its letters. There is no zero digit, hence the col - 1 in both
// places: 26 gives Z and stops, while 27 gives A, leaves 1, and puts another A in front for AA.
// Zero or less gives an empty string.
std::string letters(int64_t col) {
  std::string s;
  for (; col > 0; col = (col - 1) / 26) s.insert(s.begin(), char('A' + (col - 1) % 26));
  return s;
}

// The shared string table: each distinct text is stored once, and cells refer to it by its
// position.
class Strings {
 public:
  uint32_t index(const std::string& s) {
    // The size is taken before the insert, so the first text gets 0 and an id always equals the
    // text's position in order_. A text seen before keeps its old id.
    auto [it, fresh] = ids_.try_emplace(s, uint32_t(order_.size()));
    // Pointers to the keys of an unordered_map stay valid when it rehashes, so order_ can point at
    // them instead of holding copies.
    if (fresh) order_.push_back(&it->first);
    ++uses_;
    return it->second;
  }
  // Writes the entries in the order their ids were given. Call it after the last index(), or cells
  // will refer to entries and counts that are not in the output.
  std::string xml() const {
    std::string out(kHead);
    out += "<sst xmlns=\"" + std::string(kMain) + "\" count=\"" + std::to_string(uses_) + "\" uniqueCount=\"" +
           std::to_string(order_.size()) + "\">";
    for (const std::string* s : order_) {
      // Leading or trailing blanks and line ends survive only when asked.
      bool keep = !s->empty() && (s->front() == ' ' || s->back() == ' ' || s->find_first_of("\n\t") != std::string::npos);
      out += keep ? "<si><t xml:space=\"preserve\">" : "<si><t>";
      xml::escape(out, *s);
      out += "</t></si>";
    }
    return out + "</sst>";
  }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<const std::string*> order_;
  // Counts each reference, repeats included, for the count attribute; uniqueCount comes from
  // order_.
  size_t uses_ = 0;
};

// A sheet date ("YYYY-MM-DD") as the workbook's serial, in the 1900 system
// with its leap-year slip; nothing before 1900-01-01.
std::optional<double> serialOf(std::string_view s) {
  double day;
  if (s.size() != 10 || !parseIsoDay(s, day)) return std::nullopt;
  // Day 2 is 1900-01-01, which becomes serial 1.
  if (day < 2) return std::nullopt;
  // The 1900 system has a 29 February 1900 that never existed, at serial 60. Days up to 60
  // therefore move down by one: 1900-02-28 is day 60 and becomes 59, while 1900-03-01 is day 61
  // and stays 61.
  return day <= 60 ? day - 1 : day;
}

// One page's columns, laid out as parallel lists: names, types and formulas have the same length
// and share the column index. The page itself is only pointed to, so the content must outlive
// this.
struct Page {
  const Value* page;
  std::vector<std::string> names, types;
  std::vector<std::string> formulas;  // per column; empty for none
};

// Appends one cell, choosing its type from the value. A value that is no number, boolean, string
// or error writes nothing unless there is a formula, so blank cells are simply absent from the
// row.
void cellXml(std::string& out, Strings& strings, const std::string& ref, const Value& v, bool dateColumn,
             const std::optional<std::string>& formula) {
  // Writes the start tag and, if there is one, the formula, which has to come before the value.
  // The cell is left open: each branch adds its own value and the closing tag.
  auto open = [&](std::string_view type, int style) {
    out += "<c r=\"" + ref + "\"";
    if (!type.empty()) out += " t=\"" + std::string(type) + "\"";
    if (style) out += " s=\"" + std::to_string(style) + "\"";
    out += ">";
    if (formula) {
      out += "<f>";
      xml::escape(out, *formula);
      out += "</f>";
    }
  };
  if (v.is_number()) {
    open("", 0);
    out += "<v>" + jsNumberText(v.as_double()) + "</v></c>";
  } else if (v.is_bool()) {
    open("b", 0);
    out += v.as_bool() ? "<v>1</v></c>" : "<v>0</v></c>";
  } else if (v.is_string()) {
    const std::string& s = v.as_string();
    // Only text that converts to a serial becomes a date cell; other text in a date column falls
    // through and is kept as a string.
    std::optional<double> serial = dateColumn ? serialOf(s) : std::nullopt;
    if (serial) {
      open("", kDateStyle);
      out += "<v>" + jsNumberText(*serial) + "</v></c>";
    } else if (formula) {
      // The text result of a formula is written in place as type "str"; only constant text goes
      // through the shared table.
      open("str", 0);
      out += "<v>";
      xml::escape(out, s);
      out += "</v></c>";
    } else {
      open("s", 0);
      out += "<v>" + std::to_string(strings.index(s)) + "</v></c>";
    }
  } else if (const Value* e = json::getString(v, "error")) {
    if (kExcelErrors.count(e->as_string())) {
      open("e", 0);
      out += "<v>" + e->as_string() + "</v></c>";
    } else if (formula) {
      // The workbook computes it anew; its own error is its answer.
      open("", 0);
      out += "</c>";
    } else {
      open("s", 0);
      out += "<v>" + std::to_string(strings.index(e->as_string())) + "</v></c>";
    }
  } else if (formula) {
    open("", 0);
    out += "</c>";
  }
}

// Renders one page as a worksheet part, adding its texts to the shared table on the way.
Result<std::string> sheetXml(const Page& p, Strings& strings, const Value& options) {
  FG_WASM_TRY(values, pageValues(*p.page, options));
  std::vector<std::string> cols;
  for (size_t c = 0; c < p.names.size(); ++c) cols.push_back(letters(int64_t(c + 1)));
  ColumnNames names{p.names};
  std::string out(kHead);
  out += "<worksheet xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + std::string(kRel) + "\">";
  // Freezes the header row, so that scrolling starts at A2.
  if (!p.names.empty()) out += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  out += "<sheetData>";
  if (!p.names.empty()) {
    out += "<row r=\"1\">";
    for (size_t c = 0; c < p.names.size(); ++c)
      out += "<c r=\"" + cols[c] + "1\" t=\"s\" s=\"" + std::to_string(kHeaderStyle) + "\"><v>" +
             std::to_string(strings.index(p.names[c])) + "</v></c>";
    out += "</row>";
  }
  for (size_t r = 0; r < values.size(); ++r) {
    // Row 1 belongs to the header, so the value row at index 0 is sheet row 2. Formulas are
    // translated for that same row number.
    std::string rowNumber = std::to_string(r + 2);
    out += "<row r=\"" + rowNumber + "\">";
    // A row longer than the column list is cut off, which also keeps the index valid for types and
    // formulas; a shorter row just ends early.
    for (size_t c = 0; c < values[r].size() && c < cols.size(); ++c) {
      std::optional<std::string> formula;
      if (!p.formulas[c].empty()) formula = toExcelFormula(p.formulas[c], names, int64_t(r + 2));
      // A formula's result may be a date whatever the column's declared type, so its text is tried
      // as a date too.
      bool dated = p.types[c] == "date" || !p.formulas[c].empty();
      cellXml(out, strings, cols[c] + rowNumber, values[r][c], dated, formula);
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

// The order of the entries in cellXfs is what the style indexes mean: 0 is plain, 1 is the date
// format (kDateStyle), 2 is the bold header (kHeaderStyle). Inserting an entry shifts those after
// it, so change the constants along with it. The XML declaration is put in front by the caller.
const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

}  // namespace

// Builds the whole package. An unknown policy, a missing or empty page list, or a page without a
// column list returns an error before anything is written.
Result<std::vector<uint8_t>> pageToXlsx(const Value& content, std::string_view policy, const Value& options) {
  if (policy != "values" && policy != "formulas") return Err{"export: the formula policy is \"values\" or \"formulas\""};
  const Value* pages = json::get(content, "pages");
  if (!pages || !pages->is_array() || pages->as_array().empty()) return Err{"workbook: `pages` must be a list of at least one page"};
  std::vector<Page> list;
  std::vector<std::string> wanted;
  for (const Value& pg : pages->as_array()) {
    const Value* cols = json::get(pg, "columns");
    if (!cols || !cols->is_array()) return Err{"sheet: `columns` must be a list"};
    Page p{&pg, {}, {}, {}};
    for (const Value& c : cols->as_array()) {
      const Value* n = json::getString(c, "name");
      const Value* t = json::getString(c, "type");
      // Pushes one entry to each list for every column, with defaults where the input has none, so
      // the three lists stay in step.
      p.names.push_back(n ? n->as_string() : "");
      p.types.push_back(t ? t->as_string() : "text");
      std::string f;
      // Under "values" f stays empty, and an empty formula is what makes the sheet writer emit the
      // value alone.
      if (policy == "formulas")
        if (const Value* src = json::get(c, "source"); src && src->is_object())
          if (const Value* k = json::getString(*src, "kind"); k && k->as_string() == "formula")
            if (const Value* e = json::getString(*src, "expression")) f = e->as_string();
      p.formulas.push_back(std::move(f));
    }
    const Value* n = json::getString(pg, "name");
    wanted.push_back(n ? n->as_string() : "");
    list.push_back(std::move(p));
  }
  // Looked up by page index below, so the order must match list.
  std::vector<std::string> names = worksheetNames(wanted);

  zip::Writer zip;
  std::string types(kHead);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  std::string workbook(kHead), rels(kHead);
  workbook += "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + std::string(kRel) + "\"><sheets>";
  rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < list.size(); ++i) {
    // The number n links the parts: page 1 is sheet1.xml, sheetId 1 and rId1 in the content types,
    // the workbook and the relationships alike.
    std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    workbook += "<sheet name=\"";
    xml::escape(workbook, names[i]);
    workbook += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRel) + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  types += "</Types>";
  // Formulas are computed again on opening, so no reader trusts a value it
  // did not compute.
  workbook += "</sheets><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
  // The sheets take rId1 up to the page count, so the next two ids are free: with three pages,
  // styles get rId4 and the shared strings rId5.
  std::string k = std::to_string(list.size() + 1), k2 = std::to_string(list.size() + 2);
  rels += "<Relationship Id=\"rId" + k + "\" Type=\"" + std::string(kRel) + "/styles\" Target=\"styles.xml\"/>";
  rels += "<Relationship Id=\"rId" + k2 + "\" Type=\"" + std::string(kRel) + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "</Relationships>";

  zip.add("[Content_Types].xml", types);
  zip.add("_rels/.rels", std::string(kHead) +
                             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"" + std::string(kRel) +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.add("xl/workbook.xml", workbook);
  zip.add("xl/_rels/workbook.xml.rels", rels);
  zip.add("xl/styles.xml", std::string(kHead) + kStyles);
  // One table for all sheets, since their cells index into the same sharedStrings part.
  Strings strings;
  for (size_t i = 0; i < list.size(); ++i) {
    FG_WASM_TRY(sheet, sheetXml(list[i], strings, options));
    zip.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet);
  }
  zip.add("xl/sharedStrings.xml", strings.xml());
  return zip.finish();
}

}  // namespace fg::render::sheets
