// Workspace records: what the task rules do with inputs, trees and order,
// and the texts the readers fail with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "json.hpp"
#include "json_text.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace ws = fg::store::workspace;
using fg::json::Value;

using store_test::j;
using store_test::kNow;
using store_test::s;

// Checks the rules for workspace records: reading input, parents and lists, ordering, queries,
// archiving and repeating tasks, then folders, tags, links and templates. Calls hand back new or
// changed records, so a test puts its tasks in an array, calls a rule and reads the result.
// Queries have two paths, one over parsed records and one over their text, and a random test holds
// them to the same answer. This helper makes a task titled by its id, stamped a day before kNow;
// extra is raw JSON that starts with a comma.
Value task(const std::string& id, const std::string& extra = "") {
  auto t = ws::createTask(j(R"({"title":")" + id + "\"" + extra + "}"), ws::Stamp{id, "2026-01-01T00:00:00.000Z", 0});
  EXPECT_TRUE(t.ok()) << t.error();
  return t.value();
}

TEST(WorkspaceTasks, CreateReadsTheInputRecord) {
  auto t = ws::createTask(j(R"({"title":"Buy","tagIds":["a","b","a"],"completed":true,"dueDate":"2026-02-03",
                                "priority":3,"listId":""})"),
                          ws::Stamp{"t1", kNow, 4});
  ASSERT_TRUE(t.ok()) << t.error();
  // The whole text is compared, so the order of members counts too. The repeated tag a is kept
  // once, the empty listId becomes null, and a task created as completed gets the creation time as
  // completedAt. sortOrder is the 4 from the stamp, as the input has none.
  EXPECT_EQ(s(t.value()),
            R"({"id":"t1","profileId":"human","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z",)"
            R"("deleted":false,"title":"Buy","description":"","completed":true,"completedAt":"2026-01-02T03:04:05.000Z",)"
            R"("priority":3,"dueDate":"2026-02-03","recurrence":null,"tagIds":["a","b"],"parentId":null,"listId":null,)"
            R"("rank":null,"sortOrder":4,"archived":false,"archivedAt":null})");
  // Two kinds of refusal: the shape of the record, which names the field, and the values, which
  // have a code of their own. Priorities 0 and 5 lie just outside the range 1 to 4, while "high"
  // already fails as a type.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"[]", "V2TaskCreateInput (11 fields) expected, got an array"},
      {R"({"description":"x"})", "V2TaskCreateInput: missing field `title`"},
      {R"({"title":1})", "V2TaskCreateInput: field `title` must be a text"},
      {R"({"title":"a","colour":"red"})", "V2TaskCreateInput: unknown field `colour`"},
      {R"({"title":"a","tagIds":[1]})", "V2TaskCreateInput: field `tagIds` must be a list of texts"},
      {R"({"title":"a","priority":5})", "v2_workspace_task_priority_invalid: a whole number from 1 to 4"},
      {R"({"title":"a","priority":0})", "v2_workspace_task_priority_invalid: a whole number from 1 to 4"},
      {R"({"title":"a","priority":"high"})", "V2TaskCreateInput: field `priority` must be a whole number"},
      {R"({"title":"a","dueDate":"2026-13-01"})", "v2_workspace_task_due_date_invalid: a date as YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    auto r = ws::createTask(j(c.input), ws::Stamp{"t", kNow, 0});
    // Stops the test here, because the error is read next and exists just for a failed result.
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(WorkspaceTasks, UpdateStampsCompletionAndRefusesDeleted) {
  Value t = task("t1");
  Value done = ws::updateTask(t, j(R"({"completed":true})"), kNow).value();
  EXPECT_EQ(s(*done.find("completedAt")), std::string("\"") + kNow + "\"");
  // Reopening has to clear completedAt, or an open task would still carry a time of completion.
  Value open = ws::updateTask(done, j(R"({"completed":false})"), kNow).value();
  EXPECT_TRUE(open.find("completedAt")->is_null());
  // A patch has no profileId, so a task cannot change its owner through an update.
  EXPECT_EQ(ws::updateTask(t, j(R"({"profileId":"oru"})"), kNow).error(), "V2TaskPatch: unknown field `profileId`");
  t.set("deleted", Value(true));
  // The patch is empty, so it is the deleted mark alone that causes the refusal.
  EXPECT_EQ(ws::updateTask(t, j("{}"), kNow).error(), "v2_workspace_task_deleted");
}

TEST(WorkspaceTasks, ParentsAndListsAreValidated) {
  // A chain of three: c under b, b under a.
  Value a = task("a"), b = task("b", R"(,"parentId":"a")"), c = task("c", R"(,"parentId":"b")");
  Value all = Value::array();
  for (auto* t : {&a, &b, &c}) all.push(*t);
  EXPECT_TRUE(ws::validateTaskParent(c, all).ok());
  // Putting a under c closes the loop a, c, b, a. updateTask accepts the patch because it sees one
  // task at a time; the loop shows up when validateTaskParent walks the other records. The array
  // still holds the old a, so the new parent comes from the record passed in.
  Value cycle = ws::updateTask(a, j(R"({"parentId":"c"})"), kNow).value();
  EXPECT_EQ(ws::validateTaskParent(cycle, all).error(), "v2_workspace_task_parent_cycle");
  Value orphan = task("d", R"(,"parentId":"zz")");
  EXPECT_EQ(ws::validateTaskParent(orphan, all).error(), "v2_workspace_task_parent_not_found");
  // The parent a exists but belongs to human, so this fails on the owner and not on a missing
  // parent.
  Value other = task("e", R"(,"parentId":"a","profileId":"oru")");
  EXPECT_EQ(ws::validateTaskParent(other, all).error(), "v2_workspace_task_parent_profile_mismatch");

  // l2 has nothing but a text in archivedAt, and that is enough to count as archived.
  Value lists = j(R"([{"id":"l1","profileId":"human"},{"id":"l2","profileId":"human","archivedAt":"x"}])");
  EXPECT_TRUE(ws::validateTaskList(task("f", R"(,"listId":"l1")"), lists).ok());
  EXPECT_EQ(ws::validateTaskList(task("f", R"(,"listId":"l2")"), lists).error(), "v2_workspace_task_list_archived");
  EXPECT_EQ(ws::validateTaskList(task("f", R"(,"listId":"l9")"), lists).error(), "v2_workspace_task_list_not_found");
}

TEST(WorkspaceTasks, PlacementMovesTheTreeIntoTheList) {
  Value parent = task("p", R"(,"listId":"l1")");
  Value child = task("c", R"(,"parentId":"p")");
  // The grandchild starts in a list of its own, l0, to show that placement overwrites a list and
  // does not just fill an empty one.
  Value grandchild = task("g", R"(,"parentId":"c","listId":"l0")");
  Value all = Value::array();
  for (auto* t : {&parent, &child, &grandchild}) all.push(*t);
  // A subtask takes its parent's list, and so does everything below it.
  auto placed = ws::placeTaskTree(child, all, false, kNow).value();
  // Just the moved task and what lies below it come back; the parent p is not among them. The task
  // itself is first, which the index checks here rely on.
  ASSERT_EQ(placed.as_array().size(), 2u);
  EXPECT_EQ(s(*placed.as_array()[0].find("listId")), "\"l1\"");
  EXPECT_EQ(s(*placed.as_array()[1].find("id")), "\"g\"");
  EXPECT_EQ(s(*placed.as_array()[1].find("listId")), "\"l1\"");
  // Moving a subtask to another list takes it out from under its parent.
  Value moved = ws::updateTask(child, j(R"({"listId":"l2"})"), kNow).value();
  // The third argument is what differs from the call above: with true the task's own list l2 wins
  // and the parent is given up, with false the parent's list wins.
  auto out = ws::placeTaskTree(moved, all, true, kNow).value();
  EXPECT_TRUE(out.as_array()[0].find("parentId")->is_null());
  EXPECT_EQ(s(*out.as_array()[0].find("listId")), "\"l2\"");
}

TEST(WorkspaceTasks, ReorderPlacesBetweenNeighboursAndRenumbersWhenFull) {
  Value a = task("a", R"(,"rank":1)"), b = task("b", R"(,"rank":2)"), c = task("c", R"(,"rank":3)");
  Value all = Value::array();
  for (auto* t : {&a, &b, &c}) all.push(*t);
  // The rank is halfway between the neighbours, (1 + 2) / 2 = 1.5, so just the moved task has to
  // be written.
  auto mid = ws::reorderTask("c", all, std::string("a"), std::string("b")).value();
  ASSERT_EQ(mid.as_array().size(), 1u);
  EXPECT_EQ(s(*mid.as_array()[0].find("rank")), "1.5");
  // Without a neighbour before it, the task goes one below the first: 1 - 1 = 0.
  auto first = ws::reorderTask("c", all, std::nullopt, std::string("a")).value();
  EXPECT_EQ(s(*first.as_array()[0].find("rank")), "0");
  // Equal neighbours leave no room: the siblings are numbered afresh.
  Value d = task("d", R"(,"rank":2)");
  all.push(d);
  // b and d both have rank 2, so no number fits between them. The array still holds the first
  // ranks, with c at 3, since the earlier calls returned their changes and left it alone.
  auto renum = ws::reorderTask("a", all, std::string("b"), std::string("d")).value();
  std::string order;
  for (const Value& t : renum.as_array()) order += std::string(t.find("id")->as_string()) + s(*t.find("rank")) + " ";
  // All four come back numbered from 1, including b and c, which did not move themselves; a caller
  // has to store the whole answer and not just the moved task.
  EXPECT_EQ(order, "b1 a2 d3 c4 ");
}

// Gives a result the same form as the text that queryTasksText answers, refusals included, so the
// two can be compared as strings.
std::string answerOf(fg::json::Result<Value>&& r) { return r.ok() ? s(r.value()) : "error: " + r.error(); }

// The ids a query answers, in its order.
std::string queryIds(const Value& all, const std::string& query) {
  // A failed query is reported here and gives an empty string, so a caller comparing orders sees a
  // second mismatch and not a crash.
  auto r = ws::queryTasks(all, j(query));
  EXPECT_TRUE(r.ok()) << r.error();
  std::string out;
  if (r.ok())
    for (const Value& t : r.value().as_array()) out += t.find("id")->as_string();
  return out;
}

TEST(WorkspaceTasks, QueryFiltersAndSorts) {
  Value all = Value::array();
  all.push(task("x", R"(,"rank":2,"dueDate":"2026-03-01","tagIds":["t"])"));
  all.push(task("y", R"(,"rank":1,"priority":3)"));
  all.push(task("z", R"(,"dueDate":"2026-01-01","completed":true,"tagIds":["t","u"])"));
  // A deleted task, which should be absent from every order below.
  Value gone = task("w");
  gone.set("deleted", Value(true));
  all.push(gone);
  auto ids = [&](const std::string& query) { return queryIds(all, query); };
  // y has rank 1 and x rank 2; z has none and goes last.
  EXPECT_EQ(ids("{}"), "yxz");
  EXPECT_EQ(ids(R"({"sort":"due"})"), "zxy");
  EXPECT_EQ(ids(R"({"sort":"priority"})"), "yxz");
  EXPECT_EQ(ids(R"({"completed":false})"), "yx");
  // A task needs all the tags asked for: z has t and u, x just t.
  EXPECT_EQ(ids(R"({"tagIds":["t","u"]})"), "z");
  // z is due before the limit, and y has no due date, so a date bound leaves it out as well.
  EXPECT_EQ(ids(R"({"dueFrom":"2026-02-01"})"), "x");
  // The title is a small y, so the search ignores case.
  EXPECT_EQ(ids(R"({"search":"Y"})"), "y");
  // The limit is applied after sorting: x comes first in the array, but y has the lowest rank.
  EXPECT_EQ(ids(R"({"limit":1})"), "y");
  EXPECT_EQ(ws::queryTasks(all, j(R"({"sort":"mood"})")).error(), "v2_workspace_query_invalid: unknown sort mood");
}

// Every sort with its ties and absent values, and what is left out, over
// records as the page sends them (members in any order).
TEST(WorkspaceTasks, QuerySortsBreakTiesByOrderThenId) {
  const std::string text = R"([
    {"id":"b","title":"Pear","rank":1,"sortOrder":5,"createdAt":"2026-01-02","updatedAt":"2026-01-09","priority":2},
    {"sortOrder":5,"rank":1,"id":"a","title":"Pear","createdAt":"2026-01-02","updatedAt":"2026-01-09","priority":2},
    {"id":"c","title":"Apple","rank":1,"sortOrder":2,"createdAt":"2026-01-03","priority":4,"dueDate":"2026-02-01"},
    {"id":"d","title":"","sortOrder":1,"updatedAt":"2026-01-10","priority":9},
    {"id":"e","title":"Fig","rank":0.5,"sortOrder":9,"dueDate":"2026-01-15T10:00:00Z","priority":3},
    {"id":"f","title":"Gone","rank":0,"deletedAt":"2026-01-01T00:00:00Z"},
    {"id":"g","title":"Old","rank":0,"archivedAt":"2026-01-01T00:00:00Z","parentId":"e"},
    {"id":"h","title":"Kid","rank":3,"parentId":"e","listId":"l","profileId":"p"}
  ])";
  Value all = j(text);
  // Read from the text, the same answer.
  auto ids = [&](const std::string& query) {
    // The text path may decline by returning no value, but records as plain as these it has to
    // take, hence the check that it answered.
    auto fromText = ws::queryTasksText(text, j(query));
    EXPECT_TRUE(fromText) << query;
    // value_or keeps the comparison defined when the text path declined; the empty string then
    // simply fails to match.
    EXPECT_EQ(fromText.value_or(""), answerOf(ws::queryTasks(all, j(query)))) << query;
    return queryIds(all, query);
  };
  struct Case {
    const char *query, *order;
  } cases[] = {
      {"{}", "ecabhd"},                       // rank; equal ranks by sortOrder, then id; no rank last
      {R"({"sort":"due"})", "echdab"},        // absent due dates last, by sortOrder (absent is 0) then id
      {R"({"sort":"created"})", "abchde"},
      {R"({"sort":"updated"})", "dabhce"},    // newest first, absent last
      {R"({"sort":"title"})", "cehabd"},      // an empty title last
      {R"({"sort":"priority"})", "ceabhd"},   // 4, 3, 2, 2, then 9 and absent count as low
      {R"({"archived":true})", "gecabhd"},
      {R"({"parentId":"e"})", "h"},
      {R"({"parentId":null})", "ecabd"},
      {R"({"profileId":"p","listId":"l"})", "h"},
      {R"({"listId":null,"limit":2})", "ec"},
  };
  // f is out throughout because deletedAt alone marks it deleted. Archived tasks are left out
  // unless asked for, and asking adds g to the others without hiding them. A null for parentId or
  // listId means tasks without one, so the kid h drops out.
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.order) << c.query;
  // The first record that is not one is named, before the query is read.
  EXPECT_EQ(ws::queryTasks(j(R"([{"id":"a"},{"title":"x"}])"), j(R"({"sort":"mood"})")).error(),
            "V2Task: missing field `id`");
  // A bad entry is found even after a good one: the whole list is checked, not just its start.
  EXPECT_EQ(ws::queryTasks(j(R"([{"id":"a"},3])"), j("{}")).error(), "V2Task: expected a record");
  EXPECT_EQ(ws::queryTasks(j(R"({"id":"a"})"), j("{}")).error(), "V2Task: expected a list");
}

// The query read from the records' text answers what the tree answers, byte
// for byte, refusals included: random task tables written as the page
// writes them (which the text path takes) and with the changes a writer of
// another kind makes (white space, other escapes and number forms, repeated
// keys, nesting), which it must either answer alike or leave to the tree.

TEST(WorkspaceTasks, QueryFromTheTextAnswersAsTheTree) {
  // The fixed seed makes the generator give the same numbers in each run, so a failing table can
  // be produced again. Adding or removing a draw shifts all the tables after it.
  std::mt19937 rng(41);
  auto pick = [&](std::initializer_list<const char*> xs) { return xs.begin()[rng() % xs.size()]; };
  // The remainder runs from 0 to 99, so chance(97) holds for 97 of the 100 values.
  auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  // Member values, some in the writer's form only after a round trip.
  auto textValue = [&] {
    // Covers what a text reader must decode or compare with care: escaped quotes and backslashes,
    // control characters, characters of two and four bytes, and titles that differ just in case.
    return std::string(pick({R"("Pear")", R"("pear")", R"("")", R"("a\"b")", R"("a\\b")", R"("line\nnext")",
                             R"("tab\there")", R"("\u0001")", "\"caf\xc3\xa9\"", "\"\xf0\x9f\x8d\x90\"", R"("x/y")",
                             R"("Task 7")", R"("TASK 7 due")"}));
  };
  auto numberValue = [&] {
    // Beyond plain ranks these are the hard cases: the first number needs more than a signed
    // 64-bit integer, the second is the smallest such integer, and 9007199254740993 is 2^53 + 1,
    // which a double cannot hold exactly.
    return std::string(pick({"0", "1", "2", "3", "4", "5", "-1", "7", "1.5", "0.25", "-2.5", "1e+21", "1e-7",
                             "12345678901234567890", "-9223372036854775808", "9007199254740993", "2.5"}));
  };
  auto dayValue = [&] {
    // A day, a day with a time, an empty text and null, so sorting and date bounds meet both
    // present and absent values.
    return std::string(pick({R"("2026-01-15")", R"("2026-02-01")", R"("2026-01-15T10:00:00Z")", R"("2025-12-31")",
                             R"("")", "null"}));
  };
  // An object of more keys than a record has, for the repeated-key check.
  std::string wide = "{";
  // Gives 45 keys, k0 to k44. disturb can rename k7 or k44 to k3, which makes a repeated key in an
  // object this large.
  for (int k = 0; k < 45; ++k) wide += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
  wide += "}";
  auto record = [&](int i) {
    std::vector<std::pair<std::string, std::string>> m;
    // About three records in a hundred get an id that is empty or not a text. Those tables have to
    // be refused, and the last check of the loop counts on it.
    m.emplace_back("id", chance(97) ? "\"t" + std::to_string(i % 40) + "\"" : pick({R"("")", "7", "null"}));
    // Leaves the member out when the chance fails, so absent members are tested next to null ones.
    // make runs just for a member that is kept.
    auto maybe = [&](const char* key, int percent, auto make) {
      if (chance(percent)) m.emplace_back(key, make());
    };
    maybe("profileId", 90, [&] { return std::string(pick({R"("human")", R"("oru")", "null"})); });
    maybe("listId", 80, [&] { return std::string(pick({R"("l1")", R"("l2")", "null", R"("")"})); });
    maybe("parentId", 40, [&] { return std::string(pick({R"("t1")", R"("t2")", "null"})); });
    // Values of the wrong type are mixed in here and in other members, because both paths must
    // treat them alike.
    maybe("completed", 85, [&] { return std::string(pick({"true", "false", R"("yes")", "1"})); });
    maybe("archivedAt", 40, [&] { return std::string(pick({"null", R"("2026-01-01T00:00:00Z")", "false"})); });
    maybe("deleted", 50, [&] { return std::string(pick({"false", "true", "null"})); });
    maybe("deletedAt", 10, [&] { return std::string(pick({"null", R"("2026-01-01")"})); });
    maybe("dueDate", 60, dayValue);
    maybe("tagIds", 60, [&] { return std::string(pick({"[]", R"(["a"])", R"(["a","b"])", R"(["b",3])", R"("a")"})); });
    maybe("title", 90, textValue);
    maybe("description", 60, textValue);
    maybe("rank", 70, [&] { return chance(15) ? std::string("null") : numberValue(); });
    maybe("sortOrder", 80, numberValue);
    maybe("priority", 70, [&] { return chance(20) ? std::string(R"("high")") : numberValue(); });
    maybe("createdAt", 70, dayValue);
    maybe("updatedAt", 70, dayValue);
    // A member the query does not use. The text path still has to get past its nesting and its
    // many keys to reach what follows.
    maybe("meta", 20, [&] { return chance(30) ? wide : std::string(pick({R"({"a":{"b":[1,{"c":null}]}})", "{}", "[[],[{}]]"})); });
    // The order of members must not matter, so the id may come last or after the nested member.
    std::shuffle(m.begin(), m.end(), rng);
    std::string out = "{";
    for (size_t k = 0; k < m.size(); ++k) out += (k ? "," : "") + ("\"" + m[k].first + "\":") + m[k].second;
    return out + "}";
  };
  // What another writer might have written instead.
  auto disturb = [&](std::string text) {
    struct Change {
      const char *from, *to;
    } changes[] = {{":", ": "}, {",\"", ", \""}, {"{", "{\n  "}, {"\"a\"", "\"\\u0061\""}, {"x/y", "x\\/y"},
                   {"\\u0001", "\\u0001\\u0002"}, {"\\u0001", "\\u0001\\u001F"}, {"\"pear\"", "\"p\\u00e9ar\""},
                   {"1.5", "1.50"}, {"\"rank\":0", "\"rank\":-0"}, {"\"rank\":1,", "\"rank\":1E0,"},
                   {"\"rank\":1,", "\"rank\":1.0,"}, {"\"title\"", "\"title\":1,\"title\""},
                   {"\"id\"", "\"i\\u0064\""}, {"[]", "[ ]"}, {"{}", "{\"deep\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                   "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}"},
                   {"}", "},"}, {"\"k44\"", "\"k3\""}, {"\"k7\"", "\"k3\""}, {"\xc3\xa9", "\xc3"}, {"\"Pear\"", "\"\xed\xa0\x80\""}, {"null", "nul"}};
    const Change& c = changes[rng() % std::size(changes)];
    // Starts at a random place so that later records are changed too. The remainder needs a text
    // that is not empty, which holds because a table has at least its two brackets.
    size_t at = text.find(c.from, rng() % text.size());
    // Nothing after the random place, so it searches again from the start. When the pattern is
    // nowhere in the text, the text stays as it is.
    if (at == std::string::npos) at = text.find(c.from);
    if (at != std::string::npos) text.replace(at, std::strlen(c.from), c.to);
    return text;
  };
  auto query = [&] {
    std::vector<std::string> m;
    // Same name as in record, but it picks from ready values, and a member that is not drawn
    // leaves that filter out of the query.
    auto maybe = [&](const char* key, int percent, std::initializer_list<const char*> values) {
      if (chance(percent)) m.push_back("\"" + std::string(key) + "\":" + pick(values));
    };
    maybe("profileId", 40, {R"("human")", R"("oru")", "null"});
    maybe("listId", 30, {R"("l1")", "null"});
    maybe("parentId", 20, {R"("t1")", "null"});
    maybe("completed", 30, {"true", "false"});
    maybe("archived", 20, {"true", "false"});
    maybe("tagIds", 20, {R"(["a"])", R"(["a","b"])", "[]"});
    maybe("search", 20, {R"("pear")", R"("TASK 7")", R"("\n")", "\"\xc3\xa9\""});
    maybe("dueFrom", 15, {R"("2026-01-15")"});
    maybe("dueTo", 15, {R"("2026-01-31")"});
    // mood is an unknown sort and color below an unknown member, so the two paths are also
    // compared on their refusals.
    maybe("sort", 80, {R"("rank")", R"("due")", R"("created")", R"("updated")", R"("title")", R"("priority")",
                       R"("mood")"});
    maybe("limit", 20, {"0", "3", "1"});
    maybe("color", 3, {R"("red")"});
    std::string out = "{";
    for (size_t k = 0; k < m.size(); ++k) out += (k ? "," : "") + m[k];
    return out + "}";
  };
  int viaText = 0, viaTree = 0;
  for (int table = 0; table < 400; ++table) {
    // From 0 to 29 records, so the empty table is tested as well.
    int n = int(rng() % 30);
    std::string written = "[";
    for (int i = 0; i < n; ++i) written += (i ? "," : "") + record(i);
    written += "]";
    // As the page sends records: JSON.stringify's text, which is ours.
    auto parsed = fg::json::parse(written);
    // Generated tables have to be valid JSON, whatever their values; a failure here points to the
    // generator and not to the query.
    ASSERT_TRUE(parsed.ok()) << written << "\n" << parsed.error();
    // Parsing and writing again gives our own writer's form, and the strict check at the end of
    // the loop holds for that form alone.
    std::string page = s(parsed.value());
    // The same table four ways: as written, with one change, with two changes, and with white
    // space around it.
    for (const std::string& text : {page, disturb(page), disturb(disturb(page)), " \n" + page + "\t"}) {
      for (int k = 0; k < 4; ++k) {
        Value q = j(query());
        auto tree = fg::json::parse(text);
        // When the text does not parse, the parser's own error is the expected answer, so the text
        // path must give the same message or decline.
        std::string expected = tree.ok() ? answerOf(ws::queryTasks(tree.value(), q)) : "error: " + tree.error();
        auto fromText = ws::queryTasksText(text, q);
        // Declining is allowed and just counted; a wrong answer is what fails the test.
        if (!fromText) {
          ++viaTree;
          continue;
        }
        ++viaText;
        EXPECT_EQ(*fromText, expected) << text << "\n" << s(q);
      }
    }
    // Every table as the page writes it is read from its text, unless a
    // record lacks its id (the tree names it).
    bool ids = true;
    // Holds when each record has an id that is a text and not empty. With no records it stays
    // true, so the text path has to answer the empty table too.
    for (const Value& t : parsed.value().as_array()) {
      const Value* id = fg::json::getString(t, "id");
      ids = ids && id && !id->as_string().empty();
    }
    EXPECT_EQ(ws::queryTasksText(page, j("{}")).has_value(), ids) << page;
  }
  // The loop asks 400 x 4 x 4 = 6400 queries. These floors make sure that both outcomes occur
  // often, since a comparison that is skipped proves nothing.
  EXPECT_GT(viaText, 2000);
  EXPECT_GT(viaTree, 500);
}

TEST(WorkspaceTasks, ArchivingTreesAndListsAndContinuingSubtrees) {
  // The kid is due on the same day as the root, and the other child is already completed, so moved
  // dates and reopening can both be seen.
  Value root = task("r", R"(,"dueDate":"2026-01-05","recurrence":"FREQ=WEEKLY")");
  Value kid = task("k", R"(,"parentId":"r","dueDate":"2026-01-05","listId":"l")");
  Value done = task("d", R"(,"parentId":"r","completed":true,"listId":"l")");
  Value all = Value::array();
  for (auto* t : {&root, &kid, &done}) all.push(*t);
  // Archiving the root takes in both children, including the completed one.
  EXPECT_EQ(ws::archiveTaskTree(root, all, kNow).value().as_array().size(), 3u);
  // The root's next occurrence, r2, is due a week later. The call copies what lies below the root,
  // and r2 itself is not in the answer, hence two records and not three.
  auto next = ws::continueTaskSubtree(root, all, "r2", std::string("2026-01-12"), kNow, 10).value();
  ASSERT_EQ(next.as_array().size(), 2u);
  const Value& copy = next.as_array()[0];
  // A copy's id is the new root's id, a colon and the old id, which ties it to its occurrence.
  EXPECT_EQ(copy.find("id")->as_string(), "r2:k");
  EXPECT_EQ(copy.find("parentId")->as_string(), "r2");
  // The kid was due on 2026-01-05 like the root, so it moves with the root to 2026-01-12.
  EXPECT_EQ(copy.find("dueDate")->as_string(), "2026-01-12");
  // This child was completed in the old occurrence and starts open in the new one.
  EXPECT_FALSE(next.as_array()[1].find("completed")->as_bool());
  // Continuing the continued subtree again replaces the occurrence's prefix
  // instead of stacking a second one.
  Value again = Value::array();
  // r2 is made by hand because the call above did not return it, and the next one needs it
  // together with its children.
  Value r2 = task("r2", R"(,"dueDate":"2026-01-12")");
  again.push(r2);
  for (const Value& t : next.as_array()) again.push(t);
  auto third = ws::continueTaskSubtree(r2, again, "r3", std::string("2026-01-19"), kNow, 20).value();
  ASSERT_EQ(third.as_array().size(), 2u);
  // The kid's id was r2:k, so stacking would have given r3:r2:k, and the ids would grow with each
  // repetition.
  EXPECT_EQ(third.as_array()[0].find("id")->as_string(), "r3:k");
  EXPECT_EQ(third.as_array()[0].find("parentId")->as_string(), "r3");
  Value list = j(R"({"id":"l","profileId":"human"})");
  // Of the tasks, k and d are in list l and r is in none. With inbox the tasks lose their list and
  // are kept.
  auto inbox = ws::archiveTaskList(list, all, "inbox", kNow).value();
  ASSERT_EQ(inbox.as_array().size(), 3u);
  EXPECT_TRUE(inbox.as_array()[1].find("listId")->is_null());
  // bin is not a known way to archive a list, and just the code at the start of the message is
  // compared.
  EXPECT_EQ(ws::archiveTaskList(list, all, "bin", kNow).error().rfind("v2_workspace_task_list_archive_invalid", 0), 0u);
}

TEST(WorkspaceRecords, FoldersTagsLinksListsAndTemplates) {
  EXPECT_EQ(ws::createFolder(j(R"({"name":"  "})"), ws::Stamp{"f", kNow, 0}).error(), "v2_workspace_folder_name_required");
  EXPECT_EQ(ws::createTag(j(R"({"name":"x","color":"red"})"), "g", kNow).error(),
            "v2_workspace_tag_color_invalid: a colour as #rrggbb");
  // Both ends have the same type and the same id, which makes the link point to itself.
  EXPECT_EQ(ws::createLink(j(R"({"sourceType":"note","sourceId":"a","targetType":"note","targetId":"a"})"), "l", kNow).error(),
            "v2_workspace_link_self");
  // A sheet row's link keeps its edge type, anchor and metadata; a plain one has none of them.
  Value row = ws::createLink(j(R"({"sourceType":"note","sourceId":"s","targetType":"task","targetId":"t","kind":"task",
      "edgeType":"task-link","sourceAnchor":"sheet-row:p1:r1",
      "metadata":{"sheetPageId":"p1","sheetRowId":"r1","sheetFieldSources":{"title":"c1"}}})"), "link-sheet-row:s:p1:r1:task",
      kNow).value();
  EXPECT_EQ(row.find("edgeType")->as_string(), "task-link");
  EXPECT_EQ(row.find("sourceAnchor")->as_string(), "sheet-row:p1:r1");
  // Metadata comes back as it was given, nested record and order of members included.
  EXPECT_EQ(fg::json::stringify(*row.find("metadata")), R"({"sheetPageId":"p1","sheetRowId":"r1","sheetFieldSources":{"title":"c1"}})");
  Value plain = ws::createLink(j(R"({"sourceType":"note","sourceId":"s","targetType":"task","targetId":"t"})"), "l2", kNow).value();
  // The members are absent, not null: find returns no pointer for them. Code that reads a link has
  // to test the pointer first.
  EXPECT_FALSE(plain.find("edgeType") || plain.find("sourceAnchor") || plain.find("metadata"));
  // Metadata has to be a record, so a list is refused even though it is valid JSON.
  EXPECT_EQ(ws::createLink(j(R"({"sourceType":"note","sourceId":"s","targetType":"task","targetId":"t","metadata":[1]})"), "l3", kNow)
                .error(),
            "V2LinkCreate: field `metadata` must be an object");
  EXPECT_EQ(ws::createLink(j(R"({"sourceType":"note","sourceId":"s","targetType":"task","targetId":"t","edgeType":""})"), "l4", kNow)
                .error(),
            "V2LinkCreate: field `edgeType` must not be empty");
  Value folder = ws::createFolder(j(R"({"name":" Work "})"), ws::Stamp{"f", kNow, 2}).value();
  EXPECT_EQ(folder.find("name")->as_string(), "Work");
  // Deleting sets a mark and returns the record; the folder's data is still there.
  EXPECT_TRUE(ws::markDeleted(folder, "V2Folder").value().find("deleted")->as_bool());
  Value sys = folder;
  sys.set("system", Value(true));
  // A system folder refuses even a valid new name, so the mark is what counts.
  EXPECT_EQ(ws::updateFolder(sys, j(R"({"name":"x"})")).error(), "v2_workspace_folder_system");

  // A task list may have no colour; a tag without one takes the default.
  Value list = ws::createTaskList(j(R"({"name":"Home","color":"#dc2626"})"), ws::Stamp{"l", kNow, 0}).value();
  EXPECT_EQ(list.find("color")->as_string(), "#dc2626");
  EXPECT_TRUE(ws::updateTaskList(list, j(R"({"color":null})"), kNow).value().find("color")->is_null());
  EXPECT_TRUE(ws::createTaskList(j(R"({"name":"Bare"})"), ws::Stamp{"m", kNow, 1}).value().find("color")->is_null());
  // An explicit null is treated like a missing colour, so a tag ends up with one in both cases.
  EXPECT_EQ(ws::createTag(j(R"({"name":"x","color":null})"), "g", kNow).value().find("color")->as_string(), "#868e96");

  // The null pointer says that no template with this id exists yet, and the last argument marks
  // the call as a seed, which makes the result a system template.
  Value seeded = ws::putTemplate("note", nullptr, j(R"({"name":"Daily","content":"# Day"})"), ws::Stamp{"tp", kNow, 0}, true).value();
  EXPECT_TRUE(seeded.find("system")->as_bool());
  // A seed replaces its own earlier seed but never a template the user owns.
  Value mine = ws::putTemplate("note", nullptr, j(R"({"name":"Mine"})"), ws::Stamp{"tp", kNow, 0}, false).value();
  // The seed is not an error here: it succeeds and returns the user's template unchanged, still
  // named Mine.
  EXPECT_EQ(s(ws::putTemplate("note", &mine, j(R"({"name":"Daily"})"), ws::Stamp{"tp", kNow, 0}, true).value()), s(mine));
  // The stored template is for notes, so it cannot be overwritten as one for tasks.
  EXPECT_EQ(ws::putTemplate("task", &mine, j(R"({"name":"D"})"), ws::Stamp{"tp", kNow, 0}, false).error(),
            "v2_workspace_template_kind_mismatch");

  // c belongs to another profile and has the lowest sortOrder, so it would stand first in the
  // manual order if the profile filter failed.
  Value owned = j(R"([{"id":"b","name":"B","profileId":"human","sortOrder":1},
                      {"id":"a","name":"A","profileId":"human","sortOrder":2},
                      {"id":"c","name":"C","profileId":"oru","sortOrder":0}])");
  auto names = [&](std::string_view sort) {
    std::string out;
    Value hits = ws::queryOwned(owned, j(R"({"profileId":"human"})"), sort).value();
    for (const Value& r : hits.as_array()) out += r.find("id")->as_string();
    return out;
  };
  // By hand the order follows sortOrder, 1 for b and 2 for a; by name it is the reverse, so the
  // two sorts cannot be mistaken for each other.
  EXPECT_EQ(names("manual"), "ba");
  EXPECT_EQ(names("name"), "ab");
}

}  // namespace
