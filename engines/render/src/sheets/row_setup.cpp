/*
 * Checks, builds and applies row setups, which map the fields of a task or an event to columns of
 * a workbook page. Creating one looks up the chosen columns by id and records their names beside
 * the ids. Applying one goes the other way, resolving each saved column against a page and listing
 * the fields that found none. Both pass through the same canonical form, so its checks hold for
 * what is created and for what is applied.
 */
#include "sheets/row_setup.hpp"

#include <array>

#include "sheets/formula.hpp"
#include "sheets/text.hpp"

namespace fg::render::sheets {

namespace {

// These lists decide which fields are accepted and, through forFields, the order in which the
// canonical form sets them.
constexpr std::array<std::string_view, 5> kTaskFields = {"title", "description", "dueDate", "priority", "tags"};
constexpr std::array<std::string_view, 8> kEventFields = {"title", "description", "date", "start", "end", "location", "allDay", "participants"};
constexpr size_t kMaxName = 80;

bool knownField(std::string_view kind, std::string_view field) {
  auto has = [&](const auto& list) {
    for (auto f : list) if (f == field) return true;
    return false;
  };
  // Any kind other than "task" counts as an event here, so callers check the kind first.
  return kind == "task" ? has(kTaskFields) : has(kEventFields);
}

// The document's version as the screen writes it (1 when absent).
int64_t versionOf(const Value& content) {
  const Value* v = json::get(content, "version");
  if (!v) return 1;
  auto n = json::safeInteger(*v);
  // An unreadable version becomes -1. Canonical setups start at 1, so creating from such a
  // document fails and applying to it never matches.
  return n ? *n : -1;
}

// Returns the page's `columns` array, not the page. The pointer refers into `content`, which must
// outlive it, and the array check here is what lets the column lookups call as_array directly.
Result<const Value*> pageOf(const Value& content, std::string_view pageId) {
  const Value* pages = json::get(content, "pages");
  if (!pages || !pages->is_array()) return Err{"row setup: the workbook has no pages"};
  for (const Value& p : pages->as_array()) {
    const Value* id = json::getString(p, "id");
    if (id && id->as_string() == pageId) {
      const Value* cols = json::get(p, "columns");
      if (!cols || !cols->is_array()) return Err{"row setup: the page has no columns"};
      return cols;
    }
  }
  return Err{"row setup: no page " + std::string(pageId)};
}

const Value* columnById(const Value& columns, std::string_view id) {
  for (const Value& c : columns.as_array()) {
    const Value* cid = json::getString(c, "id");
    if (cid && cid->as_string() == id) return &c;
  }
  return nullptr;
}

// Ignores case and surrounding blanks, so " Due " matches "due". With duplicate names the first
// column in the array wins.
const Value* columnByName(const Value& columns, std::string_view name) {
  std::string want = lower(trimBlanks(name));
  for (const Value& c : columns.as_array()) {
    const Value* n = json::getString(c, "name");
    if (n && lower(trimBlanks(n->as_string())) == want) return &c;
  }
  return nullptr;
}

template <class F>
void forFields(std::string_view kind, F&& f) {
  if (kind == "task") for (auto x : kTaskFields) f(x);
  else for (auto x : kEventFields) f(x);
}

}  // namespace

Result<Value> rowSetupCanonical(const Value& setup) {
  if (!setup.is_object()) return Err{"row setup: expected an object"};
  const Value* kind = json::getString(setup, "kind");
  if (!kind || (kind->as_string() != "task" && kind->as_string() != "event")) return Err{"row setup: `kind` must be \"task\" or \"event\""};
  const Value* name = json::getString(setup, "name");
  std::string n = name ? std::string(trimBlanks(name->as_string())) : "";
  if (n.empty()) return Err{"row setup: give the setup a name"};
  // The length is counted in UTF-16 units after trimming, so a character outside the basic plane,
  // such as an emoji, uses two of the 80.
  if (utf16Offset(n, n.size()) > kMaxName) return Err{"row setup: a name has at most 80 characters"};
  const Value* version = json::get(setup, "workbookVersion");
  auto v = version ? json::safeInteger(*version) : std::nullopt;
  if (!v || *v < 1) return Err{"row setup: `workbookVersion` must be a whole number from 1"};
  const Value* fields = json::get(setup, "fields");
  if (!fields || !fields->is_object()) return Err{"row setup: `fields` must be an object"};
  // Every source is checked before any output is built; the unchecked dereferences in the copy
  // below depend on this.
  for (const auto& [field, src] : fields->as_object()) {
    if (!knownField(kind->as_string(), field)) return Err{"row setup: a " + kind->as_string() + " has no field " + field};
    if (!json::getString(src, "columnId") || !json::getString(src, "columnName")) return Err{"row setup: field " + field + " needs `columnId` and `columnName`"};
  }
  Value out = Value::object();
  if (const Value* id = json::getString(setup, "id")) out.set("id", *id);
  out.set("kind", *kind);
  out.set("name", n);
  out.set("workbookVersion", *v);
  Value fs = Value::object();
  // Walks the field list rather than the input, so the input's order has no effect. Only the two
  // column members are copied, and others are dropped.
  forFields(kind->as_string(), [&](std::string_view f) {
    const Value* src = fields->find(f);
    if (!src) return;
    Value s = Value::object();
    s.set("columnId", *json::getString(*src, "columnId"));
    s.set("columnName", *json::getString(*src, "columnName"));
    fs.set(f, std::move(s));
  });
  out.set("fields", std::move(fs));
  return out;
}

Result<Value> rowSetupCreate(const Value& content, std::string_view pageId, std::string_view kind, std::string_view name,
                             const Value& sources) {
  auto cols = pageOf(content, pageId);
  if (!cols.ok()) return Err{cols.error()};
  if (!sources.is_object()) return Err{"row setup: the sources must be an object"};
  Value fields = Value::object();
  for (const auto& [field, id] : sources.as_object()) {
    if (!id.is_string() || id.as_string().empty()) continue;  // a field fed by no column
    const Value* c = columnById(*cols.value(), id.as_string());
    if (!c) return Err{"row setup: no column " + id.as_string() + " on the page"};
    Value s = Value::object();
    s.set("columnId", id);
    const Value* n = json::getString(*c, "name");
    // The name is kept for the lookup by name in rowSetupApply. An unnamed column gets an empty
    // string because the canonical form requires the member to be text.
    s.set("columnName", n ? n->as_string() : "");
    fields.set(field, std::move(s));
  }
  Value setup = Value::object();
  setup.set("kind", kind);
  setup.set("name", name);
  setup.set("workbookVersion", versionOf(content));
  setup.set("fields", std::move(fields));
  // Field names, kind, name and version have not been checked up to here; this call does it.
  return rowSetupCanonical(setup);
}

Result<Value> rowSetupApply(const Value& content, std::string_view pageId, const Value& setup) {
  // A setup this engine cannot read, or one written for another version
  // of the document, says so in the user's words.
  auto canon = rowSetupCanonical(setup);
  if (!canon.ok()) return Err{std::string(kRowSetupIncompatible)};
  const Value& s = canon.value();
  if (json::get(s, "workbookVersion")->as_int() != versionOf(content)) return Err{std::string(kRowSetupIncompatible)};
  auto cols = pageOf(content, pageId);
  if (!cols.ok()) return Err{cols.error()};
  Value sources = Value::object();
  Value missing = Value::array();
  for (const auto& [field, src] : json::get(s, "fields")->as_object()) {
    const Value* c = columnById(*cols.value(), json::getString(src, "columnId")->as_string());
    // The id goes first, so a renamed column is still found. If id c4 is gone but a column with
    // the saved name now has id c9, the field is fed by c9.
    if (!c) c = columnByName(*cols.value(), json::getString(src, "columnName")->as_string());
    // Reports the id of the column found, which can differ from the saved one. A match without a
    // text id counts as missing.
    if (c && json::getString(*c, "id")) sources.set(field, *json::getString(*c, "id"));
    else missing.push(field);
  }
  Value out = Value::object();
  out.set("sources", std::move(sources));
  out.set("missing", std::move(missing));
  return out;
}

}  // namespace fg::render::sheets
