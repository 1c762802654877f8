// Folders, tags, links, task lists and templates.
#include <algorithm>
#include <set>

#include "workspace.hpp"
#include "workspace_common.hpp"

namespace fg::store::workspace {
namespace {

// Builds, changes and queries the workspace records that are not tasks, each time returning new
// values and leaving the given ones untouched. A create function starts from a base record, fills
// in defaults and then applies the input, while an update function refuses a deleted record,
// copies it and applies only the fields present in the patch. Both share the small helpers for
// names, colours and template fields, whose failures end the call before a record is returned. The
// system flag limits what may be done to folders and templates. The queries skip deleted records
// and copy out the matches.
constexpr std::string_view kDefaultColor = "#868e96";

// A task list may have no colour at all; a tag without one takes the default.
Status setColor(Reader& r, Value& rec, std::string_view codePrefix, bool noneAllowed = false) {
  // An absent colour leaves the record as it is, so a create function must set its default before
  // calling this.
  if (!r.has("color")) return r.status();
  auto c = r.nullableText("color");
  if (c && !validColor(*c)) return code(std::string(codePrefix) + "_color_invalid", "a colour as #rrggbb");
  // An explicit null clears a list's colour but puts a tag back to the default one.
  rec.set("color", c ? Value(*c) : noneAllowed ? Value() : Value(kDefaultColor));
  return r.status();
}

// A create call passes required = true, so the name is read even when absent; a patch without a
// name leaves the stored one alone.
Status setName(Reader& r, Value& rec, std::string_view codePrefix, bool required) {
  if (!required && !r.has("name")) return r.status();
  std::string raw = r.text("name");
  // Checked before cleaning, so a failed read is reported as such and not as a bad name. Reads the
  // caller made earlier on the same reader are covered too.
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(name, cleanName(raw, codePrefix));
  rec.set("name", Value(name));
  return wasm::okStatus();
}

// The update functions call this first, so a deleted record is refused before its patch is looked
// at.
Status notDeleted(const Value& existing, std::string_view what) {
  FG_WASM_CHECK(stored(existing, what));
  if (isDeleted(existing)) return Err{std::string(what) + ": the record is deleted"};
  return wasm::okStatus();
}

// Needed only where a template is first made; later calls compare the kind with the stored one.
Status checkKind(std::string_view kind) {
  if (kind.empty() || kind.size() > 64) return code("v2_workspace_template_kind_invalid");
  return wasm::okStatus();
}

Status templateFields(Reader& r, Value& t) {
  for (std::string_view k : {"description", "content", "icon", "category"}) {
    if (!r.has(k)) continue;
    std::string v = r.text(k, "");
    // Fields handled earlier in the loop may already be set in t when this returns, so callers
    // must drop the record on failure.
    if (v.size() > (k == "content" ? kMaxText * 10 : kMaxName * 4)) return code("v2_workspace_template_too_large");
    t.set(k, Value(v));
  }
  return r.status();
}

// The name is listed because it comes through the same reader, though setName handles it and
// templateFields does not.
#define TEMPLATE_FIELDS "name", "description", "content", "icon", "category"

}  // namespace

Result<Value> createTaskList(const Value& input, const Stamp& s) {
  Reader r(input, "V2TaskListCreate", {"name", "color", "icon", "profileId"});
  Value l = baseRecord(s.id, r.text("profileId", "human"), s.now);
  // Stays null if the input names no colour, since setColor does not touch the record then.
  l.set("color", Value());
  l.set("icon", Value(r.text("icon", "")));
  l.set("sortOrder", Value(s.sortOrder));
  l.set("archivedAt", Value());
  FG_WASM_CHECK(setName(r, l, "v2_workspace_task_list", true));
  FG_WASM_CHECK(setColor(r, l, "v2_workspace_task_list", true));
  return l;
}

Result<Value> updateTaskList(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(notDeleted(existing, "V2TaskList"));
  Reader r(patch, "V2TaskListPatch", {"name", "color", "icon", "sortOrder"});
  Value l = existing;
  FG_WASM_CHECK(setName(r, l, "v2_workspace_task_list", false));
  FG_WASM_CHECK(setColor(r, l, "v2_workspace_task_list", true));
  if (r.has("icon")) l.set("icon", Value(r.text("icon", "")));
  if (r.has("sortOrder")) l.set("sortOrder", Value(r.integer("sortOrder", 0)));
  // The icon and sortOrder are read after the helpers made their own checks, so their errors would
  // be lost without this one.
  FG_WASM_CHECK(r.status());
  l.set("updatedAt", Value(now));
  return l;
}

Result<Value> createFolder(const Value& input, const Stamp& s) {
  Reader r(input, "V2FolderCreate", {"name", "parentId", "profileId", "hidden"});
  Value f = baseRecord(s.id, r.text("profileId", "human"), s.now);
  f.set("parentId", textOrNull(r.nullableText("parentId")));
  f.set("sortOrder", Value(s.sortOrder));
  f.set("hidden", Value(r.boolean("hidden", false)));
  f.set("system", Value(false));
  // The status check inside also covers parentId and hidden, which is why no separate one follows.
  FG_WASM_CHECK(setName(r, f, "v2_workspace_folder", true));
  // Only a folder placed directly in itself is seen here; the function has no other folders to
  // climb through.
  if (textField(f, "parentId") == s.id) return code("v2_workspace_folder_parent_cycle");
  return f;
}

Result<Value> updateFolder(const Value& existing, const Value& patch) {
  FG_WASM_CHECK(notDeleted(existing, "V2Folder"));
  Reader r(patch, "V2FolderPatch", {"name", "parentId", "hidden", "sortOrder"});
  Value f = existing;
  FG_WASM_CHECK(setName(r, f, "v2_workspace_folder", false));
  if (r.has("parentId")) f.set("parentId", textOrNull(r.nullableText("parentId")));
  if (r.has("hidden")) f.set("hidden", Value(r.boolean("hidden", false)));
  if (r.has("sortOrder")) f.set("sortOrder", Value(r.integer("sortOrder", 0)));
  FG_WASM_CHECK(r.status());
  // What counts is that the field is present, not that it differs: sending a system folder its
  // current name is refused too. Its hidden and sortOrder may still change.
  if (flag(existing, "system") && (r.has("name") || r.has("parentId"))) return code("v2_workspace_folder_system");
  if (textField(f, "parentId") == idOf(f)) return code("v2_workspace_folder_parent_cycle");
  return f;
}

Result<Value> createTag(const Value& input, std::string_view id, std::string_view now) {
  Reader r(input, "V2TagCreate", {"name", "color", "profileId"});
  Value t = baseRecord(id, r.text("profileId", "human"), now);
  // Set first because setColor skips an absent colour; a given one then replaces it.
  t.set("color", Value(kDefaultColor));
  FG_WASM_CHECK(setName(r, t, "v2_workspace_tag", true));
  FG_WASM_CHECK(setColor(r, t, "v2_workspace_tag"));
  return t;
}

Result<Value> updateTag(const Value& existing, const Value& patch) {
  FG_WASM_CHECK(notDeleted(existing, "V2Tag"));
  Reader r(patch, "V2TagPatch", {"name", "color"});
  Value t = existing;
  FG_WASM_CHECK(setName(r, t, "v2_workspace_tag", false));
  FG_WASM_CHECK(setColor(r, t, "v2_workspace_tag"));
  return t;
}

Result<Value> createLink(const Value& input, std::string_view id, std::string_view now) {
  Reader r(input, "V2LinkCreate", {"sourceType", "sourceId", "targetType", "targetId", "kind", "profileId", "edgeType",
                                    "sourceAnchor", "metadata"});
  Value l = baseRecord(id, r.text("profileId", "human"), now);
  for (std::string_view k : {"sourceType", "sourceId", "targetType", "targetId"}) {
    std::string v = r.text(k);
    // The r.ok() test keeps an earlier failure from being replaced by this one. The loop runs on
    // after a failure, but the status check below discards the link.
    if (r.ok() && v.empty()) r.fail(k, "must not be empty");
    l.set(k, Value(v));
  }
  l.set("kind", Value(r.text("kind", "reference")));
  // What a typed link (a sheet row's task, say) says of itself; links made
  // before these fields existed simply lack them.
  if (auto edge = r.nullableText("edgeType")) {
    if (r.ok() && edge->empty()) r.fail("edgeType", "must not be empty");
    l.set("edgeType", Value(*edge));
  }
  // An absent or null anchor adds no field at all. An empty one is kept, unlike an empty edgeType.
  if (auto anchor = r.nullableText("sourceAnchor")) l.set("sourceAnchor", Value(*anchor));
  if (const Value* m = r.object("metadata", false)) l.set("metadata", *m);
  FG_WASM_CHECK(r.status());
  // Type and id must both match to count as a link to itself, so equal ids under different types
  // are allowed.
  if (textField(l, "sourceType") == textField(l, "targetType") && textField(l, "sourceId") == textField(l, "targetId"))
    return code("v2_workspace_link_self");
  return l;
}

Result<Value> updateLink(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(notDeleted(existing, "V2Link"));
  Reader r(patch, "V2LinkPatch", {"kind", "deleted"});
  Value l = existing;
  if (r.has("kind")) l.set("kind", Value(r.text("kind", "reference")));
  // Deleting through this patch is one-way: the next call is stopped by notDeleted before it could
  // set the field back to false.
  if (r.has("deleted")) l.set("deleted", Value(r.boolean("deleted", false)));
  FG_WASM_CHECK(r.status());
  l.set("updatedAt", Value(now));
  return l;
}

Result<Value> createTemplate(std::string_view kind, const Value& input, const Stamp& s) {
  FG_WASM_CHECK(checkKind(kind));
  Reader r(input, "V2TemplateCreate", {TEMPLATE_FIELDS, "profileId"});
  Value t = baseRecord(s.id, r.text("profileId", "human"), s.now);
  t.set("kind", Value(kind));
  // The text fields start as empty strings, so a template has them all even when the input gives
  // only a name.
  for (std::string_view f : {"description", "content", "icon", "category"}) t.set(f, Value(""));
  t.set("sortOrder", Value(s.sortOrder));
  t.set("system", Value(false));
  FG_WASM_CHECK(setName(r, t, "v2_workspace_template", true));
  FG_WASM_CHECK(templateFields(r, t));
  return t;
}

// Takes one of three ways: no stored record creates one, a seed meeting a user's template returns
// it unchanged, and otherwise the input is written over the stored record.
Result<Value> putTemplate(std::string_view kind, const Value* existing, const Value& input, const Stamp& s,
                          bool systemSeed) {
  // Both a null pointer and a JSON null mean that nothing is stored yet.
  if (!existing || existing->is_null()) {
    Value in = input;
    FG_WASM_TRY(t, createTemplate(kind, in, s));
    // createTemplate sets system to false, so the flag has to be set after it.
    t.set("system", Value(systemSeed));
    return t;
  }
  FG_WASM_CHECK(stored(*existing, "V2Template"));
  if (idOf(*existing) != s.id) return code("v2_workspace_template_identity_mismatch");
  if (textField(*existing, "kind") != kind) return code("v2_workspace_template_kind_mismatch");
  // A seed never overwrites what the user changed in a template of their own.
  if (systemSeed && !flag(*existing, "system")) return *existing;
  Reader r(input, "V2TemplateCreate", {TEMPLATE_FIELDS, "profileId"});
  // Starting from the stored record keeps its kind, sortOrder and profile, and any text field the
  // input leaves out. A profileId in the input is accepted but not applied.
  Value t = *existing;
  FG_WASM_CHECK(setName(r, t, "v2_workspace_template", true));
  FG_WASM_CHECK(templateFields(r, t));
  // Putting a deleted template brings it back; this path does not go through notDeleted.
  t.set("deleted", Value(false));
  // When a user's put replaces a system template, the flag turns false, and from then on the seed
  // test above leaves that template alone.
  t.set("system", Value(systemSeed));
  t.set("updatedAt", Value(s.now));
  return t;
}

Result<Value> updateTemplate(std::string_view kind, const Value& existing, const Value& patch) {
  FG_WASM_CHECK(notDeleted(existing, "V2Template"));
  if (textField(existing, "kind") != kind) return code("v2_workspace_template_kind_mismatch");
  // A system template can be changed through putTemplate, not through a patch.
  if (flag(existing, "system")) return code("v2_workspace_template_system");
  Reader r(patch, "V2TemplatePatch", {TEMPLATE_FIELDS, "sortOrder"});
  Value t = existing;
  FG_WASM_CHECK(setName(r, t, "v2_workspace_template", false));
  FG_WASM_CHECK(templateFields(r, t));
  if (r.has("sortOrder")) t.set("sortOrder", Value(r.integer("sortOrder", 0)));
  FG_WASM_CHECK(r.status());
  return t;
}

// The record stays and is only flagged. Marking it twice is no error, since only the system flag
// is tested.
Result<Value> markDeleted(const Value& existing, std::string_view what) {
  FG_WASM_CHECK(stored(existing, what));
  if (flag(existing, "system")) return code("v2_workspace_system_record", "system records are not deleted");
  Value d = existing;
  d.set("deleted", Value(true));
  return d;
}

Result<Value> queryLinks(const Value& records, const Value& query) {
  FG_WASM_CHECK(storedList(records, "V2Link"));
  Reader r(query, "V2LinkQuery", {"sourceType", "sourceId", "targetType", "targetId", "kind"});
  std::vector<std::pair<std::string_view, std::string>> want;
  for (std::string_view k : {"sourceType", "sourceId", "targetType", "targetId", "kind"})
    if (r.has(k)) want.emplace_back(k, r.text(k));
  FG_WASM_CHECK(r.status());
  Value out = Value::array();
  for (const Value& link : records.as_array()) {
    if (isDeleted(link)) continue;
    // With no conditions all_of is true, so an empty query returns each link that is not deleted.
    bool match = std::all_of(want.begin(), want.end(), [&](const auto& w) { return textField(link, w.first) == w.second; });
    if (match) out.push(link);
  }
  return out;
}

Result<Value> queryOwned(const Value& records, const Value& query, std::string_view sortOrder) {
  FG_WASM_CHECK(storedList(records, "record"));
  Reader r(query, "V2OwnedQuery", {"profileId", "parentId", "kind", "includeArchived"});
  auto profile = r.nullableText("profileId");
  // Three cases are kept apart: without parentId records from any level match, with null only
  // those without a parent, and with an id only that parent's children. The optional alone could
  // not tell the first two apart.
  bool byParent = r.has("parentId");
  auto parent = r.nullableText("parentId");
  auto kind = r.nullableText("kind");
  bool archived = r.boolean("includeArchived", false);
  FG_WASM_CHECK(r.status());
  if (sortOrder != "manual" && sortOrder != "name" && sortOrder != "created")
    return code("v2_workspace_query_invalid", "sort by manual, name or created");
  std::vector<const Value*> hits;
  for (const Value& rec : records.as_array()) {
    if (isDeleted(rec)) continue;
    if (profile && textField(rec, "profileId") != *profile) continue;
    if (byParent && textField(rec, "parentId") != (parent ? std::string_view(*parent) : std::string_view())) continue;
    if (kind && textField(rec, "kind") != *kind) continue;
    if (!archived && json::getString(rec, "archivedAt")) continue;
    hits.push_back(&rec);
  }
  // A record without a numeric sortOrder counts as 0.
  auto order = [](const Value* v) {
    const Value* s = json::get(*v, "sortOrder");
    return s && s->is_number() ? s->as_double() : 0.0;
  };
  // Manual order falls back to the name on equal numbers, and each order ends with the id, so
  // records with different ids have a fixed place whatever the input order. With sortOrder 1, 1
  // and 0 and names "b", "a" and "c", manual gives c, a, b.
  std::stable_sort(hits.begin(), hits.end(), [&](const Value* a, const Value* b) {
    if (sortOrder == "manual" && order(a) != order(b)) return order(a) < order(b);
    std::string_view ka = sortOrder == "created" ? textField(*a, "createdAt") : textField(*a, "name");
    std::string_view kb = sortOrder == "created" ? textField(*b, "createdAt") : textField(*b, "name");
    if (ka != kb) return ka < kb;
    return idOf(*a) < idOf(*b);
  });
  Value out = Value::array();
  // Sorting moves pointers only; the records are copied here, once their order is settled.
  for (const Value* h : hits) out.push(*h);
  return out;
}

}  // namespace fg::store::workspace
