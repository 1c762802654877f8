// Formula evaluation over a sheet the caller describes, and the function
// list the formula help shows.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/formula.hpp"
#include "sheets/value.hpp"

namespace fg::render::sheets {

namespace detail {
class Call;
}
struct FunctionInfo;

// What a formula may read. Column names and cells that do not exist answer
// "#REF!"; a cell that is part of a circular chain "#CIRCULAR!".
class SheetView {
 public:
  virtual ~SheetView() = default;
  // In the formula's own row; `node` is the reference's index in the formula
  // being evaluated, for a view that resolves each name once per formula.
  virtual Val column(size_t node, std::string_view name) = 0;
  virtual Val cell(int64_t col, int64_t row) = 0;
  virtual Grid range(const CellAddress& a, const CellAddress& b) = 0;
  double today = NAN;  // day count of the caller's "now", for TODAY() and NOW()
  double now = NAN;
};

// What a column formula's row-free parts came to, kept over its rows: a
// SUM(B:B) in every row is added up once. Only for a sheet whose cells do
// not change between the rows' evaluations.
// The functions its calls name are looked up once too.
struct Memo {
  std::vector<std::optional<Val>> values;
  std::vector<std::optional<Grid>> grids;
  struct Function {
    bool found = false;  // looked up (impl and info may still be null: an unknown name)
    Val (*impl)(detail::Call&) = nullptr;
    const FunctionInfo* info = nullptr;
  };
  std::vector<Function> functions;
};

Val evaluate(const Formula& f, SheetView& sheet, Memo* memo = nullptr);

// The engine's text of a value: numbers as a script prints them, booleans
// as TRUE and FALSE, dates as "YYYY-MM-DD".
std::string valueText(const Val& v);

struct FunctionInfo {
  std::string_view name;
  std::string_view category;  // Aggregate, Math, Text, Lookup, Date, Logic, Info
  std::string_view signature;
  std::string_view description;
  int minArgs;
  int maxArgs;  // -1: any number
};
std::span<const FunctionInfo> functionList();
const FunctionInfo* findFunction(std::string_view upperName);

struct ErrorInfo {
  std::string_view code;
  std::string_view description;
};
std::span<const ErrorInfo> errorList();

}  // namespace fg::render::sheets
