// The workspace family as the glue calls it: records as JSON text in and
// out, identifiers and times as texts, sort positions as numbers.
#include "export_helpers.hpp"
#include "workspace.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ws = fg::store::workspace;

namespace {

// Takes a sort position that arrives as a double and gives it back as an int64_t, or the refusal
// code. 3.0 becomes 3; 2.5 truncates to 2, differs from 2.0 and is refused; -0.0 passes as 0.
Result<int64_t> position(double v) {
  // Written as !(v >= 0) and not v < 0 so that NaN, which fails every comparison, is refused too.
  // The two range tests must stay ahead of the cast: converting NaN or a value beyond int64_t is
  // undefined in C++, and || stops before reaching it. The upper bound is 2^53 - 1, past which a
  // double no longer holds every whole number.
  if (!(v >= 0) || v > 9007199254740991.0 || v != double(int64_t(v)))
    return code("v2_workspace_sort_order_invalid", "a whole number from 0");
  return int64_t(v);
}

// Declares `var` as the checked position, or returns the error from the function it stands in. It
// expands to several statements, so it needs a braced body and a function returning Ref, and it
// also takes the name `var`_p in that scope.
#define POSITION(var, d)                                  \
  auto var##_p = position(d);                             \
  if (!var##_p.ok()) return fg::wasm::errorRef(var##_p.error()); \
  int64_t var = var##_p.value()

// `order` is expected to have been through POSITION already; nothing is checked here.
ws::Stamp stamp(Arg id, Arg now, int64_t order) { return ws::Stamp{id.text(), now.text(), order}; }

}  // namespace

FG_EXPORT("v2WorkspaceCreateTask") Ref v2WorkspaceCreateTask(IN(input), IN(id), IN(now), double sortOrder) {
  JSON_ARG(in, input, "V2TaskCreateInput");
  // Runs before createTask, so a bad position is answered with its error and no task is built.
  POSITION(order, sortOrder);
  return jsonOut(ws::createTask(in, stamp(ARG(id), ARG(now), order)));
}

// Two records' ids come in, one for the task and one for the link, so they are passed singly and
// not as a Stamp, which has room for one.
FG_EXPORT("v2WorkspaceCreateTaskFromFile")
Ref v2WorkspaceCreateTaskFromFile(IN(source), IN(input), IN(taskId), IN(linkId), IN(now), double sortOrder) {
  JSON_ARG(file, source, "V2File");
  JSON_ARG(in, input, "V2TaskCreateInput");
  POSITION(order, sortOrder);
  return jsonOut(ws::createTaskFromFile(file, in, ARG(taskId).text(), ARG(linkId).text(), ARG(now).text(), order));
}

FG_EXPORT("v2WorkspaceCreateTaskList") Ref v2WorkspaceCreateTaskList(IN(input), IN(id), IN(now), double sortOrder) {
  JSON_ARG(in, input, "V2TaskListCreate");
  POSITION(order, sortOrder);
  return jsonOut(ws::createTaskList(in, stamp(ARG(id), ARG(now), order)));
}

FG_EXPORT("v2WorkspaceCreateFolder") Ref v2WorkspaceCreateFolder(IN(input), IN(id), IN(now), double sortOrder) {
  JSON_ARG(in, input, "V2FolderCreate");
  POSITION(order, sortOrder);
  return jsonOut(ws::createFolder(in, stamp(ARG(id), ARG(now), order)));
}

FG_EXPORT("v2WorkspaceCreateLink") Ref v2WorkspaceCreateLink(IN(input), IN(id), IN(now)) {
  JSON_ARG(in, input, "V2LinkCreate");
  return jsonOut(ws::createLink(in, ARG(id).text(), ARG(now).text()));
}

FG_EXPORT("v2WorkspaceCreateTag") Ref v2WorkspaceCreateTag(IN(input), IN(id), IN(now)) {
  JSON_ARG(in, input, "V2TagCreate");
  return jsonOut(ws::createTag(in, ARG(id).text(), ARG(now).text()));
}

FG_EXPORT("v2WorkspaceCreateTemplate")
Ref v2WorkspaceCreateTemplate(IN(kind), IN(input), IN(id), IN(now), double sortOrder) {
  JSON_ARG(in, input, "V2TemplateCreate");
  POSITION(order, sortOrder);
  return jsonOut(ws::createTemplate(ARG(kind).text(), in, stamp(ARG(id), ARG(now), order)));
}

FG_EXPORT("v2WorkspacePutTemplate")
Ref v2WorkspacePutTemplate(IN(kind), IN(existing), IN(input), IN(id), IN(now), double sortOrder, int32_t systemSeed) {
  JSON_ARG(old, existing, "V2Template");
  JSON_ARG(in, input, "V2TemplateCreate");
  POSITION(order, sortOrder);
  // A JSON null for `existing` becomes a null pointer, which is how putTemplate is told there is
  // no earlier template. Otherwise the pointer is to the local `old`, which lives until the call
  // returns. Any nonzero systemSeed counts as true.
  return jsonOut(ws::putTemplate(ARG(kind).text(), old.is_null() ? nullptr : &old, in,
                                 stamp(ARG(id), ARG(now), order), systemSeed != 0));
}

// `fn` does two jobs: it names the workspace function called and, with an underscore added, the
// C++ wrapper. updateTask gives a wrapper updateTask_ that calls ws::updateTask, while callers see
// only the name in `op`.
#define UPDATE_WITH_NOW(op, fn, rec, patchName)                                       \
  FG_EXPORT(op) Ref fn##_(IN(existing), IN(patch), IN(now)) {                         \
    JSON_ARG(old, existing, rec);                                                     \
    JSON_ARG(p, patch, patchName);                                                    \
    return jsonOut(ws::fn(old, p, ARG(now).text()));                                  \
  }
UPDATE_WITH_NOW("v2WorkspaceUpdateTask", updateTask, "V2Task", "V2TaskPatch")
UPDATE_WITH_NOW("v2WorkspaceUpdateTaskList", updateTaskList, "V2TaskList", "V2TaskListPatch")
UPDATE_WITH_NOW("v2WorkspaceUpdateLink", updateLink, "V2Link", "V2LinkPatch")

FG_EXPORT("v2WorkspaceUpdateFolder") Ref v2WorkspaceUpdateFolder(IN(existing), IN(patch)) {
  // No time is taken here, unlike in the updates made by the macro above, so updateFolder has none
  // to write from this call.
  JSON_ARG(old, existing, "V2Folder");
  JSON_ARG(p, patch, "V2FolderPatch");
  return jsonOut(ws::updateFolder(old, p));
}

FG_EXPORT("v2WorkspaceUpdateTag") Ref v2WorkspaceUpdateTag(IN(existing), IN(patch)) {
  JSON_ARG(old, existing, "V2Tag");
  JSON_ARG(p, patch, "V2TagPatch");
  return jsonOut(ws::updateTag(old, p));
}

FG_EXPORT("v2WorkspaceUpdateTemplate") Ref v2WorkspaceUpdateTemplate(IN(kind), IN(existing), IN(patch)) {
  JSON_ARG(old, existing, "V2Template");
  JSON_ARG(p, patch, "V2TemplatePatch");
  return jsonOut(ws::updateTemplate(ARG(kind).text(), old, p));
}

// One markDeleted serves all three kinds. `rec` is used twice, as the label for reading the
// argument and as the kind handed to markDeleted, so both always agree.
#define DELETE_OP(op, fn, rec)                      \
  FG_EXPORT(op) Ref fn(IN(existing)) {              \
    JSON_ARG(old, existing, rec);                   \
    return jsonOut(ws::markDeleted(old, rec));      \
  }
DELETE_OP("v2WorkspaceDeleteFolder", v2WorkspaceDeleteFolder, "V2Folder")
DELETE_OP("v2WorkspaceDeleteTag", v2WorkspaceDeleteTag, "V2Tag")
DELETE_OP("v2WorkspaceDeleteTemplate", v2WorkspaceDeleteTemplate, "V2Template")

FG_EXPORT("v2WorkspaceArchiveTask") Ref v2WorkspaceArchiveTask(IN(existing), IN(now)) {
  JSON_ARG(old, existing, "V2Task");
  return jsonOut(ws::archiveTask(old, ARG(now).text()));
}

// Takes the task list beside the task, where the single archive above needs only the task itself.
FG_EXPORT("v2WorkspaceArchiveTaskTree") Ref v2WorkspaceArchiveTaskTree(IN(existing), IN(tasks), IN(now)) {
  JSON_ARG(old, existing, "V2Task");
  JSON_ARG(all, tasks, "tasks");
  return jsonOut(ws::archiveTaskTree(old, all, ARG(now).text()));
}

FG_EXPORT("v2WorkspaceArchiveTaskList")
Ref v2WorkspaceArchiveTaskList(IN(existing), IN(tasks), IN(tasksGo), IN(now)) {
  JSON_ARG(list, existing, "V2TaskList");
  JSON_ARG(all, tasks, "tasks");
  return jsonOut(ws::archiveTaskList(list, all, ARG(tasksGo).text(), ARG(now).text()));
}

FG_EXPORT("v2WorkspaceContinueTaskSubtree")
Ref v2WorkspaceContinueTaskSubtree(IN(completed), IN(tasks), IN(nextParentId), IN(nextParentDue), IN(now),
                                   double sortOrder) {
  JSON_ARG(done, completed, "V2Task");
  JSON_ARG(all, tasks, "tasks");
  POSITION(order, sortOrder);
  // The next parent's due text goes through optText and may be missing; its id is passed as plain
  // text.
  return jsonOut(ws::continueTaskSubtree(done, all, ARG(nextParentId).text(), optText(ARG(nextParentDue)),
                                         ARG(now).text(), order));
}

FG_EXPORT("v2WorkspacePlaceTaskTree") Ref v2WorkspacePlaceTaskTree(IN(task), IN(tasks), int32_t listPatched, IN(now)) {
  JSON_ARG(t, task, "V2Task");
  JSON_ARG(all, tasks, "tasks");
  return jsonOut(ws::placeTaskTree(t, all, listPatched != 0, ARG(now).text()));
}

// Takes no sort position, so whatever order results has to come from the tasks given and the two
// optional neighbours.
FG_EXPORT("v2WorkspaceReorderTask") Ref v2WorkspaceReorderTask(IN(taskId), IN(tasks), IN(before), IN(after)) {
  JSON_ARG(all, tasks, "tasks");
  return jsonOut(ws::reorderTask(ARG(taskId).text(), all, optText(ARG(before)), optText(ARG(after))));
}

// With an empty query, ranks 2, 1 and none for a, b and c come back as b, a, c: rank ascending,
// unranked last, deleted and archived tasks left out.
FG_EXPORT("v2WorkspaceQueryTasks") Ref v2WorkspaceQueryTasks(IN(records), IN(query)) {
  // Records in the form the answer is written in are read from their text
  // and the hits copied; anything else is read into a tree, with the same
  // answer and the same refusals.
  if (ARG(records).present())
    if (auto q = jsonArg(ARG(query), "V2TaskQuery"); q.ok())
      if (auto answer = ws::queryTasksText(ARG(records).text(), q.value())) return fg::wasm::textRef(*answer);
  // Reached when the records are absent, the query is refused, or the text is not in the writer's
  // form; a space after a colon inside a record is enough. Records are read before the query, so
  // when both are bad the records' error is the one reported.
  JSON_ARG(all, records, "tasks");
  JSON_ARG(q, query, "V2TaskQuery");
  return jsonOutWithin(ws::queryTasks(all, q), ARG(records));
}

FG_EXPORT("v2WorkspaceQueryLinks") Ref v2WorkspaceQueryLinks(IN(records), IN(query)) {
  JSON_ARG(all, records, "links");
  JSON_ARG(q, query, "V2LinkQuery");
  return jsonOutWithin(ws::queryLinks(all, q), ARG(records));
}

FG_EXPORT("v2WorkspaceQueryOwned") Ref v2WorkspaceQueryOwned(IN(records), IN(query), IN(sortOrder)) {
  JSON_ARG(all, records, "records");
  JSON_ARG(q, query, "V2OwnedQuery");
  // Here sortOrder is a text naming an order, not a number, so POSITION does not apply. Only an
  // absent one becomes "manual"; a present but empty text is passed on as it is.
  return jsonOutWithin(ws::queryOwned(all, q, ARG(sortOrder).present() ? ARG(sortOrder).text() : "manual"), ARG(records));
}

FG_EXPORT("v2WorkspaceValidateTaskParent") Ref v2WorkspaceValidateTaskParent(IN(task), IN(tasks)) {
  JSON_ARG(t, task, "V2Task");
  JSON_ARG(all, tasks, "tasks");
  // Answers only success or the error, with no record, so the caller keeps using the task it sent.
  return nothingOut(ws::validateTaskParent(t, all));
}

FG_EXPORT("v2WorkspaceValidateTaskList") Ref v2WorkspaceValidateTaskList(IN(task), IN(lists)) {
  JSON_ARG(t, task, "V2Task");
  JSON_ARG(all, lists, "lists");
  return nothingOut(ws::validateTaskList(t, all));
}
