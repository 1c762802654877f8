// A sheet page's formula columns computed over its rows, and the checks the
// formula editor runs on each change.
//
// A page is {columns: [{id, name, type, options?, source?: {kind: "formula",
// expression, refs?}}], rows: [{id, cells: {columnId: value}}]}. A formula
// names columns as "[Name]"; `refs` keeps the column id each name had when
// the formula was last checked, so a formula keeps working after a column
// is renamed (and is rewritten with the new name) and fails with "#REF!"
// only once the column is gone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::sheets {

// {values: {rowId: {columnId: value}}, errors: {columnId: {message, start,
// end}}, expressions: {columnId: expression}}: a value is a number, text,
// boolean, null (empty), "YYYY-MM-DD" text for a date, or {error: code};
// `errors` holds the formula columns whose formula cannot be read (their
// cells are {error: "#ERROR!"}); `expressions` the formulas rewritten after
// a rename. `inputs` may give {now: ISO 8601 time} for TODAY() and NOW().
Result<Value> computeAll(const Value& page, const Value& inputs);
// The same as JSON text (what the page is answered).
Result<std::string> computeAllText(const Value& page, const Value& inputs);

// Every cell of the page as the sheet shows it (formula cells computed,
// select values as their labels, lists joined with ", "), row by row in
// column order, each as in `computeAll`'s values.
Result<std::vector<std::vector<Value>>> pageValues(const Value& page, const Value& inputs);

// One formula in one row: {value} or {error, message}.
Result<Value> evalOnce(std::string_view formula, const Value& columns, const Value& row, const Value& options);

// {ok: true, refs: {name: columnId}} or {ok: false, message, start, end}
// (UTF-16 offsets into the formula). `columnId` is the formula's own column
// (empty for a column not yet added), for refusing a formula that depends
// on itself.
Result<Value> validate(std::string_view formula, const Value& columns, std::string_view columnId);

}  // namespace fg::render::sheets
