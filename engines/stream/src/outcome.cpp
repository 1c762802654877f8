/*
 * Walks an outcome's changes once, in order, and collects a sentence for each broken rule instead
 * of stopping at the first. A Checker first indexes the input's ids by kind and its template
 * slots; each change is then dispatched on its kind, its fields tested and its references looked
 * up. Changes that create something add their handle to a shared table as they pass, so later
 * changes can refer to it and earlier ones cannot.
 */
#include "outcome.hpp"

#include <map>
#include <set>
#include <string_view>

namespace fg::stream {

namespace {

using json::Value;

const std::set<std::string_view> kFormats = {"markdown", "docs", "sheet", "page"};

// Takes the null pointer of an absent field, so callers need no separate test for a missing one.
bool text(const Value* v) { return v && v->is_string(); }
// Needs one character besides spaces, tabs and line breaks: " a" passes, " \n" does not.
bool title(const Value* v) { return text(v) && v->as_string().find_first_not_of(" \t\r\n") != std::string::npos; }

struct Checker {
  std::map<std::string, std::string> snapshotKinds;  // id -> kind
  std::map<std::string, std::string> handles;        // handle -> kind
  std::set<std::string> templates;
  std::vector<std::string> problems;
  // Set by outcomeProblems before each change, since fail() puts it in front of the message.
  std::string where;

  void fail(const std::string& what) { problems.push_back(where + what); }

  void indexSnapshot(const Value& input) {
    for (auto [field, kind] : {std::pair{"tasks", "task"}, {"notes", "note"}, {"events", "event"}}) {
      const Value* list = json::get(input, field);
      if (!list || !list->is_array()) continue;
      // emplace keeps the first entry, so an id shared by a task and a note counts as a task.
      // Items without a text id are skipped.
      for (const Value& item : list->as_array())
        if (const Value* id = json::getString(item, "id")) snapshotKinds.emplace(id->as_string(), kind);
    }
    // Only the slot names are kept; what a slot holds is not looked at.
    if (const Value* t = json::get(input, "templates"); t && t->is_object())
      for (const auto& m : t->as_object()) templates.insert(m.first);
  }

  // The kind the target stands for, or nothing when it is not one.
  std::string target(const Value* t, std::string_view name) {
    const Value* handle = t ? json::getString(*t, "handle") : nullptr;
    const Value* id = t ? json::getString(*t, "id") : nullptr;
    const Value* kind = t ? json::getString(*t, "kind") : nullptr;
    // The two negations are equal when handle and id are both there or both absent; a target has
    // exactly one of them.
    if (!kind || (!handle) == (!id)) {
      fail(std::string(name) + " is not a target");
      return "";
    }
    if (handle) {
      auto it = handles.find(handle->as_string());
      if (it == handles.end()) {
        fail("@" + handle->as_string() + " was not created by an earlier change");
        return "";
      }
      // A wrong claim is reported, yet the recorded kind is returned. If e1 is an event and
      // completeTask calls it a task, both the mismatch and the attempt to complete an event are
      // reported.
      if (it->second != kind->as_string()) fail("@" + handle->as_string() + " is a " + it->second + ", not a " + kind->as_string());
      return it->second;
    }
    auto it = snapshotKinds.find(id->as_string());
    if (it == snapshotKinds.end()) {
      fail("no task, note or event has the id " + json::stringify(*id));
      return "";
    }
    if (it->second != kind->as_string()) fail(json::stringify(*id) + " is a " + it->second + ", not a " + kind->as_string());
    return it->second;
  }

  void created(const Value& m, std::string_view kind, char letter) {
    const Value* handle = json::getString(m, "handle");
    const std::string& h = handle ? handle->as_string() : std::string();
    // The length test is needed because the digit search finds nothing wrong in a bare "t". "t12"
    // passes; "t" and "t1a" fail.
    bool shaped = h.size() >= 2 && h[0] == letter && h.find_first_not_of("0123456789", 1) == std::string::npos;
    if (!shaped) return fail("its handle is not " + std::string(1, letter) + " and a number");
    // The handle is registered even when other fields of its change failed, so later references to
    // it do not add further problems. A duplicate leaves the first kind in place.
    if (!handles.emplace(h, std::string(kind)).second) fail("@" + h + " is created twice");
  }

  void change(const Value& m) {
    const Value* kind = json::getString(m, "kind");
    const std::string k = kind ? kind->as_string() : "";
    if (k == "createFile") {
      if (!title(json::get(m, "title"))) fail("the title is empty");
      if (!text(json::get(m, "content"))) fail("the content is not text");
      const Value* f = json::getString(m, "format");
      if (!f || !kFormats.count(f->as_string())) fail("the format is not markdown, docs, sheet or page");
      created(m, "file", 'f');
    } else if (k == "createTask") {
      if (!title(json::get(m, "title"))) fail("the title is empty");
      const Value* p = json::get(m, "priority");
      auto n = p ? json::safeInteger(*p) : std::nullopt;
      // An absent or null priority is accepted; 0 and 5 are not.
      if (p && !p->is_null() && !(n && *n >= 1 && *n <= 4)) fail("the priority is not 1 to 4");
      created(m, "task", 't');
    } else if (k == "completeTask") {
      // An empty kind means target() has already reported the problem, so nothing is added here.
      if (std::string kindOf = target(json::get(m, "target"), "the task"); !kindOf.empty() && kindOf != "task")
        fail("a " + kindOf + " cannot be completed");
    } else if (k == "createEvent") {
      if (!title(json::get(m, "title"))) fail("the title is empty");
      if (!text(json::get(m, "start")) || !text(json::get(m, "end"))) fail("the start or end is not a time");
      created(m, "event", 'e');
    } else if (k == "instantiateTemplate") {
      const Value* slot = json::getString(m, "slot");
      if (!slot || !templates.count(slot->as_string())) fail("no template is in its slot");
      if (!title(json::get(m, "title"))) fail("the title is empty");
      created(m, "file", 'f');
    } else if (k == "addTags") {
      // The returned kind is dropped because any kind can be tagged; the call is made for the
      // problems it records.
      target(json::get(m, "target"), "the target");
      const Value* tags = json::get(m, "tags");
      bool ok = tags && tags->is_array() && !tags->as_array().empty();
      if (ok)
        for (const Value& t : tags->as_array()) ok = ok && title(&t);
      // One problem stands for the whole list, however many names in it are blank.
      if (!ok) fail("the tags are not a list of names");
    } else if (k == "link") {
      target(json::get(m, "from"), "the link's start");
      target(json::get(m, "to"), "the link's end");
    } else {
      fail("it is not a change this engine describes");
    }
  }
};

}  // namespace

std::vector<std::string> outcomeProblems(const Value& outcome, const Value& input) {
  Checker c;
  c.indexSnapshot(input);
  const Value* mutations = json::get(outcome, "mutations");
  // Without a list there is nothing to walk, so this is the sole problem returned.
  if (!mutations || !mutations->is_array()) return {"The outcome has no list of changes"};
  // A null error counts as none. After this problem the changes are still checked one by one.
  if (const Value* e = json::get(outcome, "error"); e && !e->is_null())
    if (!mutations->as_array().empty()) c.problems.push_back("A failed run cannot carry changes");
  size_t i = 0;
  for (const Value& m : mutations->as_array()) {
    ++i;
    const Value* kind = json::getString(m, "kind");
    // Set ahead of the object test so that its message is numbered too, counting from 1; "?"
    // stands in when there is no text kind.
    c.where = "Change " + std::to_string(i) + " (" + (kind ? kind->as_string() : std::string("?")) + "): ";
    if (!m.is_object())
      c.fail("it is not an object");
    else
      c.change(m);
  }
  return c.problems;
}

}  // namespace fg::stream
