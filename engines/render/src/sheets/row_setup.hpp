// Row setups: which column feeds which field when a row becomes a task or
// an event, kept under a name in the workbook. A setup names its columns by
// id and by name, so it follows a column across pages of the same shape,
// and records the workbook's version, so a setup written for another
// version of the document is refused rather than read wrongly.
#pragma once

#include <string_view>

#include "base.hpp"

namespace fg::render::sheets {

inline constexpr std::string_view kRowSetupIncompatible = "That row setup is not compatible with this workbook version.";

// {kind, name, workbookVersion, fields: {field: {columnId, columnName}}}
// from the page's columns and the chosen sources ({field: columnId}).
Result<Value> rowSetupCreate(const Value& content, std::string_view pageId, std::string_view kind, std::string_view name,
                             const Value& sources);

// The setup's sources on the page: {sources: {field: columnId}, missing:
// [field]}; a column is found by id, else by name (ignoring case).
Result<Value> rowSetupApply(const Value& content, std::string_view pageId, const Value& setup);

// The setup with its members in one order and nothing it does not know
// (an `id` is kept); malformed setups are refused.
Result<Value> rowSetupCanonical(const Value& setup);

}  // namespace fg::render::sheets
