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

}  // namespace fg::store::workflows
