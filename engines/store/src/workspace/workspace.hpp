// Workspace records: folders, tags, links, tasks, task lists and templates.
// Every operation is a pure function from the existing records, the input
// and the caller's identifiers and time to the records to write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::workspace {

struct Stamp {
  std::string_view id;
  std::string_view now;
  int64_t sortOrder = 0;
};

Result<Value> createTask(const Value& input, const Stamp& s);
Result<Value> createTaskFromFile(const Value& file, const Value& input, std::string_view taskId, std::string_view linkId,
                                 std::string_view now, int64_t sortOrder);
Result<Value> createTaskList(const Value& input, const Stamp& s);
Result<Value> createFolder(const Value& input, const Stamp& s);
Result<Value> createLink(const Value& input, std::string_view id, std::string_view now);
Result<Value> createTag(const Value& input, std::string_view id, std::string_view now);
Result<Value> createTemplate(std::string_view kind, const Value& input, const Stamp& s);
Result<Value> putTemplate(std::string_view kind, const Value* existing, const Value& input, const Stamp& s,
                          bool systemSeed);

Result<Value> updateTask(const Value& existing, const Value& patch, std::string_view now);
Result<Value> updateTaskList(const Value& existing, const Value& patch, std::string_view now);
Result<Value> updateLink(const Value& existing, const Value& patch, std::string_view now);
Result<Value> updateFolder(const Value& existing, const Value& patch);
Result<Value> updateTag(const Value& existing, const Value& patch);
Result<Value> updateTemplate(std::string_view kind, const Value& existing, const Value& patch);
// "folder", "tag" or "template": the record marked deleted.
Result<Value> markDeleted(const Value& existing, std::string_view what);

Result<Value> archiveTask(const Value& existing, std::string_view now);
Result<Value> archiveTaskTree(const Value& existing, const Value& tasks, std::string_view now);
Result<Value> archiveTaskList(const Value& list, const Value& tasks, std::string_view tasksGo, std::string_view now);
Result<Value> continueTaskSubtree(const Value& completed, const Value& tasks, std::string_view nextParentId,
                                  std::optional<std::string> nextParentDue, std::string_view now, int64_t sortOrder);
Result<Value> placeTaskTree(const Value& task, const Value& tasks, bool listPatched, std::string_view now);
Result<Value> reorderTask(std::string_view taskId, const Value& tasks, std::optional<std::string> before,
                          std::optional<std::string> after);

Result<Value> queryTasks(const Value& records, const Value& query);
// queryTasks's answer read from the records' text, each hit copied from it
// as it lies; none when the text is not in the form the answer is written
// in, or is not a list of records with ids, or the query is refused: the
// tree is read then, with its answer or refusal.
std::optional<std::string> queryTasksText(std::string_view records, const Value& query);
Result<Value> queryLinks(const Value& records, const Value& query);
Result<Value> queryOwned(const Value& records, const Value& query, std::string_view sortOrder);

Status validateTaskParent(const Value& task, const Value& tasks);
Status validateTaskList(const Value& task, const Value& lists);

}  // namespace fg::store::workspace
