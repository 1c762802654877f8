// The formula language: "[Price] * [Qty]", cell references in A1 form
// ("B2", "$B$2"), ranges ("B2:C9", whole columns "B:B"), numbers, "text"
// (a doubled quote inside), TRUE/FALSE, error literals ("#REF!"), the
// operators + - * / ^ & = <> < > <= >= and a trailing %, and calls
// "NAME(a, b)". A leading "=" is allowed. Precedence is a spreadsheet's:
// negation, then %, ^, * /, + -, &, comparisons; ^ groups to the left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fg::render::sheets {

enum class NodeKind { Number, Text, Bool, Error, Column, Cell, Range, Negate, Plus, Percent, Binary, Call };

// A1 address, 1-based. A whole column has row 0.
struct CellAddress {
  int64_t col = 0;
  int64_t row = 0;
  bool absCol = false;
  bool absRow = false;
};

struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  NodeKind kind;
  double number = 0;
  std::string text;  // text value, column name, function name (upper case), error code or operator
  CellAddress a, b;  // a cell, or a range's corners
  std::vector<int> kids;
  uint32_t start = 0, end = 0;  // bytes of the source the node came from
  int height = 1;                // of the tree beneath, which evaluation recurses through
  bool rowFree = true;           // reads no "[Name]": the same in every row of a column formula
};

struct Formula {
  std::vector<Node> nodes;
  int root = -1;
};

struct ParseError {
  std::string message;
  uint32_t start = 0, end = 0;
};

inline constexpr size_t kMaxFormulaBytes = 16384;
inline constexpr int kMaxFormulaDepth = 64;
// Operator chains ("1+1+…") nest without parentheses; evaluation recurses
// through them, so they are capped too.
inline constexpr int kMaxFormulaHeight = 256;

struct Parsed {
  std::optional<Formula> formula;
  ParseError error;
};

Parsed parseFormula(std::string_view source);

// The spans of the references in a formula, in source order, whether or not
// the whole formula parses.
struct RefSpan {
  std::string kind;  // "column", "cell" or "range"
  std::string text;  // the column's name, or the reference as written
  uint32_t start, end;
};
std::vector<RefSpan> referenceSpans(std::string_view source);

// The source with every relative A1 reference moved by the given rows and
// columns; one that would leave the sheet (row or column below 1) becomes
// "#REF!". Text that does not parse comes back unchanged.
std::string shiftReferences(std::string_view source, int64_t rows, int64_t cols);

// The innermost call whose argument list is still open at the end of
// `text` (the text before the cursor), and which argument the cursor is in.
struct CallAt {
  std::string name;
  int argument = 0;
  uint32_t start = 0;  // where the name begins
};
std::optional<CallAt> callAt(std::string_view text);

// UTF-16 offset of a byte offset, for the page's string indices.
uint32_t utf16Offset(std::string_view s, uint32_t byte);

}  // namespace fg::render::sheets
