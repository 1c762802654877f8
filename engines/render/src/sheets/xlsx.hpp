// Excel workbooks (.xlsx) in and out.
//
// Reading makes an import plan as csv.hpp describes, one sheet per
// worksheet in the workbook's order: the first row that holds anything
// names the columns, every later row is a row (blank ones too, so the rows
// keep their places). Shared, inline and rich strings are their text;
// numbers under a date format are "YYYY-MM-DD" dates in either date system
// (serial 60 of the 1900 system, a day that never was, stays the text
// "1900-02-29"); booleans are true and false; error cells their code as
// text; merged areas keep their value in the top-left cell. A column whose
// every value is the same formula relative to its row, in a form the sheet
// formulas share ("B2*C2" on row 2, "B3*C3" on row 3, shared formulas
// expanded), becomes a formula column "[Price] * [Qty]"; any other formula
// cell is its cached value.
//
// Writing makes one worksheet per page, a header row of the column names,
// then every row's values; with the "formulas" policy a formula column
// whose formula Excel can compute is written as a formula beside its value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::sheets {

Result<Value> xlsxImportPlan(std::span<const uint8_t> bytes);

// `policy` is "values" or "formulas".
Result<std::vector<uint8_t>> pageToXlsx(const Value& content, std::string_view policy, const Value& options);

// Worksheet names Excel takes: none of \ / ? * [ ] :, not blank, not
// beginning or ending with an apostrophe, at most 31 characters, and no two
// alike without regard to case.
std::vector<std::string> worksheetNames(const std::vector<std::string>& wanted);

// A sheet formula as the workbook formula of the cell in `excelRow`
// (the header is row 1), or nothing when Excel could not compute it the
// same way; and back, for the cell at `excelRow` under the header row.
struct ColumnNames {
  std::vector<std::string> names;  // in column order
};
std::optional<std::string> toExcelFormula(std::string_view formula, const ColumnNames& cols, int64_t excelRow);
std::optional<std::string> fromExcelFormula(std::string_view formula, const ColumnNames& cols, int64_t excelRow, int64_t headerRow);

}  // namespace fg::render::sheets
