/*
 * Carries out one action the assistant's model asked for and answers with a single value: the
 * action's type, whether it worked, a text for the model and a context object for the app. start
 * picks the handler by the action's type; the handler is a coroutine that suspends on calls to the
 * host's services, reads each Outcome and words the result through finish, failed, serviceFailed
 * or oneItem. Handlers that touch a stored record look it up first and refuse one outside the
 * assistant's reach before they change it. Parameters of the coroutines are taken by value,
 * because a reference could dangle once the caller has returned. Nothing is kept between two
 * actions; a Ctx belongs to one run and is filled in until finish copies it out.
 */
#include "actions.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "context.hpp"
#include "gates.hpp"
#include "web_gate.hpp"
#include "web_page.hpp"

namespace fg::oru::actions {
namespace {

// Callers test the pointer for null to learn that a key is absent. It points at the value inside
// v, so v has to stay alive and unchanged while it is used.
const Value* member(const Value& v, std::string_view k) { return json::get(v, k); }
// A missing key and a value that is not a string both come back as the empty text. Where the
// difference matters, as for a patch that must leave out what was not given, the code uses member
// or json::getString instead.
std::string textOf(const Value& v, std::string_view k) {
  const Value* m = json::getString(v, k);
  return m ? m->as_string() : std::string();
}
// The caller states what silence means: oruAccess is read with true, so a file without the field
// is open to the assistant, and oruExecute with false, so a Script without it may not be run. A
// value that is not a boolean counts as absent.
bool flag(const Value& v, std::string_view k, bool absent) {
  const Value* m = member(v, k);
  return m && m->is_bool() ? m->as_bool() : absent;
}

// Host methods take their arguments by position in one array, so the order in the braces is part
// of the call; args({}) gives an empty array for methods that take none.
Value args(std::initializer_list<Value> list) {
  Value a = Value::array();
  for (const auto& v : list) a.push(v);
  return a;
}

// The type is echoed in the result, and the context gathers what the app is told beside the text,
// such as itemId, itemCount and preview. Handlers own their copy and lend it by reference to
// helpers that add to it.
struct Ctx {
  Value type;
  Value context = Value::object();
};

// The single place where a result takes its shape, for success and failure alike. It copies the
// context, so entries have to be set before the call; what is set on c afterwards does not reach
// the answer.
Value finish(const Ctx& c, bool ok, std::string content) {
  Value r = Value::object();
  r.set("type", c.type);
  r.set("ok", Value(ok));
  r.set("content", Value(std::move(content)));
  Value context = c.context;
  // The content was moved into r a few lines up, so the error text is read back from there and not
  // from the parameter, which no longer holds it.
  if (!ok) context.set("error", r.find("content") ? *r.find("content") : Value());
  r.set("context", std::move(context));
  return r;
}

Value failed(const Ctx& c, const std::string& why) { return finish(c, false, why); }

// The result of an action on one record.
Value oneItem(Ctx& c, const std::string& id, std::string content) {
  // Overwrites itemId and itemCount if a handler set them earlier; other entries, such as a
  // preview set beforehand, are kept and go out with the result.
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(1));
  return finish(c, true, std::move(content));
}

// A service's own failure, as the model reads it.
Value serviceFailed(const Ctx& c, std::string_view what, const Outcome& o) {
  // Gives a sentence such as "Creating the task failed: " and the service's own words. No full
  // stop is added here, since the end of the service's text is left as it came.
  return failed(c, std::string(what) + " failed: " + o.error);
}

// Only wraps the text; quote marks inside it are not escaped, so the result is for reading and not
// for parsing.
std::string quote(const std::string& s) { return "\"" + s + "\""; }

// One line a task is shown to the model as.
std::string taskLine(const Value& t) {
  // Gives for example "- [x] Buy milk (id t1, priority 2)". The two characters in front are a list
  // mark, which updateTask cuts off again with substr(2) to use the rest inside a sentence.
  std::string line = "- [" + std::string(flag(t, "completed", false) ? "x" : " ") + "] " + textOf(t, "title") +
                     " (id " + textOf(t, "id");
  if (const Value* due = json::getString(t, "dueDate"); due && !due->as_string().empty()) line += ", due " + due->as_string();
  if (const Value* p = member(t, "priority"); p && p->is_number()) line += ", priority " + json::stringify(*p);
  return line + ")";
}

// Folds A to Z and nothing else, so accented letters have to match as they are. An empty needle is
// found in every text, because find answers position 0 for it.
bool containsFolded(const std::string& hay, const std::string& needle) {
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  };
  return fold(hay).find(fold(needle)) != std::string::npos;
}

// ---- tasks ---------------------------------------------------------------

Run createTask(Ctx c, Value in, Setting s) {
  // The input is built up key by key, so fields the model invents do not reach the service. The
  // profile comes from the setting and is put in last; the model has no say in it.
  Value input = Value::object();
  for (auto k : {"title", "description", "dueDate", "priority", "listId", "parentId"})
    if (const Value* v = member(in, k)) input.set(k, *v);
  input.set("profileId", Value(s.profileId));
  Outcome made = co_await host("tasks", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the task", made);
  std::string id = textOf(made.value, "id");
  // Set by hand rather than through oneItem, with the title as preview. Id and title are those the
  // service answered, so what the model reads is what was stored.
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(1));
  c.context.set("preview", Value(textOf(made.value, "title")));
  co_return finish(c, true, "Created the task " + quote(textOf(made.value, "title")) + " (id " + id + ").");
}

// The task the model named, if the user can see it as the assistant's.
Outcome findTask(const Outcome& got, const Setting& s) {
  // A service failure passes through with its own text. A missing task and one of another profile
  // get the same words, so the answer does not tell that the second exists. A task whose profileId
  // is not a text passes this check.
  if (!got.ok) return got;
  if (got.value.is_null()) return Outcome{false, Value(), "no task with that id"};
  if (const Value* p = json::getString(got.value, "profileId"); p && p->as_string() != s.profileId)
    return Outcome{false, Value(), "no task with that id"};
  return got;
}

Run completeTask(Ctx c, Value in, Setting s) {
  // The task is read first for two reasons: to refuse one of another profile before anything
  // changes, and to have its title for the sentence afterwards.
  std::string id = textOf(in, "id");
  Outcome task = findTask(co_await host("tasks", "get", args({Value(id)})), s);
  if (!task.ok) co_return failed(c, "Could not complete the task: " + task.error + ".");
  // Without the flag the task is completed; false reopens it through the same service method.
  bool completed = flag(in, "completed", true);
  Outcome done = co_await host("tasks", "setCompleted", args({Value(id), Value(completed)}));
  if (!done.ok) co_return serviceFailed(c, "Completing the task", done);
  // The service lists what it changed, the task itself included. Three changed records therefore
  // give an itemCount of 3 and the words "Its 2 open subtask(s)"; an answer without a list leaves
  // the count at 0 and drops that sentence.
  size_t changed = 0;
  if (const Value* list = member(done.value, "changed"); list && list->is_array()) changed = list->as_array().size();
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(changed));
  std::string title = textOf(task.value, "title");
  std::string text = (completed ? "Completed " : "Reopened ") + quote(title) + ".";
  if (completed && changed > 1) text += " Its " + std::to_string(changed - 1) + " open subtask(s) were completed too.";
  // A next occurrence is mentioned when the service answers one as an object, and its own id is
  // given so that the model can act on it.
  if (const Value* next = member(done.value, "next"); next && next->is_object())
    text += " The next occurrence is due " + textOf(*next, "dueDate") + " (id " + textOf(*next, "id") + ").";
  co_return finish(c, true, text);
}

Run updateTask(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome task = findTask(co_await host("tasks", "get", args({Value(id)})), s);
  if (!task.ok) co_return failed(c, "Could not update the task: " + task.error + ".");
  // Only keys present in the input enter the patch, so a field the model did not mention is not
  // sent. parentId, which createTask accepts, is not among the keys that can be changed here.
  Value patch = Value::object();
  for (auto k : {"title", "description", "dueDate", "priority", "listId"})
    if (const Value* v = member(in, k)) patch.set(k, *v);
  // Stops before a call that would change nothing, and tells the model what is missing.
  if (patch.as_object().empty()) co_return failed(c, "Nothing to change: give at least one field besides the id.");
  Outcome saved = co_await host("tasks", "update", args({Value(id), patch}));
  if (!saved.ok) co_return serviceFailed(c, "Updating the task", saved);
  // The line is made from the saved task, so it shows the values as the service holds them now.
  co_return oneItem(c, id, "Updated the task: " + taskLine(saved.value).substr(2) + ".");
}

Run deleteTask(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome task = findTask(co_await host("tasks", "get", args({Value(id)})), s);
  if (!task.ok) co_return failed(c, "Could not delete the task: " + task.error + ".");
  // Deleting calls archive, and the answer speaks of the trash. The title comes from the record
  // read before the call.
  Outcome gone = co_await host("tasks", "archive", args({Value(id)}));
  if (!gone.ok) co_return serviceFailed(c, "Deleting the task", gone);
  co_return oneItem(c, id, "Moved " + quote(textOf(task.value, "title")) + " to the trash.");
}

Run listTasks(Ctx c, Value in, Setting s) {
  // The service is asked for the whole profile; completion, list and text are filtered here, which
  // is why the counts below can tell matches from lines shown.
  Value query = Value::object();
  query.set("profileId", Value(s.profileId));
  Outcome got = co_await host("tasks", "list", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Listing tasks", got);
  if (!got.value.is_array()) co_return failed(c, "Listing tasks failed: the service answered no list.");
  bool all = flag(in, "includeCompleted", false);
  std::string list = textOf(in, "listId"), text = textOf(in, "query");
  // Fifty lines unless the model gives a number; a fraction is cut to its whole part.
  int64_t limit = 50;
  if (const Value* l = member(in, "limit"); l && l->is_number()) limit = int64_t(l->as_double());
  std::string lines;
  // Matching goes on counting after the limit is reached while shown stops. With 70 matches and a
  // limit of 50 the head reads "70 tasks (the first 50 shown)" and itemCount is 70.
  int64_t shown = 0, matching = 0;
  for (const auto& t : got.value.as_array()) {
    // Completed tasks are passed over unless asked for; an empty listId or query switches its
    // filter off.
    if (!all && flag(t, "completed", false)) continue;
    if (!list.empty() && textOf(t, "listId") != list) continue;
    if (!text.empty() && !containsFolded(textOf(t, "title"), text)) continue;
    ++matching;
    if (shown < limit) {
      lines += "\n" + taskLine(t);
      ++shown;
    }
  }
  c.context.set("itemCount", Value(matching));
  // Finding nothing is a success with an itemCount of 0, not a failure, so the model does not take
  // it for a broken service.
  if (matching == 0) co_return finish(c, true, "No tasks match.");
  std::string head = std::to_string(matching) + (matching == 1 ? " task" : " tasks");
  if (shown < matching) head += " (the first " + std::to_string(shown) + " shown)";
  co_return finish(c, true, head + ":" + lines);
}

Run createTaskList(Ctx c, Value in, Setting s) {
  // The name is read as text, so a missing one is sent as empty and left to the service to judge.
  Value input = Value::object();
  input.set("name", Value(textOf(in, "name")));
  input.set("profileId", Value(s.profileId));
  Outcome made = co_await host("taskLists", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the list", made);
  co_return oneItem(c, textOf(made.value, "id"), "Created the list " + quote(textOf(made.value, "name")) + " (id " + textOf(made.value, "id") + ").");
}

// The list the model named, among the assistant's profile's lists.
Outcome findList(const Outcome& got, const std::string& id) {
  // The list is sought in the profile's own listing instead of by a direct read, so an id from
  // another profile is simply not among the candidates. The record found is copied into a fresh
  // Outcome, and an answer that is no array counts as no such list.
  if (!got.ok) return got;
  if (got.value.is_array())
    for (const auto& l : got.value.as_array())
      if (textOf(l, "id") == id) return Outcome{true, l, {}};
  return Outcome{false, Value(), "no list with that id"};
}

// The query object for services that filter by the assistant's profile, used here for task lists
// and tags.
Value profileQuery(const Setting& s) {
  Value q = Value::object();
  q.set("profileId", Value(s.profileId));
  return q;
}

Run updateTaskList(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  // The listing supplies the old name for the sentence as well as the check that the list is
  // within reach.
  Outcome list = findList(co_await host("taskLists", "list", args({profileQuery(s)})), id);
  if (!list.ok) co_return failed(c, "Could not rename the list: " + list.error + ".");
  Value patch = Value::object();
  patch.set("name", Value(textOf(in, "name")));
  Outcome saved = co_await host("taskLists", "update", args({Value(id), patch}));
  if (!saved.ok) co_return serviceFailed(c, "Renaming the list", saved);
  co_return oneItem(c, id, "Renamed " + quote(textOf(list.value, "name")) + " to " + quote(textOf(saved.value, "name")) + ".");
}

Run deleteTaskList(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome list = findList(co_await host("taskLists", "list", args({profileQuery(s)})), id);
  if (!list.ok) co_return failed(c, "Could not delete the list: " + list.error + ".");
  // What becomes of the tasks hangs on one exact word. "trash" archives them with the list;
  // anything else, a missing value included, sends move_to_inbox and the tasks stay.
  bool trash = textOf(in, "tasks") == "trash";
  Outcome gone = co_await host("taskLists", "archive", args({Value(id), Value(trash ? "archive" : "move_to_inbox")}));
  if (!gone.ok) co_return serviceFailed(c, "Deleting the list", gone);
  co_return oneItem(c, id, "Moved the list " + quote(textOf(list.value, "name")) + " to the trash" +
                                (trash ? " with its tasks." : "; its tasks stay, without a list."));
}

// ---- files ---------------------------------------------------------------

// Files the user keeps from the assistant are, to it, not there: the same
// answer as for an id that names nothing, so their existence does not show.
bool reachable(const Value& catalog) {
  // Access counts as given unless oruAccess is false. A trashedAt or deletedAt counts when it
  // holds a text, so a null there leaves the file reachable. Something that is not an object, such
  // as the null for an unknown id, is not reachable.
  return catalog.is_object() && flag(catalog, "oruAccess", true) && !json::getString(catalog, "trashedAt") &&
         !json::getString(catalog, "deletedAt");
}

// One wording shared by the file actions, so that a refusal for a file kept from the assistant
// cannot differ from the one for an unknown id.
constexpr const char* kNoFile = "no file with that id";

// A limit that is missing or not a number gives the caller's default; 10.9 is cut to 10.
int64_t limitOf(const Value& in, int64_t absent) {
  const Value* l = member(in, "limit");
  return l && l->is_number() ? int64_t(l->as_double()) : absent;
}

// A listing as the model reads it: how many match, the first of them one
// to a line, and whether some were cut.
template <class Keep, class Line>
Value listing(Ctx& c, const Value& list, int64_t limit, Keep keep, Line line, std::string_view one, std::string_view many, std::string none) {
  // Needs list to be an array, which callers test first because only they can word the failure.
  // keep decides what counts, line words one item without the list mark, and none is the text for
  // no match.
  std::string lines;
  int64_t count = 0, shown = 0;
  for (const auto& item : list.as_array()) {
    if (!keep(item)) continue;
    ++count;
    // Items past the limit are still counted. Three matches with a limit of 2 give "3 files (the
    // first 2 shown):" and an itemCount of 3.
    if (shown >= limit) continue;
    ++shown;
    lines += "\n- " + line(item);
  }
  c.context.set("itemCount", Value(count));
  if (count == 0) return finish(c, true, std::move(none));
  std::string head = std::to_string(count) + " " + std::string(count == 1 ? one : many);
  if (shown < count) head += " (the first " + std::to_string(shown) + " shown)";
  return finish(c, true, head + ":" + lines);
}

// A File's line: its title, id and when it changed.
std::string fileLine(const Value& f, bool showPinned) {
  // An empty title is shown as Untitled, so the line still has something to call the file by. The
  // pinned mark appears only where the caller asks for it, as the notes listing does.
  std::string title = textOf(f, "title");
  std::string line = (title.empty() ? std::string("Untitled") : title) + " (id " + textOf(f, "id");
  if (showPinned && flag(f, "pinned", false)) line += ", pinned";
  if (std::string at = textOf(f, "updatedAt"); !at.empty()) line += ", changed " + at;
  return line + ")";
}

Run deskList(Ctx c, Value in, Setting) {
  // Folder and search text go to the service as given. Whether the assistant may see a file is
  // decided here on the answer, by passing reachable as the filter, so hidden files do not enter
  // the count either.
  Value query = Value::object();
  if (const Value* f = member(in, "folderId")) query.set("folderId", *f);
  if (const Value* q = member(in, "search")) query.set("search", *q);
  Outcome got = co_await host("files", "list", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Listing files", got);
  if (!got.value.is_array()) co_return failed(c, "Listing files failed: the service answered no list.");
  co_return listing(c, got.value, limitOf(in, 50), reachable, [](const Value& f) { return fileLine(f, false); }, "file", "files", "No files match.");
}

// Counted in bytes of the text, not in characters.
constexpr size_t kOpenLimit = 60000;

// A long text as the model reads it: its first part, cut between
// characters, and a line saying it goes on.
std::string firstPart(std::string text, std::string_view more) {
  if (text.size() <= kOpenLimit) return text;
  // In UTF-8 a byte of the form 10xxxxxx continues a character. If the first byte to be dropped is
  // one, the cut moves back to that character's start: for a three-byte character at 59999 the cut
  // goes from 60000 to 59999 and the character is left out whole.
  size_t cut = kOpenLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut) + "\n\n" + std::string(more);
}

Run deskOpen(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  // The catalog entry is read and checked before the content is opened, so a file kept from the
  // assistant is refused without its text being fetched.
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Opening the file", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not open the file: ") + kNoFile + ".");
  Outcome opened = co_await host("files", "open", args({Value(id)}));
  if (!opened.ok) co_return serviceFailed(c, "Opening the file", opened);
  // An open that succeeds without a file is told as no such file, in the same words as an
  // unreachable one.
  const Value* file = member(opened.value, "file");
  if (!file) co_return failed(c, std::string("Could not open the file: ") + kNoFile + ".");
  std::string content = textOf(*file, "content");
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(1));
  // The heading with title and id is put in front after the cut is decided, so the 60000 bytes are
  // the file's own text.
  std::string head = "# " + textOf(catalog.value, "title") + " (id " + id + ")\n\n";
  co_return finish(c, true, head + firstPart(std::move(content), "[The file goes on; only its first part is shown.]"));
}

Run deskCreate(Ctx c, Value in, Setting s) {
  Value input = Value::object();
  // No title is sent: the one shown to the model is the title the service answers with. Setting a
  // title is createFile's way.
  input.set("content", Value(textOf(in, "content")));
  input.set("profileId", Value(s.profileId));
  if (const Value* f = member(in, "folderId")) input.set("folderId", *f);
  Outcome made = co_await host("files", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the note", made);
  std::string id = textOf(made.value, "id");
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(1));
  c.context.set("preview", Value(textOf(made.value, "title")));
  co_return finish(c, true, "Created the note " + quote(textOf(made.value, "title")) + " (id " + id + ").");
}

// Counts matches that do not overlap, since the search goes on behind the whole match: "aa" is
// found once in "aaa", at 0, and the next search starts at 2.
size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// Declared ahead because mdEdit names a file and its kind before the definitions further down.
std::string titleOf(const Value& catalog);
std::string kindName(const std::string& format);

Run mdEdit(Ctx c, Value in, Setting) {
  // The edit goes through four gates: the file is reachable, it is a note, it opens, and the
  // passage stands in it exactly once. A file without a format is treated as a note.
  std::string id = textOf(in, "id"), find = textOf(in, "find"), replace = textOf(in, "replace");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Editing the file", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not edit the file: ") + kNoFile + ".");
  // A Script's source is the user's code: changed only through the Script
  // tools, which ask for the user's leave to run it.
  std::string format = textOf(catalog.value, "format");
  if (format == "stream")
    co_return failed(c, "Could not edit the file: " + quote(textOf(catalog.value, "title")) + " is a Script; its source is changed with stream_write.");
  // Every other kind but a note stores its content as a structured document:
  // a passage replaced in that text could leave it unreadable by its screen,
  // and none of it is kept as a version to go back to.
  if (!format.empty() && format != "markdown")
    co_return failed(c, "Could not edit the file: " + quote(titleOf(catalog.value)) + " is a " + kindName(format) +
                            ", not a note; its own tools change it.");
  // The whole answer of open is kept, since save takes it as its first argument together with the
  // changes.
  Outcome opened = co_await host("files", "open", args({Value(id)}));
  if (!opened.ok) co_return serviceFailed(c, "Editing the file", opened);
  const Value* file = member(opened.value, "file");
  if (!file) co_return failed(c, std::string("Could not edit the file: ") + kNoFile + ".");
  std::string content = textOf(*file, "content");
  // With none the model has misread the text, and with several it is unclear which one is meant;
  // both answers tell it what to send instead, and nothing is written.
  size_t n = occurrences(content, find);
  if (n != 1)
    co_return failed(c, n == 0 ? "The passage to replace does not occur in the file; open it and copy the passage exactly."
                               : "The passage to replace occurs " + std::to_string(n) +
                                     " times; give a longer passage that occurs once.");
  // As there is exactly one occurrence, the first hit of find is the passage counted above. The
  // passage is matched byte for byte, case and spaces included.
  content.replace(content.find(find), find.size(), replace);
  Value changes = Value::object();
  changes.set("content", Value(content));
  Outcome saved = co_await host("files", "save", args({opened.value, changes}));
  if (!saved.ok) co_return serviceFailed(c, "Saving the file", saved);
  co_return oneItem(c, id, "Replaced the passage in " + quote(textOf(catalog.value, "title")) + ".");
}

Run deskMove(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Moving the file", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not move the file: ") + kNoFile + ".");
  const Value* folder = member(in, "folderId");
  // Without a folderId a null is sent, and the answer then says the file was moved out of its
  // folder. The wording looks at whether the value is a text, so a null given by the model reads
  // the same way.
  Outcome moved = co_await host("files", "move", args({Value(id), folder ? *folder : Value()}));
  if (!moved.ok) co_return serviceFailed(c, "Moving the file", moved);
  co_return oneItem(c, id, "Moved " + quote(textOf(catalog.value, "title")) +
                                (folder && folder->is_string() ? " into the folder " + folder->as_string() : " out of its folder") + ".");
}

Run deskDelete(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Deleting the file", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not delete the file: ") + kNoFile + ".");
  // The reachability test also turns away files already in the trash, so trashing twice answers as
  // for an unknown id.
  Outcome gone = co_await host("files", "trash", args({Value(id)}));
  if (!gone.ok) co_return serviceFailed(c, "Deleting the file", gone);
  co_return oneItem(c, id, "Moved " + quote(textOf(catalog.value, "title")) + " to the trash.");
}

// ---- Files of every kind -------------------------------------------------

std::string titleOf(const Value& catalog);

// The kinds of File the tools name, by their format, and how the model
// reads them.
constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
    {"markdown", "note"}, {"sheet", "Sheet"}, {"docs", "Doc"}, {"page", "Page"}, {"slides", "Slides deck"}, {"drawing", "Canvas"},
    {"reader", "Reader"}, {"theme", "theme"}, {"stream", "Script"}};

// A format outside the table, a conversation for example, is called "file", so a sentence built
// from the name still reads well.
std::string kindName(const std::string& format) {
  for (auto [f, name] : kKinds)
    if (f == format) return std::string(name);
  return "file";
}

// The assistant's and the system's own records are Files too, but no tool
// renames, rewrites or trashes them as if they were the user's.
bool systemFormat(const std::string& format) { return format == "conversation" || format == "project"; }

Run createFile(Ctx c, Value in, Setting s) {
  // A missing format means a note. For other kinds the mere presence of content is refused, even
  // an empty one, because their stored form is not plain text.
  std::string format = textOf(in, "format");
  if (format.empty()) format = "markdown";
  if (format != "markdown" && member(in, "content"))
    co_return failed(c, "Only a note is made with text; make the " + kindName(format) + " without content.");
  Value input = Value::object();
  input.set("format", Value(format));
  input.set("title", Value(textOf(in, "title")));
  // The title the model gave is the user's kind of title: kept when the
  // note's first heading says something else.
  input.set("titleLocked", Value(true));
  input.set("content", Value(textOf(in, "content")));
  input.set("profileId", Value(s.profileId));
  if (const Value* f = member(in, "folderId")) input.set("folderId", *f);
  Outcome made = co_await host("files", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the " + kindName(format), made);
  std::string id = textOf(made.value, "id");
  // Put into the context before oneItem, which hands the context to finish.
  c.context.set("preview", Value(titleOf(made.value)));
  co_return oneItem(c, id, "Created the " + kindName(format) + " " + quote(titleOf(made.value)) + " (id " + id + ").");
}

// The File the model named, if the assistant may see it, with a refusal
// that reads the same for a kept File as for no File at all.
Outcome findFile(const Outcome& got) {
  // Turns the yes or no of reachable into an Outcome, so that callers need one test for a failed
  // service and for a file out of reach.
  if (!got.ok) return got;
  if (!reachable(got.value)) return Outcome{false, Value(), kNoFile};
  return got;
}

Run updateFile(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = findFile(co_await host("files", "getCatalog", args({Value(id)})));
  if (!catalog.ok) co_return failed(c, "Could not change the file: " + catalog.error + ".");
  // Checked after reachability, so a system record the assistant may not see answers like an
  // unknown id and not as a system file.
  if (systemFormat(textOf(catalog.value, "format"))) co_return failed(c, "Could not change the file: it is kept by the system.");
  const Value* title = member(in, "title");
  const Value* pinned = member(in, "pinned");
  if (!title && !pinned) co_return failed(c, "Nothing to change: give a title or pinned.");
  // Holds the name the file goes by at this point. It starts as the old title and becomes the new
  // one after a rename, so the pinning part names the file as it is then called.
  std::string before = titleOf(catalog.value);
  // One phrase per change made, each starting with a small letter, joined at the end.
  std::vector<std::string> said;
  if (title) {
    // textOf makes a title that is not a string empty, so that is refused here as well as one of
    // blanks alone. This happens before either change is made.
    if (std::string clean = textOf(in, "title"); clean.find_first_not_of(" \t\r\n") == std::string::npos)
      co_return failed(c, "Could not rename the file: the title is empty.");
    Outcome renamed = co_await host("files", "rename", args({Value(id), *title}));
    if (!renamed.ok) co_return serviceFailed(c, "Renaming the file", renamed);
    said.push_back("renamed " + quote(before) + " to " + quote(titleOf(renamed.value)));
    before = titleOf(renamed.value);
  }
  if (pinned) {
    // The value is passed on as given and read with as_bool below, so pinned has to be a boolean.
    Outcome done = co_await host("files", "setPinned", args({Value(id), *pinned}));
    if (!done.ok) co_return serviceFailed(c, "Pinning the file", done);
    said.push_back(std::string(pinned->as_bool() ? "pinned " : "unpinned ") + quote(before));
  }
  std::string text;
  for (size_t i = 0; i < said.size(); ++i) text += (i ? " and " : "") + said[i];
  // There is at least one phrase, since an input without title and pinned was turned away, and the
  // phrases begin with r, p or u; the arithmetic makes that letter a capital. A rename with a pin
  // reads: Renamed "A" to "B" and pinned "B".
  text[0] = char(text[0] - 'a' + 'A');
  co_return oneItem(c, id, text + ".");
}

// Trashing is taken back by the same tool: a File in the trash is named
// by the id the assistant had, and only one it may see comes back.
Run deleteFile(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  bool restore = flag(in, "restore", false);
  // findFile cannot be used here, because reachable turns away trashed files and those are exactly
  // what a restore is about.
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, restore ? "Restoring the file" : "Deleting the file", catalog);
  const Value& f = catalog.value;
  // The same test as reachable without the part about the trash. A file deleted for good stays out
  // of reach even for a restore.
  bool visible = f.is_object() && flag(f, "oruAccess", true) && !json::getString(f, "deletedAt");
  if (!visible) co_return failed(c, std::string(restore ? "Could not restore the file: " : "Could not delete the file: ") + kNoFile + ".");
  if (systemFormat(textOf(f, "format"))) co_return failed(c, "Could not delete the file: it is kept by the system.");
  bool trashed = json::getString(f, "trashedAt") != nullptr;
  // Trash state and wish have to fit. Restoring a file that is not in the trash is said plainly,
  // while deleting one already there answers as if there were no such file, in line with the other
  // file actions.
  if (restore && !trashed) co_return failed(c, quote(titleOf(f)) + " is not in the trash.");
  if (!restore && trashed) co_return failed(c, std::string("Could not delete the file: ") + kNoFile + ".");
  Outcome done = co_await host("files", restore ? "restore" : "trash", args({Value(id)}));
  if (!done.ok) co_return serviceFailed(c, restore ? "Restoring the file" : "Deleting the file", done);
  co_return oneItem(c, id, restore ? "Took " + quote(titleOf(f)) + " back out of the trash." : "Moved " + quote(titleOf(f)) + " to the trash.");
}

// The File the model named, if the assistant may see it and it is of the
// kind the tool is for.
Outcome findKind(const Outcome& got, const std::string& format) {
  // Wraps findFile with a test of the format, so reach is settled before the kind: a hidden file
  // is reported as missing and its title is not given away. The kind's refusal names the file, for
  // example: "Budget" is not a Doc.
  Outcome f = findFile(got);
  if (f.ok && textOf(f.value, "format") != format) return Outcome{false, Value(), quote(titleOf(f.value)) + " is not a " + kindName(format)};
  return f;
}

// A note's whole text in place of what it held: only a note's, whose text
// is what the user reads; the other kinds keep their own stored forms.
Run deskUpdate(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = findFile(co_await host("files", "getCatalog", args({Value(id)})));
  if (!catalog.ok) co_return failed(c, "Could not rewrite the note: " + catalog.error + ".");
  // A missing format passes as a note here too, as in mdEdit. The rewrite differs from mdEdit in
  // that it does not look at the old text.
  std::string format = textOf(catalog.value, "format");
  if (!format.empty() && format != "markdown")
    co_return failed(c, "Could not rewrite the note: " + quote(titleOf(catalog.value)) + " is a " + kindName(format) + ", not a note.");
  Outcome opened = co_await host("files", "open", args({Value(id)}));
  if (!opened.ok) co_return serviceFailed(c, "Rewriting the note", opened);
  // The open answer is what save is given, so one without a file in it is refused before the call.
  if (!member(opened.value, "file")) co_return failed(c, std::string("Could not rewrite the note: ") + kNoFile + ".");
  Value changes = Value::object();
  changes.set("content", Value(textOf(in, "content")));
  Outcome saved = co_await host("files", "save", args({opened.value, changes}));
  if (!saved.ok) co_return serviceFailed(c, "Saving the note", saved);
  co_return oneItem(c, id, "Rewrote " + quote(titleOf(catalog.value)) + ".");
}

// Notes only (not Sheets, Docs and the rest), optionally of one folder or
// with one of the user's tags, named as the user names it.
Run listNotes(Ctx c, Value in, Setting s) {
  // Format, profile and folder are sent with the query, and the format and profile are tested
  // again on the answer below.
  Value query = Value::object();
  query.set("format", Value("markdown"));
  query.set("profileId", Value(s.profileId));
  if (const Value* f = member(in, "folderId")) query.set("folderId", *f);
  if (std::string tag = textOf(in, "tag"); !tag.empty()) {
    Outcome tags = co_await host("tags", "list", args({profileQuery(s)}));
    if (!tags.ok) co_return serviceFailed(c, "Reading the tags", tags);
    // A name matches when, case folded, each holds the other, which is the case only for equal
    // names: "Work" fits "work", but "homework" holds "work" without being held by it. If several
    // tags fit, the last one is taken.
    std::string tagId;
    if (tags.value.is_array())
      for (const auto& t : tags.value.as_array())
        if (containsFolded(textOf(t, "name"), tag) && containsFolded(tag, textOf(t, "name"))) tagId = textOf(t, "id");
    // An unknown tag is answered as a success, because the question has an answer: no notes carry
    // it. The file listing is not asked for.
    if (tagId.empty()) co_return finish(c, true, "There is no tag " + quote(tag) + ", so no notes have it.");
    Value ids = Value::array();
    ids.push(Value(tagId));
    query.set("tagIds", std::move(ids));
  }
  Outcome got = co_await host("files", "list", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Listing notes", got);
  if (!got.value.is_array()) co_return failed(c, "Listing notes failed: the service answered no list.");
  // Captures the setting by reference; that is fine because the setting lives in this coroutine's
  // frame, and the listing is finished before the coroutine is.
  auto note = [&s](const Value& f) { return reachable(f) && textOf(f, "format") == "markdown" && textOf(f, "profileId") == s.profileId; };
  co_return listing(c, got.value, limitOf(in, 50), note, [](const Value& f) { return fileLine(f, true); }, "note", "notes", "No notes match.");
}

// Earlier conversations with the user whose title or messages hold a text;
// the page's service reads the conversations, the engine leaves out any
// kept from the assistant and says where each match stands.
Run searchConversations(Ctx c, Value in, Setting) {
  std::string query = textOf(in, "query");
  // A blank query is refused here, before the service is asked.
  if (query.find_first_not_of(" \t\r\n") == std::string::npos) co_return failed(c, "Give a word or phrase to search for.");
  Outcome got = co_await host("conversations", "search", args({Value(query)}));
  if (!got.ok) co_return serviceFailed(c, "Searching the conversations", got);
  if (!got.value.is_array()) co_return failed(c, "Searching the conversations failed: the service answered no list.");
  // A match is told like a file, with the snippet behind a colon when the service gave one.
  auto line = [](const Value& m) {
    std::string snippet = textOf(m, "snippet");
    return fileLine(m, false) + (snippet.empty() ? "" : ": " + snippet);
  };
  // Only oruAccess is looked at; the trash is not considered for conversations. The default limit
  // is 20 here, lower than the 50 of the file listings.
  co_return listing(c, got.value, limitOf(in, 20), [](const Value& m) { return flag(m, "oruAccess", true); }, line,
                    "conversation mentions " + quote(query), "conversations mention " + quote(query),
                    "No conversation mentions " + quote(query) + ".");
}

Run folderCreate(Ctx c, Value in, Setting s) {
  // The parent is sent only when the model names one.
  Value input = Value::object();
  input.set("name", Value(textOf(in, "name")));
  input.set("profileId", Value(s.profileId));
  if (const Value* p = member(in, "parentId")) input.set("parentId", *p);
  Outcome made = co_await host("folders", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the folder", made);
  co_return oneItem(c, textOf(made.value, "id"), "Created the folder " + quote(textOf(made.value, "name")) + " (id " + textOf(made.value, "id") + ").");
}

// ---- events --------------------------------------------------------------

// An all-day event names days; a timed one instants with their offset.
bool dayText(const std::string& s) {
  // Tests the shape only: ten characters, dashes at positions 4 and 7, digits or dashes elsewhere.
  // A thirteenth month passes, so routineLog still has to handle the service's refusal of a day
  // that does not exist.
  return s.size() == 10 && s[4] == '-' && s[7] == '-' &&
         std::all_of(s.begin(), s.end(), [](char ch) { return ch == '-' || (ch >= '0' && ch <= '9'); });
}

// Start and end have to be of the same sort. For a timed event it is enough that neither is a bare
// day; whether the text is a proper instant is not judged here.
bool timesFit(bool allDay, const std::string& start, const std::string& end) {
  return allDay ? dayText(start) && dayText(end) : !dayText(start) && !dayText(end);
}

// The times are passed apart from the event because an occurrence of a series has its own,
// different from those stored in the event. The leading "- " is a list mark that callers cut off
// for use in a sentence.
std::string eventLine(const Value& e, std::string_view start, std::string_view end) {
  std::string line = "- " + textOf(e, "title") + " (id " + textOf(e, "id") + "): " + std::string(start) + " to " + std::string(end);
  if (flag(e, "allDay", false)) line += ", all day";
  if (std::string where = textOf(e, "location"); !where.empty()) line += ", at " + where;
  return line;
}

Run createEvent(Ctx c, Value in, Setting s) {
  std::string start = textOf(in, "start"), end = textOf(in, "end");
  bool allDay = flag(in, "allDay", false);
  if (!timesFit(allDay, start, end))
    co_return failed(c, allDay ? "An all-day event takes its first and last day as YYYY-MM-DD."
                               : "A timed event takes ISO date-times for start and end (all-day events take allDay true).");
  // Day texts of the form YYYY-MM-DD sort as text in the order of the days. Equal start and end
  // pass, so an event of one day is allowed.
  if (end < start) co_return failed(c, "The event ends before it starts.");
  Value input = Value::object();
  // The model's start and end become the service's startTime and endTime.
  input.set("title", Value(textOf(in, "title")));
  input.set("startTime", Value(start));
  input.set("endTime", Value(end));
  input.set("allDay", Value(allDay));
  input.set("profileId", Value(s.profileId));
  for (auto k : {"location", "description"})
    if (const Value* v = member(in, k)) input.set(k, *v);
  Outcome made = co_await host("events", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Creating the event", made);
  c.context.set("itemId", Value(textOf(made.value, "id")));
  c.context.set("itemCount", Value(1));
  c.context.set("preview", Value(textOf(made.value, "title")));
  // The line is built with the times asked for and with the rest from the stored event.
  co_return finish(c, true, "Created the event " + eventLine(made.value, start, end).substr(2) + ".");
}

Outcome findEvent(const Outcome& got, const Setting& s) {
  if (!got.ok) return got;
  // Stricter than findTask: the profile has to match, so an event without one is refused, and an
  // archived event counts as gone.
  if (!got.value.is_object() || flag(got.value, "archived", false) || textOf(got.value, "profileId") != s.profileId)
    return Outcome{false, Value(), "no event with that id"};
  return got;
}

Run updateEvent(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome event = findEvent(co_await host("events", "get", args({Value(id)})), s);
  if (!event.ok) co_return failed(c, "Could not change the event: " + event.error + ".");
  Value patch = Value::object();
  // Start and end are renamed on the way into the patch. Whether the event is an all-day one is
  // not among the changes, so its times have to keep the form they have.
  if (const Value* v = member(in, "title")) patch.set("title", *v);
  if (const Value* v = member(in, "start")) patch.set("startTime", *v);
  if (const Value* v = member(in, "end")) patch.set("endTime", *v);
  for (auto k : {"location", "description"})
    if (const Value* v = member(in, k)) patch.set(k, *v);
  if (patch.as_object().empty()) co_return failed(c, "Nothing to change: give at least one field besides the id.");
  // The checks look at the event as it would stand afterwards: a new value where one is given, the
  // stored one otherwise. Moving only the start is thus still compared with the stored end.
  std::string start = textOf(patch, "startTime").empty() ? textOf(event.value, "startTime") : textOf(patch, "startTime");
  std::string end = textOf(patch, "endTime").empty() ? textOf(event.value, "endTime") : textOf(patch, "endTime");
  bool allDay = flag(event.value, "allDay", false);
  if (!timesFit(allDay, start, end))
    co_return failed(c, allDay ? "This is an all-day event: give its days as YYYY-MM-DD." : "This is a timed event: give ISO date-times.");
  if (end < start) co_return failed(c, "The event would end before it starts.");
  Outcome saved = co_await host("events", "update", args({Value(id), patch}));
  if (!saved.ok) co_return serviceFailed(c, "Changing the event", saved);
  co_return oneItem(c, id, "Changed the event: " + eventLine(saved.value, textOf(saved.value, "startTime"), textOf(saved.value, "endTime")).substr(2) + ".");
}

Run deleteEvent(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome event = findEvent(co_await host("events", "get", args({Value(id)})), s);
  if (!event.ok) co_return failed(c, "Could not delete the event: " + event.error + ".");
  // The event is archived, and the title in the answer is the one read before.
  Outcome gone = co_await host("events", "archive", args({Value(id)}));
  if (!gone.ok) co_return serviceFailed(c, "Deleting the event", gone);
  co_return oneItem(c, id, "Moved the event " + quote(textOf(event.value, "title")) + " to the trash.");
}

Run querySchedule(Ctx c, Value in, Setting s) {
  // The bounds are compared as text and handed on unchanged; the service works out which
  // occurrences fall between them.
  std::string from = textOf(in, "from"), to = textOf(in, "to");
  if (to < from) co_return failed(c, "The window ends before it starts.");
  Value query = Value::object();
  query.set("profileId", Value(s.profileId));
  query.set("from", Value(from));
  query.set("to", Value(to));
  if (const Value* z = member(in, "timezone")) query.set("timezone", *z);
  Outcome got = co_await host("events", "occurrences", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Reading the calendar", got);
  const Value* list = member(got.value, "occurrences");
  if (!list || !list->is_array()) co_return failed(c, "Reading the calendar failed: the service answered no occurrences.");
  std::string lines;
  for (const auto& o : list->as_array()) {
    const Value* e = member(o, "event");
    if (!e) continue;
    // A copy, because the id is replaced for display and the answer itself is const here.
    Value shown = *e;
    // Changes go to the series, so the model is given the series' id.
    if (std::string series = textOf(o, "seriesId"); !series.empty()) shown.set("id", Value(series));
    // The occurrence's own times are shown, days for an all-day one and instants otherwise.
    // Whether it is an all-day one is read from the occurrence, while the words ", all day" follow
    // the event's flag.
    lines += "\n" + eventLine(shown, flag(o, "allDay", false) ? textOf(o, "startDay") : textOf(o, "start"),
                               flag(o, "allDay", false) ? textOf(o, "endDay") : textOf(o, "end"));
  }
  size_t n = list->as_array().size();
  c.context.set("itemCount", Value(n));
  if (n == 0) co_return finish(c, true, "Nothing is in the calendar between " + from + " and " + to + ".");
  co_return finish(c, true, std::to_string(n) + (n == 1 ? " event" : " events") + " between " + from + " and " + to + ":" + lines);
}

// ---- the graph -----------------------------------------------------------

std::string titleOf(const Value& catalog) {
  // Gives callers a name to show even where the title is missing or empty, so their sentences do
  // not need a case of their own for it.
  std::string t = textOf(catalog, "title");
  return t.empty() ? std::string("Untitled") : t;
}

// A note's tags and its links both ways, only to notes the assistant may
// see: a link to a note kept from it is left out, not named.
Run graphQuery(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Reading the links", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not read the links: ") + kNoFile + ".");
  // Links are stored with a direction, so two listings are needed: those that start at the note
  // and those that end there.
  Value outQuery = Value::object(), inQuery = Value::object();
  outQuery.set("sourceId", Value(id));
  inQuery.set("targetId", Value(id));
  Outcome out = co_await host("links", "list", args({outQuery}));
  if (!out.ok) co_return serviceFailed(c, "Reading the links", out);
  Outcome into = co_await host("links", "list", args({inQuery}));
  if (!into.ok) co_return serviceFailed(c, "Reading the links", into);
  // Tags belong to a profile, so names are looked up in the file's own profile, with the
  // assistant's as a fallback.
  std::string profile = textOf(catalog.value, "profileId");
  Value tagQuery = Value::object();
  tagQuery.set("profileId", Value(profile.empty() ? s.profileId : profile));
  Outcome tags = co_await host("tags", "list", args({tagQuery}));
  if (!tags.ok) co_return serviceFailed(c, "Reading the tags", tags);
  std::vector<std::string> tagNames, outgoing, incoming;
  std::vector<std::string> seen;
  // Pass 0 goes through the outgoing links and looks at their target, pass 1 through the incoming
  // ones and looks at their source. One loop serves both, so the same filters hold either way.
  for (int pass = 0; pass < 2; ++pass) {
    const Value& list = pass == 0 ? out.value : into.value;
    if (!list.is_array()) continue;
    for (const Value& l : list.as_array()) {
      std::string otherType = textOf(l, pass == 0 ? "targetType" : "sourceType");
      std::string other = textOf(l, pass == 0 ? "targetId" : "sourceId");
      // A link without another end, or back to the note itself, tells the model nothing and is
      // skipped.
      if (other.empty() || other == id) continue;
      if (otherType == "tag") {
        // A tag is the target of a link from the note, so tags are gathered in the first pass; a
        // tag as the source is passed over. Names are kept once, and an id that no tag has is
        // dropped without a word.
        if (pass != 0 || !tags.value.is_array()) continue;
        for (const Value& t : tags.value.as_array())
          if (textOf(t, "id") == other && std::find(tagNames.begin(), tagNames.end(), textOf(t, "name")) == tagNames.end())
            tagNames.push_back(textOf(t, "name"));
        continue;
      }
      if (otherType != "note" && otherType != "file") continue;
      // The pass number goes in front of the id, so a file linked both ways is listed under both
      // headings, but once under each: "0f1" and "1f1" are different keys.
      std::string key = std::to_string(pass) + other;
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      // One call per linked file, which the key above keeps from being made twice in one
      // direction. A failed read and a hidden file are both left out, so the lists do not hint at
      // what was held back.
      Outcome o = co_await host("files", "getCatalog", args({Value(other)}));
      if (!o.ok || !reachable(o.value)) continue;
      (pass == 0 ? outgoing : incoming).push_back(titleOf(o.value) + " (id " + other + ")");
    }
  }
  std::string text = "Links of " + quote(titleOf(catalog.value)) + ":";
  auto section = [&text](std::string_view label, const std::vector<std::string>& items) {
    text += "\n" + std::string(label) + ": ";
    if (items.empty()) text += "none";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  };
  section("Tags", tagNames);
  section("Links to", outgoing);
  section("Linked from", incoming);
  c.context.set("itemId", Value(id));
  // Counts what is shown, after duplicates and hidden files are gone.
  c.context.set("itemCount", Value(tagNames.size() + outgoing.size() + incoming.size()));
  co_return finish(c, true, text);
}

// A link from a note, as the workspace's links service keeps it.
Value noteLink(const std::string& from, const char* targetType, const std::string& target, const char* kind,
               const char* edge, const std::string& profile) {
  // The source is stored as a note whatever kind of file it is; the tag and link actions differ in
  // the target, the kind and the edge.
  Value link = Value::object();
  link.set("sourceType", Value("note"));
  link.set("sourceId", Value(from));
  link.set("targetType", Value(targetType));
  link.set("targetId", Value(target));
  link.set("kind", Value(kind));
  link.set("edgeType", Value(edge));
  link.set("profileId", Value(profile));
  return link;
}

// Bytes outside A to Z are left as they are, so UTF-8 text stays whole but accented capitals are
// not folded.
std::string lowerAscii(std::string t) {
  for (char& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return t;
}

Run graphTag(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  // The name may come as the user writes a tag: " #idea " becomes "idea". Marks and blanks go from
  // the front, only blanks from the end. If nothing is left the action stops before the host is
  // asked.
  std::string name = textOf(in, "tag");
  while (!name.empty() && (name.front() == '#' || name.front() == ' ')) name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) co_return failed(c, "Could not tag the file: the tag has no name.");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Tagging the file", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not tag the file: ") + kNoFile + ".");
  // The tag is sought and made in the file's own profile, so a file and its tags stay together;
  // the assistant's profile stands in where the file names none.
  std::string profile = textOf(catalog.value, "profileId");
  if (profile.empty()) profile = s.profileId;
  Value tagQuery = Value::object();
  tagQuery.set("profileId", Value(profile));
  Outcome tags = co_await host("tags", "list", args({tagQuery}));
  if (!tags.ok) co_return serviceFailed(c, "Tagging the file", tags);
  // The comparison ignores the case of ASCII letters, so "Idea" finds an existing "idea" and no
  // second tag is made.
  std::string tagId;
  if (tags.value.is_array())
    for (const Value& t : tags.value.as_array())
      if (lowerAscii(textOf(t, "name")) == lowerAscii(name)) tagId = textOf(t, "id");
  // A tag that does not exist yet is created with the spelling the model gave, and the id comes
  // from the service's answer.
  if (tagId.empty()) {
    Value input = Value::object();
    input.set("name", Value(name));
    input.set("profileId", Value(profile));
    Outcome made = co_await host("tags", "create", args({input}));
    if (!made.ok) co_return serviceFailed(c, "Making the tag", made);
    tagId = textOf(made.value, "id");
  }
  // One link per note and tag under an id both make, so tagging twice finds the first.
  std::string linkId = "oru-tag:" + id + ":" + tagId;
  // The link is looked up under its derived id first. An object means the file has the tag
  // already, which is told as a success without a write; something else means the link has to be
  // made.
  Outcome held = co_await host("links", "get", args({Value(linkId)}));
  if (!held.ok) co_return serviceFailed(c, "Tagging the file", held);
  if (held.value.is_object()) co_return oneItem(c, id, quote(titleOf(catalog.value)) + " already has the tag " + name + ".");
  Outcome made = co_await host("links", "createWithId", args({Value(linkId), noteLink(id, "tag", tagId, "tag", "tag", profile)}));
  if (!made.ok) co_return serviceFailed(c, "Tagging the file", made);
  co_return oneItem(c, id, "Tagged " + quote(titleOf(catalog.value)) + " with " + name + ".");
}

Run graphLink(Ctx c, Value in, Setting s) {
  std::string from = textOf(in, "from"), to = textOf(in, "to");
  // Tested before the catalog reads, as the ids alone decide it.
  if (from == to) co_return failed(c, "Could not link the files: a file is not linked to itself.");
  Outcome a = co_await host("files", "getCatalog", args({Value(from)}));
  if (!a.ok) co_return serviceFailed(c, "Linking the files", a);
  Outcome b = co_await host("files", "getCatalog", args({Value(to)}));
  if (!b.ok) co_return serviceFailed(c, "Linking the files", b);
  // One refusal for both files, so the answer does not say which of the two is out of reach.
  if (!reachable(a.value) || !reachable(b.value)) co_return failed(c, std::string("Could not link the files: ") + kNoFile + ".");
  // The id is made of both ends in order, so linking the same two again finds the first link,
  // while the opposite direction is a link of its own.
  std::string linkId = "oru-link:" + from + ":" + to;
  Outcome held = co_await host("links", "get", args({Value(linkId)}));
  if (!held.ok) co_return serviceFailed(c, "Linking the files", held);
  std::string what = quote(titleOf(a.value)) + " to " + quote(titleOf(b.value));
  if (held.value.is_object()) co_return oneItem(c, from, "Already linked " + what + ".");
  // The link is filed under the profile of the file it starts from.
  std::string profile = textOf(a.value, "profileId");
  Value link = noteLink(from, "note", to, "link", "related", profile.empty() ? s.profileId : profile);
  Outcome made = co_await host("links", "createWithId", args({Value(linkId), link}));
  if (!made.ok) co_return serviceFailed(c, "Linking the files", made);
  co_return oneItem(c, from, "Linked " + what + ".");
}

// ---- the focus timer -----------------------------------------------------

// The page's timer answers null when none runs, else {taskId, title,
// minutes, startedAt, endsAt}.
Run setTimer(Ctx c, Value in, Setting s) {
  // The state is needed either way: a stop has to know that something runs and for which task, a
  // start that nothing does.
  Outcome running = co_await host("timer", "status", args({}));
  if (!running.ok) co_return serviceFailed(c, "Reading the focus timer", running);
  bool busy = running.value.is_object();
  if (flag(in, "stop", false)) {
    if (!busy) co_return failed(c, "No focus timer is running.");
    Outcome stopped = co_await host("timer", "stop", args({}));
    if (!stopped.ok) co_return serviceFailed(c, "Stopping the focus timer", stopped);
    // The names are taken from the status read before the stop.
    co_return oneItem(c, textOf(running.value, "taskId"),
                      "Stopped the focus timer for " + quote(textOf(running.value, "title")) + "; the session counts nothing.");
  }
  std::string id = textOf(in, "taskId");
  if (id.empty()) co_return failed(c, "Name the task to focus on with taskId, or stop the running timer with stop true.");
  // A running timer is not replaced: the model is told what runs, until when, and how to stop it.
  if (busy)
    co_return failed(c, "A focus timer is already running for " + quote(textOf(running.value, "title")) + " until " +
                            textOf(running.value, "endsAt") + "; stop it first with stop true.");
  Outcome task = findTask(co_await host("tasks", "get", args({Value(id)})), s);
  // findTask lets archived and deleted tasks through, which would make no sense to focus on, so
  // they are turned here into the same refusal as an unknown id.
  if (task.ok && (flag(task.value, "archived", false) || !textOf(task.value, "deletedAt").empty()))
    task = Outcome{false, Value(), "no task with that id"};
  if (!task.ok) co_return failed(c, "Could not start the timer: " + task.error + ".");
  std::string title = textOf(task.value, "title");
  if (flag(task.value, "completed", false)) co_return failed(c, "Could not start the timer: " + quote(title) + " is already done.");
  // The timer is given the task's id and title together, so it does not have to look the task up.
  Value which = Value::object();
  which.set("id", Value(id));
  which.set("title", Value(title));
  const Value* minutes = member(in, "minutes");
  // A null stands for a length the model did not give.
  Outcome started = co_await host("timer", "start", args({which, minutes ? *minutes : Value()}));
  if (!started.ok) co_return serviceFailed(c, "Starting the focus timer", started);
  c.context.set("preview", Value(title));
  // The minutes and the end are read from the timer's answer, so the sentence holds even where the
  // input named no length.
  co_return oneItem(c, id, "Started a " + json::stringify(started.value.find("minutes") ? *started.value.find("minutes") : Value()) +
                               "-minute focus timer for " + quote(title) + "; it ends at " + textOf(started.value, "endsAt") + ".");
}

// ---- outlines ------------------------------------------------------------

// A Markdown heading line ("#" to "######", then a blank or the end), with
// up to three spaces before it; its level and text, closing hashes dropped.
std::optional<std::pair<size_t, std::string>> heading(std::string_view line) {
  // For "  ## Plan ##" two blanks are skipped, two hashes give level 2, and " Plan ##" is trimmed
  // to "Plan ##", from which the closing hashes fall away to leave "Plan". A fourth leading blank
  // stops the search for hashes and the line is no heading.
  size_t at = 0;
  while (at < 3 && at < line.size() && line[at] == ' ') ++at;
  size_t level = 0;
  while (at + level < line.size() && line[at + level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  size_t rest = at + level;
  // Without a blank after the hashes it is no heading, so "#idea" stays plain text. A line of
  // hashes alone passes, with an empty text.
  if (rest < line.size() && line[rest] != ' ' && line[rest] != '\t') return std::nullopt;
  std::string text(line.substr(rest));
  auto trim = [](std::string& t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.pop_back();
    size_t lead = t.find_first_not_of(" \t");
    t.erase(0, lead == std::string::npos ? t.size() : lead);
  };
  trim(text);
  // The last character that is not a hash. If there is none, the text was closing hashes alone and
  // becomes empty. They are dropped only behind a blank, so "C#" keeps its hash.
  size_t hashes = text.find_last_not_of('#');
  if (hashes == std::string::npos) text.clear();
  else if (hashes + 1 < text.size() && (text[hashes] == ' ' || text[hashes] == '\t')) text.erase(hashes + 1), trim(text);
  return std::make_pair(level, text);
}

// A fence opens with three or more backticks or tildes and closes with the
// same character at least as many times.
std::optional<std::string> fenceOf(std::string_view line) {
  // More than three leading blanks make the line something other than a fence. What is returned is
  // the run itself, "```" for "```cpp", from which the caller reads both the character and the
  // length.
  size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos || at > 3) return std::nullopt;
  char ch = line[at];
  if (ch != '`' && ch != '~') return std::nullopt;
  size_t n = 0;
  while (at + n < line.size() && line[at + n] == ch) ++n;
  if (n < 3) return std::nullopt;
  return std::string(n, ch);
}

Run mdOutline(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Reading the outline", catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string("Could not read the outline: ") + kNoFile + ".");
  // The text is opened after the reachability check; the format is then read from the opened file.
  Outcome opened = co_await host("files", "open", args({Value(id)}));
  if (!opened.ok) co_return serviceFailed(c, "Reading the outline", opened);
  const Value* file = member(opened.value, "file");
  if (!file) co_return failed(c, std::string("Could not read the outline: ") + kNoFile + ".");
  std::string name = titleOf(catalog.value);
  if (std::string format = textOf(*file, "format"); !format.empty() && format != "markdown")
    co_return failed(c, "Could not read the outline: " + quote(name) + " is not a Markdown note.");
  // fence holds the run that opened the current code block and is empty outside of one.
  std::string content = textOf(*file, "content"), lines, fence;
  size_t count = 0, number = 0;
  // The bound is inclusive so that a last line without a break, and an empty text, are still
  // looked at; from moves past the end by one and stops the loop.
  for (size_t from = 0; from <= content.size();) {
    size_t end = content.find('\n', from);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + from, end - from);
    // Lines are counted from 1 before the fence is looked at, so the numbers given are those of
    // the whole text, code blocks included.
    ++number;
    // Inside a block a run closes it when it has the same character and is at least as long; other
    // runs are content. Lines inside a block are not tried as headings, so a "# comment" in code
    // does not show up in the outline.
    if (auto f = fenceOf(line)) {
      if (fence.empty()) fence = *f;
      else if (f->front() == fence.front() && f->size() >= fence.size()) fence.clear();
    } else if (fence.empty()) {
      if (auto h = heading(line)) {
        ++count;
        // Two blanks per level below the first: a heading of level 3 is set in by four.
        lines += "\n" + std::string(2 * (h->first - 1), ' ') + "- " + (h->second.empty() ? std::string("(empty heading)") : h->second) +
                 " (line " + std::to_string(number) + ")";
      }
    }
    from = end + 1;
  }
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(count));
  if (count == 0) co_return finish(c, true, quote(name) + " has no headings.");
  co_return finish(c, true, "Outline of " + quote(name) + " (id " + id + "):" + lines);
}

// ---- templates -----------------------------------------------------------

// Note templates are the notes of this folder, and the bundled ones.
constexpr const char* kNoteTemplates = "folder-system-templates-notes";
// Ids that start with this are templates even when they lie outside the folder.
constexpr std::string_view kBuiltinTemplate = "note-builtin-";

// The search is anchored at position 0, so the prefix has to stand at the start of the id and not
// somewhere inside it.
bool isTemplate(const Value& catalog) {
  return textOf(catalog, "folderId") == kNoteTemplates || textOf(catalog, "id").rfind(kBuiltinTemplate, 0) == 0;
}

Run templateList(Ctx c, Value, Setting) {
  // The folder is asked for without a profile. The answer goes through the reach and template
  // tests again before it is shown.
  Value query = Value::object();
  query.set("folderId", Value(kNoteTemplates));
  Outcome got = co_await host("files", "list", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Listing templates", got);
  if (!got.value.is_array()) co_return failed(c, "Listing templates failed: the service answered no list.");
  std::string lines;
  size_t count = 0;
  for (const auto& f : got.value.as_array()) {
    if (!reachable(f) || !isTemplate(f)) continue;
    ++count;
    lines += "\n- " + titleOf(f) + " (id " + textOf(f, "id") + ")";
  }
  c.context.set("itemCount", Value(count));
  if (count == 0) co_return finish(c, true, "There are no note templates yet.");
  co_return finish(c, true, std::to_string(count) + (count == 1 ? " template:" : " templates:") + lines);
}

Run templateCreate(Ctx c, Value in, Setting s) {
  // A template is an ordinary note; the folder it is put in is what makes isTemplate accept it.
  Value input = Value::object();
  input.set("title", Value(textOf(in, "title")));
  input.set("content", Value(textOf(in, "content")));
  input.set("format", Value("markdown"));
  input.set("folderId", Value(kNoteTemplates));
  input.set("profileId", Value(s.profileId));
  Outcome made = co_await host("files", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Saving the template", made);
  std::string id = textOf(made.value, "id");
  c.context.set("preview", Value(titleOf(made.value)));
  co_return oneItem(c, id, "Saved the template " + quote(titleOf(made.value)) + " (id " + id + ").");
}

// The new note is made by the templates service; this action only decides whether the id may be
// used as a template.
Run templateUse(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Using the template", catalog);
  // A hidden template and a file that is no template are refused alike.
  if (!reachable(catalog.value) || !isTemplate(catalog.value))
    co_return failed(c, "Could not use the template: no template with that id.");
  Value input = Value::object();
  input.set("profileId", Value(s.profileId));
  if (const Value* t = member(in, "title")) input.set("title", *t);
  Outcome made = co_await host("templates", "use", args({Value(id), input}));
  if (!made.ok) co_return serviceFailed(c, "Using the template", made);
  // The result's id is that of the new note, so a following action works on the note and not on
  // the template.
  std::string note = textOf(made.value, "id");
  c.context.set("preview", Value(titleOf(made.value)));
  co_return oneItem(c, note, "Created the note " + quote(titleOf(made.value)) + " (id " + note + ") from the template " +
                                 quote(titleOf(catalog.value)) + ".");
}

// ---- routines ------------------------------------------------------------

// Private routines (a cycle, medications) stay on the user's screen: to the
// assistant they are not there, the same answer as for an unknown id.
bool visibleRoutine(const Value& r, const Setting& s) {
  // A routine without a profile is shown in each profile; one with a profile only in its own.
  // Private and deleted ones are left out whatever the profile.
  std::string profile = textOf(r, "profileId");
  return r.is_object() && !flag(r, "private", false) && !flag(r, "deleted", false) && (profile.empty() || profile == s.profileId);
}

// Shared wording, so a private routine and an unknown id cannot be told apart.
constexpr const char* kNoRoutine = "no routine with that id";

// A routine is taken to be running unless enabled is false, and the word paused is added only
// then.
std::string routineLine(const Value& r) {
  return textOf(r, "name") + " (id " + textOf(r, "id") + ", " + textOf(r, "kind") + (flag(r, "enabled", true) ? "" : ", paused") + ")";
}

// Routines are looked up in the full list of configs, through the same visibility test as the
// listing, so an id the listing does not show cannot be used either.
Outcome findRoutine(const Outcome& got, const std::string& id, const Setting& s) {
  if (!got.ok) return got;
  if (got.value.is_array())
    for (const auto& r : got.value.as_array())
      if (textOf(r, "id") == id && visibleRoutine(r, s)) return Outcome{true, r, {}};
  return Outcome{false, Value(), kNoRoutine};
}

// An answer that is no array is read as no routines rather than as a failure.
Run routineList(Ctx c, Value, Setting s) {
  Outcome got = co_await host("routines", "listConfigs", args({}));
  if (!got.ok) co_return serviceFailed(c, "Listing routines", got);
  std::string lines;
  size_t count = 0;
  if (got.value.is_array())
    for (const auto& r : got.value.as_array())
      if (visibleRoutine(r, s)) ++count, lines += "\n- " + routineLine(r);
  c.context.set("itemCount", Value(count));
  if (count == 0) co_return finish(c, true, "No routines are set up.");
  co_return finish(c, true, std::to_string(count) + (count == 1 ? " routine:" : " routines:") + lines);
}

// Each kind the assistant sets up, with the look Today gives it.
struct RoutineLook {
  // The texts are views on literals in the table below, so copying a look copies no text.
  std::string_view kind, icon, color;
};
constexpr RoutineLook kRoutineLooks[] = {{"sleep", "moon", "#6366f1"}, {"hydration", "droplets", "#38bdf8"}, {"custom", "target", "#6366f1"}};

Run routineSetup(Ctx c, Value in, Setting s) {
  // An id decides what happens: without one a new routine is made, with one the named routine is
  // changed.
  std::string id = textOf(in, "id");
  const Value* name = json::getString(in, "name");
  const Value* enabled = member(in, "enabled");
  Value config = Value::object();
  if (id.empty()) {
    std::string kind = textOf(in, "kind");
    if (kind.empty()) co_return failed(c, "Give the kind of the new routine: sleep, hydration or custom.");
    if (!name) co_return failed(c, "Give the new routine a name.");
    // A kind outside the table is still sent, without icon and color.
    for (const auto& look : kRoutineLooks)
      if (look.kind == kind) {
        config.set("icon", Value(std::string(look.icon)));
        config.set("color", Value(std::string(look.color)));
      }
    config.set("kind", Value(kind));
    config.set("name", *name);
    // A new routine starts switched on unless the model says otherwise.
    config.set("enabled", enabled ? *enabled : Value(true));
    Outcome made = co_await host("routines", "putConfig", args({config}));
    if (!made.ok) co_return serviceFailed(c, "Setting up the routine", made);
    c.context.set("preview", Value(textOf(made.value, "name")));
    co_return oneItem(c, textOf(made.value, "id"), "Set up the routine " + routineLine(made.value) + ".");
  }
  Outcome held = findRoutine(co_await host("routines", "listConfigs", args({})), id, s);
  if (!held.ok) co_return failed(c, "Could not change the routine: " + held.error + ".");
  // Naming the kind is allowed as long as it is the one the routine has; it is a different kind
  // that is refused.
  if (member(in, "kind") && textOf(in, "kind") != textOf(held.value, "kind"))
    co_return failed(c, "A routine keeps its kind; set up a new one for another kind.");
  if (!name && !enabled) co_return failed(c, "Nothing to change: give a name or enabled.");
  // The config sent carries the id, the kind and a name, with the stored name filling in when none
  // is given; enabled goes along only when the model set it. The stored routine has to have a kind
  // and a name, as both are read without a test.
  config.set("id", Value(id));
  config.set("kind", *held.value.find("kind"));
  config.set("name", name ? *name : *held.value.find("name"));
  if (enabled) config.set("enabled", *enabled);
  Outcome saved = co_await host("routines", "putConfig", args({config}));
  if (!saved.ok) co_return serviceFailed(c, "Changing the routine", saved);
  co_return oneItem(c, id, "Changed the routine: " + routineLine(saved.value) + ".");
}

Run routineLog(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "routineId"), date = textOf(in, "date");
  // Only the form is tested here; a well-formed day that does not exist comes back from putEntry
  // as an error.
  if (!dayText(date)) co_return failed(c, "Give the day as YYYY-MM-DD.");
  Outcome held = findRoutine(co_await host("routines", "listConfigs", args({})), id, s);
  if (!held.ok) co_return failed(c, "Could not log the routine: " + held.error + ".");
  // The same day as both ends asks for the entry of that one day, so that its data can be carried
  // over.
  Value query = Value::object();
  query.set("routineId", Value(id));
  query.set("from", Value(date));
  query.set("to", Value(date));
  Outcome day = co_await host("routines", "listEntries", args({query}));
  if (!day.ok) co_return serviceFailed(c, "Logging the routine", day);
  // Logging means done unless completed is false, which marks the day as not done.
  bool completed = flag(in, "completed", true);
  Value entry = Value::object();
  entry.set("routineId", Value(id));
  entry.set("date", Value(date));
  entry.set("kind", *held.value.find("kind"));
  entry.set("completed", Value(completed));
  // What the day's entry already holds (hours slept, glasses) stays.
  if (day.value.is_array() && !day.value.as_array().empty())
    if (const Value* data = member(day.value.as_array().front(), "data")) entry.set("data", *data);
  Outcome saved = co_await host("routines", "putEntry", args({entry}));
  if (!saved.ok) {
    // The service's code for a day that is not in the calendar is turned into a sentence the model
    // can act on; other errors keep the service's text.
    if (saved.error.find("day_key_invalid") != std::string::npos) co_return failed(c, "There is no day " + date + ".");
    co_return serviceFailed(c, "Logging the routine", saved);
  }
  co_return oneItem(c, id, "Marked " + quote(textOf(held.value, "name")) + (completed ? " done" : " not done") + " on " + date + ".");
}

// How many days are listed; the counts in the head cover the rest as well.
constexpr size_t kHistoryShown = 60;

Run routineHistory(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "routineId"), from = textOf(in, "from"), to = textOf(in, "to");
  // Either end may be left out, which leaves the window open on that side. An end that is given
  // has to have the form of a day, since the comparison as text relies on it.
  if ((!from.empty() && !dayText(from)) || (!to.empty() && !dayText(to))) co_return failed(c, "Give the days as YYYY-MM-DD.");
  if (!from.empty() && !to.empty() && to < from) co_return failed(c, "The window ends before it starts.");
  Outcome held = findRoutine(co_await host("routines", "listConfigs", args({})), id, s);
  if (!held.ok) co_return failed(c, "Could not read the routine: " + held.error + ".");
  Value query = Value::object();
  query.set("routineId", Value(id));
  if (!from.empty()) query.set("from", Value(from));
  if (!to.empty()) query.set("to", Value(to));
  Outcome got = co_await host("routines", "listEntries", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Reading the routine", got);
  // Pointers into got.value are sorted instead of the entries themselves. That holds as long as
  // got stays alive and its array is not changed, which is the case to the end of the action.
  std::vector<const Value*> days;
  if (got.value.is_array())
    for (const auto& e : got.value.as_array()) days.push_back(&e);
  // Latest day first, by text, which for this form is the order of the days.
  std::sort(days.begin(), days.end(), [](const Value* a, const Value* b) { return textOf(*a, "date") > textOf(*b, "date"); });
  std::string name = quote(textOf(held.value, "name")), lines;
  size_t done = 0;
  for (size_t i = 0; i < days.size(); ++i) {
    const Value& e = *days[i];
    // Done days are counted before the limit is applied, so with 80 entries the head speaks of all
    // 80 and the list ends after 60.
    if (flag(e, "completed", false)) ++done;
    if (i >= kHistoryShown) continue;
    lines += "\n- " + textOf(e, "date") + ": " + (flag(e, "completed", false) ? "done" : "not done");
    // The data, if there is any, is shown as JSON, because its fields depend on the kind of
    // routine.
    if (const Value* data = member(e, "data"); data && data->is_object() && !data->as_object().empty()) lines += " " + json::stringify(*data);
  }
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(days.size()));
  if (days.empty()) co_return finish(c, true, "Nothing is logged for " + name + (from.empty() && to.empty() ? "" : " in that window") + ".");
  std::string head = name + ": " + std::to_string(days.size()) + (days.size() == 1 ? " day" : " days") + " logged, " +
                     std::to_string(done) + " done";
  if (days.size() > kHistoryShown) head += " (the latest " + std::to_string(kHistoryShown) + " shown)";
  co_return finish(c, true, head + ":" + lines);
}

// ---- notes to self -------------------------------------------------------

// The assistant's notes File: each note to self is a "## " section, its
// title the heading; what stands above the first section is the File's own.
constexpr const char* kOruNotes = "file-oru-runtime-notes";

// Where a section stands is kept beside its words, so that memoryForget can cut it out of the
// original text without writing the others anew.
struct Section {
  std::string title, text;
  size_t from, to;  // byte range of the section in the File, heading included
};

// A text of blanks alone gives an empty one; line breaks count as blanks here, unlike in the
// trimming of headings.
std::string trimmed(std::string_view t) {
  size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = t.find_last_not_of(" \t\r\n");
  return std::string(t.substr(a, b - a + 1));
}

// Exactly two hashes and a blank at the start of the line. "### " does not count, as its third
// character is a hash, so deeper headings stay part of a note's text.
bool sectionLine(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "## "; }

// In "Intro\n## A\nx\n## B\ny" the section A covers bytes 6 to 13 and B bytes 13 to 19, each end
// being one past the last byte. "Intro" belongs to no section and is left out of the result.
std::vector<Section> sections(const std::string& content) {
  std::vector<Section> out;
  for (size_t from = 0; from < content.size();) {
    size_t end = content.find('\n', from);
    size_t next = end == std::string::npos ? content.size() : end + 1;
    std::string_view line(content.data() + from, (end == std::string::npos ? content.size() : end) - from);
    if (sectionLine(line)) {
      // A heading ends the section before it. A new section is first given the end of the text,
      // which remains right for the last one.
      if (!out.empty()) out.back().to = from;
      out.push_back(Section{trimmed(line.substr(3)), {}, from, content.size()});
    } else if (!out.empty()) {
      // The break is added anew, since the line was cut without it; surplus at the ends goes when
      // the texts are trimmed after the loop. Lines above the first heading have no section to go
      // to and are passed over.
      out.back().text += std::string(line) + "\n";
    }
    from = next;
  }
  for (auto& s : out) s.text = trimmed(s.text);
  return out;
}

std::string folded(std::string s) { return lowerAscii(std::move(s)); }

// Listing and searching share this body; search says whether the query is looked at. The notes are
// a File like others, so the user can keep them from the assistant, and then they read as not
// available.
Run memoryRead(Ctx c, Value in, Setting, bool search) {
  Outcome catalog = co_await host("files", "getCatalog", args({Value(kOruNotes)}));
  if (!catalog.ok) co_return serviceFailed(c, "Reading the notes to self", catalog);
  if (!reachable(catalog.value)) co_return failed(c, "Your notes to self are not available.");
  Outcome opened = co_await host("files", "open", args({Value(kOruNotes)}));
  if (!opened.ok) co_return serviceFailed(c, "Reading the notes to self", opened);
  const Value* file = member(opened.value, "file");
  // A file without content gives no sections, which leads to the answer that there are none.
  std::string content = file ? textOf(*file, "content") : std::string();
  std::string query = folded(textOf(in, "query")), lines;
  size_t count = 0;
  for (const auto& s : sections(content)) {
    // A hit in the title or in the text is enough, with ASCII case ignored. An empty query is
    // found in each section, so such a search lists them all.
    if (search && folded(s.title).find(query) == std::string::npos && folded(s.text).find(query) == std::string::npos) continue;
    ++count;
    lines += "\n## " + s.title + "\n" + s.text + "\n";
  }
  c.context.set("itemId", Value(kOruNotes));
  c.context.set("itemCount", Value(count));
  if (count == 0) co_return finish(c, true, search ? "No note to self mentions " + quote(textOf(in, "query")) + "." : "You have no notes to self yet.");
  co_return finish(c, true, std::to_string(count) + (count == 1 ? " note to self:\n" : " notes to self:\n") + lines);
}

// Plain functions that pass their arguments on: the flag is fixed here because the table in start
// takes functions of one form.
Run memoryList(Ctx c, Value in, Setting s) { return memoryRead(std::move(c), std::move(in), std::move(s), false); }
Run memorySearch(Ctx c, Value in, Setting s) { return memoryRead(std::move(c), std::move(in), std::move(s), true); }

Run memorySave(Ctx c, Value in, Setting s) {
  std::string text = trimmed(textOf(in, "text"));
  // A note without a title is called by the setting's current time, so it still has a title to be
  // forgotten by.
  std::string title = trimmed(json::getString(in, "title") ? textOf(in, "title") : s.now);
  if (text.empty() || title.empty()) co_return failed(c, "Could not keep the note: it has no text or no title.");
  // The title becomes the heading line, so a break in it would spill the rest into the note's
  // text.
  if (title.find('\n') != std::string::npos) co_return failed(c, "Could not keep the note: a title is one line.");
  // A heading inside the text would split it into notes of its own.
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + from, end - from);
    // Headings of one or two hashes are refused, deeper ones are let through, because sections
    // splits at two hashes only and one hash would stand for the File's own title.
    if (sectionLine(line) || (line.size() >= 2 && line.substr(0, 2) == "# "))
      co_return failed(c, "Could not keep the note: its text has a heading line; write it without one.");
    from = end + 1;
  }
  Outcome catalog = co_await host("files", "getCatalog", args({Value(kOruNotes)}));
  if (!catalog.ok) co_return serviceFailed(c, "Keeping the note", catalog);
  if (!reachable(catalog.value)) co_return failed(c, "Your notes to self are not available.");
  Outcome opened = co_await host("files", "open", args({Value(kOruNotes)}));
  if (!opened.ok) co_return serviceFailed(c, "Keeping the note", opened);
  const Value* file = member(opened.value, "file");
  // Titles have to be unique, ignoring ASCII case, since memoryForget finds a note by title and
  // takes the first that fits.
  for (const auto& held : sections(file ? textOf(*file, "content") : std::string()))
    if (folded(held.title) == folded(title))
      co_return failed(c, "A note to self is already titled " + quote(held.title) + "; forget it first or choose another title.");
  // Title and text are handed over separately and added by the memories service, so this action
  // does not rewrite the File.
  Outcome saved = co_await host("memories", "append", args({Value(title), Value(text)}));
  if (!saved.ok) co_return serviceFailed(c, "Keeping the note", saved);
  c.context.set("preview", Value(title));
  co_return oneItem(c, kOruNotes, "Kept a note to self titled " + quote(title) + ".");
}

Run memoryForget(Ctx c, Value in, Setting) {
  std::string title = trimmed(textOf(in, "title"));
  Outcome catalog = co_await host("files", "getCatalog", args({Value(kOruNotes)}));
  if (!catalog.ok) co_return serviceFailed(c, "Forgetting the note", catalog);
  if (!reachable(catalog.value)) co_return failed(c, "Your notes to self are not available.");
  Outcome opened = co_await host("files", "open", args({Value(kOruNotes)}));
  if (!opened.ok) co_return serviceFailed(c, "Forgetting the note", opened);
  const Value* file = member(opened.value, "file");
  std::string content = file ? textOf(*file, "content") : std::string();
  std::vector<Section> held = sections(content);
  // Points into held, which stays unchanged until the last line reads the title as it was stored.
  auto hit = std::find_if(held.begin(), held.end(), [&](const Section& s) { return folded(s.title) == folded(title); });
  if (hit == held.end()) co_return failed(c, "No note to self is titled " + quote(title) + ".");
  // What stands before the section and what follows it are joined. In the example at sections,
  // forgetting A leaves "Intro\n" and then "## B\ny".
  std::string rest = content.substr(0, hit->from) + content.substr(hit->to);
  // Blanks left at the end are cut and one line break is put back; a File with nothing left
  // becomes empty rather than a lone break.
  size_t last = rest.find_last_not_of(" \t\r\n");
  rest = last == std::string::npos ? std::string() : rest.substr(0, last + 1) + "\n";
  Value changes = Value::object();
  changes.set("content", Value(rest));
  // The File is saved through the value open answered, together with the shortened text.
  Outcome saved = co_await host("files", "save", args({opened.value, changes}));
  if (!saved.ok) co_return serviceFailed(c, "Forgetting the note", saved);
  co_return oneItem(c, kOruNotes, "Forgot the note to self titled " + quote(hit->title) + ".");
}

// ---- settings ------------------------------------------------------------

// The settings the assistant may change, and what each takes: one of some
// texts or numbers, a number within bounds, or a switch. The rest of the
// user's settings (who may use the assistant, what it is given) are not its
// to read or change.
struct SettingSpec {
  // key is the name the model uses; area and field say where the value lies in the user's
  // settings.
  std::string_view key, area, field;
  // Chooses which of the members below counts: texts, numbers, or the bounds. A switch needs none
  // of them.
  enum { Texts, Numbers, Range, Switch } takes;
  // An initializer_list only points at its elements. Those of the table live as long as the table
  // does, but a spec built in a function and kept past it would point at nothing.
  std::initializer_list<std::string_view> texts;
  std::initializer_list<double> numbers;
  // Both bounds are allowed values. They mean something for Range alone and are 0 elsewhere.
  double low, high;
  // Put right behind the accepted values in the text for the model, so it brings its own blank or
  // semicolon.
  std::string_view meaning;
};
// The list of what may be touched: settingsGet shows these rows and settingsSet looks keys up in
// them, so a row added here is open to both and a setting without one to neither.
const SettingSpec kSettings[] = {
    {"calendar.timeFormat", "calendar", "timeFormat", SettingSpec::Texts, {"12h", "24h"}, {}, 0, 0, ""},
    {"calendar.weekStartsOn", "calendar", "weekStartsOn", SettingSpec::Numbers, {}, {0, 1}, 0, 0, "; 0 is Sunday, 1 Monday"},
    {"calendar.defaultView", "calendar", "defaultView", SettingSpec::Texts, {"month", "week", "day"}, {}, 0, 0, ""},
    {"calendar.defaultEventDuration", "calendar", "defaultEventDuration", SettingSpec::Numbers, {}, {30, 60, 90, 120}, 0, 0,
     " minutes"},
    {"calendar.showWeekNumbers", "calendar", "showWeekNumbers", SettingSpec::Switch, {}, {}, 0, 0, ""},
    {"editor.fontSize", "editor", "fontSize", SettingSpec::Range, {}, {}, 10, 32, " pixels"},
    {"editor.lineHeight", "editor", "lineHeight", SettingSpec::Range, {}, {}, 1, 3, " times the font size"},
    {"editor.contentWidth", "editor", "contentWidth", SettingSpec::Range, {}, {}, 400, 2000, " pixels"},
    {"editor.align", "editor", "align", SettingSpec::Texts, {"left", "center"}, {}, 0, 0, ""},
};

// Goes through the JSON writer so that numbers here look like those in valueText.
std::string numberText(double d) { return json::stringify(Value(d)); }

std::string takesText(const SettingSpec& s) {
  std::string out;
  // Puts commas between the items and "or" before the last: month, week and day become "month,
  // week or day".
  auto join = [&out](const std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  };
  std::vector<std::string> items;
  switch (s.takes) {
    case SettingSpec::Texts:
      for (auto t : s.texts) items.emplace_back(t);
      join(items);
      break;
    case SettingSpec::Numbers:
      for (double n : s.numbers) items.push_back(numberText(n));
      join(items);
      break;
    case SettingSpec::Range: out = numberText(s.low) + " to " + numberText(s.high); break;
    case SettingSpec::Switch: out = "true or false"; break;
  }
  return out + std::string(s.meaning);
}

// Values are compared exactly. Texts are case-sensitive, a number given as a string is refused,
// and nothing is rounded or converted on the model's behalf.
bool settingFits(const SettingSpec& s, const Value& v) {
  switch (s.takes) {
    case SettingSpec::Texts:
      return v.is_string() && std::find(s.texts.begin(), s.texts.end(), v.as_string()) != s.texts.end();
    case SettingSpec::Numbers:
      return v.is_number() && std::find(s.numbers.begin(), s.numbers.end(), v.as_double()) != s.numbers.end();
    case SettingSpec::Range: return v.is_number() && v.as_double() >= s.low && v.as_double() <= s.high;
    case SettingSpec::Switch: return v.is_bool();
  }
  // Reached only if takes holds something outside its enum; it refuses then.
  return false;
}

// A missing value and a null read alike. Strings are shown without quote marks, other values as
// JSON.
std::string valueText(const Value* v) {
  if (!v || v->is_null()) return "not set";
  return v->is_string() ? v->as_string() : json::stringify(*v);
}

// Two steps down, and null when the area or the field is missing, so an area the user has not
// touched yet is no error.
const Value* settingValue(const Value& all, const SettingSpec& s) {
  const Value* area = member(all, s.area);
  return area ? member(*area, s.field) : nullptr;
}

Run settingsGet(Ctx c, Value, Setting) {
  Outcome got = co_await host("settings", "read", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the settings", got);
  std::string lines;
  for (const auto& s : kSettings)
    lines += "\n- " + std::string(s.key) + ": " + valueText(settingValue(got.value, s)) + " (" + takesText(s) + ")";
  // The number of rows, whether or not the user has set them.
  c.context.set("itemCount", Value(std::size(kSettings)));
  co_return finish(c, true, "Settings you may change:" + lines);
}

Run settingsSet(Ctx c, Value in, Setting) {
  std::string key = textOf(in, "key");
  const SettingSpec* spec = nullptr;
  for (const auto& s : kSettings)
    if (s.key == key) spec = &s;
  // The key is judged before the settings are read, so nothing about a setting outside the table
  // comes out, not even that it exists.
  if (!spec) co_return failed(c, "Oru may not change " + key + ".");
  Value value = member(in, "value") ? *member(in, "value") : Value();
  if (!settingFits(*spec, value)) co_return failed(c, key + " takes " + takesText(*spec) + ".");
  Outcome got = co_await host("settings", "read", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the settings", got);
  const Value* was = settingValue(got.value, *spec);
  std::string before = valueText(was), after = valueText(&value);
  // Nothing is written when the stored value already reads the same. was is tested too, so a
  // setting that is missing goes on to the write.
  if (was && before == after) co_return oneItem(c, key, key + " is already " + after + ".");
  // The service is given the place in two parts, area and field, not the dotted key.
  Outcome saved = co_await host("settings", "write", args({Value(std::string(spec->area)), Value(std::string(spec->field)), value}));
  if (!saved.ok) co_return serviceFailed(c, "Changing the setting", saved);
  // The new value is read from the settings the service answered after the write, so the model
  // sees what is in force.
  co_return oneItem(c, key, "Set " + key + " to " + valueText(settingValue(saved.value, *spec)) + " (it was " + before + ").");
}

// ---- connections ---------------------------------------------------------

// The page's connections service lists {surface, kinds, accounts}: the
// surface this page runs on, the kinds of connection this app sets up, and
// each connected account {id, kind, name, status, canWrite?, lastSyncedAt?,
// lastError?}. No secret passes through it or through these actions: a
// connection is made in the app's own form, which keeps its password or
// tokens in the account keychain, and the assistant can only open that form.
struct Connections {
  // The listing taken apart and copied, so the parts can be passed around without the host's
  // answer.
  std::string surface;
  std::vector<std::string> kinds;
  std::vector<Value> accounts;
};

// Entries of the wrong type are dropped and a missing list is left empty, so later code can read
// kinds as texts and accounts as objects without testing again.
Connections connectionsOf(const Value& listed) {
  Connections out;
  out.surface = textOf(listed, "surface");
  if (const Value* k = member(listed, "kinds"); k && k->is_array())
    for (const auto& v : k->as_array())
      if (v.is_string()) out.kinds.push_back(v.as_string());
  if (const Value* a = member(listed, "accounts"); a && a->is_array())
    for (const auto& v : a->as_array())
      if (v.is_object()) out.accounts.push_back(v);
  return out;
}

// A kind without a descriptor is shown by its own name.
std::string connectionLabel(const std::string& kind) {
  Value all = context::connectionDescriptors();
  for (const auto& d : all.as_array())
    if (textOf(d, "kind") == kind) return textOf(d, "label");
  return kind;
}

std::string accountLine(const Value& a) {
  std::string status = textOf(a, "status");
  // Two states have words of their own, a missing one reads as unknown, and others are passed on
  // as they came.
  std::string said = status == "connected" ? "connected" : status == "needs-attention" ? "needs attention" : status.empty() ? "state unknown" : status;
  std::string line = "- " + quote(textOf(a, "name")) + " (" + connectionLabel(textOf(a, "kind")) + ", id " + textOf(a, "id") + "): " + said;
  // An account counts as writable unless the service says no, so the remark appears only for a
  // plain false.
  if (!flag(a, "canWrite", true)) line += ", read-only";
  if (std::string at = textOf(a, "lastSyncedAt"); !at.empty()) line += ", last read " + at;
  if (std::string e = textOf(a, "lastError"); !e.empty()) line += "; its last error: " + e;
  return line;
}

// Whether a kind can be connected on this page, as the model is told it.
std::string setupSaid(const Connections& c, const std::string& kind) {
  std::string label = connectionLabel(kind);
  // Whether the app sets up this kind at all comes first; only then is it asked whether it works
  // on this surface. The answers in between are: cannot be checked, can be connected, or the
  // reason why not.
  if (std::find(c.kinds.begin(), c.kinds.end(), kind) == c.kinds.end()) return label + " is not a connection this app sets up.";
  auto a = context::availability(kind, c.surface);
  if (!a.ok()) return label + " cannot be checked here: " + a.error();
  if (flag(a.value(), "available", false)) return label + " can be connected here: connection_setup opens its form, where the user signs in.";
  return textOf(a.value(), "reason");
}

Run connectionList(Ctx c, Value, Setting) {
  Outcome got = co_await host("connections", "list", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the connections", got);
  Connections all = connectionsOf(got.value);
  std::string text;
  for (const auto& a : all.accounts) text += "\n" + accountLine(a);
  // Counts the connected accounts. The kinds that could be set up are told in the text but not
  // counted.
  c.context.set("itemCount", Value(int64_t(all.accounts.size())));
  text = all.accounts.empty() ? "No calendar accounts are connected." : "Connected calendar accounts:" + text;
  std::string kinds;
  for (const auto& k : all.kinds) kinds += "\n- " + k + ": " + setupSaid(all, k);
  if (!kinds.empty()) text += "\n\nConnections this app sets up:" + kinds;
  co_return finish(c, true, text);
}

Run connectionCheck(Ctx c, Value in, Setting) {
  std::string kind = textOf(in, "kind");
  Outcome got = co_await host("connections", "list", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the connections", got);
  Connections all = connectionsOf(got.value);
  // First whether the kind can be connected here, then the accounts of that kind that already are,
  // so one answer covers both questions.
  std::string text = setupSaid(all, kind), lines;
  int64_t n = 0;
  for (const auto& a : all.accounts)
    if (textOf(a, "kind") == kind) lines += "\n" + accountLine(a), ++n;
  c.context.set("itemCount", Value(n));
  text += n ? "\n\nConnected now:" + lines : "\n\nNone is connected now.";
  co_return finish(c, true, text);
}

Run connectionSetup(Ctx c, Value in, Setting) {
  std::string kind = textOf(in, "kind");
  Outcome got = co_await host("connections", "list", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the connections", got);
  Connections all = connectionsOf(got.value);
  std::string label = connectionLabel(kind);
  // The same tests as in setupSaid, in the same order, but here each ends the action: the form is
  // opened only for a kind that can be connected on this surface.
  if (std::find(all.kinds.begin(), all.kinds.end(), kind) == all.kinds.end()) co_return failed(c, label + " is not a connection this app sets up.");
  auto a = context::availability(kind, all.surface);
  if (!a.ok()) co_return failed(c, a.error());
  if (!flag(a.value(), "available", false)) co_return failed(c, textOf(a.value(), "reason"));
  Outcome opened = co_await host("connections", "openSetup", args({Value(kind)}));
  if (!opened.ok) co_return serviceFailed(c, "Opening the form", opened);
  // The action ends with the form being open, not with a connection, and the text says so; no id
  // is set, as there is no account yet.
  co_return finish(c, true, "Opened the form to connect " + label + " in Settings. The user fills it in and connects there; their password or sign-in never passes through Oru, so do not ask for it.");
}

Run connectionRemove(Ctx c, Value in, Setting s) {
  std::string id = textOf(in, "id");
  Outcome got = co_await host("connections", "list", args({}));
  if (!got.ok) co_return serviceFailed(c, "Reading the connections", got);
  Connections all = connectionsOf(got.value);
  // Points into all.accounts, which is not changed after this, so it holds across the calls below.
  // A local reference to an element is all that is needed, since all lives in the coroutine's
  // frame.
  const Value* account = nullptr;
  for (const auto& a : all.accounts)
    if (textOf(a, "id") == id) account = &a;
  if (!account) co_return failed(c, "No connected account has the id " + id + "; connection_list shows their ids.");
  std::string name = textOf(*account, "name"), label = connectionLabel(textOf(*account, "kind"));
  // Disconnecting forgets the account's sign-in, which nothing brings back,
  // so it happens only once the user has said yes here.
  Value prompt = Value::object();
  prompt.set("tool", Value("connection_remove"));
  prompt.set("targetId", Value(id));
  prompt.set("targetTitle", Value(name));
  prompt.set("profileId", Value(s.profileId));
  prompt.set("summary", Value("Oru wants to disconnect " + quote(name) + " (" + label + "): its calendars leave this app and its sign-in is forgotten."));
  Outcome asked = co_await host("approvals", "ask", args({prompt}));
  // A failed question and an answer that is no text both become the empty string and so count as a
  // no.
  std::string answer = asked.ok && asked.value.is_string() ? asked.value.as_string() : std::string();
  // Two answers let the action go on. Everything else, the empty one included, leaves the account
  // connected and tells the model so.
  if (answer != "allow" && answer != "always")
    co_return failed(c, "The user did not allow disconnecting " + quote(name) + "; it stays connected.");
  // Comes after the user's answer and uses the same id the question named.
  Outcome removed = co_await host("connections", "remove", args({Value(id)}));
  if (!removed.ok) co_return serviceFailed(c, "Disconnecting " + quote(name), removed);
  co_return oneItem(c, id, "Disconnected " + quote(name) + " (" + label + "); its calendars and sign-in are gone from this app.");
}

// ---- projects ------------------------------------------------------------

// The page's project tools answer JSON text (locate: null for a project
// not on this device) and reject with "code: message".
Outcome parsedText(Outcome o) {
  // A failure and a null pass through untouched, because for locate a null is an answer in itself.
  // Text that is not JSON becomes a failure, so callers see either a parsed value, a null or an
  // error.
  if (!o.ok || o.value.is_null()) return o;
  if (!o.value.is_string()) return Outcome{false, Value(), "the service answered no text"};
  auto p = json::parse(o.value.as_string());
  if (!p.ok()) return Outcome{false, Value(), "the service answered no JSON"};
  return Outcome{true, std::move(p.value()), {}};
}

// Describe and ShowFolder are answered from the located project; the others read one repository
// and go through projectRequest and projectAnswer.
enum class ProjectOp { Describe, ListFiles, Search, Read, Outline, GitStatus, GitDiff, GitLog, ShowFolder };

// Sent as maxBytes with file and diff reads, so that the cut is made where the data is read.
constexpr int64_t kProjectReadBytes = 60000;

// What one repository read asks the native side for: its wire name and its
// parameters with the limits filled in.
std::pair<const char*, Value> projectRequest(ProjectOp op, const Value& in) {
  Value p = Value::object();
  // An optional input is copied only when present and keeps its value; two names are taken so that
  // the wire's name could differ from the tool's.
  auto copy = [&](const char* from, const char* to) {
    if (const Value* v = member(in, from)) p.set(to, *v);
  };
  // The fallback differs per read: 200 for files, 50 for matches, 20 for commits. A limit the
  // model gives is passed on as it is.
  auto limit = [&](int64_t fallback) {
    const Value* l = member(in, "limit");
    p.set("limit", l ? *l : Value(fallback));
  };
  switch (op) {
    case ProjectOp::ListFiles: copy("under", "under"); limit(200); return {"list_files", p};
    case ProjectOp::Search: copy("query", "query"); copy("under", "under"); limit(50); return {"search_files", p};
    case ProjectOp::Read:
      copy("path", "path");
      // Reading starts at the beginning unless the model names an offset, which it learns from the
      // end of an earlier, cut answer.
      p.set("offset", member(in, "offset") ? *member(in, "offset") : Value(int64_t(0)));
      p.set("maxBytes", Value(kProjectReadBytes));
      return {"read_file", p};
    case ProjectOp::Outline: copy("path", "path"); return {"outline_file", p};
    case ProjectOp::GitStatus: p.set("includeUntracked", Value(flag(in, "includeUntracked", true))); return {"git_status", p};
    case ProjectOp::GitDiff:
      // An empty list of paths is sent when none are named.
      p.set("paths", member(in, "paths") ? *member(in, "paths") : Value::array());
      p.set("staged", Value(flag(in, "staged", false)));
      p.set("maxBytes", Value(kProjectReadBytes));
      return {"git_diff", p};
    // Serves the log. The two operations without a request do not come here, as projectAction has
    // returned before.
    default: limit(20); return {"git_log", p};
  }
}

const Value& listOf(const Value* data, const char* key) {
  // Shared by all calls so that a reference can be returned when the list is missing: callers loop
  // over the result without testing it.
  static const Value empty = Value::array();
  const Value* l = data ? member(*data, key) : nullptr;
  return l && l->is_array() ? *l : empty;
}

// The files a search page left unread, said after its matches: without it
// "no line contains it" would be taken as true of them too.
std::string searchLeftOut(const Value* data) {
  const Value* k = data ? member(*data, "skipped") : nullptr;
  if (!k || !k->is_object()) return "";
  static constexpr std::pair<const char*, const char*> kWhy[] = {
      {"notUtf8", "not UTF-8 text"}, {"binary", "binary"}, {"tooLarge", "over 4 MiB"}, {"unreadable", "unreadable"}};
  uint64_t total = 0;
  std::string why;
  for (auto [key, words] : kWhy) {
    const Value* n = member(*k, key);
    // Counts that are missing, not numbers or below 1 are left out, so the reasons given are those
    // that applied.
    if (!n || !n->is_number() || n->as_double() < 1) continue;
    uint64_t count = uint64_t(n->as_double());
    total += count;
    // With 2 binary files and 1 too large the text is "(3 files were not searched: 2 binary, 1
    // over 4 MiB.)". The order is that of the table.
    why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + words;
  }
  if (total == 0) return "";
  return "\n(" + std::to_string(total) + (total == 1 ? " file was" : " files were") + " not searched: " + why + ".)";
}

// The model's reading of one read's answer.
std::string projectAnswer(ProjectOp op, const Value& in, const Value* data, const std::string& where) {
  // data may be null; then cut is false and the lists and texts below are empty, which leads to
  // the answers for nothing found.
  bool cut = data && flag(*data, "truncated", false);
  std::string out;
  switch (op) {
    case ProjectOp::ListFiles: {
      const Value& paths = listOf(data, "paths");
      if (paths.as_array().empty()) return "No files in " + where + ".";
      out = std::to_string(paths.as_array().size()) + (paths.as_array().size() == 1 ? " file" : " files") + " in " + where + ":";
      // A path that is not a text is shown as JSON instead of being dropped, so the count in the
      // head stays true.
      for (const auto& p : paths.as_array()) out += "\n- " + (p.is_string() ? p.as_string() : json::stringify(p));
      if (cut) out += "\n(More files follow; narrow the list with under.)";
      return out;
    }
    case ProjectOp::Search: {
      const Value& matches = listOf(data, "matches");
      // A page cut by the call's byte budget before any match says nothing
      // of the files after it.
      if (matches.as_array().empty())
        return "No line in " + where + " contains " + quote(textOf(in, "query")) +
               (cut ? " in the files read so far.\n(The search stopped before reading every file; narrow it with under.)"
                    : ".") +
               searchLeftOut(data);
      out = std::to_string(matches.as_array().size()) + (matches.as_array().size() == 1 ? " match" : " matches") + " in " + where + ":";
      for (const auto& m : matches.as_array())
        out += "\n- " + textOf(m, "path") + ":" + json::stringify(m.find("line") ? *m.find("line") : Value()) + ": " + textOf(m, "text");
      if (cut) out += "\n(More matches follow; narrow the search with under.)";
      // The note on files left out follows the matches as well as the answer for no match, since
      // it limits what either one proves.
      return out + searchLeftOut(data);
    }
    case ProjectOp::Read: {
      std::string content = data ? textOf(*data, "content") : std::string();
      out = "# " + textOf(in, "path") + " in " + where + "\n\n" + content;
      if (cut) {
        int64_t offset = 0;
        if (const Value* o = member(in, "offset"); o && o->is_number()) offset = int64_t(o->as_double());
        // The next offset is where this part began plus its length in bytes: a read from 60000
        // that brought 60000 bytes tells the model to go on at 120000. The number is given only
        // when the answer was cut.
        out += "\n\n[The file goes on; read on with offset " + std::to_string(offset + int64_t(content.size())) + ".]";
      }
      return out;
    }
    case ProjectOp::Outline: {
      const Value& symbols = listOf(data, "symbols");
      if (symbols.as_array().empty()) return textOf(in, "path") + " in " + where + " has no symbols to outline.";
      out = "Outline of " + textOf(in, "path") + " in " + where + ":";
      for (const auto& sym : symbols.as_array())
        out += "\n- " + textOf(sym, "kind") + " " + textOf(sym, "name") + " (line " +
               json::stringify(sym.find("line") ? *sym.find("line") : Value()) + "): " + textOf(sym, "signature");
      return out;
    }
    case ProjectOp::GitStatus: {
      const Value& entries = listOf(data, "entries");
      std::string branch = data ? textOf(*data, "branch") : std::string();
      // Without a branch name the repository is said to be on no branch.
      out = where + (branch.empty() ? " is on no branch" : " is on " + branch);
      if (entries.as_array().empty()) return out + "; nothing has changed.";
      out += "; " + std::to_string(entries.as_array().size()) + (entries.as_array().size() == 1 ? " changed file:" : " changed files:");
      for (const auto& e : entries.as_array()) out += "\n- " + textOf(e, "status") + " " + textOf(e, "path");
      if (cut) out += "\n(More changes follow.)";
      return out;
    }
    case ProjectOp::GitDiff: {
      std::string text = data ? textOf(*data, "text") : std::string();
      // An empty diff is told with the side it was asked for, because staged and unstaged changes
      // are looked at separately.
      if (text.empty()) return "No " + std::string(flag(in, "staged", false) ? "staged" : "unstaged") + " changes in " + where + ".";
      return "Changes in " + where + ":\n\n" + text + (cut ? "\n[The diff goes on; ask for fewer paths.]" : "");
    }
    default: {
      const Value& entries = listOf(data, "entries");
      if (entries.as_array().empty()) return "No commits in " + where + " yet.";
      out = "Latest commits in " + where + ":";
      // The first ten characters of a commit's id are enough to name it in the list.
      for (const auto& e : entries.as_array())
        out += "\n- " + textOf(e, "commit").substr(0, 10) + " " + textOf(e, "summary") + " (" + textOf(e, "authoredAt") + ")";
      return out;
    }
  }
}

Run projectAction(Ctx c, Value in, ProjectOp op) {
  // The selector is resolved by the host first, and the ids and names used from here on are those
  // it answered, not the model's text.
  std::string selector = textOf(in, "project");
  Outcome located = parsedText(co_await host("projects", "locate", args({Value(selector)})));
  if (!located.ok) co_return failed(c, "Could not find the project: " + located.error + ".");
  if (!located.value.is_object()) co_return failed(c, "The project " + quote(selector) + " is not on this device.");
  const Value& report = located.value;
  std::string name = quote(textOf(report, "name"));
  const Value& repos = listOf(&report, "repositories");
  // Set once for all operations, so failures further down carry the project's id too.
  c.context.set("itemId", Value(textOf(report, "projectId")));
  if (op == ProjectOp::Describe) {
    std::string text = "Project " + name + " (id " + textOf(report, "projectId") + ", folder " + textOf(report, "folder") + "):";
    for (const auto& r : repos.as_array()) {
      const Value* state = member(r, "state");
      std::string kind = state ? textOf(*state, "kind") : std::string();
      std::string branch = state ? textOf(*state, "branch") : std::string();
      // For a repository that is ready the branch is added; otherwise the state is shown by its
      // own name.
      text += "\n- repository " + textOf(r, "alias") + ": " + (kind == "ready" ? "ready" + (branch.empty() ? "" : " on " + branch) : kind);
    }
    if (repos.as_array().empty()) text += "\n- no repository yet";
    // Problems the host found are listed with the repositories, so the model learns of them
    // without asking.
    for (const auto& i : listOf(&report, "issues").as_array()) text += "\n- issue: " + textOf(i, "message");
    c.context.set("itemCount", Value(repos.as_array().size()));
    co_return finish(c, true, text);
  }
  if (op == ProjectOp::ShowFolder) {
    // The service takes its target as JSON text, hence the stringify in the call.
    Value target = Value::object();
    target.set("kind", Value("project"));
    target.set("selector", Value(textOf(report, "folder")));
    Outcome shown = co_await host("projects", "reveal", args({Value(json::stringify(target))}));
    if (!shown.ok) co_return failed(c, "Could not show the folder: " + shown.error + ".");
    c.context.set("itemCount", Value(1));
    co_return finish(c, true, "Showed the folder of " + name + " in the file manager.");
  }
  std::string alias = textOf(in, "repository");
  // Points into the located report, which is kept to the end of the action.
  const Value* repo = nullptr;
  std::string aliases;
  for (const auto& r : repos.as_array()) {
    aliases += (aliases.empty() ? "" : ", ") + textOf(r, "alias");
    // With no name given, the sole repository is taken; with several, none fits and the model is
    // asked to choose. The names are gathered in the same loop for that message.
    if ((alias.empty() && repos.as_array().size() == 1) || textOf(r, "alias") == alias) repo = &r;
  }
  // Comes before the test of repo, since a project without repositories would otherwise be told
  // that it has several.
  if (repos.as_array().empty()) co_return failed(c, name + " has no repository yet.");
  if (!repo)
    co_return failed(c, alias.empty() ? name + " has several repositories; name one with repository: " + aliases + "."
                                      : name + " has no repository " + quote(alias) + "; its repositories: " + aliases + ".");
  std::string where = textOf(*repo, "alias") + " of " + name;
  const Value* state = member(*repo, "state");
  // A repository that is not ready on this device is refused with its state before a read is
  // tried.
  if (!state || textOf(*state, "kind") != "ready")
    co_return failed(c, "The repository " + where + " is not ready on this device (" + (state ? textOf(*state, "kind") : "unknown") + ").");
  auto [type, params] = projectRequest(op, in);
  // The request names project and repository by id and wraps the operation's wire name and
  // parameters; it goes out as JSON text and the answer comes back as JSON text.
  Value operation = Value::object();
  operation.set("type", Value(type));
  operation.set("params", std::move(params));
  Value request = Value::object();
  request.set("projectId", Value(textOf(report, "projectId")));
  request.set("repositoryId", Value(textOf(*repo, "repositoryId")));
  request.set("operation", std::move(operation));
  Outcome got = parsedText(co_await host("projects", "read", args({Value(json::stringify(request))})));
  if (!got.ok) co_return failed(c, "Reading " + where + " failed: " + got.error + ".");
  const Value* data = member(got.value, "data");
  // Counts the read as one item, whatever the number of lines in its answer.
  c.context.set("itemCount", Value(1));
  co_return finish(c, true, projectAnswer(op, in, data, where));
}

template <ProjectOp op>
Run projectRun(Ctx c, Value in, Setting) {
  // The operation is fixed as a template argument, which gives each one a plain function that fits
  // the table in start; a lambda with a capture would not.
  return projectAction(std::move(c), std::move(in), op);
}

// ---- note blocks ---------------------------------------------------------

// The page's blocks service reads and edits the note; here the note is
// checked first, as for every file action.
Run blockAction(Ctx c, Value in, const char* doing, const char* couldNot, int which) {
  // One body for four actions, told apart by which: 0 lists the blocks, 1 makes a reference, 2
  // folds or unfolds, 3 moves. doing words a failed service and couldNot a refusal.
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, doing, catalog);
  if (!reachable(catalog.value)) co_return failed(c, std::string(couldNot) + kNoFile + ".");
  std::string name = quote(titleOf(catalog.value));
  // Copied so that it can be sent on whether or not the model named a block; a missing one becomes
  // null.
  const Value block = member(in, "block") ? *member(in, "block") : Value();
  std::string number = json::stringify(block);
  c.context.set("itemId", Value(id));
  if (which == 0) {
    Outcome got = co_await host("blocks", "list", args({Value(id)}));
    if (!got.ok) co_return serviceFailed(c, doing, got);
    std::string lines;
    size_t count = 0;
    if (got.value.is_array())
      for (const auto& b : got.value.as_array()) {
        ++count;
        int64_t depth = 0;
        if (const Value* d = member(b, "depth"); d && d->is_number()) depth = int64_t(d->as_double());
        // Two blanks per level of depth, so a block at depth 2 is set in by four. The number is
        // read without a test, so each block listed has to have one.
        lines += "\n" + std::string(size_t(2 * depth), ' ') + json::stringify(*b.find("number")) + ". " + textOf(b, "label");
        // A block's id is shown when it has one; the number is what the actions take.
        if (std::string bid = textOf(b, "id"); !bid.empty()) lines += " (id " + bid + ")";
        if (flag(b, "collapsed", false)) lines += " (folded)";
      }
    c.context.set("itemCount", Value(count));
    if (count == 0) co_return finish(c, true, name + " has no blocks.");
    co_return finish(c, true, "Blocks of " + name + ":" + lines);
  }
  // Folding needs collapsed, and moving needs target and place; they are read without a test, so
  // the input has to hold them.
  Outcome done;
  if (which == 1) done = co_await host("blocks", "reference", args({Value(id), block}));
  else if (which == 2) done = co_await host("blocks", "setCollapsed", args({Value(id), block, *member(in, "collapsed")}));
  else done = co_await host("blocks", "move", args({Value(id), block, *member(in, "target"), *member(in, "place")}));
  if (!done.ok) co_return failed(c, std::string(couldNot) + done.error + ".");
  // The label in the service's answer is repeated to the model, so it can see that the number
  // meant the block it had in mind.
  std::string label = quote(textOf(done.value, "label"));
  c.context.set("itemCount", Value(1));
  if (which == 1) {
    // The form in which a note's text refers to a block: the id in double parentheses. It is also
    // given as the preview.
    std::string ref = "((" + textOf(done.value, "id") + "))";
    c.context.set("preview", Value(ref));
    co_return finish(c, true, "The reference to block " + number + " of " + name + " (" + label + ") is " + ref + ".");
  }
  if (which == 2)
    co_return finish(c, true, std::string(flag(in, "collapsed", false) ? "Folded" : "Unfolded") + " block " + number + " of " + name +
                                  " (" + label + ").");
  co_return finish(c, true, "Moved block " + number + " of " + name + " (" + label + ") " + textOf(in, "place") + " block " +
                                json::stringify(*member(in, "target")) + ".");
}

Run fileBlocks(Ctx c, Value in, Setting) { return blockAction(std::move(c), std::move(in), "Reading the blocks", "Could not read the blocks: ", 0); }
Run fileBlockReference(Ctx c, Value in, Setting) {
  return blockAction(std::move(c), std::move(in), "Referencing the block", "Could not reference the block: ", 1);
}
Run fileBlockSetCollapsed(Ctx c, Value in, Setting) {
  return blockAction(std::move(c), std::move(in), "Folding the block", "Could not fold the block: ", 2);
}
Run fileBlockMove(Ctx c, Value in, Setting) { return blockAction(std::move(c), std::move(in), "Moving the block", "Could not move the block: ", 3); }

// ---- skills --------------------------------------------------------------

// A skill is a note of the assistant's profile with the skill tag; its
// state is the first lifecycle tag it carries.
constexpr const char* kSkillTag = "tag-system-oru-skill";

// Tags are compared by id, not by name. A catalog entry without a list of tags has none.
bool hasTag(const Value& catalog, std::string_view tag) {
  if (const Value* tags = member(catalog, "tagIds"); tags && tags->is_array())
    for (const auto& t : tags->as_array())
      if (t.is_string() && t.as_string() == tag) return true;
  return false;
}

// Both conditions are needed: a note of the user's with the skill tag is no skill, and neither is
// another note of the assistant's.
bool isSkill(const Value& catalog) { return textOf(catalog, "profileId") == "oru" && hasTag(catalog, kSkillTag); }

// The state's tag is the skill tag with the state behind it. The order matters if several are set:
// proposed is found before accepted, so such a skill still reads as proposed.
std::string skillState(const Value& catalog) {
  for (const char* state : {"proposed", "accepted", "stale"})
    if (hasTag(catalog, std::string(kSkillTag) + "-" + state)) return state;
  return "not reviewed";
}

Run skillSearch(Ctx c, Value in, Setting) {
  // The service narrows by profile and text; which of the hits are skills, and reachable ones, is
  // settled here.
  Value query = Value::object();
  query.set("profileId", Value("oru"));
  if (const Value* q = member(in, "query")) query.set("search", *q);
  Outcome got = co_await host("files", "list", args({query}));
  if (!got.ok) co_return serviceFailed(c, "Finding skills", got);
  std::string lines;
  size_t count = 0;
  if (got.value.is_array())
    for (const auto& f : got.value.as_array()) {
      if (!reachable(f) || !isSkill(f)) continue;
      ++count;
      lines += "\n- " + titleOf(f) + " (id " + textOf(f, "id") + ", " + skillState(f) + ")";
    }
  c.context.set("itemCount", Value(count));
  // Whether a query was given decides between nothing matching and there being no skills at all.
  if (count == 0) co_return finish(c, true, member(in, "query") ? "No skill matches." : "You have no skills yet.");
  co_return finish(c, true, std::to_string(count) + (count == 1 ? " skill:" : " skills:") + lines);
}

Run skillRead(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome catalog = co_await host("files", "getCatalog", args({Value(id)}));
  if (!catalog.ok) co_return serviceFailed(c, "Reading the skill", catalog);
  // The same words for a hidden file, for an unknown id and for a file that is no skill.
  if (!reachable(catalog.value) || !isSkill(catalog.value)) co_return failed(c, "Could not read the skill: no skill with that id.");
  Outcome opened = co_await host("files", "open", args({Value(id)}));
  if (!opened.ok) co_return serviceFailed(c, "Reading the skill", opened);
  const Value* file = member(opened.value, "file");
  // Tells the app which skill was read and in what state it was at that moment, beside the text
  // for the model.
  Value evidence = Value::object();
  evidence.set("id", Value(id));
  evidence.set("state", Value(skillState(catalog.value)));
  c.context.set("skillEvidence", std::move(evidence));
  co_return oneItem(c, id, "# " + titleOf(catalog.value) + " (id " + id + ", " + skillState(catalog.value) + ")\n\n" +
                               (file ? textOf(*file, "content") : std::string()));
}

Run skillPropose(Ctx c, Value in, Setting) {
  // Asked first, since the new note refers to these tags by their ids.
  Outcome tags = co_await host("skills", "ensureTags", args({}));
  if (!tags.ok) co_return serviceFailed(c, "Proposing the skill", tags);
  Value tagIds = Value::array();
  // The base tag makes it a skill and the second marks it as proposed; a kind, when given, adds
  // one more. So a fresh skill is reported as proposed by skillState and not as accepted.
  tagIds.push(Value(kSkillTag));
  tagIds.push(Value(std::string(kSkillTag) + "-proposed"));
  if (std::string kind = textOf(in, "kind"); !kind.empty()) tagIds.push(Value(std::string(kSkillTag) + "-" + kind));
  Value input = Value::object();
  input.set("title", Value(textOf(in, "title")));
  input.set("content", Value(textOf(in, "content")));
  input.set("format", Value("markdown"));
  input.set("profileId", Value("oru"));
  input.set("tagIds", std::move(tagIds));
  Outcome made = co_await host("files", "create", args({input}));
  if (!made.ok) co_return serviceFailed(c, "Proposing the skill", made);
  std::string id = textOf(made.value, "id");
  c.context.set("preview", Value(titleOf(made.value)));
  co_return oneItem(c, id, "Proposed the skill " + quote(titleOf(made.value)) + " (id " + id + "); it waits for the user to accept it.");
}

// ---- Sheets --------------------------------------------------------------


std::string tableRow(const Value& cells) {
  // Gives "| a | b |" for two cells. Cells that are not texts are left blank but keep their place,
  // so the columns stay in line.
  std::string line = "|";
  if (cells.is_array())
    for (const auto& v : cells.as_array()) line += " " + (v.is_string() ? v.as_string() : std::string()) + " |";
  return line;
}

Run sheetView(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome sheet = findKind(co_await host("files", "getCatalog", args({Value(id)})), "sheet");
  if (!sheet.ok) co_return failed(c, "Could not read the Sheet: " + sheet.error + ".");
  const Value* page = member(in, "page");
  // The page is passed only when the model names one; otherwise the call has a single argument.
  Outcome got = co_await host("sheets", "read", page ? args({Value(id), *page}) : args({Value(id)}));
  if (!got.ok) co_return failed(c, "Could not read the Sheet: " + got.error + ".");
  const Value* rows = member(got.value, "rows");
  size_t total = rows && rows->is_array() ? rows->as_array().size() : 0;
  int64_t limit = limitOf(in, 100);
  std::string text = "Sheet " + quote(titleOf(sheet.value)) + ", page " + quote(textOf(got.value, "page"));
  // Other pages are listed only when there is more than one, as the model needs their names to ask
  // for them.
  if (const Value* pages = member(got.value, "pages"); pages && pages->is_array() && pages->as_array().size() > 1) {
    text += " (pages:";
    for (const auto& p : pages->as_array()) text += " " + quote(p.is_string() ? p.as_string() : std::string());
    text += ")";
  }
  // A column for the row's number is put in front, "| # " before the names and "| 1 " before the
  // first row, so the model can name rows by it. The answer has to hold columns, which are read
  // without a test.
  text += ", " + std::to_string(total) + (total == 1 ? " row" : " rows") + ":\n| # " + tableRow(*member(got.value, "columns"));
  for (size_t i = 0; i < total && int64_t(i) < limit; ++i) text += "\n| " + std::to_string(i + 1) + " " + tableRow(rows->as_array()[i]);
  // For 120 rows and the default of 100 this says 20 more. itemCount is 120, the size of the page
  // and not of the excerpt.
  if (int64_t(total) > limit) text += "\n[" + std::to_string(total - size_t(limit)) + " more rows not shown.]";
  c.context.set("itemId", Value(id));
  c.context.set("itemCount", Value(total));
  co_return finish(c, true, text);
}

// A shared Sheet is one live document its people edit together; a row
// written into its stored copy would be overwritten by it, so the
// assistant adds rows only to the user's own Sheets.
Run sheetAddRow(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome sheet = findKind(co_await host("files", "getCatalog", args({Value(id)})), "sheet");
  if (!sheet.ok) co_return failed(c, "Could not add the row: " + sheet.error + ".");
  // A collab entry that is set marks a shared Sheet; a null counts as not shared.
  if (const Value* shared = member(sheet.value, "collab"); shared && !shared->is_null())
    co_return failed(c, "Could not add the row: " + quote(titleOf(sheet.value)) + " is shared; rows of a shared Sheet are added on its screen.");
  const Value* page = member(in, "page");
  // The row is written by the sheets service, which also answers the row's number and the page for
  // the sentence.
  Outcome added = co_await host("sheets", "addRow", page ? args({Value(id), *member(in, "cells"), *page}) : args({Value(id), *member(in, "cells")}));
  if (!added.ok) co_return failed(c, "Could not add the row: " + added.error + ".");
  co_return oneItem(c, id, "Added row " + json::stringify(*member(added.value, "row")) + " to " + quote(titleOf(sheet.value)) + ", page " +
                               quote(textOf(added.value, "page")) + ".");
}

// A File of one kind read through its area's service, shown as the tool
// shows it: the File checked first, as for every file action.
using Shown = Value (*)(Ctx&, const Value& file, const Value& read);
Run readKind(Ctx c, Value in, std::string format, std::string service, std::string what, Shown shown) {
  // The frame for reading one kind: look the file up, test reach and kind, ask the kind's service,
  // hand both answers to shown. The texts are taken by value since the coroutine outlives the call
  // that started it.
  std::string id = textOf(in, "id");
  Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), format);
  if (!file.ok) co_return failed(c, "Could not read the " + what + ": " + file.error + ".");
  Outcome got = co_await host(service, "read", args({Value(id)}));
  if (!got.ok) co_return failed(c, "Could not read the " + what + ": " + got.error + ".");
  // Set before shown is called, so the functions behind it add an itemCount and the text only.
  c.context.set("itemId", Value(id));
  co_return shown(c, file.value, got.value);
}

// ---- Docs ----------------------------------------------------------------

int64_t whole(const Value& in, const char* key);
std::string plural(int64_t n, const char* one, const char* many);

Value docGetOutlineShown(Ctx& c, const Value& file, const Value& read) {
  std::string text = textOf(read, "text");
  std::string lines;
  size_t headings = 0, line = 0, start = 0;
  // The bound is inclusive, so an empty text is one line and a last line without a break is
  // counted too. The numbers are those the block edits take.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line;
    if (std::string_view row(text.data() + start, end - start); row.starts_with("#")) {
      // The index of the first character that is no hash is also the heading's level. "## Goals"
      // gives 2, set in by two blanks, with "Goals" as its text; without a blank behind the hashes
      // it is no heading.
      size_t level = row.find_first_not_of('#');
      if (level != std::string_view::npos && row[level] == ' ') {
        ++headings;
        lines += "\n" + std::string(2 * (level - 1), ' ') + "- " + std::string(row.substr(level + 1)) + " (line " + std::to_string(line) + ")";
      }
    }
    start = end + 1;
  }
  c.context.set("itemCount", Value(headings));
  // Tables are told by their size and the lines their cells take up, which is how table cells are
  // addressed.
  std::string tables;
  if (const Value* found = member(read, "tables"); found && found->is_array())
    for (const auto& t : found->as_array())
      tables += "\n- " + plural(whole(t, "rows"), "row", "rows") + " by " + plural(whole(t, "columns"), "column", "columns") + ", its cells on lines " +
                std::to_string(whole(t, "from")) + " to " + std::to_string(whole(t, "to"));
  // The headings were taken from the whole text, so the outline is complete even where the body
  // below it is cut.
  std::string body = firstPart(text, "[The Doc goes on; only its first part is shown.]");
  std::string name = quote(titleOf(file));
  return finish(c, true, (headings ? "Outline of " + name + ":" + lines : name + " has no headings.") + (tables.empty() ? "" : "\n\nIts tables:" + tables) +
                             "\n\nIts text, a line per block:\n\n" + body);
}
// Format and service happen to share a name for Docs; for other kinds they differ, as with a page
// and its pages service.
Run docGetOutline(Ctx c, Value in, Setting) { return readKind(std::move(c), std::move(in), "docs", "docs", "Doc", docGetOutlineShown); }

// ---- Pages ---------------------------------------------------------------

Value pageGetOutlineShown(Ctx& c, const Value& file, const Value& read) {
  std::string lines;
  size_t n = 0;
  // An answer that is no list reads as a Page without blocks.
  if (read.is_array())
    for (const auto& b : read.as_array()) {
      std::string text = textOf(b, "text");
      // The number is raised before it is shown, so blocks count from 1.
      lines += "\n" + std::to_string(++n) + ". " + textOf(b, "label") + (text.empty() ? "" : ": " + text);
    }
  c.context.set("itemCount", Value(n));
  std::string name = quote(titleOf(file));
  return finish(c, true, n ? "Blocks of " + name + ":" + lines : name + " has no blocks yet.");
}
Run pageGetOutline(Ctx c, Value in, Setting) { return readKind(std::move(c), std::move(in), "page", "pages", "Page", pageGetOutlineShown); }

// ---- Slides --------------------------------------------------------------

Value slideReadShown(Ctx& c, const Value& file, const Value& read) {
  std::string lines;
  size_t n = 0;
  if (read.is_array())
    for (const auto& slide : read.as_array()) {
      std::string line;
      if (const Value* texts = member(slide, "texts"); texts && texts->is_array())
        for (const auto& t : texts->as_array()) line += (line.empty() ? "" : " / ") + (t.is_string() ? t.as_string() : std::string());
      // Said before the counts are added, so a slide of pictures alone reads "(no text) [2
      // images]" rather than as an empty line.
      if (line.empty()) line = "(no text)";
      for (auto [key, one, many] : {std::tuple{"images", "image", "images"}, {"shapes", "shape", "shapes"}, {"diagrams", "diagram", "diagrams"}})
        if (const Value* k = member(slide, key); k && k->is_number() && k->as_double() > 0) {
          // Reached for counts above 0, so a slide without images says nothing about them.
          int64_t count = int64_t(k->as_double());
          line += " [" + std::to_string(count) + " " + (count == 1 ? one : many) + "]";
        }
      // Speaker notes follow the slide's own content, and only when there are some.
      if (std::string notes = textOf(slide, "notes"); !notes.empty()) line += " (notes: " + notes + ")";
      lines += "\n" + std::to_string(++n) + ". " + line;
    }
  c.context.set("itemCount", Value(n));
  std::string name = quote(titleOf(file));
  return finish(c, true, n ? "Slides of " + name + ":" + lines : name + " has no slides yet.");
}
Run slideRead(Ctx c, Value in, Setting) { return readKind(std::move(c), std::move(in), "slides", "slides", "deck", slideReadShown); }

// ---- edits of Sheets, Docs, decks ----------------------------------------

int64_t whole(const Value& in, const char* key) {
  // A missing number and a value of another type are both 0, and fractions are cut. Several
  // answers below rely on that, reading 0 as none.
  const Value* v = member(in, key);
  return v && v->is_number() ? int64_t(v->as_double()) : 0;
}
// Any number but 1 takes the plural, 0 included.
std::string plural(int64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// One edit of a File of one kind through its area's service: the File
// checked as for every file action, a shared File refused (its live
// document is what its people edit, and would overwrite a stored copy),
// then the service's change, which the area writes as its screen does and
// whose earlier version stays in the File's history.
using Worded = std::string (*)(const Value& in, const std::string& title, const Value& done);
// An edit that takes something from another File (an image, a theme): that
// File must be one the assistant may read, and of the kind asked for when
// one is, before the edited File is touched.
struct FromFile {
  // The input key that holds the other File's id.
  const char* key;
  const char* format;  // empty: any kind
  // The texts behind these pointers have to outlive the coroutine's pauses, which string literals
  // do.
  const char* what;    // how a refusal names it
  const char* kindSaid;
};

Run editKind(Ctx c, Value in, std::string format, std::string service, std::string method, std::string failing, Worded worded,
             std::optional<FromFile> from = std::nullopt) {
  // Comes down to an order: the file's reach and kind, then whether it is shared, then the other
  // File if one is needed, and the service's change last. An early refusal thus leaves the file as
  // it was.
  std::string id = textOf(in, "id");
  Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), format);
  if (!file.ok) co_return failed(c, failing + ": " + file.error + ".");
  std::string title = titleOf(file.value);
  if (const Value* shared = member(file.value, "collab"); shared && !shared->is_null())
    co_return failed(c, failing + ": " + quote(title) + " is shared, so it is changed on its screen, together with the others.");
  if (from) {
    Outcome got = findFile(co_await host("files", "getCatalog", args({Value(textOf(in, from->key))})));
    if (!got.ok) co_return failed(c, failing + ": " + from->what + ": " + got.error + ".");
    // Looks at the first character: an empty format ends at once and lets a File of any kind
    // through.
    if (*from->format && textOf(got.value, "format") != from->format)
      co_return failed(c, failing + ": " + quote(titleOf(got.value)) + " is not " + from->kindSaid + ".");
  }
  // The whole input goes to the service behind the id, so its checks of the fields and their
  // bounds are not repeated here.
  Outcome done = co_await host(service, method, args({Value(id), in}));
  if (!done.ok) co_return failed(c, failing + ": " + done.error + ".");
  // The sentence is made by a plain function pointer from the input, the title before the edit and
  // the service's answer. The lambdas passed for it can therefore capture nothing.
  co_return oneItem(c, id, worded(in, title, done.value));
}

std::string pageSaid(const Value& done) { return ", page " + quote(textOf(done, "page")); }

Run sheetSetCell(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "setCell", "Could not set the cell", [](const Value&, const std::string& t, const Value& d) {
    // The value before the edit is told along with the new one, so a wrong edit can be set right
    // from the answer alone. Empty texts are worded as nothing and empty instead of a pair of
    // quote marks.
    std::string before = textOf(d, "before"), after = textOf(d, "after");
    return "Set " + quote(textOf(d, "column")) + " of row " + json::stringify(*member(d, "row")) + " in " + quote(t) + pageSaid(d) + " to " +
           (after.empty() ? std::string("nothing") : quote(after)) + " (it was " + (before.empty() ? std::string("empty") : quote(before)) + ").";
  });
}
Run sheetDeleteRow(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "deleteRow", "Could not delete the row", [](const Value&, const std::string& t, const Value& d) {
    // The remaining count tells the model that the rows behind the deleted one have changed their
    // numbers.
    return "Deleted row " + json::stringify(*member(d, "row")) + " of " + quote(t) + pageSaid(d) + "; " + plural(whole(d, "rows"), "row is", "rows are") + " left.";
  });
}
Run sheetAddColumn(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "addColumn", "Could not add the column", [](const Value&, const std::string& t, const Value& d) {
    return "Added the " + textOf(d, "type") + " column " + quote(textOf(d, "column")) + " to " + quote(t) + pageSaid(d) + ".";
  });
}

Run sheetMoveRow(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "moveRow", "Could not move the row", [](const Value&, const std::string& t, const Value& d) {
    // Both places come from the service's answer, which reports where the row went and not just
    // where it was asked to go.
    return "Moved row " + std::to_string(whole(d, "row")) + " of " + quote(t) + pageSaid(d) + " to row " + std::to_string(whole(d, "to")) + ".";
  });
}
Run sheetDeleteColumn(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "deleteColumn", "Could not delete the column", [](const Value&, const std::string& t, const Value& d) {
    // The answer says that the cells went with the column, since the title alone would not show
    // it.
    return "Deleted the column " + quote(textOf(d, "column")) + " of " + quote(t) + pageSaid(d) + ", with its cells.";
  });
}
Run sheetMoveColumn(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "moveColumn", "Could not move the column", [](const Value&, const std::string& t, const Value& d) {
    return "Moved the column " + quote(textOf(d, "column")) + " of " + quote(t) + pageSaid(d) + " to place " + std::to_string(whole(d, "to")) + ".";
  });
}

// Quoted texts joined as a list is read: "a", "b" and "c".
std::string quotedList(const Value* texts) {
  // For three texts the first gets nothing in front, the second a comma and the third "and". An
  // entry that is no text is shown as an empty pair of quote marks, and a null pointer gives an
  // empty result.
  std::string out;
  size_t n = texts && texts->is_array() ? texts->as_array().size() : 0;
  for (size_t i = 0; i < n; ++i) {
    const Value& t = texts->as_array()[i];
    out += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + quote(t.is_string() ? t.as_string() : std::string());
  }
  return out;
}
// The URL type gets its capitals; the other types are shown by their own name behind "a".
std::string typeSaid(const std::string& type) { return (type == "url" ? std::string("a URL") : "a " + type) + " column"; }

Run sheetSetColumnType(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "setColumnType", "Could not change the column", [](const Value&, const std::string& t, const Value& d) {
    std::string column = quote(textOf(d, "column")), type = textOf(d, "type");
    // The service marks a change that was none, and the answer says that nothing happened instead
    // of claiming an edit.
    if (flag(d, "already", false)) return column + " of " + quote(t) + pageSaid(d) + " is " + typeSaid(type) + " already; nothing changed.";
    std::string said = "Made " + column + " of " + quote(t) + pageSaid(d) + " " + typeSaid(type);
    if (const Value* options = member(d, "options")) said += " with the options " + quotedList(options);
    // Tells how many cells hold a value after the change, so the model can judge what the new type
    // did to the column.
    return said + " (it was " + typeSaid(textOf(d, "was")) + "); " + plural(whole(d, "cells"), "cell holds a value", "cells hold values") + ".";
  });
}

Run sheetSetColumnFormula(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "sheet", "sheets", "setColumnFormula", "Could not set the formula", [](const Value&, const std::string& t, const Value& d) {
    // One method both adds a formula column and changes the formula of one that exists; the
    // service says which it was.
    std::string said = flag(d, "added", false) ? "Added the formula column " + quote(textOf(d, "column")) + " to " + quote(t) + pageSaid(d) + ": " + textOf(d, "formula")
                                               : "Set the formula of " + quote(textOf(d, "column")) + " in " + quote(t) + pageSaid(d) + " to " + textOf(d, "formula");
    if (const Value* before = member(d, "before"); before && before->is_string()) said += " (it was " + before->as_string() + ")";
    const Value* shown = member(d, "shown");
    // The service sends a few computed values as a sample. There are three endings: the page has
    // no rows, the formula shows nothing, or the sample follows.
    size_t n = shown && shown->is_array() ? shown->as_array().size() : 0;
    int64_t rows = whole(d, "rows");
    if (!rows) return said + "; the page has no rows yet.";
    if (!n) return said + "; it shows nothing in the page's " + plural(rows, "row", "rows") + ".";
    said += "; it shows ";
    for (size_t i = 0; i < n; ++i) {
      const Value& v = shown->as_array()[i];
      said += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + quote(textOf(v, "text")) + " in row " + std::to_string(whole(v, "row"));
    }
    // The size of the page is added when it has more rows than the sample: two values from ten
    // rows end with "(the page has 10 rows)."
    return said + (rows > int64_t(n) ? " (the page has " + plural(rows, "row", "rows") + ")." : ".");
  });
}

// The functions a Sheet's formulas can call, as the sheet engine lists
// them: by category, each with its arguments and what it gives.
Run sheetFunctions(Ctx c, Value in, Setting) {
  Outcome got = co_await host("sheets", "functions", args({in}));
  if (!got.ok) co_return failed(c, "Could not list the functions: " + got.error + ".");
  const Value* fns = member(got.value, "functions");
  size_t n = fns && fns->is_array() ? fns->as_array().size() : 0;
  std::string query = textOf(in, "query"), category = textOf(in, "category");
  c.context.set("itemCount", Value(n));
  if (!n)
    co_return finish(c, true, "No function of a Sheet's formulas" + (category.empty() ? std::string() : " in " + quote(category)) +
                                  (query.empty() ? std::string() : " matches " + quote(query)) + ". The categories are " + quotedList(member(got.value, "categories")) + ".");
  std::string text = "A Sheet's formulas name columns in brackets, as in [Price] * [Qty], and can call " + plural(int64_t(n), "function", "functions") + ":";
  std::string heading;
  for (const auto& f : fns->as_array()) {
    // A heading is written when the category differs from the one before, and remembered in the
    // same step. This counts on the functions arriving grouped; a category that came back later
    // would get a second heading.
    if (std::string cat = textOf(f, "category"); cat != heading) text += "\n" + (heading = cat) + ":";
    text += "\n- " + textOf(f, "signature") + ": " + textOf(f, "description");
  }
  co_return finish(c, true, text);
}

Run pageAddBlock(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "page", "pages", "add", "Could not add to the Page", [](const Value&, const std::string& t, const Value& d) {
    // The position of the first new block is told, so the model can go on editing from there.
    return "Added " + plural(whole(d, "count"), "block", "blocks") + " to " + quote(t) + ", from block " + std::to_string(whole(d, "from")) + ".";
  });
}
Run pageUpdateBlock(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "page", "pages", "update", "Could not change the block", [](const Value&, const std::string& t, const Value& d) {
    // The old words are given back in full, which makes the replacement something the model can
    // undo.
    return "Replaced the words of block " + std::to_string(whole(d, "block")) + " of " + quote(t) + " (it read " + quote(textOf(d, "before")) + ").";
  });
}
Run pageRemoveBlock(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "page", "pages", "remove", "Could not remove the block", [](const Value&, const std::string& t, const Value& d) {
    std::string before = textOf(d, "before");
    // The kind is named for a block that held no words, such as one with a picture, and the words
    // are added where there were some.
    return "Removed block " + std::to_string(whole(d, "block")) + " of " + quote(t) + " (" + textOf(d, "kind") +
           (before.empty() ? std::string() : ": " + quote(before)) + ").";
  });
}

std::string paletteName(const std::string& p) {
  std::string out = p;
  // In ASCII a capital stands 32 below its small letter. Names that start with something else are
  // left alone.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 32);
  return out;
}
// The addresses the Page would not open, left out of what was written.
std::string droppedSaid(const Value& d) {
  // Starts with a blank so that it can be put behind a finished sentence, and is empty when
  // nothing was left out. The model is told which addresses are missing, so that it does not
  // believe them written.
  const Value* dropped = member(d, "dropped");
  if (!dropped || !dropped->is_array() || dropped->as_array().empty()) return "";
  std::string list;
  for (const auto& a : dropped->as_array()) list += (list.empty() ? "" : ", ") + quote(a.is_string() ? a.as_string() : std::string());
  size_t n = dropped->as_array().size();
  return " Left out " + std::string(n == 1 ? "an address" : std::to_string(n) + " addresses") +
         " the Page would not open (it opens only web, mail and phone addresses): " + list + ".";
}
Run pageCompose(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "page", "pages", "compose", "Could not compose the Page", [](const Value&, const std::string& t, const Value& d) {
    // The palette is mentioned only when the composition came with a theme.
    std::string palette = textOf(d, "theme");
    return "Composed " + quote(t) + " anew: " + plural(whole(d, "count"), "block", "blocks") +
           (palette.empty() ? std::string() : ", with the " + paletteName(palette) + " palette for its theme") + "." + droppedSaid(d);
  });
}
Run pageSetTheme(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "page", "pages", "setTheme", "Could not set the Page's theme", [](const Value&, const std::string& t, const Value& d) {
    // Either the Page follows the app or it has colours of its own, and only the second case has
    // colours and a background to name.
    std::string colours = textOf(d, "source") == "app"
                              ? "matching the app theme"
                              : "its own colours " + textOf(d, "primary") + " and " + textOf(d, "accent") + ", " +
                                    (textOf(d, "background") == "tinted" ? "the background tinted with the primary colour" : "a plain background");
    return std::string(flag(d, "added", false) ? "Added a theme to " : "Set the theme of ") + quote(t) + ": the " + paletteName(textOf(d, "palette")) +
           " palette, " + colours + ". The Page's \"Use as app theme\" makes it the app's theme.";
  });
}
// The Page's links, a line each, by the block they are in.
Run pageLinkInventory(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), "page");
  if (!file.ok) co_return failed(c, "Could not list the Page's links: " + file.error + ".");
  // The input goes along, so the service applies the query and the limit; what comes back is
  // already narrowed.
  Outcome got = co_await host("pages", "links", args({Value(id), in}));
  if (!got.ok) co_return failed(c, "Could not list the Page's links: " + got.error + ".");
  c.context.set("itemId", Value(id));
  std::string name = quote(titleOf(file.value)), lines;
  size_t n = 0;
  if (const Value* links = member(got.value, "links"); links && links->is_array())
    for (const auto& l : links->as_array()) {
      std::string label = textOf(l, "label"), note = textOf(l, "note");
      // A link reads: its block, where it sits in it, the label if it has one, then the target,
      // and a note at the end when the service adds one.
      lines += "\n" + std::to_string(++n) + ". block " + std::to_string(whole(l, "block")) + ", " + textOf(l, "where") + ": " +
               (label.empty() ? std::string() : quote(label) + " → ") + textOf(l, "target") + (note.empty() ? std::string() : " (" + note + ")");
    }
  c.context.set("itemCount", Value(n));
  // The number of links that fit, which may be higher than the number sent. With 60 in all and 50
  // sent the text ends with "(and 10 more".
  int64_t total = whole(got.value, "total");
  std::string query = textOf(in, "query");
  if (!n) co_return finish(c, true, query.empty() ? name + " has no links." : "No link of " + name + " holds " + quote(query) + ".");
  std::string more = total > int64_t(n) ? "\n(and " + std::to_string(total - int64_t(n)) + " more; a query or a higher limit shows them)" : "";
  co_return finish(c, true, "Links of " + name + (query.empty() ? "" : " holding " + quote(query)) + ":" + lines + more);
}

// ---- Scripts -------------------------------------------------------------

// A Script is the user's own code, run over their tasks, notes and events:
// Oru reads any Script it may see, but changes, runs or applies one only
// when the user lets it (the File's oruExecute; the Desk says "Oru
// read-only" otherwise), and a shared Script stays view-only as on its
// screen. The Script is checked again on every action, so leave taken
// back between a run and its apply stops the apply.
constexpr const char* kSharedScript = "Shared script editing and execution await their V2 owner. Source remains view-only.";

// Shared means that collab is present and not null, the same rule editKind and sheetAddRow follow.
bool sharedFile(const Value& catalog) {
  const Value* shared = member(catalog, "collab");
  return shared && !shared->is_null();
}

// The host's reason as the end of the model's sentence: its own full stop
// kept, one added otherwise.
std::string because(const std::string& failing, const std::string& why) {
  // With "it is shared" as the reason a full stop is added; with "It is shared." nothing is, so
  // the sentence does not end in two. An empty reason counts as not ended.
  bool stopped = !why.empty() && (why.back() == '.' || why.back() == '!' || why.back() == '?');
  return failing + ": " + why + (stopped ? "" : ".");
}

Outcome findRunnable(const Outcome& got) {
  // The refusals come in an order: no such file, not a Script, shared, no leave from the user. A
  // shared Script is refused even with oruExecute set, and a missing oruExecute means no leave.
  Outcome f = findKind(got, "stream");
  if (!f.ok) return f;
  if (sharedFile(f.value)) return Outcome{false, Value(), kSharedScript};
  if (!flag(f.value, "oruExecute", false))
    return Outcome{false, Value(), "the user has not let Oru change or run " + quote(titleOf(f.value)) + ", so Oru may only read it"};
  return f;
}

Value streamReadShown(Ctx& c, const Value& file, const Value& read) {
  std::string source = textOf(read, "source");
  // Says in advance what findRunnable would decide, in the same order, so that the model does not
  // try a change it may not make.
  std::string access = sharedFile(file) ? "It is shared, so it is view-only."
                       : flag(file, "oruExecute", false) ? "Oru may change and run it."
                                                         : "Oru may only read it: the user has not let Oru change or run it.";
  c.context.set("itemCount", Value(1));
  std::string head = "Script " + quote(titleOf(file)) + " (id " + textOf(file, "id") + "), " + plural(whole(read, "lines"), "line", "lines") + ". " + access;
  // An empty source is said in words, so the model does not take it for a failed read.
  if (source.empty()) return finish(c, true, head + " Its source is empty.");
  return finish(c, true, head + "\n\n" + firstPart(std::move(source), "[The source goes on; only its first part is shown.]"));
}
Run streamRead(Ctx c, Value in, Setting) { return readKind(std::move(c), std::move(in), "stream", "scripts", "Script", streamReadShown); }

// A change or a run of a Script, once the Script is one Oru may change and
// run: the host's answer told as `answer` tells it.
using Answered = Value (*)(Ctx&, const Value& in, const std::string& title, const Value& done);
Run scriptAction(Ctx c, Value in, const char* method, const char* failing, Answered answer) {
  // The input keeps its id and goes to the host whole, behind the id as the first argument.
  std::string id = textOf(in, "id");
  Outcome file = findRunnable(co_await host("files", "getCatalog", args({Value(id)})));
  if (!file.ok) co_return failed(c, because(failing, file.error));
  Outcome done = co_await host("scripts", method, args({Value(id), in}));
  // Set before the host's answer is judged, so that a failed run is tied to its Script as well.
  c.context.set("itemId", Value(id));
  if (!done.ok) co_return failed(c, because(failing, done.error));
  co_return answer(c, in, titleOf(file.value), done.value);
}

Run streamWrite(Ctx c, Value in, Setting) {
  return scriptAction(std::move(c), std::move(in), "write", "Could not write the Script", [](Ctx& c, const Value& in, const std::string& t, const Value& d) {
    // Writing what is already there is a success without a change.
    if (flag(d, "same", false)) return oneItem(c, textOf(in, "id"), quote(t) + " already holds that source; nothing changed.");
    // The old and new number of lines give the model a quick check, and the answer points to a
    // run, since writing alone changes nothing in the user's data.
    return oneItem(c, textOf(in, "id"), "Wrote the source of " + quote(t) + ": " + plural(whole(d, "lines"), "line", "lines") + " (it had " +
                                            std::to_string(whole(d, "before")) + "). Run it with stream_run to see what it proposes.");
  });
}

Run streamFormat(Ctx c, Value in, Setting) {
  return scriptAction(std::move(c), std::move(in), "format", "Could not format the Script", [](Ctx& c, const Value& in, const std::string& t, const Value& d) {
    // As with writing, the host says whether the source differed, and an untouched one is reported
    // as such.
    if (!flag(d, "changed", false)) return oneItem(c, textOf(in, "id"), quote(t) + " is formatted already; nothing changed.");
    return oneItem(c, textOf(in, "id"), "Formatted " + quote(t) + ": " + plural(whole(d, "lines"), "line", "lines") + " now.");
  });
}

// The log a run wrote, a line each with its level.
std::string logSaid(const Value& d) {
  std::string lines;
  // Each entry goes on a line with its level in brackets. When the host kept some back it says how
  // many, and that number closes the list.
  if (const Value* logs = member(d, "logs"); logs && logs->is_array())
    for (const auto& l : logs->as_array()) lines += "\n[" + textOf(l, "level") + "] " + textOf(l, "message");
  if (lines.empty()) return "";
  int64_t more = whole(d, "moreLogs");
  return "\n\nIts log:" + lines + (more > 0 ? "\n(and " + plural(more, "line", "lines") + " more)" : "");
}

Run streamRun(Ctx c, Value in, Setting) {
  return scriptAction(std::move(c), std::move(in), "run", "Could not run the Script", [](Ctx& c, const Value& in, const std::string& t, const Value& d) {
    // The number the host gives to this run. stream_apply takes it, so that what is applied is
    // what this run proposed.
    int64_t run = whole(d, "run");
    std::string head = "Run " + std::to_string(run) + " of " + quote(t);
    const Value* changes = member(d, "changes");
    // Built before the outcome is looked at, so the app can show a failed run as well as a good
    // one. The list of changes is empty, not missing, when there are none.
    Value review = Value::object();
    review.set("fileId", Value(textOf(in, "id")));
    review.set("run", Value(run));
    review.set("ok", Value(flag(d, "ok", false)));
    review.set("changes", changes && changes->is_array() ? *changes : Value::array());
    c.context.set("streamReview", std::move(review));
    if (!flag(d, "ok", false)) {
      std::string where;
      // The place of the error is added when the host knows it, as a line number with the line's
      // own text.
      if (const Value* at = member(d, "at"); at && at->is_object())
        where = "\nLine " + std::to_string(whole(*at, "line")) + ": " + textOf(*at, "text");
      return failed(c, head + " failed: " + textOf(d, "error") + where + logSaid(d));
    }
    size_t n = changes && changes->is_array() ? changes->as_array().size() : 0;
    c.context.set("itemCount", Value(n));
    // A run without changes is a success, and the model is told there is nothing to apply.
    if (n == 0) return finish(c, true, head + ": This script made no changes, so nothing was applied." + logSaid(d));
    std::string lines;
    size_t i = 0;
    for (const auto& label : changes->as_array()) lines += "\n" + std::to_string(++i) + ". " + (label.is_string() ? label.as_string() : std::string());
    // The changes are proposals at this point: running and applying are two actions, with the
    // user's view of the list in between.
    return finish(c, true, head + " proposes " + plural(int64_t(n), "change", "changes") + "; none is applied yet:" + lines +
                               "\nApply all or some of them with stream_apply and run " + std::to_string(run) + "." + logSaid(d));
  });
}

Run streamApply(Ctx c, Value in, Setting) {
  return scriptAction(std::move(c), std::move(in), "apply", "Could not apply the Script's changes", [](Ctx& c, const Value& in, const std::string& t, const Value& d) {
    std::string lines;
    if (const Value* made = member(d, "changes"); made && made->is_array()) {
      size_t i = 0;
      for (const auto& label : made->as_array()) lines += "\n" + std::to_string(++i) + ". " + (label.is_string() ? label.as_string() : std::string());
    }
    // How many changes were made, as the host counts them.
    c.context.set("itemCount", Value(whole(d, "applied")));
    std::string said = textOf(d, "outcome") + (lines.empty() ? "" : "\nApplied from " + quote(t) + ":" + lines);
    // Applying can stop partway. The answer then counts as failed but still lists what was applied
    // before, so the model knows the state it left.
    if (flag(d, "stopped", false)) return failed(c, said);
    (void)in;
    return finish(c, true, said);
  });
}

Run docAppend(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "append", "Could not add to the Doc", [](const Value&, const std::string& t, const Value& d) {
    // The line of the first added block is told, so further edits can refer to it.
    return "Added " + plural(whole(d, "count"), "block", "blocks") + " to " + quote(t) + ", from line " + std::to_string(whole(d, "from")) + ".";
  });
}
Run docInsert(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "insert", "Could not insert into the Doc", [](const Value&, const std::string& t, const Value& d) {
    return "Inserted " + plural(whole(d, "count"), "block", "blocks") + " into " + quote(t) + " at line " + std::to_string(whole(d, "from")) + ".";
  });
}
Run docReplaceBlock(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "replace", "Could not replace the block", [](const Value&, const std::string& t, const Value& d) {
    return "Replaced line " + std::to_string(whole(d, "line")) + " of " + quote(t) + " (it read " + quote(textOf(d, "before")) + ").";
  });
}
Run docDeleteBlock(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "remove", "Could not delete the block", [](const Value&, const std::string& t, const Value& d) {
    return "Deleted line " + std::to_string(whole(d, "line")) + " of " + quote(t) + " (it read " + quote(textOf(d, "before")) + ").";
  });
}
Run docSetHeading(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "setHeading", "Could not change the block", [](const Value&, const std::string& t, const Value& d) {
    // Level 0 stands for a paragraph, so one action turns a heading into text and back.
    int64_t level = whole(d, "level");
    return "Line " + std::to_string(whole(d, "line")) + " of " + quote(t) + " is now " +
           (level ? "a heading of level " + std::to_string(level) : std::string("a paragraph")) + ".";
  });
}

Run docSetPageLayout(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "setLayout", "Could not change the page layout", [](const Value&, const std::string& t, const Value& d) {
    std::string said;
    // Each changed field is shown by name with its value as JSON; a field without a value shows as
    // null.
    if (const Value* fields = member(d, "fields"); fields && fields->is_array())
      for (const auto& f : fields->as_array())
        said += (said.empty() ? "" : ", ") + textOf(f, "field") + " " + json::stringify(member(f, "value") ? *member(f, "value") : Value());
    return "Changed the page layout of " + quote(t) + ": " + said + ".";
  });
}

std::string linesSaid(int64_t from, int64_t to) { return from == to ? "line " + std::to_string(from) : "lines " + std::to_string(from) + " to " + std::to_string(to); }

Run docInsertLink(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "insertLink", "Could not add the link", [](const Value&, const std::string& t, const Value& d) {
    std::string line = std::to_string(whole(d, "line")), words = quote(textOf(d, "text")), url = textOf(d, "url");
    // Two cases: new words put at the end of the line with the link on them, or words that were
    // there already and now lead elsewhere.
    if (flag(d, "added", false)) return "Added the link " + words + " to " + url + " at the end of line " + line + " of " + quote(t) + ".";
    // Opened by the first earlier address and closed only when there was one. Addresses equal to
    // the new one are left out, so setting the same link again does not claim a change.
    std::string was;
    if (const Value* before = member(d, "was"); before && before->is_array())
      for (const auto& h : before->as_array())
        if (h.is_string() && h.as_string() != url) was += std::string(was.empty() ? " (it went to " : ", ") + h.as_string();
    return "Linked " + words + " on line " + line + " of " + quote(t) + " to " + url + (was.empty() ? "" : was + ")") + ".";
  });
}
Run docTableCreate(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "tableCreate", "Could not add the table", [](const Value&, const std::string& t, const Value& d) {
    int64_t rows = whole(d, "rows"), columns = whole(d, "columns"), from = whole(d, "from");
    return "Added a table of " + plural(rows, "row", "rows") + " by " + plural(columns, "column", "columns") + (flag(d, "header", false) ? ", the first row its header," : "") +
           " to " + quote(t) + "; its cells are " + linesSaid(from, from + rows * columns - 1) + ", row by row.";
  });
}
Run docTableSetCell(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "tableSetCell", "Could not set the cell", [](const Value&, const std::string& t, const Value& d) {
    std::string before = textOf(d, "before");
    // The table is named by the line the service answers, and the old words are told so that the
    // cell can be put back.
    return "Set row " + std::to_string(whole(d, "row")) + ", column " + std::to_string(whole(d, "column")) + " of the table on line " +
           std::to_string(whole(d, "line")) + " of " + quote(t) + (before.empty() ? std::string(" (it was empty).") : " (it read " + quote(before) + ").");
  });
}
Run docEditBlocks(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "editBlocks", "Could not edit the Doc", [](const Value&, const std::string& t, const Value& d) {
    std::string said;
    size_t n = 0;
    if (const Value* edits = member(d, "edits"); edits && edits->is_array())
      for (const auto& e : edits->as_array()) {
        // One phrase per edit, by its action. What is neither append, insert, replace nor delete
        // is taken as a change of heading, where level 0 means a paragraph.
        std::string action = textOf(e, "action"), line = std::to_string(whole(e, "line")), one;
        if (action == "append") one = "added " + plural(whole(e, "count"), "block", "blocks") + " at the end";
        else if (action == "insert") one = "inserted " + plural(whole(e, "count"), "block", "blocks") + " before line " + line;
        else if (action == "replace") one = "replaced line " + line;
        else if (action == "delete") one = "deleted line " + line;
        else if (int64_t level = whole(e, "level"); level) one = "made line " + line + " a heading of level " + std::to_string(level);
        else one = "made line " + line + " a paragraph";
        said += (n++ ? "; " : "") + one;
      }
    // The lines named are those from before the edits. The sentence says so, because an insertion
    // or deletion earlier in the batch moves the lines behind it.
    return "Made " + plural(int64_t(n), "edit", "edits") + " to " + quote(t) + ", by its lines as they were read: " + said + ".";
  });
}
Run docFormatBlocks(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "docs", "docs", "formatBlocks", "Could not format the text", [](const Value&, const std::string& t, const Value& d) {
    // When only some words were formatted they are quoted with their lines, otherwise the lines
    // stand alone.
    std::string said, where = linesSaid(whole(d, "from"), whole(d, "to"));
    if (const Value* changes = member(d, "changes"); changes && changes->is_array())
      for (const auto& ch : changes->as_array()) said += (said.empty() ? "" : ", ") + (ch.is_string() ? ch.as_string() : std::string());
    std::string words = textOf(d, "text");
    return "Formatted " + (words.empty() ? where : quote(words) + " on " + where) + " of " + quote(t) + ": " + said + ".";
  });
}

Run slideAdd(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "add", "Could not add the slide", [](const Value&, const std::string& t, const Value& d) {
    // Gives the new slide's number and the size of the deck, both as the service counts them.
    return "Added slide " + std::to_string(whole(d, "slide")) + " to " + quote(t) + "; it has " + plural(whole(d, "slides"), "slide", "slides") + ".";
  });
}
Run slideRemove(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "remove", "Could not remove the slide", [](const Value&, const std::string& t, const Value& d) {
    // The number is the one the slide had; the count is what remains.
    return "Removed slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + "; it has " + plural(whole(d, "slides"), "slide", "slides") + " left.";
  });
}
Run slideReorder(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "reorder", "Could not move the slide", [](const Value&, const std::string& t, const Value& d) {
    return "Moved slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + " to place " + std::to_string(whole(d, "to")) + ".";
  });
}
Run slideDuplicate(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "duplicate", "Could not copy the slide", [](const Value&, const std::string& t, const Value& d) {
    // The copy's number is told apart from the original's, so the model can edit the one and leave
    // the other.
    return "Copied slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + " as slide " + std::to_string(whole(d, "copy")) + "; it has " +
           plural(whole(d, "slides"), "slide", "slides") + ".";
  });
}
Run slideSetText(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "setText", "Could not set the text", [](const Value&, const std::string& t, const Value& d) {
    // Texts are numbered within their slide, and the words that stood there are given back.
    return "Set text " + std::to_string(whole(d, "box")) + " of slide " + std::to_string(whole(d, "slide")) + " in " + quote(t) + " (it read " +
           quote(textOf(d, "before")) + ").";
  });
}
Run slideSetNotes(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "setNotes", "Could not set the notes", [](const Value& in, const std::string& t, const Value& d) {
    std::string before = textOf(d, "before");
    // The input decides the verb: notes that are blank or missing clear what was there. The words
    // that were replaced come from the answer.
    return std::string(textOf(in, "notes").find_first_not_of(" \t\r\n") == std::string::npos ? "Cleared" : "Set") + " the notes of slide " +
           std::to_string(whole(d, "slide")) + " in " + quote(t) + (before.empty() ? std::string(" (it had none).") : " (they read " + quote(before) + ").");
  });
}

Run slideComposeDeck(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "composeDeck", "Could not compose the deck", [](const Value&, const std::string& t, const Value& d) {
    // The deck is made anew as a whole, so the old number of slides is told beside the new one.
    return "Composed " + quote(t) + " anew: " + plural(whole(d, "slides"), "slide", "slides") + " (it had " + std::to_string(whole(d, "before")) + ").";
  });
}
Run slideCompose(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "compose", "Could not compose the slide", [](const Value& in, const std::string& t, const Value& d) {
    // A slide number in the input means that slide is made over, and the answer says how many
    // elements it lost; without one a slide is added.
    if (member(in, "slide"))
      return "Composed slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + " anew (it held " + plural(whole(d, "replaced"), "element", "elements") + ").";
    return "Added the composed slide " + std::to_string(whole(d, "slide")) + " to " + quote(t) + "; it has " + plural(whole(d, "slides"), "slide", "slides") + ".";
  });
}
Run slideSetTheme(Ctx c, Value in, Setting) {
  Worded worded = [](const Value&, const std::string& t, const Value& d) {
    return "Gave " + quote(t) + " the theme " + quote(textOf(d, "theme")) + ": the backgrounds, texts and shapes of " + plural(whole(d, "slides"), "slide", "slides") + ".";
  };
  // The two standard names need no File, so no second lookup is made for them. Another text is
  // taken as the id of a theme File, which has to be reachable and of that kind.
  std::string theme = textOf(in, "theme");
  if (theme == "light" || theme == "dark" || theme == "Light" || theme == "Dark")
    return editKind(std::move(c), std::move(in), "slides", "slides", "setTheme", "Could not set the theme", worded);
  return editKind(std::move(c), std::move(in), "slides", "slides", "setTheme", "Could not set the theme", worded, FromFile{"theme", "theme", "the theme", "a theme"});
}
Run slideAddImage(Ctx c, Value in, Setting) {
  Worded worded = [](const Value&, const std::string& t, const Value& d) {
    return "Added image " + std::to_string(whole(d, "image")) + " of " + quote(textOf(d, "from")) + " to slide " + std::to_string(whole(d, "slide")) + " of " +
           quote(t) + " (" + std::to_string(whole(d, "width")) + " × " + std::to_string(whole(d, "height")) + ").";
  };
  // The image may come from a File of any kind, so the format is empty; the last text is then not
  // used.
  return editKind(std::move(c), std::move(in), "slides", "slides", "addImage", "Could not add the image", worded, FromFile{"from", "", "the image's File", ""});
}
Run slideAddDiagram(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "addDiagram", "Could not add the diagram", [](const Value&, const std::string& t, const Value& d) {
    return "Added a diagram to slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + "; it has " + plural(whole(d, "diagrams"), "diagram", "diagrams") + ".";
  });
}
Run slideSetTransition(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "setTransition", "Could not set the transition", [](const Value&, const std::string& t, const Value& d) {
    // The effect comes first; speed and direction are added when the service names them.
    std::string said = textOf(d, "effect");
    for (const char* k : {"speed", "direction"})
      if (std::string v = textOf(d, k); !v.empty()) said += ", " + v;
    int64_t slide = whole(d, "slide");
    std::string first = textOf(d, "first");
    // Three outcomes: slide 0 stands for the deck's default, a slide with deckDefault set has gone
    // back to following it, and otherwise the slide got a transition of its own.
    std::string out = slide == 0 ? "Set the default transition of " + quote(t) + " to " + said + "."
                      : !textOf(d, "deckDefault").empty()
                          ? "Slide " + std::to_string(slide) + " of " + quote(t) + " follows the deck default (" + textOf(d, "deckDefault") + ") again."
                          : "Set the transition into slide " + std::to_string(slide) + " of " + quote(t) + " to " + said + ".";
    return first.empty() ? out : out + " " + first;
  });
}
Run slideSetAnimation(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "setAnimation", "Could not set the animation", [](const Value&, const std::string& t, const Value& d) {
    std::string where = textOf(d, "element") + " on slide " + std::to_string(whole(d, "slide")) + " of " + quote(t);
    // A place of 0 in the order means the element is no longer animated; the answer then tells how
    // many still are.
    if (whole(d, "plays") == 0) return "Removed the animation of " + where + "; " + plural(whole(d, "of"), "element is", "elements are") + " animated on it.";
    std::string said = textOf(d, "effect");
    if (std::string dir = textOf(d, "direction"); !dir.empty()) said += ", " + dir;
    // The last two numbers are the element's place in the order and how many there are.
    return "Set the animation of " + where + " to " + said + ", " + textOf(d, "start") + ", " + textOf(d, "delay") + ", " + std::to_string(whole(d, "duration")) +
           " ms; it plays " + std::to_string(whole(d, "plays")) + " of " + std::to_string(whole(d, "of")) + ".";
  });
}
Run slideSetBuildOrder(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "slides", "slides", "setBuildOrder", "Could not set the order", [](const Value&, const std::string& t, const Value& d) {
    // The order may be the slide's natural one or one that was set, and the wording tells which is
    // in force.
    return "Slide " + std::to_string(whole(d, "slide")) + " of " + quote(t) + (flag(d, "reading", false) ? " plays in reading order again: " : " now plays ") +
           textOf(d, "order") + ".";
  });
}

// ---- Canvases --------------------------------------------------------------

Value canvasReadShown(Ctx& c, const Value& file, const Value& read) {
  std::string text;
  size_t total = 0;
  if (read.is_array())
    for (const auto& page : read.as_array()) {
      const Value* els = member(page, "elements");
      // A page without a list of elements counts as empty; it is still named, with 0 elements.
      size_t n = els && els->is_array() ? els->as_array().size() : 0;
      text += std::string(text.empty() ? "" : "\n") + "\nPage " + quote(textOf(page, "name")) + ", " + plural(int64_t(n), "element", "elements") + ":";
      if (!n) continue;
      // The numbers start again on each page, while total runs over all pages and becomes
      // itemCount.
      size_t number = 0;
      for (const auto& el : els->as_array()) {
        ++total;
        std::string line = "\n" + std::to_string(++number) + ". " + textOf(el, "kind");
        if (std::string words = textOf(el, "text"); !words.empty()) line += " " + quote(words);
        // A number of 0 means that the text is no label. Otherwise it points at the shape it
        // belongs to by that shape's number.
        if (int64_t shape = whole(el, "labelOf")) line += " (the label of " + std::to_string(shape) + ")";
        if (std::string from = textOf(el, "from"); !from.empty()) line += " from " + from;
        if (std::string to = textOf(el, "to"); !to.empty()) line += " to " + to;
        // Position, then size in parentheses, then the layer, so the model can place new elements
        // beside these. Fractions are cut.
        line += " at " + std::to_string(whole(el, "x")) + "," + std::to_string(whole(el, "y")) + " (" + std::to_string(whole(el, "w")) + "×" +
                std::to_string(whole(el, "h")) + "), layer " + quote(textOf(el, "layer")) + (flag(el, "hidden", false) ? " (hidden)" : "");
        text += line;
      }
    }
  c.context.set("itemCount", Value(total));
  std::string name = quote(titleOf(file));
  return finish(c, true, text.empty() ? name + " has nothing drawn yet." : "Canvas " + name + ":" + text);
}
Run canvasRead(Ctx c, Value in, Setting) { return readKind(std::move(c), std::move(in), "drawing", "canvas", "Canvas", canvasReadShown); }

Run canvasDiagram(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "drawing", "canvas", "diagram", "Could not draw the diagram", [](const Value&, const std::string& t, const Value& d) {
    // Shapes and arrows are counted apart.
    return "Drew the diagram on " + quote(t) + ", page " + quote(textOf(d, "page")) + ": " + plural(whole(d, "shapes"), "shape", "shapes") + " and " +
           plural(whole(d, "arrows"), "arrow", "arrows") + ".";
  });
}

Run canvasEdit(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "drawing", "canvas", "edit", "Could not edit the Canvas", [](const Value&, const std::string& t, const Value& d) {
    std::string said;
    auto part = [&](const char* key, const char* done) {
      // Parts with a count of 0 are left out, so an edit that only adds says nothing of changes or
      // removals.
      if (int64_t n = whole(d, key)) said += (said.empty() ? "" : ", ") + plural(n, "element", "elements") + " " + done;
    };
    part("added", "added");
    part("changed", "changed");
    part("removed", "removed");
    // The hint matters because added or removed elements shift the numbers an earlier read gave.
    return "Edited " + quote(t) + ", page " + quote(textOf(d, "page")) + ": " + said + ". canvas_read numbers its elements afresh.";
  });
}

// ---- the Reader and themes -----------------------------------------------

// The Reader a tool names, or the one open on the user's screen without an
// id; either is checked as every File is, so a Reader kept from the
// assistant reads as no Reader at all.
constexpr const char* kNoOpenReader = "no Reader is open on the user's screen; name a Reader File by its id (file_list finds them)";

Run readerRead(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  if (id.empty()) {
    Outcome open = co_await host("reader", "open", args({}));
    if (!open.ok) co_return failed(c, "Could not read the Reader: " + open.error + ".");
    // An empty id in the answer means that no Reader is open on the screen.
    id = textOf(open.value, "id");
    if (id.empty()) co_return failed(c, std::string("Could not read the Reader: ") + kNoOpenReader + ".");
  }
  // Done for the open Reader as well: being on the screen does not mean the assistant may read it.
  Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), "reader");
  if (!file.ok) co_return failed(c, "Could not read the Reader: " + file.error + ".");
  std::string name = quote(titleOf(file.value));
  Outcome got = co_await host("reader", "read", args({Value(id), in}));
  if (!got.ok) co_return failed(c, "Could not read " + name + ": " + got.error + ".");
  std::string where = textOf(got.value, "where"), text = textOf(got.value, "text"), next = textOf(got.value, "next");
  // The service's hint on how to read on, put behind the text or behind the remark that there is
  // none.
  std::string after = next.empty() ? std::string() : "\n\n(" + next + ")";
  // A page without text is a success, since the reading worked; a scanned page has none to give.
  if (text.empty()) co_return oneItem(c, id, "There is no text on " + where + " of " + name + " (a page may be a picture)." + after);
  co_return oneItem(c, id, "Text of " + where + " of " + name + ":\n\n" + text + after);
}

// Only a Reader the user has open is moved: the place is theirs to see, and
// a Reader that is not open has no place to move. The move is the user's
// reading place, which the screen keeps with the File, so it is a change
// (asked for from afar) that the answer says how to take back.
Run readerNavigate(Ctx c, Value in, Setting) {
  Outcome open = co_await host("reader", "open", args({}));
  if (!open.ok) co_return failed(c, "Could not move the Reader: " + open.error + ".");
  // The open Reader's id is kept apart from the one named, because the two are compared below.
  std::string openId = textOf(open.value, "id"), id = textOf(in, "id");
  if (id.empty()) id = openId;
  if (id.empty()) co_return failed(c, std::string("Could not move the Reader: ") + kNoOpenReader + ".");
  Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), "reader");
  if (!file.ok) co_return failed(c, "Could not move the Reader: " + file.error + ".");
  std::string name = quote(titleOf(file.value));
  // Tested after reach and kind, so a Reader kept from the assistant is reported as missing and
  // not as closed.
  if (id != openId)
    co_return failed(c, "Could not move the Reader: " + name + " is not open on the user's screen, so there is no place to move; reader_read reads it without opening it.");
  Outcome moved = co_await host("reader", "navigate", args({Value(id), in}));
  if (!moved.ok) co_return failed(c, "Could not move " + name + ": " + moved.error + ".");
  // Where the Reader stood before is told, so that the model can move it back.
  std::string before = textOf(moved.value, "before");
  co_return oneItem(c, id, "The user's Reader of " + name + " now shows " + textOf(moved.value, "where") +
                               (before.empty() ? "" : " (it showed " + before + ")") + ".");
}

// The group says which standard theme it stands in for, light or dark.
std::string themeNamed(const Value& t) {
  return quote(textOf(t, "name")) + " (" + textOf(t, "group") + ")";
}
std::string warningsSaid(const Value& done) {
  // Empty without warnings, and otherwise starts with a blank, to be put behind a finished
  // sentence. Warnings do not stop the theme from being made or worn.
  const Value* w = member(done, "warnings");
  if (!w || !w->is_array() || w->as_array().empty()) return "";
  std::string list;
  for (const auto& x : w->as_array()) list += (list.empty() ? "" : "; ") + (x.is_string() ? x.as_string() : std::string());
  return " Hard to read: " + list + ".";
}

// The app's two standard themes and the theme Files the assistant may see,
// with the one the app wears now.
Run themeList(Ctx c, Value, Setting) {
  Outcome got = co_await host("themes", "list", args({}));
  if (!got.ok) co_return failed(c, "Could not list the themes: " + got.error + ".");
  // Compared with each id, "light" and "dark" included, to mark the one in use.
  std::string current = textOf(got.value, "current");
  auto now = [&](const std::string& id) { return id == current ? " — the app's theme now" : ""; };
  std::string lines = std::string("\n- light: the app's standard light theme") + now("light") + "\n- dark: the app's standard dark theme" + now("dark");
  // Starts at 2 for the standard themes, which are in the list without being Files.
  size_t n = 2;
  if (const Value* files = member(got.value, "themes"); files && files->is_array())
    for (const auto& t : files->as_array()) {
      if (!reachable(t)) continue;
      std::string id = textOf(t, "id");
      lines += "\n- " + id + ": " + themeNamed(t) + now(id);
      ++n;
    }
  c.context.set("itemCount", Value(n));
  co_return finish(c, true, "App themes (theme_apply takes the id):" + lines);
}

Run themeCreate(Ctx c, Value in, Setting s) {
  // A copy of the model's input with the profile put over whatever it named, so a theme is filed
  // under the assistant's profile.
  Value input = in;
  input.set("profileId", Value(s.profileId));
  Outcome made = co_await host("themes", "create", args({input}));
  if (!made.ok) co_return failed(c, "Could not make the theme: " + made.error + ".");
  std::string id = textOf(made.value, "id");
  c.context.set("preview", Value(textOf(made.value, "name")));
  co_return oneItem(c, id, "Made the theme " + themeNamed(made.value) + " (id " + id + "); theme_apply makes it the app's theme." + warningsSaid(made.value));
}

Run themeUpdate(Ctx c, Value in, Setting) {
  return editKind(std::move(c), std::move(in), "theme", "themes", "update", "Could not change the theme", [](const Value&, const std::string&, const Value& d) {
    // A theme in use changes the app at once, and the answer says so. The colours that are hard to
    // read follow.
    return "Changed the theme " + themeNamed(d) + (flag(d, "applied", false) ? "; the app wears it, so it shows at once." : ".") + warningsSaid(d);
  });
}

// A theme made the app's theme as a Page's "Use as app theme" makes one:
// it takes the place of the standard theme of its group on this device.
Run themeApply(Ctx c, Value in, Setting) {
  std::string id = textOf(in, "id");
  // The standard themes are no Files and skip the lookup; another id has to be a theme the
  // assistant may see.
  if (id != "light" && id != "dark") {
    Outcome file = findKind(co_await host("files", "getCatalog", args({Value(id)})), "theme");
    if (!file.ok) co_return failed(c, "Could not apply the theme: " + file.error + ".");
  }
  Outcome done = co_await host("themes", "apply", args({Value(id)}));
  if (!done.ok) co_return failed(c, "Could not apply the theme: " + done.error + ".");
  std::string before = textOf(done.value, "before");
  co_return oneItem(c, id, "The app now wears the theme " + themeNamed(done.value) + (before.empty() ? "" : ", in place of " + quote(before)) + "." +
                               warningsSaid(done.value));
}

// ---- the web -------------------------------------------------------------

bool redirectStatus(double s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The page sends one request at a time and never follows a redirect
// itself; every address a redirect names passes the same gate as the
// first, and the fifth redirect is the last one followed.
Run webFetch(Ctx c, Value in, Setting) {
  // The address is judged before a request is made, and it is the gate's own form of it that is
  // used afterwards, not the model's text.
  web::Checked first = web::checkUrl(textOf(in, "url"));
  if (!first.url) co_return failed(c, first.refusal + ".");
  std::string url = *first.url;
  // hop is the number of redirects followed so far; the loop ends by a return, either with the
  // page or with a refusal.
  for (int hop = 0;; ++hop) {
    Value request = Value::object();
    request.set("url", Value(url));
    request.set("method", Value("GET"));
    // Asks the host to hand redirects back, because only then can the next address be checked
    // before it is visited.
    request.set("redirect", Value("manual"));
    Outcome got = co_await host("web", "fetch", args({request}));
    if (!got.ok) co_return failed(c, "Fetching " + url + " failed: " + got.error + ".");
    const Value* status = member(got.value, "status");
    double code = status && status->is_number() ? status->as_double() : 0;
    if (redirectStatus(code)) {
      // Tested before the new address is looked at, so a chain that is too long ends without
      // judging one more.
      if (hop >= web::kMaxRedirects) co_return failed(c, "web fetch refused: more than 5 redirects.");
      std::string location = textOf(got.value, "location");
      if (location.empty()) co_return failed(c, "Fetching " + url + " failed: a redirect without an address.");
      web::Checked next = web::checkUrl(location);
      // The refusal names the address that sent us on, since the model knows that one and may not
      // expect the other.
      if (!next.url) co_return failed(c, next.refusal + " (redirected from " + url + ").");
      url = *next.url;
      continue;
    }
    // A missing status is read as 0 and so fails here; below this point status is known to be a
    // number.
    if (code < 200 || code >= 300)
      co_return failed(c, "Fetching " + url + " failed: HTTP " + json::stringify(status ? *status : Value()) + ".");
    Value response = Value::object();
    response.set("url", Value(url));
    response.set("status", *status);
    response.set("contentType", Value(textOf(got.value, "contentType")));
    // The page's host hands the body over as text it already decoded.
    response.set("charset", Value("utf-8"));
    // Turns the body into readable text according to the content type, or refuses it, in which
    // case the error is its own.
    Value page = web::projectResponse(request, Value::object(), response, textOf(got.value, "body"));
    if (!flag(page, "ok", false)) co_return failed(c, textOf(page, "error"));
    std::string title = textOf(page, "title");
    std::string body = (title.empty() ? std::string() : "# " + title + "\n\n") + textOf(page, "text");
    Value evidence = Value::object();
    // The address the text came from, after redirects, with their number, so the app can show the
    // source and not just what was asked for.
    evidence.set("url", Value(url));
    evidence.set("redirects", Value(hop));
    c.context.set("webEvidence", std::move(evidence));
    c.context.set("itemCount", Value(1));
    co_return finish(c, true, "Text of " + url + ":\n\n" + body);
  }
}

// "https://host[:port]" of a checked address.
std::string originOf(const std::string& url) {
  size_t slash = url.find('/', 8);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

// A search with the user's own provider key: the request built and the
// answer read by the search gate. The key goes only to the provider's own
// address: a redirect is followed only within it, each hop checked as a
// fetch is, at most five.
Run webSearch(Ctx c, Value in, Setting) {
  Value request = Value::object();
  request.set("query", Value(textOf(in, "query")));
  if (const Value* n = member(in, "count")) request.set("count", *n);
  // The question is checked before the key is fetched, so a bad one ends without the key being
  // touched.
  Value checked = gates::validateSearch(request);
  if (!flag(checked, "ok", false)) co_return failed(c, textOf(checked, "error") + ".");
  Outcome key = co_await host("search", "key", args({}));
  if (!key.ok) co_return failed(c, "Searching the web failed: " + key.error + ".");
  // No key is a state the user can change, so the answer says where.
  if (!key.value.is_object())
    co_return failed(c, "Web search needs the user's own search key; they can add one under Oru in Settings.");
  std::string provider = textOf(key.value, "provider");
  // The provider decides the form of the request; an unknown one, or a request it cannot take,
  // comes back as an error here.
  auto built = gates::buildByokSearch(provider, request, textOf(key.value, "key"));
  if (!built.ok()) co_return failed(c, built.error() + ".");
  Value outgoing = built.value();
  // Fixed from the first request and not updated in the loop, so a chain of redirects cannot move
  // the key step by step to another place.
  std::string origin = originOf(textOf(outgoing, "url"));
  for (int hop = 0;; ++hop) {
    outgoing.set("redirect", Value("manual"));
    Outcome got = co_await host("search", "fetch", args({outgoing}));
    if (!got.ok) co_return failed(c, "Searching the web failed: " + got.error + ".");
    const Value* status = member(got.value, "status");
    double code = status && status->is_number() ? status->as_double() : 0;
    if (redirectStatus(code)) {
      if (hop >= web::kMaxRedirects) co_return failed(c, "web search refused: more than 5 redirects.");
      web::Checked next = web::checkUrl(textOf(got.value, "location"));
      if (!next.url) co_return failed(c, next.refusal + " (a redirect of the search).");
      // Scheme, host and port have to be the same, as the request that follows still carries the
      // key.
      if (originOf(*next.url) != origin)
        co_return failed(c, "web search refused: the search provider redirected to " + originOf(*next.url) + "; the key is sent only to " + origin + ".");
      // Only the address is replaced; the rest of the request is sent again as it was built.
      outgoing.set("url", Value(*next.url));
      continue;
    }
    // What a status means differs between providers, so the gate words it.
    Value verdict = gates::classifyByokStatus(provider, code);
    if (!flag(verdict, "ok", false)) co_return failed(c, textOf(verdict, "message"));
    Value page = gates::parseByokSearch(provider, textOf(got.value, "body"), request);
    if (!flag(page, "ok", false)) co_return failed(c, textOf(page, "error"));
    Value evidence = Value::object();
    // Tells the app who was asked, what and how much came back. The key is not part of it.
    evidence.set("provider", Value(provider));
    evidence.set("query", Value(textOf(checked, "query")));
    evidence.set("count", *member(page, "count"));
    c.context.set("searchEvidence", std::move(evidence));
    c.context.set("itemCount", *member(page, "count"));
    co_return finish(c, true, "Web results for " + quote(textOf(checked, "query")) + ":\n\n" + textOf(page, "text"));
  }
}

// How far the assistant may go with one file: "none" for a file kept from
// it, trashed or missing (the same answer for each, as for the actions),
// "edit" for its own files and those the user opened to it, "read" for the
// rest, which the store would refuse it to change.
Run effectiveLevel(std::string fileId, std::string profileId) {
  // Answers an object with either level or error, unlike the actions, which answer a full result.
  Value out = Value::object();
  Outcome catalog = co_await host("files", "getCatalog", args({Value(fileId)}));
  if (!catalog.ok) {
    out.set("error", Value("Reading the file's access failed: " + catalog.error));
    co_return out;
  }
  const char* level = "none";
  if (reachable(catalog.value)) {
    const Value* access = member(catalog.value, "oruAccess");
    // Here the field has to be true in so many words. reachable takes a missing one as leave to
    // read, which this level then calls "read".
    bool granted = access && access->is_bool() && access->as_bool();
    // Own files are those of the assistant's profile; a file without a profile counts as own when
    // the assistant's profile is the one asking.
    bool own = textOf(catalog.value, "profileId") == "oru" || (profileId == "oru" && textOf(catalog.value, "profileId").empty());
    level = granted || own ? "edit" : "read";
  }
  out.set("level", Value(level));
  co_return out;
}

// Wraps a finished value in a coroutine, so that start can refuse an action in the same form in
// which a handler answers.
Run immediate(Value result) { co_return result; }

}  // namespace

Run level(std::string fileId, std::string profileId) { return effectiveLevel(std::move(fileId), std::move(profileId)); }

// An ordinary function that returns the handler's coroutine. Its locals end with it, which is why
// c, in and setting are moved into the handler.
Run start(Value action, Setting setting) {
  Ctx c;
  c.type = action.find("type") ? *action.find("type") : Value();
  // An action that arrives with an error has been judged already; its text is passed to the model
  // and no handler runs.
  if (const Value* e = json::getString(action, "error")) return immediate(failed(c, e->as_string()));
  std::string type = c.type.is_string() ? c.type.as_string() : std::string();
  // A missing input becomes an empty object, so handlers can look for keys without testing for it.
  Value in = action.find("input") ? *action.find("input") : Value::object();
  using Fn = Run (*)(Ctx, Value, Setting);
  // Maps the action's type to its function, all of one form. The comparison is exact, and a new
  // action needs a row here to be reachable.
  static const std::pair<std::string_view, Fn> kRuns[] = {
      {"createTask", createTask},         {"completeTask", completeTask},     {"updateTask", updateTask},
      {"deleteTask", deleteTask},         {"listTasks", listTasks},           {"createTaskList", createTaskList},
      {"updateTaskList", updateTaskList}, {"deleteTaskList", deleteTaskList}, {"deskList", deskList},
      {"deskOpen", deskOpen},             {"deskCreate", deskCreate},         {"mdEdit", mdEdit},
      {"deskMove", deskMove},             {"deskDelete", deskDelete},         {"folderCreate", folderCreate},
      {"createEvent", createEvent},       {"updateEvent", updateEvent},       {"deleteEvent", deleteEvent},
      {"querySchedule", querySchedule},   {"webFetch", webFetch},         {"graphQuery", graphQuery},
      {"graphTag", graphTag},             {"graphLink", graphLink},           {"setTimer", setTimer},
      {"mdOutline", mdOutline},           {"templateList", templateList},     {"templateCreate", templateCreate},
      {"templateUse", templateUse},       {"routineList", routineList},       {"routineSetup", routineSetup},
      {"routineLog", routineLog},         {"routineHistory", routineHistory}, {"memoryList", memoryList},
      {"memorySearch", memorySearch},     {"memorySave", memorySave},         {"memoryForget", memoryForget},
      {"settingsGet", settingsGet},       {"settingsSet", settingsSet},
      {"projectDescribe", projectRun<ProjectOp::Describe>},
      {"projectListFiles", projectRun<ProjectOp::ListFiles>},
      {"projectSearch", projectRun<ProjectOp::Search>},
      {"projectRead", projectRun<ProjectOp::Read>},
      {"projectOutline", projectRun<ProjectOp::Outline>},
      {"projectGitStatus", projectRun<ProjectOp::GitStatus>},
      {"projectGitDiff", projectRun<ProjectOp::GitDiff>},
      {"projectGitLog", projectRun<ProjectOp::GitLog>},
      {"projectShowFolder", projectRun<ProjectOp::ShowFolder>},
      {"createFile", createFile},         {"updateFile", updateFile},
      {"deleteFile", deleteFile},         {"deskUpdate", deskUpdate},
      {"sheetView", sheetView},           {"sheetAddRow", sheetAddRow},
      {"sheetSetCell", sheetSetCell},     {"sheetDeleteRow", sheetDeleteRow},
      {"sheetAddColumn", sheetAddColumn}, {"docAppend", docAppend},
      {"docInsert", docInsert},           {"docReplaceBlock", docReplaceBlock},
      {"docDeleteBlock", docDeleteBlock}, {"docSetHeading", docSetHeading},
      {"slideAdd", slideAdd},             {"slideRemove", slideRemove},
      {"slideSetText", slideSetText},     {"slideSetNotes", slideSetNotes},
      {"canvasRead", canvasRead},         {"webSearch", webSearch},
      {"sheetMoveRow", sheetMoveRow},     {"sheetDeleteColumn", sheetDeleteColumn},
      {"sheetMoveColumn", sheetMoveColumn}, {"slideReorder", slideReorder},
      {"sheetSetColumnType", sheetSetColumnType},
      {"sheetSetColumnFormula", sheetSetColumnFormula},
      {"sheetFunctions", sheetFunctions},
      {"slideDuplicate", slideDuplicate}, {"docSetPageLayout", docSetPageLayout},
      {"docInsertLink", docInsertLink},   {"docTableCreate", docTableCreate},
      {"docTableSetCell", docTableSetCell}, {"docEditBlocks", docEditBlocks},
      {"docFormatBlocks", docFormatBlocks},
      {"canvasDiagram", canvasDiagram},   {"pageAddBlock", pageAddBlock},
      {"canvasEdit", canvasEdit},
      {"pageUpdateBlock", pageUpdateBlock}, {"pageRemoveBlock", pageRemoveBlock},
      {"pageCompose", pageCompose},       {"pageSetTheme", pageSetTheme},
      {"pageLinkInventory", pageLinkInventory},
      {"streamRead", streamRead},         {"streamWrite", streamWrite},
      {"streamFormat", streamFormat},     {"streamRun", streamRun},
      {"streamApply", streamApply},
      {"docGetOutline", docGetOutline},
      {"pageGetOutline", pageGetOutline},
      {"slideRead", slideRead},
      {"slideComposeDeck", slideComposeDeck}, {"slideCompose", slideCompose},
      {"slideSetTheme", slideSetTheme},   {"slideAddImage", slideAddImage},
      {"slideAddDiagram", slideAddDiagram}, {"slideSetTransition", slideSetTransition},
      {"slideSetAnimation", slideSetAnimation}, {"slideSetBuildOrder", slideSetBuildOrder},
      {"listNotes", listNotes},           {"searchConversations", searchConversations},
      {"fileBlocks", fileBlocks},         {"fileBlockReference", fileBlockReference},
      {"fileBlockSetCollapsed", fileBlockSetCollapsed},                       {"fileBlockMove", fileBlockMove},
      {"skillSearch", skillSearch},       {"skillRead", skillRead},           {"skillPropose", skillPropose},
      {"readerRead", readerRead},         {"readerNavigate", readerNavigate},
      {"themeList", themeList},           {"themeCreate", themeCreate},
      {"themeUpdate", themeUpdate},       {"themeApply", themeApply},
      {"connectionList", connectionList}, {"connectionCheck", connectionCheck},
      {"connectionSetup", connectionSetup}, {"connectionRemove", connectionRemove},
  };
  for (auto [name, fn] : kRuns)
    if (name == type) return fn(std::move(c), std::move(in), std::move(setting));
  // A type without a row is a normal failure that names it, so the model learns that the action is
  // not available instead of getting no answer.
  return immediate(failed(c, "Oru cannot do " + (type.empty() ? std::string("that") : type) + " here."));
}

}  // namespace fg::oru::actions
