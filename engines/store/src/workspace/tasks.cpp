// Tasks: creation, changes, archiving, placement in lists and under parents,
// manual order, recurrence continuation and queries.
#include <algorithm>
#include <cmath>
#include <set>

#include "workspace.hpp"
#include "workspace_common.hpp"

namespace fg::store::workspace {
namespace {

// 1 low (the default), 2 medium, 3 high, 4 urgent.
constexpr int64_t kLowPriority = 1, kUrgentPriority = 4;
// Caps both walks over parent links: descendants() going down and validateTaskParent() going up.
// Stored records may hold a parent loop, so neither walk relies on reaching an end by itself.
constexpr int kMaxTreeDepth = 64;

bool validDay(std::string_view d) {
  // "YYYY-MM-DD", optionally followed by a time ("T…").
  if (d.size() < 10 || (d.size() > 10 && d[10] != 'T')) return false;
  // The eight digit positions are checked before the arithmetic below uses them. The cast matters:
  // std::isdigit is undefined for a negative char, which a non-ASCII byte can be.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  // For "2024-07-15" this gives month 0 * 10 + 7 = 7 and day 1 * 10 + 5 = 15.
  int month = (d[5] - '0') * 10 + (d[6] - '0'), day = (d[8] - '0') * 10 + (d[9] - '0');
  return d[4] == '-' && d[7] == '-' && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Applies the fields of a create input or a patch that are present.
Status applyTaskFields(Reader& r, Value& t, std::string_view now) {
  if (r.has("title")) {
    std::string title = r.text("title");
    // size() counts bytes, not characters, so a title in a non-Latin script reaches the limit with
    // fewer letters.
    if (title.size() > kMaxName * 4) return code("v2_workspace_task_title_too_long", "at most 2000 bytes");
    t.set("title", Value(title));
  }
  if (r.has("description")) {
    std::string d = r.text("description", "");
    if (d.size() > kMaxText) return code("v2_workspace_task_description_too_long", "at most 100000 bytes");
    t.set("description", Value(d));
  }
  if (r.has("completed")) {
    bool c = r.boolean("completed", false);
    bool was = flag(t, "completed");
    t.set("completed", Value(c));
    // The time is stamped only when the state changes, so sending completed = true again keeps the
    // first completion time. Reopening sets it to null, and a record that lacks the field gets it
    // either way.
    if (c != was || !t.find("completedAt")) t.set("completedAt", c ? Value(now) : Value());
  }
  if (r.has("priority")) {
    int64_t p = r.integer("priority", kLowPriority);
    // When the read itself failed, the range test is skipped and the reader's own error comes out
    // through r.status() at the end.
    if (r.ok() && (p < kLowPriority || p > kUrgentPriority))
      return code("v2_workspace_task_priority_invalid", "a whole number from 1 to 4");
    t.set("priority", Value(p));
  }
  if (r.has("dueDate")) {
    auto due = r.nullableText("dueDate");
    // Null clears the date. An empty string is not folded into null here, unlike the recurrence
    // below, and fails validDay for its length.
    if (due && !validDay(*due)) return code("v2_workspace_task_due_date_invalid", "a date as YYYY-MM-DD");
    t.set("dueDate", textOrNull(due));
  }
  if (r.has("recurrence")) {
    auto rec = r.nullableText("recurrence");
    if (rec && rec->size() > kMaxName) return code("v2_workspace_task_recurrence_invalid", "at most 500 bytes");
    t.set("recurrence", textOrNull(rec && !rec->empty() ? rec : std::nullopt));
  }
  // The given list replaces the stored one as a whole; a patch cannot add a single tag.
  if (r.has("tagIds")) t.set("tagIds", textList(uniqueIds(r.texts("tagIds"))));
  if (r.has("parentId")) {
    auto p = r.nullableText("parentId");
    // An empty id is stored as null, so "no parent" has one form in the record. The same holds for
    // listId below.
    t.set("parentId", textOrNull(p && !p->empty() ? p : std::nullopt));
  }
  if (r.has("listId")) {
    auto l = r.nullableText("listId");
    t.set("listId", textOrNull(l && !l->empty() ? l : std::nullopt));
  }
  // With a null rank the task falls back to its sortOrder when reorderTask compares positions.
  if (r.has("rank")) t.set("rank", numberOrNull(r.nullableNumber("rank")));
  // Failed reads surface only here, and the early returns above leave earlier fields already set.
  // On failure t may therefore be half changed, which is why both callers pass a record of their
  // own and drop it.
  return r.status();
}

// Shared by createTask and updateTask, so both declare the same fields to their Reader. A new
// field needs an entry here, a branch in applyTaskFields and a default in blankTask.
#define TASK_FIELDS \
  "title", "description", "completed", "priority", "dueDate", "recurrence", "tagIds", "parentId", "listId", "rank"

// Gives each task field a value, null included, before the input is applied, so a new task has the
// same set of fields whatever the caller left out.
Value blankTask(std::string_view id, std::string_view profileId, std::string_view now, int64_t sortOrder) {
  Value t = baseRecord(id, profileId, now);
  t.set("title", Value(""));
  t.set("description", Value(""));
  t.set("completed", Value(false));
  t.set("completedAt", Value());
  t.set("priority", Value(kLowPriority));
  t.set("dueDate", Value());
  t.set("recurrence", Value());
  t.set("tagIds", Value::array());
  t.set("parentId", Value());
  t.set("listId", Value());
  t.set("rank", Value());
  t.set("sortOrder", Value(sortOrder));
  t.set("archived", Value(false));
  t.set("archivedAt", Value());
  return t;
}

Result<Value> changed(Value t, std::string_view now) {
  t.set("updatedAt", Value(now));
  return t;
}

// Every task below root (not root itself), breadth first.
std::vector<const Value*> descendants(std::string_view root, const Value& tasks) {
  // The result points into tasks and is valid only as long as that list lives unchanged.
  std::vector<const Value*> out;
  // Root counts as seen from the start, so a parent loop leading back to it does not list root
  // among its own descendants.
  std::set<std::string_view> seen{root};
  std::vector<std::string_view> frontier{root};
  // One turn per level: with B under root and C under B, the first turn finds B and the second C,
  // whatever their order in the list. The walk ends at an empty level or after 64 levels.
  for (int depth = 0; depth < kMaxTreeDepth && !frontier.empty(); ++depth) {
    std::vector<std::string_view> next;
    for (const Value& t : tasks.as_array()) {
      std::string_view parent = textField(t, "parentId");
      if (parent.empty() || std::find(frontier.begin(), frontier.end(), parent) == frontier.end()) continue;
      // An id is taken once, which keeps a loop or a repeated record from being listed and
      // followed again.
      if (!seen.insert(idOf(t)).second) continue;
      out.push_back(&t);
      next.push_back(idOf(t));
    }
    frontier = std::move(next);
  }
  return out;
}

}  // namespace

Result<Value> createTask(const Value& input, const Stamp& s) {
  Reader r(input, "V2TaskCreateInput", {TASK_FIELDS, "profileId"});
  // Read here so that its outcome counts in the status check below; applyTaskFields reads the
  // title again and is what stores it.
  std::string title = r.text("title");
  std::string profile = r.text("profileId", "human");
  FG_WASM_CHECK(r.status());
  if (s.id.empty()) return code("v2_workspace_task_id_required");
  if (profile.empty()) return code("v2_workspace_profile_required");
  (void)title;
  Value t = blankTask(s.id, profile, s.now, s.sortOrder);
  // Runs on top of the blank defaults, so a task created as completed gets completedAt = now
  // through the change from false to true.
  FG_WASM_CHECK(applyTaskFields(r, t, s.now));
  return t;
}

Result<Value> createTaskFromFile(const Value& file, const Value& input, std::string_view taskId, std::string_view linkId,
                                 std::string_view now, int64_t sortOrder) {
  // Answers with two records to write, the task and a link from the file to it. An empty taskId is
  // refused inside createTask, while linkId has to be checked here.
  FG_WASM_CHECK(stored(file, "V2File"));
  if (linkId.empty()) return code("v2_workspace_link_id_required");
  Value in = input;
  // A profile named in the input wins. The file's own comes next, and createTask's default applies
  // only when neither has one.
  if (in.is_object() && !in.find("profileId") && !textField(file, "profileId").empty())
    in.set("profileId", Value(textField(file, "profileId")));
  FG_WASM_TRY(task, createTask(in, Stamp{taskId, now, sortOrder}));
  std::string_view format = textField(file, "format");
  // The profile is taken from the finished task, so the link and the task agree however it was
  // chosen. The link must be built before the task is moved into the answer.
  Value link = baseRecord(linkId, textField(task, "profileId"), now);
  // A file without a format counts as markdown and is linked as a note.
  link.set("sourceType", Value(format == "markdown" || format.empty() ? "note" : "file"));
  link.set("sourceId", Value(idOf(file)));
  link.set("targetType", Value("task"));
  link.set("targetId", Value(taskId));
  link.set("kind", Value("task"));
  Value out = Value::object();
  out.set("task", std::move(task));
  out.set("link", std::move(link));
  return out;
}

Result<Value> updateTask(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(stored(existing, "V2Task"));
  if (isDeleted(existing)) return code("v2_workspace_task_deleted");
  Reader r(patch, "V2TaskPatch", {TASK_FIELDS});
  FG_WASM_CHECK(r.status());
  Value t = existing;
  FG_WASM_CHECK(applyTaskFields(r, t, now));
  // Catches only a task set directly under itself. Longer loops need the other tasks and are found
  // by validateTaskParent.
  if (std::string_view(textField(t, "parentId")) == idOf(t)) return code("v2_workspace_task_parent_cycle");
  return changed(std::move(t), now);
}

// Sets the flag and the time together. The tree and list functions test archivedAt, not the flag,
// to tell whether a task is archived already.
Result<Value> archiveTask(const Value& existing, std::string_view now) {
  FG_WASM_CHECK(stored(existing, "V2Task"));
  Value t = existing;
  t.set("archived", Value(true));
  t.set("archivedAt", Value(now));
  return changed(std::move(t), now);
}

// The answer holds the root first, then those descendants that changed. The root is stamped even
// if it was archived before.
Result<Value> archiveTaskTree(const Value& existing, const Value& tasks, std::string_view now) {
  FG_WASM_CHECK(stored(existing, "V2Task"));
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  Value out = Value::array();
  FG_WASM_TRY(root, archiveTask(existing, now));
  out.push(std::move(root));
  for (const Value* d : descendants(idOf(existing), tasks)) {
    // Such a task keeps its earlier archiving time and stays out of the answer, but its own
    // subtasks are still reached, because descendants() does not filter.
    if (json::getString(*d, "archivedAt") || isDeleted(*d)) continue;
    FG_WASM_TRY(a, archiveTask(*d, now));
    out.push(std::move(a));
  }
  return out;
}

Result<Value> archiveTaskList(const Value& list, const Value& tasks, std::string_view tasksGo, std::string_view now) {
  FG_WASM_CHECK(stored(list, "V2TaskList"));
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  if (tasksGo != "archive" && tasksGo != "inbox")
    return code("v2_workspace_task_list_archive_invalid", "its tasks go to \"archive\" or \"inbox\"");
  Value out = Value::array();
  Value archived = list;
  archived.set("archivedAt", Value(now));
  archived.set("updatedAt", Value(now));
  out.push(std::move(archived));
  for (const Value& t : tasks.as_array()) {
    // Tasks are picked by listId alone, with no walk through parents; placeTaskTree is what gives
    // subtasks the list of their parent.
    if (textField(t, "listId") != idOf(list) || isDeleted(t)) continue;
    Value c = t;
    if (tasksGo == "archive") {
      if (json::getString(t, "archivedAt")) continue;
      c.set("archived", Value(true));
      c.set("archivedAt", Value(now));
    } else {
      // The inbox is simply having no list. Tasks archived earlier are moved too, since the
      // archivedAt test belongs to the other branch.
      c.set("listId", Value());
    }
    c.set("updatedAt", Value(now));
    out.push(std::move(c));
  }
  return out;
}

Result<Value> continueTaskSubtree(const Value& completed, const Value& tasks, std::string_view nextParentId,
                                  std::optional<std::string> nextParentDue, std::string_view now, int64_t sortOrder) {
  FG_WASM_CHECK(stored(completed, "V2Task"));
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  if (nextParentId.empty()) return code("v2_workspace_task_id_required");
  // The open subtasks move on with the next occurrence; identifiers are
  // derived from the next parent's, so continuing twice writes the same
  // records instead of a second set.
  auto map = byId(tasks);
  std::string_view oldDue = textField(completed, "dueDate");
  // A subtask continued before carries the completed occurrence's id in
  // front of its own; the next copy replaces that prefix rather than adding
  // another, so the ids do not grow with every occurrence.
  const std::string prefix = std::string(idOf(completed)) + ":";
  // Ids and parent ids both go through this, so a copied child still points at its copied parent.
  auto ownPart = [&](std::string_view id) {
    return id.substr(0, prefix.size()) == prefix ? id.substr(prefix.size()) : id;
  };
  Value out = Value::array();
  int64_t order = sortOrder;
  for (const Value* d : descendants(idOf(completed), tasks)) {
    if (isDeleted(*d) || json::getString(*d, "archivedAt")) continue;
    // Whatever is not set below, such as rank, listId and tags, carries over from the old subtask.
    Value c = *d;
    // Completing "t1" with next parent "t2" turns subtask "s" into "t2:s". When "t2" is completed
    // in turn, the prefix "t2:" is cut and the copy for "t3" becomes "t3:s", not "t3:t2:s".
    std::string newId = std::string(nextParentId) + ":" + std::string(ownPart(idOf(*d)));
    c.set("id", Value(newId));
    std::string_view parent = textField(*d, "parentId");
    c.set("parentId", Value(parent == idOf(completed) ? std::string(nextParentId)
                                                      : std::string(nextParentId) + ":" + std::string(ownPart(parent))));
    // A subtask that was already done is copied as well and starts open again.
    c.set("completed", Value(false));
    c.set("completedAt", Value());
    // Only a subtask due on the same day as the completed task follows it to the new date. One
    // with a date of its own, or none, keeps what it had.
    if (nextParentDue && textField(*d, "dueDate") == oldDue && !oldDue.empty()) c.set("dueDate", Value(*nextParentDue));
    // Numbers rise in breadth-first order from sortOrder, so direct subtasks come before deeper
    // ones; skipped tasks use none.
    c.set("sortOrder", Value(order++));
    c.set("createdAt", Value(now));
    c.set("updatedAt", Value(now));
    out.push(std::move(c));
  }
  (void)map;
  return out;
}

// Settles the task's list and parent against each other, then brings its descendants into the same
// list. The answer holds the task first, then only the descendants whose list changed.
Result<Value> placeTaskTree(const Value& task, const Value& tasks, bool listPatched, std::string_view now) {
  FG_WASM_CHECK(stored(task, "V2Task"));
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  auto map = byId(tasks);
  Value placed = task;
  std::string_view parentId = textField(task, "parentId");
  if (!parentId.empty()) {
    auto it = map.find(parentId);
    const Value* parent = it == map.end() ? nullptr : it->second;
    if (!parent || isDeleted(*parent)) return code("v2_workspace_task_parent_not_found");
    std::string_view parentList = textField(*parent, "listId");
    // listPatched tells a list the caller has just chosen from one merely stored. Without it, a
    // task put under a parent in another list would lose that parent instead of joining the list.
    if (listPatched && parentList != textField(task, "listId")) {
      // Moving a subtask to another list takes it out from under its parent.
      placed.set("parentId", Value());
    } else {
      placed.set("listId", parentList.empty() ? Value() : Value(parentList));
    }
  }
  Value out = Value::array();
  // Read only after the block above has settled the list. It is a view into placed, so the
  // descendants are finished before placed is stamped and moved away.
  std::string_view list = textField(placed, "listId");
  std::vector<Value> others;
  for (const Value* d : descendants(idOf(task), tasks)) {
    if (isDeleted(*d) || textField(*d, "listId") == list) continue;
    Value c = *d;
    c.set("listId", list.empty() ? Value() : Value(list));
    c.set("updatedAt", Value(now));
    others.push_back(std::move(c));
  }
  placed.set("updatedAt", Value(now));
  out.push(std::move(placed));
  for (auto& o : others) out.push(std::move(o));
  return out;
}

// The task named by before ends up ahead of the moved one, and the task named by after behind it;
// either may be left out. The answer is the moved task alone, or the whole renumbered group when
// no rank fits between.
Result<Value> reorderTask(std::string_view taskId, const Value& tasks, std::optional<std::string> before,
                          std::optional<std::string> after) {
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  auto map = byId(tasks);
  auto find = [&](std::string_view id) -> const Value* {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  };
  const Value* moving = find(taskId);
  if (!moving) return code("v2_workspace_task_not_found");
  const Value* b = before ? find(*before) : nullptr;
  const Value* a = after ? find(*after) : nullptr;
  if ((before && !b) || (after && !a)) return code("v2_workspace_task_not_found", "a neighbour is not among the tasks");
  // A task never moved by hand has no rank and is placed by its sortOrder, so both kinds compare
  // on one scale.
  auto rankOf = [](const Value* t) -> std::optional<double> {
    const Value* r = json::get(*t, "rank");
    if (r && r->is_number()) return r->as_double();
    const Value* s = json::get(*t, "sortOrder");
    if (s && s->is_number()) return s->as_double();
    return std::nullopt;
  };
  // Plain doubles and flags: g++ cannot follow optionals through here.
  auto lo_ = b ? rankOf(b) : std::nullopt, hi_ = a ? rankOf(a) : std::nullopt;
  bool hasLo = lo_.has_value(), hasHi = hi_.has_value();
  double lo = lo_.value_or(0), hi = hi_.value_or(0);
  // Between ranks 1 and 2 the task gets 1.5, after 5 alone it gets 6, before 1 alone it gets 0,
  // and with no ranked neighbour 0.
  double rank = hasLo && hasHi ? (lo + hi) / 2 : hasLo ? lo + 1 : hasHi ? hi - 1 : 0;
  Value out = Value::array();
  // Fails when both neighbours share a rank, as 3 and 3 give 3, or when repeated halving has used
  // up the precision of a double and the middle rounds to one of them.
  bool roomy = (!hasLo || rank > lo) && (!hasHi || rank < hi);
  if (roomy) {
    Value t = *moving;
    t.set("rank", Value(rank));
    out.push(std::move(t));
    return out;
  }
  // No room between the neighbours: the siblings are numbered afresh, the
  // moved task placed between them.
  std::string_view parent = textField(*moving, "parentId"), list = textField(*moving, "listId");
  std::vector<const Value*> siblings;
  for (const Value& t : tasks.as_array())
    if (&t != moving && textField(t, "parentId") == parent && textField(t, "listId") == list && !isDeleted(t))
      siblings.push_back(&t);
  // Siblings with equal ranks keep their order from tasks.
  std::stable_sort(siblings.begin(), siblings.end(),
                   [&](const Value* x, const Value* y) { return rankOf(x).value_or(0) < rankOf(y).value_or(0); });
  auto at = b ? std::find(siblings.begin(), siblings.end(), b) + 1
              : (a ? std::find(siblings.begin(), siblings.end(), a) : siblings.end());
  siblings.insert(at, moving);
  for (size_t i = 0; i < siblings.size(); ++i) {
    Value t = *siblings[i];
    // Whole numbers from 1 leave a gap between neighbours, so the next move can take a middle
    // again. Each sibling must be written, since the new ranks mean nothing next to old ones.
    t.set("rank", Value(int64_t(i + 1)));
    out.push(std::move(t));
  }
  return out;
}

Status validateTaskParent(const Value& task, const Value& tasks) {
  FG_WASM_CHECK(stored(task, "V2Task"));
  FG_WASM_CHECK(storedList(tasks, "V2Task"));
  std::string_view parentId = textField(task, "parentId");
  if (parentId.empty()) return wasm::okStatus();
  auto map = byId(tasks);
  std::string_view at = parentId;
  // Climbs from the direct parent (depth 0) to the top. Besides a missing or deleted ancestor, the
  // depth limit ends the climb when ancestors form a loop without this task, say P under Q and Q
  // under P.
  for (int depth = 0; !at.empty(); ++depth) {
    if (at == idOf(task)) return code("v2_workspace_task_parent_cycle");
    // Exactly 64 ancestors pass; a 65th is met at depth 64 and refused.
    if (depth >= kMaxTreeDepth) return code("v2_workspace_task_parent_too_deep", "at most 64 levels");
    auto it = map.find(at);
    if (it == map.end() || isDeleted(*it->second)) return code("v2_workspace_task_parent_not_found");
    // Only the direct parent's profile is compared; the links above it are checked for existence
    // and loops.
    if (depth == 0 && textField(*it->second, "profileId") != textField(task, "profileId"))
      return code("v2_workspace_task_parent_profile_mismatch");
    at = textField(*it->second, "parentId");
  }
  return wasm::okStatus();
}

Status validateTaskList(const Value& task, const Value& lists) {
  FG_WASM_CHECK(stored(task, "V2Task"));
  FG_WASM_CHECK(storedList(lists, "V2TaskList"));
  std::string_view listId = textField(task, "listId");
  if (listId.empty()) return wasm::okStatus();
  for (const Value& list : lists.as_array()) {
    if (idOf(list) != listId) continue;
    // A deleted list is reported just like one that does not exist, while an archived one has its
    // own code.
    if (isDeleted(list)) break;
    if (json::getString(list, "archivedAt")) return code("v2_workspace_task_list_archived");
    if (textField(list, "profileId") != textField(task, "profileId"))
      return code("v2_workspace_task_list_profile_mismatch");
    return wasm::okStatus();
  }
  return code("v2_workspace_task_list_not_found");
}

}  // namespace fg::store::workspace
