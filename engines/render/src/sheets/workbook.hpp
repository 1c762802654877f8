// The workbook document: {pages: [{id, name, columns, rows, views,
// activeViewId}], activePageId}, a page as compute.hpp reads it. Import
// plans become pages here, and pages become CSV.
#pragma once

#include <string_view>

#include "base.hpp"

namespace fg::render::sheets {

// A new workbook of the plan's sheets.
Result<Value> planToContent(const Value& plan);

// The workbook with the plan's sheets appended as new pages; a name that
// is already taken (in any case) gets " (2)", " (3)"….
Result<Value> planIntoContent(const Value& content, const Value& plan);

// The page (the first when `pageId` is empty) as CSV: a header of column
// names, then every row with formula cells as their values, CRLF line ends.
// `options` may ask for {bom: true}.
Result<std::string> pageToCsv(const Value& content, std::string_view pageId, const Value& options);

}  // namespace fg::render::sheets
