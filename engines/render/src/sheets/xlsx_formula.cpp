// Sheet formulas and workbook cell formulas, one into the other. A sheet's
// row 1 is the workbook's row under the header; "[Name]" is the cell of
// that column in the formula's own row.
#include <algorithm>
#include <set>

#include "sheets/evaluate.hpp"
#include "sheets/formula.hpp"
#include "sheets/text.hpp"
#include "sheets/xlsx.hpp"

namespace fg::render::sheets {

namespace {

// Functions the workbook format stores with the "_xlfn." mark (added to
// Excel after 2007).
const std::set<std::string_view> kMarked = {"CONCAT", "TEXTJOIN", "IFS", "XOR", "SWITCH", "DAYS", "IFNA"};
const std::set<std::string_view> kExcelErrors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};

// Column letters have no zero digit, so one is taken off before each division: 28 gives 'B', then
// 1 gives 'A', making "AB".
std::string letters(int64_t col) {
  std::string s;
  for (; col > 0; col = (col - 1) / 26) s.insert(s.begin(), char('A' + (col - 1) % 26));
  return s;
}

// The row comes apart from the address because callers shift it; the `$` marks are kept, and
// columnOnly gives one end of a whole-column range such as "A:C".
std::string cellText(const CellAddress& a, int64_t row, bool columnOnly) {
  std::string s = (a.absCol ? "$" : "") + letters(a.col);
  if (!columnOnly) s += (a.absRow ? "$" : "") + std::to_string(row);
  return s;
}

// A replacement for the bytes from start up to, but not including, end; when the two are equal the
// text is inserted.
struct Edit {
  uint32_t start, end;
  std::string text;
};

// Edits may come in any order but must not overlap, or `e.start - at` would wrap round. Text
// between them is copied as it stands, so spacing and literals survive.
std::string splice(std::string_view src, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  uint32_t at = 0;
  for (const Edit& e : edits) {
    out.append(src.substr(at, e.start - at));
    out += e.text;
    at = e.end;
  }
  out.append(src.substr(at));
  return out;
}

// An exact match wins over one that differs in case. With columns "Price" and "price", "price"
// finds the second, while "PRICE" fits both and gives -1.
int findColumn(const ColumnNames& cols, std::string_view name) {
  name = trimBlanks(name);
  for (size_t i = 0; i < cols.names.size(); ++i)
    if (trimBlanks(cols.names[i]) == name) return int(i);
  int found = -1;
  std::string l = lower(name);
  for (size_t i = 0; i < cols.names.size(); ++i)
    if (lower(trimBlanks(cols.names[i])) == l) {
      if (found >= 0) return -1;
      found = int(i);
    }
  return found;
}

// The text outside string literals, with a function for each stretch.
template <class F>
std::string outsideStrings(std::string_view s, F&& f) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t q = s.find('"', i);
    out += f(s.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i));
    if (q == std::string_view::npos) break;
    // A doubled quote stays inside the literal. In `A1&"x""y"&B1`, f gets `A1&` and `&B1`, and the
    // literal is copied whole.
    size_t close = q + 1;
    while (close < s.size()) {
      if (s[close] == '"' && close + 1 < s.size() && s[close + 1] == '"') close += 2;
      else if (s[close] == '"') break;
      else ++close;
    }
    // A literal with no closing quote runs to the end of the text.
    close = std::min(close + 1, s.size());
    out.append(s.substr(q, close - q));
    i = close;
  }
  return out;
}

}  // namespace

std::optional<std::string> toExcelFormula(std::string_view formula, const ColumnNames& cols, int64_t excelRow) {
  std::string_view src = trimBlanks(formula);
  if (!src.empty() && src.front() == '=') src.remove_prefix(1);
  // Node positions count from here, after the blanks and `=` are gone, so the edits must be
  // applied to this same src.
  Parsed p = parseFormula(src);
  if (!p.formula) return std::nullopt;
  std::vector<Edit> edits;
  for (const Node& n : p.formula->nodes) {
    switch (n.kind) {
      case NodeKind::Call:
        if (!findFunction(n.text)) return std::nullopt;
        if (kMarked.count(n.text)) edits.push_back({n.start, n.start, "_xlfn."});
        break;
      case NodeKind::Column: {
        int c = findColumn(cols, n.text);
        if (c < 0) return std::nullopt;
        // "[Price] * [Qty]" over the columns Price and Qty becomes "A2 * B2" in excelRow 2.
        edits.push_back({n.start, n.end, letters(c + 1) + std::to_string(excelRow)});
        break;
      }
      // The header takes workbook row 1, so sheet row 1 is row 2 there.
      case NodeKind::Cell: edits.push_back({n.start, n.end, cellText(n.a, n.a.row + 1, false)}); break;
      case NodeKind::Range: {
        // Row 0 marks a range of whole columns, which has no row to shift.
        bool whole = n.a.row == 0;
        edits.push_back({n.start, n.end, cellText(n.a, n.a.row + 1, whole) + ":" + cellText(n.b, n.b.row + 1, whole)});
        break;
      }
      case NodeKind::Error:
        if (!kExcelErrors.count(n.text)) return std::nullopt;
        break;
      default: break;
    }
  }
  return splice(src, std::move(edits));
}

// Formulas of one column turn into the same text when each points at its own row: "B2*C2" on row 2
// and "B3*C3" on row 3 both give "[Price]*[Qty]". sheetPlan in xlsx_read.cpp compares these texts
// to find formula columns.
std::optional<std::string> fromExcelFormula(std::string_view formula, const ColumnNames& cols, int64_t excelRow, int64_t headerRow) {
  bool foreign = false;
  // Other sheets, tables, external books and array constants have no form
  // in a sheet formula.
  std::string src = outsideStrings(formula, [&](std::string_view part) {
    if (part.find_first_of("![]{}'") != std::string_view::npos) foreign = true;
    std::string out(part);
    for (std::string_view mark : {"_xlfn.", "_xlws."})
      for (size_t at; (at = out.find(mark)) != std::string::npos;) out.erase(at, mark.size());
    return out;
  });
  if (foreign) return std::nullopt;
  Parsed p = parseFormula(src);
  if (!p.formula) return std::nullopt;
  std::vector<Edit> edits;
  for (const Node& n : p.formula->nodes) {
    switch (n.kind) {
      case NodeKind::Call:
        if (!findFunction(n.text)) return std::nullopt;
        break;
      case NodeKind::Cell:
        // A row fixed with `$` stays a cell reference, since it does not move with the formula.
        if (!n.a.absRow && n.a.row == excelRow) {
          if (n.a.col > int64_t(cols.names.size())) return std::nullopt;
          const std::string& name = cols.names[size_t(n.a.col - 1)];
          // A `]` in the name would end the bracket early, and a name that finds another column,
          // or none, would change what is read.
          if (name.find(']') != std::string::npos || findColumn(cols, name) != int(n.a.col - 1)) return std::nullopt;
          edits.push_back({n.start, n.end, "[" + name + "]"});
        } else {
          // The header row and those above it are no rows of the sheet. With the header on row 3,
          // row 5 becomes row 2.
          if (n.a.row - headerRow < 1) return std::nullopt;
          edits.push_back({n.start, n.end, cellText(n.a, n.a.row - headerRow, false)});
        }
        break;
      case NodeKind::Range: {
        bool whole = n.a.row == 0;
        if (!whole && (n.a.row - headerRow < 1 || n.b.row - headerRow < 1)) return std::nullopt;
        edits.push_back({n.start, n.end,
                         cellText(n.a, n.a.row - headerRow, whole) + ":" + cellText(n.b, n.b.row - headerRow, whole)});
        break;
      }
      case NodeKind::Column: return std::nullopt;
      default: break;
    }
  }
  return splice(src, std::move(edits));
}

std::vector<std::string> worksheetNames(const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  // Cut at a character's start, so a name never ends inside one.
  auto cut = [](std::string s, size_t chars) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if ((uint8_t(s[i]) & 0xC0) == 0x80) continue;
      // A character beyond the Basic Plane counts twice, as Excel counts.
      size_t w = uint8_t(s[i]) >= 0xF0 ? 2 : 1;
      if (n + w > chars) return s.substr(0, i);
      n += w;
    }
    return s;
  };
  for (size_t k = 0; k < wanted.size(); ++k) {
    std::string name;
    for (char c : wanted[k]) {
      if (uint8_t(c) < 0x20) continue;
      name.push_back(std::string_view("\\/?*[]:").find(c) != std::string_view::npos ? '-' : c);
    }
    while (!name.empty() && (name.front() == '\'' || name.front() == ' ')) name.erase(name.begin());
    // Cutting can leave a blank or apostrophe at the end, so the end is trimmed after it.
    name = cut(name, 31);
    while (!name.empty() && (name.back() == '\'' || name.back() == ' ')) name.pop_back();
    // "History" is a name Excel keeps for itself.
    if (name.empty() || lower(name) == "history") name = "Sheet" + std::to_string(k + 1);
    std::string candidate = name;
    for (int n = 2; taken.count(lower(candidate)); ++n) {
      std::string suffix = " (" + std::to_string(n) + ")";
      // The cut makes room for the suffix, so a repeated 31-character name keeps 27 characters
      // before " (2)".
      candidate = cut(name, 31 - suffix.size());
      while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
      candidate += suffix;
    }
    taken.insert(lower(candidate));
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace fg::render::sheets
