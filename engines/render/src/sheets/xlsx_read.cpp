/*
 * Turns the bytes of a workbook into an import plan, following relationships from the package root
 * to the workbook and on to its worksheets. The XML parts are streamed into handler structs, some
 * of which refuse input by setting `failure`. Shared strings and styles are read before any
 * worksheet, because a cell is resolved against them the moment it closes. A worksheet is gathered
 * as a sparse map of cells; sheetPlan then expands shared formulas, finds the header, settles each
 * column's type or formula and writes a full grid of rows.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "sheets/csv.hpp"
#include "sheets/decimal.hpp"
#include "sheets/formula.hpp"
#include "sheets/text.hpp"
#include "sheets/value.hpp"
#include "sheets/xlsx.hpp"
#include "sheets/xlsx_limits.hpp"
#include "sheets/xml.hpp"
#include "sheets/zip.hpp"

namespace fg::render::sheets {

namespace {

// A part's XML, read straight out of the archive into the handler.
Status parsePart(zip::Archive& a, const zip::Entry& e, xml::Handler& h) {
  xml::Reader r(h, e.name);
  // Pieces go to the reader as they are unpacked, so the part's whole text is never gathered here.
  FG_WASM_CHECK(a.read(e, [&](std::string_view piece) { return r.feed(piece); }));
  return r.finish();
}

// "xl/worksheets/sheet1.xml" from a relationship's target and the folder of
// the part that names it; nothing when it leaves the archive.
std::optional<std::string> resolveTarget(std::string_view base, std::string_view target) {
  // From "xl/workbook.xml" the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml".
  // The base's last segment is the file itself and is left off; a target that starts with '/'
  // counts from the archive's root instead.
  std::vector<std::string> parts;
  std::string_view path = target;
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  } else {
    size_t at = 0;
    while (at < base.size()) {
      size_t slash = base.find('/', at);
      if (slash == std::string_view::npos) break;
      parts.emplace_back(base.substr(at, slash - at));
      at = slash + 1;
    }
  }
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(at, slash - at);
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.emplace_back(seg);
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct Rels final : xml::Handler {
  std::map<std::string, std::pair<std::string, std::string>> byId;  // id: (type, target)
  void start(std::string_view name, const xml::Attributes& a) override {
    if (name == "Relationship" && xml::attribute(a, "TargetMode") != "External")
      byId[std::string(xml::attribute(a, "Id"))] = {std::string(xml::attribute(a, "Type")), std::string(xml::attribute(a, "Target"))};
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
  // Only the end of a type is compared, because the strict and transitional forms of the format
  // use different prefixes. The map is in text order, so among several matches "rId10" comes
  // before "rId2".
  std::string firstOfType(std::string_view suffix) const {
    for (const auto& [id, rel] : byId)
      if (rel.first.ends_with(suffix)) return rel.second;
    return {};
  }
};

struct WorkbookPart final : xml::Handler {
  struct Sheet {
    std::string name, rel;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void start(std::string_view name, const xml::Attributes& a) override {
    if (name == "sheet") {
      sheets.push_back({std::string(xml::attribute(a, "name")), std::string(xml::attribute(a, "id"))});
      if (sheets.size() > size_t(kMaxWorksheets)) failure = "The workbook has more than 255 worksheets.";
    } else if (name == "workbookPr") {
      std::string_view d = xml::attribute(a, "date1904");
      date1904 = d == "1" || d == "true";
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// Shared strings and inline strings: the text of every run, phonetic
// guides left out.
struct StringCollector {
  std::string text;
  int depth = 0;        // inside <si> or <is>
  int phonetic = 0;     // inside <rPh>
  bool inT = false;
  // A `t` inside a phonetic guide is ignored; the texts of the others are joined, so the runs
  // "Hel" and "lo" give "Hello".
  void start(std::string_view name) {
    if (name == "rPh") ++phonetic;
    else if (name == "t") inT = phonetic == 0;
  }
  void end(std::string_view name) {
    if (name == "rPh") --phonetic;
    else if (name == "t") inT = false;
  }
  void chars(std::string_view t) {
    if (inT) text.append(t);
  }
};

// Cells refer to these strings by position, so an empty entry must still be pushed or later
// indexes would shift.
struct SharedStrings final : xml::Handler {
  std::vector<std::string> strings;
  StringCollector s;
  bool in = false;
  uint64_t bytes = 0;
  void start(std::string_view name, const xml::Attributes&) override {
    if (name == "si") {
      in = true;
      s = {};
    } else if (in) {
      s.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      in = false;
      // The extra 32 bytes make a long list of empty strings count towards the cap too.
      bytes += s.text.size() + 32;
      if (bytes > kMaxUnpackedBytes) failure = std::string(kUnpacksTooLarge);
      strings.push_back(std::move(s.text));
    } else if (in) {
      s.end(name);
    }
  }
  void text(std::string_view t) override {
    if (in) s.chars(t);
  }
};

enum class Shown : uint8_t { Number, Date, DateTime, Time };

// The date and time codes of a number format, outside quotes, escapes and
// brackets ("[Red]", "[$-409]"; "[h]" is elapsed time).
Shown classify(std::string_view code) {
  // "yyyy-mm-dd hh:mm" meets `y` and then `h`, so it is DateTime; in "h:mm" the `m` follows an
  // hour and stays minutes, giving Time; "0.00" sets neither and is Number.
  bool date = false, time = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      i = close == std::string_view::npos ? code.size() : close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Each of these takes the next character with it, as a literal, a width or a fill.
      ++i;
    } else if (c == '[') {
      size_t close = code.find(']', i);
      std::string l = lower(code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1));
      if (!l.empty() && (l[0] == 'h' || l[0] == 'm' || l[0] == 's')) time = true;
      i = close == std::string_view::npos ? code.size() : close;
    } else if (c == ';') {
      break;  // the first section decides
    } else if (code.substr(i).size() >= 7 && lower(code.substr(i, 7)) == "general") {
      i += 6;
    } else if (lower(code.substr(i, 5)) == "am/pm" || lower(code.substr(i, 3)) == "a/p") {
      time = true;
      i += lower(code.substr(i, 5)) == "am/pm" ? 4 : 2;
    } else {
      char l = char(c | 0x20);
      if (l == 'y' || l == 'd') date = true;
      else if (l == 'h' || l == 's') time = true;
      else if (l == 'm') date = date || !time;  // "m" after "h" is minutes
    }
  }
  if (date && time) return Shown::DateTime;
  if (date) return Shown::Date;
  if (time) return Shown::Time;
  return Shown::Number;
}

// A workbook need not give a format code for these built-in ids, so the number alone decides: 14
// is a date, 22 a date with time, and ids not listed are plain numbers.
Shown builtin(int id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) return Shown::Date;
  if (id == 22) return Shown::DateTime;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47) || id == 32 || id == 33) return Shown::Time;
  return Shown::Number;
}

struct Styles final : xml::Handler {
  std::unordered_map<int, std::string> formats;
  std::vector<int> xfs;  // cellXfs' number format ids
  // `xf` elements also stand in cellStyleXfs; taking those would shift the positions that a cell's
  // `s` attribute points at.
  bool inXfs = false;
  void start(std::string_view name, const xml::Attributes& a) override {
    if (name == "numFmt") {
      formats[std::atoi(std::string(xml::attribute(a, "numFmtId")).c_str())] = std::string(xml::attribute(a, "formatCode"));
    } else if (name == "cellXfs") {
      inXfs = true;
    } else if (name == "xf" && inXfs) {
      xfs.push_back(std::atoi(std::string(xml::attribute(a, "numFmtId")).c_str()));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") inXfs = false;
  }
  void text(std::string_view) override {}
  std::vector<Shown> shown() const {
    std::vector<Shown> out;
    for (int id : xfs) {
      auto f = formats.find(id);
      out.push_back(f != formats.end() ? classify(f->second) : builtin(id));
    }
    return out;
  }
};

// One cell as the worksheet holds it.
struct Cell {
  enum class K : uint8_t { Empty, Number, Text, Bool, Error, Date, DateTime, Time } k = K::Empty;
  double n = 0;
  std::string s;
  std::string formula;  // the cell's own, shared ones expanded
};

// "AB7" gives col 1 * 26 + 2 = 28 and row 7. The limits are tested at each character, so a long
// reference fails before it can overflow; lower-case letters and `$` are refused.
bool parseRef(std::string_view r, int64_t& col, int64_t& row) {
  size_t i = 0;
  col = 0;
  row = 0;
  while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z') {
    col = col * 26 + (r[i] - 'A' + 1);
    if (col > kMaxSheetColumns) return false;
    ++i;
  }
  if (i == 0 || i == r.size()) return false;
  for (; i < r.size(); ++i) {
    if (r[i] < '0' || r[i] > '9') return false;
    row = row * 10 + (r[i] - '0');
    if (row > kMaxSheetRows) return false;
  }
  return row >= 1;
}

// Streams one worksheet into `cells`. The three pointers are to be set before parsing; `shared`
// and `styles` may be null, but cellBudget is used without a test. Call expandShared once the part
// is read.
struct Worksheet final : xml::Handler {
  const std::vector<std::string>* shared = nullptr;
  const std::vector<Shown>* styles = nullptr;
  size_t* cellBudget = nullptr;
  // Sorted by row first, which sheetPlan needs to find the first and last row in use.
  std::map<std::pair<int64_t, int64_t>, Cell> cells;  // (row, col)
  struct Master {
    std::string formula;
    int64_t row, col;
  };
  std::unordered_map<std::string, Master> masters;
  // Cells that share a formula but carry only its id, kept until all masters are known.
  std::vector<std::tuple<std::string, int64_t, int64_t>> followers;  // (si, row, col)

  int64_t row = 0, col = 0;
  std::string t;
  int style = 0;
  Cell cur;
  bool inC = false, inV = false, inF = false, inIs = false;
  std::string v, f, fType, fSi;
  StringCollector is;

  void start(std::string_view name, const xml::Attributes& a) override {
    if (name == "row") {
      std::string_view r = xml::attribute(a, "r");
      // A row without a number follows the one before; text that does not begin with a number
      // reads as 0 and is refused below.
      int64_t n = r.empty() ? row + 1 : std::strtoll(std::string(r).c_str(), nullptr, 10);
      if (n < 1 || n > kMaxSheetRows) {
        failure = "A worksheet row is outside the 1,048,576 rows a workbook holds.";
        return;
      }
      row = n;
      col = 0;
    } else if (name == "c") {
      inC = true;
      std::string_view r = xml::attribute(a, "r");
      int64_t c = col + 1, rr = row;
      if (!r.empty() && !parseRef(r, c, rr)) {
        failure = "A worksheet cell has the reference \"" + std::string(r.substr(0, 20)) + "\", which is outside a workbook.";
        return;
      }
      if (r.empty() && c > kMaxSheetColumns) {
        failure = "A worksheet row has more than 16,384 columns.";
        return;
      }
      // The cell's own reference overrules the row element; a cell with neither lands in row 1.
      row = std::max<int64_t>(rr, 1);
      col = c;
      t = std::string(xml::attribute(a, "t"));
      style = std::atoi(std::string(xml::attribute(a, "s")).c_str());
      cur = Cell{};
      v.clear();
      f.clear();
      fType.clear();
      fSi.clear();
    } else if (inC && name == "v") {
      inV = true;
    } else if (inC && name == "f") {
      inF = true;
      fType = std::string(xml::attribute(a, "t"));
      fSi = std::string(xml::attribute(a, "si"));
    } else if (inC && name == "is") {
      inIs = true;
      is = {};
    } else if (inIs) {
      is.start(name);
    }
  }

  void end(std::string_view name) override {
    if (name == "v") inV = false;
    else if (name == "f") inF = false;
    else if (name == "is") inIs = false;
    else if (inIs) is.end(name);
    else if (name == "c" && inC) finishCell();
  }

  void text(std::string_view chars) override {
    if (inV) v.append(chars);
    else if (inF) f.append(chars);
    else if (inIs) is.chars(chars);
  }

  // Resolves the cell by its `t` attribute when it closes. A value that cannot be read, such as an
  // index past the shared strings or a bad number, leaves the cell Empty instead of failing the
  // import.
  void finishCell() {
    inC = false;
    Cell c;
    if (t == "s") {
      char* endp = nullptr;
      unsigned long i = std::strtoul(v.c_str(), &endp, 10);
      if (!v.empty() && *endp == 0 && shared && i < shared->size()) {
        c.k = Cell::K::Text;
        c.s = (*shared)[i];
      }
    } else if (t == "inlineStr") {
      c.k = Cell::K::Text;
      c.s = std::move(is.text);
    } else if (t == "str") {
      c.k = Cell::K::Text;
      c.s = v;
    } else if (t == "b") {
      c.k = Cell::K::Bool;
      c.n = v == "1" || v == "true";
    } else if (t == "e") {
      c.k = Cell::K::Error;
      c.s = v;
    } else if (t == "d") {
      double serial;
      if (parseIsoDay(v, serial)) {
        c.k = Cell::K::Text;
        c.s = v.substr(0, 10);
      }
    } else if (!v.empty()) {
      if (auto n = parseDecimal(trimBlanks(v))) {
        Shown how = styles && style >= 0 && size_t(style) < styles->size() ? (*styles)[size_t(style)] : Shown::Number;
        c.k = how == Shown::Date ? Cell::K::Date : how == Shown::DateTime ? Cell::K::DateTime : how == Shown::Time ? Cell::K::Time : Cell::K::Number;
        c.n = *n;
      }
    }
    if (fType == "shared" && !fSi.empty()) {
      // The master cell carries the formula's text and a follower just the id. `f` is copied here
      // since it is moved away right after.
      if (!f.empty()) masters[fSi] = {f, row, col};
      else followers.emplace_back(fSi, row, col);
    }
    c.formula = std::move(f);
    // Styled but empty cells are dropped and cost no budget. A follower without a value stays,
    // because its formula arrives only in expandShared.
    if (c.k == Cell::K::Empty && c.formula.empty() && !(fType == "shared" && !fSi.empty())) return;
    if (*cellBudget == 0) {
      failure = std::string(kTooManyCells);
      return;
    }
    --*cellBudget;
    cells[{row, col}] = std::move(c);
  }

  // Masters may come after their followers in the part, hence the separate pass. "B2*C2" from row
  // 2 becomes "B5*C5" on row 5; a follower with no master keeps its cached value.
  void expandShared() {
    for (const auto& [si, r, c] : followers) {
      auto m = masters.find(si);
      if (m == masters.end()) continue;
      cells[{r, c}].formula = shiftReferences(m->second.formula, r - m->second.row, c - m->second.col);
    }
  }
};

// 0.75 is 64800 seconds, "18:00". A fraction that rounds up to a full day wraps to "00:00" through
// the `% 24`.
std::string timeText(double fraction) {
  int64_t secs = int64_t(std::llround(fraction * 86400.0));
  char buf[16];
  if (secs % 60) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(secs / 3600 % 24), int(secs / 60 % 60), int(secs % 60));
  else std::snprintf(buf, sizeof buf, "%02d:%02d", int(secs / 3600 % 24), int(secs / 60 % 60));
  return buf;
}

// A date cell as the sheet's date text, or nothing for a serial no day has.
std::optional<std::string> dateText(const Cell& c, bool date1904) {
  double serial = c.n;
  double day = std::floor(serial);
  double fraction = serial - day;
  // Rounding can carry into the next day: the fraction of 45000.999999 rounds to 86400 seconds, so
  // it becomes day 45001 at midnight.
  if (std::llround(fraction * 86400.0) == 86400) {
    day += 1;
    fraction = 0;
  }
  double internal;
  if (date1904) {
    // Serial 0 of the 1904 system is 1904-01-01, day 1462 in the count isoDay takes.
    internal = day + 1462;
  } else {
    if (day < 1) return std::nullopt;
    if (day == 60) return std::string("1900-02-29");
    // The 1900 system counts a 29 February that never was. Serial 1 is 1900-01-01, which is 2
    // here, so serials before 60 move up by one; from 61 on both counts agree.
    internal = day < 60 ? day + 1 : day;
  }
  // Keeps isoDay's conversion to a whole number within range for absurd serials.
  if (std::fabs(internal) > 3e6) return std::nullopt;
  std::string out = isoDay(internal);
  // `internal` is whole, so isoDay prints no time and it is added here: 45000.5 gives "2023-03-15
  // 12:00".
  if (c.k == Cell::K::DateTime && fraction > 0) out += " " + timeText(fraction);
  return out;
}

// The cell as a plan value of a column of `type`.
Value planValue(const Cell& c, std::string_view type, bool date1904) {
  // A value that does not fit the column's type is written as text, so the number 12 in a text
  // column is "12", and a serial with no date appears as its digits.
  switch (c.k) {
    case Cell::K::Empty: return Value();
    case Cell::K::Number: return type == "number" ? Value(c.n) : Value(jsNumberText(c.n));
    case Cell::K::Bool: return type == "checkbox" ? Value(c.n != 0) : Value(c.n != 0 ? "TRUE" : "FALSE");
    case Cell::K::Text:
    case Cell::K::Error: return Value(c.s);
    case Cell::K::Time: return Value(timeText(c.n - std::floor(c.n)));
    case Cell::K::Date:
    case Cell::K::DateTime: {
      auto d = dateText(c, date1904);
      return d ? Value(*d) : Value(jsNumberText(c.n));
    }
  }
  return Value();
}

std::string headerText(const Cell& c, bool date1904) {
  Value v = planValue(c, "text", date1904);
  return v.is_string() ? std::string(trimBlanks(v.as_string())) : std::string();
}

// Works in passes over the cells: bounds, then names, then types and formulas, then output. Names
// must be final before the formulas are read, as fromExcelFormula writes them into its result.
Result<Value> sheetPlan(Worksheet& ws, std::string_view name, bool date1904) {
  ws.expandShared();
  Value sheet = Value::object();
  sheet.set("name", name);
  Value columns = Value::array(), rows = Value::array();
  int64_t header = 0, last = 0, width = 0;
  for (const auto& [at, c] : ws.cells) {
    if (c.k == Cell::K::Empty && c.formula.empty()) continue;
    if (!header) header = at.first;
    last = at.first;
    width = std::max(width, at.second);
  }
  if (!header) {
    sheet.set("columns", std::move(columns));
    sheet.set("rows", std::move(rows));
    return sheet;
  }
  // The map is sparse but the rows written are full, so two far corners could ask for billions of
  // values: A1 and XFD1048576 alone would make 1048575 * 16384.
  if (uint64_t(last - header) * uint64_t(width) > kMaxImportCells) return Err{std::string(kTooManyCells)};
  auto at = [&](int64_t r, int64_t c) -> const Cell* {
    auto it = ws.cells.find({r, c});
    return it == ws.cells.end() ? nullptr : &it->second;
  };

  ColumnNames names;
  std::set<std::string> taken;
  for (int64_t c = 1; c <= width; ++c) {
    const Cell* h = at(header, c);
    std::string base = h ? headerText(*h, date1904) : "";
    if (base.empty()) base = "Column " + std::to_string(c);
    std::string n = base;
    // Names must differ without regard to case, or findColumn could not always tell them apart:
    // "Qty" and "qty" become "Qty" and "qty (2)".
    for (int k = 2; taken.count(lower(n)); ++k) n = base + " (" + std::to_string(k) + ")";
    taken.insert(lower(n));
    names.names.push_back(std::move(n));
  }

  std::vector<std::string> types(static_cast<size_t>(width), "text");
  std::vector<std::optional<std::string>> formulas(static_cast<size_t>(width));
  for (int64_t c = 1; c <= width; ++c) {
    // Each type holds until a value contradicts it. Empty and error cells have no say, so 1, #N/A,
    // 2 is still a number column.
    bool num = true, date = true, boolean = true, any = false;
    bool allFormula = true, anyFormula = false;
    std::optional<std::string> shared;
    for (int64_t r = header + 1; r <= last; ++r) {
      const Cell* x = at(r, c);
      if (!x || (x->k == Cell::K::Empty && x->formula.empty())) continue;
      if (x->formula.empty()) {
        allFormula = false;
      } else if (allFormula) {
        auto sf = fromExcelFormula(x->formula, names, r, header);
        // `shared` already holds a text whenever anyFormula is true here: a first formula that
        // cannot be converted ends allFormula, and with it this branch.
        if (!sf || (anyFormula && *sf != *shared)) allFormula = false;
        else shared = sf;
        anyFormula = true;
      }
      if (x->k == Cell::K::Empty || x->k == Cell::K::Error) continue;
      any = true;
      num = num && x->k == Cell::K::Number;
      // One date with no calendar day, such as serial 0 of the 1900 system, turns the column into
      // text.
      date = date && (x->k == Cell::K::Date || x->k == Cell::K::DateTime) && dateText(*x, date1904).has_value();
      boolean = boolean && x->k == Cell::K::Bool;
    }
    if (any) types[size_t(c - 1)] = num ? "number" : date ? "date" : boolean ? "checkbox" : "text";
    // One typed value among the formulas is enough to keep the column's cached values instead;
    // blank cells are not.
    if (allFormula && anyFormula) formulas[size_t(c - 1)] = shared;
  }
  for (int64_t c = 1; c <= width; ++c) {
    Value col = Value::object();
    col.set("name", names.names[size_t(c - 1)]);
    if (!formulas[size_t(c - 1)]) col.set("type", types[size_t(c - 1)]);
    if (const auto& f = formulas[size_t(c - 1)]) {
      Value src = Value::object();
      src.set("kind", "formula");
      src.set("expression", *f);
      col.set("source", std::move(src));
    }
    columns.push(std::move(col));
  }
  for (int64_t r = header + 1; r <= last; ++r) {
    Value row = Value::array();
    for (int64_t c = 1; c <= width; ++c) {
      const Cell* x = at(r, c);
      // Cells of a formula column are written as null, since the expression stands for them.
      row.push(!x || formulas[size_t(c - 1)] ? Value() : planValue(*x, types[size_t(c - 1)], date1904));
    }
    rows.push(std::move(row));
  }
  sheet.set("columns", std::move(columns));
  sheet.set("rows", std::move(rows));
  return sheet;
}

}  // namespace

Result<Value> xlsxImportPlan(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxImportBytes) return Err{std::string(kTooLarge)};
  FG_WASM_TRY(archive, zip::Archive::open(bytes, kMaxUnpackedBytes));

  std::string workbookPath = "xl/workbook.xml";
  if (const zip::Entry* root = archive.find("_rels/.rels")) {
    Rels rels;
    FG_WASM_CHECK(parsePart(archive, *root, rels));
    std::string t = rels.firstOfType("/officeDocument");
    if (!t.empty())
      if (auto p = resolveTarget("", t)) workbookPath = *p;
  }
  const zip::Entry* wbEntry = archive.find(workbookPath);
  if (!wbEntry) return Err{std::string(kNoWorkbook)};
  WorkbookPart wb;
  FG_WASM_CHECK(parsePart(archive, *wbEntry, wb));

  // The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
  std::string relsPath = workbookPath;
  size_t slash = relsPath.rfind('/');
  relsPath = (slash == std::string::npos ? "" : relsPath.substr(0, slash + 1)) + "_rels/" +
             (slash == std::string::npos ? relsPath : relsPath.substr(slash + 1)) + ".rels";
  Rels rels;
  if (const zip::Entry* e = archive.find(relsPath)) FG_WASM_CHECK(parsePart(archive, *e, rels));

  SharedStrings strings;
  std::string sst = rels.firstOfType("/sharedStrings");
  if (auto p = resolveTarget(workbookPath, sst.empty() ? "sharedStrings.xml" : sst))
    if (const zip::Entry* e = archive.find(*p)) FG_WASM_CHECK(parsePart(archive, *e, strings));
  Styles styles;
  std::string st = rels.firstOfType("/styles");
  if (auto p = resolveTarget(workbookPath, st.empty() ? "styles.xml" : st))
    if (const zip::Entry* e = archive.find(*p)) FG_WASM_CHECK(parsePart(archive, *e, styles));
  std::vector<Shown> shown = styles.shown();

  // One budget runs through all worksheets, so many middling sheets cannot exceed the cap
  // together.
  size_t cellBudget = kMaxImportCells;
  Value sheets = Value::array();
  for (const auto& s : wb.sheets) {
    auto rel = rels.byId.find(s.rel);
    // Chart sheets and dialog sheets hold no cells.
    if (rel == rels.byId.end() || !rel->second.first.ends_with("/worksheet")) continue;
    auto path = resolveTarget(workbookPath, rel->second.second);
    if (!path) return Err{std::string(kOutsideName) + " (\"" + rel->second.second.substr(0, 120) + "\")."};
    const zip::Entry* e = archive.find(*path);
    if (!e) return Err{"The workbook names a worksheet it does not hold (\"" + path->substr(0, 120) + "\")."};
    // A new handler for each worksheet, so cells and shared formula ids do not run from one into
    // the next.
    Worksheet ws;
    ws.shared = &strings.strings;
    ws.styles = &shown;
    ws.cellBudget = &cellBudget;
    FG_WASM_CHECK(parsePart(archive, *e, ws));
    FG_WASM_TRY(plan, sheetPlan(ws, s.name, wb.date1904));
    sheets.push(std::move(plan));
  }
  if (sheets.as_array().empty()) return Err{"The workbook has no worksheets."};
  Value plan = Value::object();
  plan.set("sheets", std::move(sheets));
  return plan;
}

}  // namespace fg::render::sheets
