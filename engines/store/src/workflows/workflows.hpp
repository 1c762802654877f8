// Workflows: a Script run with an input row and the template Files it draws
// on. The workflow record (collection "workflowTemplates") names its Script
// and templates by File id and describes its input columns; these
// operations make the record, list and remap what it refers to, find its
// Files and source among the caller's records, and shape the input row the
// script sees as `fg.input`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::workflows {

Result<Value> create(const Value& definition, std::string_view id, std::string_view profileId,
                     std::optional<std::string> folderId, std::optional<std::string> sourceId, int64_t version,
                     std::string_view now);

// [{slot, fileId}]: "script" first, then "template:{name}" in name order.
Result<Value> references(const Value& workflow);

// The workflow with every File id found in the mapping replaced.
Result<Value> remap(const Value& workflow, const Value& mapping);

// Which Files to open, checked against the catalog records the caller read:
// {script, templates: {slot: fileId}}.
Result<Value> resolve(const Value& workflow, const Value& context);

// The opened Script and templates as a run takes them:
// {source, codeHash, templates: {slot: {title, content, format}}}.
Result<Value> resolveSource(const Value& workflow, const Value& script, std::string_view source,
                            const Value& templates);

// The input row for `fg.input` (null for a workflow without inputs): the
// workflow's defaults, then the overrides, then the row, each checked
// against its column's type; a date column's "today" is the run's day.
Result<Value> prepareInputs(const Value& workflow, const Value& row, const Value& overrides, std::string_view day);

// The workflow with its inputs taken from one page of a Sheet (the page as
// the Sheet's content holds it): a column per input column the page has,
// typed from the page's column, defaults kept where they still fit.
Result<Value> bind(const Value& workflow, std::string_view sheetId, const Value& page, std::string_view now);

// A copy of a workflow (a built-in one, say) that is the caller's own:
// {workflow, id, profileId?, patch: {name, description, icon, templates,
// defaults}, now}; a null in templates or defaults takes that one out.
Result<Value> customize(const Value& request);

// One value written to the workflow's input Sheet, as a plan for the
// caller's Sheet write: {sheetId, pageId, rowIndex (null: a new row),
// columnId, value, updatedAt}. The value is checked against its column.
Result<Value> setInput(const Value& workflow, const Value& value, const Value& rowIndex, std::string_view pageId,
                       std::string_view columnId, std::string_view now);

// A form's submission for the workflow: the row to add to its input page
// and the input row a run of it then takes. {workflow, page, values, rowId,
// day, now} -> {workflowId, version, sheetId, pageId, row: {id, cells},
// input, submittedAt}.
Result<Value> planApplication(const Value& request);

}  // namespace fg::store::workflows
