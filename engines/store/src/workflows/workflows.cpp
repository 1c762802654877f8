/*
 * Checks workflow records and computes new records, resolved references and plans from them; the
 * results go back to the caller and nothing is written here. Operations on an existing workflow
 * first go through stored, which checks its script and templates, and those that work with input
 * columns go through readInputs as well. bind turns the columns of a Sheet page into the
 * workflow's inputs, and setInput and planApplication refuse a workflow without that binding. An
 * operation ends at its first failed check and returns that error.
 */
#include "workflows/workflows.hpp"

#include <algorithm>

#include "civil.hpp"
#include "encoding.hpp"
#include "workspace_common.hpp"

namespace fg::store::workflows {
namespace {

// kMaxId, kMaxSlot and kMaxValue are compared with string sizes and so count bytes, not
// characters; kMaxSlots and kMaxColumns count entries.
constexpr size_t kMaxId = 200;
constexpr size_t kMaxSlot = 64;
constexpr size_t kMaxSlots = 32;
constexpr size_t kMaxColumns = 64;
constexpr size_t kMaxValue = 10000;
constexpr std::string_view kTypes[] = {"text", "number", "date", "boolean"};

bool slotName(std::string_view s) {
  return !s.empty() && s.size() <= kMaxSlot && std::all_of(s.begin(), s.end(), [](char c) {
    // Without the cast a byte above 127 could reach std::isalnum as a negative number, which is
    // undefined.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}
// Looks at the length alone; the characters of an id are not restricted, unlike those of a slot
// name.
bool validId(std::string_view id) { return !id.empty() && id.size() <= kMaxId; }

Result<Value> readTemplates(const Value* t) {
  Value out = Value::object();
  // Absent and null templates both read as an empty record, so callers can walk the result without
  // a null check.
  if (!t || t->is_null()) return out;
  if (!t->is_object() || t->as_object().size() > kMaxSlots)
    return code("v2_workflow_templates_invalid", "at most 32 slots, each naming a File");
  std::vector<std::pair<std::string, std::string>> slots;
  for (const auto& member : t->as_object()) {
    const std::string& slot = member.first;
    const Value& id = member.second;
    if (!slotName(slot)) return code("v2_workflow_template_slot_invalid", "letters, digits, - and _, at most 64");
    if (!id.is_string() || !validId(id.as_string())) return code("v2_workflow_templates_invalid", "each slot names a File");
    if (std::any_of(slots.begin(), slots.end(), [&](auto& s) { return s.first == slot; }))
      return code("v2_workflow_template_slot_invalid", "a slot is named once");
    slots.emplace_back(slot, id.as_string());
  }
  // Sorting makes the result independent of the order in which the slots were written.
  std::sort(slots.begin(), slots.end());
  for (auto& [slot, id] : slots) out.set(slot, Value(id));
  return out;
}

Result<Value> readColumn(const Value& c) {
  Reader r(c, "V2WorkflowInputColumn", {"id", "name", "type"});
  std::string id = r.text("id"), name = r.text("name", ""), type = r.text("type", "text");
  FG_WASM_CHECK(r.status());
  if (!slotName(id)) return code("v2_workflow_input_column_invalid", "a column id of letters, digits, - and _");
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
    return code("v2_workflow_input_column_invalid", "text, number, date or boolean");
  Value out = Value::object();
  out.set("id", Value(id));
  // An empty name falls back to the id: a column given only as id `qty` becomes name `qty`, type
  // `text`.
  out.set("name", Value(name.empty() ? id : name));
  out.set("type", Value(type));
  return out;
}

// A value for a column, or why it is not one. Empty texts are no value.
Result<Value> cell(const Value& column, const Value& v, std::string_view day) {
  std::string_view type = workspace::textField(column, "type");
  std::string_view id = workspace::textField(column, "id");
  auto bad = [&](std::string_view what) { return code("v2_workflow_input_invalid", std::string(id) + " " + std::string(what)); };
  // Comes before the type checks, so an empty text clears a number or a date instead of failing as
  // the wrong type.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return Value();
  if (type == "number") {
    if (v.is_number()) return v;
    return bad("is a number");
  }
  if (type == "boolean") {
    if (v.is_bool()) return v;
    return bad("is true or false");
  }
  if (!v.is_string()) return bad(type == "date" ? "is a day YYYY-MM-DD" : "is text");
  if (type == "date") {
    // Callers that have no day pass an empty one and must deal with `today` in a date column
    // beforehand, or it would turn into an empty text here.
    if (v.as_string() == "today") return Value(day);
    if (!civil::parseDay(v.as_string())) return bad("is a day YYYY-MM-DD");
    return v;
  }
  // Only text columns get this far; the other types have returned above.
  if (v.as_string().size() > kMaxValue) return bad("is at most 10000 bytes");
  return v;
}

Result<Value> readInputs(const Value* in) {
  // Null means that the workflow takes no input at all, and callers test for it before they look
  // up `columns` or `defaults`.
  if (!in || in->is_null()) return Value();
  Reader r(*in, "V2WorkflowInputs", {"sheetId", "pageId", "columns", "defaults"});
  // Both ids may be null here, as inputs can exist without a Sheet; bound is the stricter check
  // for operations that need one.
  auto sheet = r.nullableText("sheetId"), page = r.nullableText("pageId");
  const Value* columns = r.raw("columns");
  const Value* defaults = r.raw("defaults");
  FG_WASM_CHECK(r.status());
  if (!columns || !columns->is_array() || columns->as_array().size() > kMaxColumns)
    return code("v2_workflow_input_column_invalid", "a list of at most 64 columns");
  Value cols = Value::array();
  for (const Value& c : columns->as_array()) {
    FG_WASM_TRY(col, readColumn(c));
    for (const Value& seen : cols.as_array())
      if (workspace::textField(seen, "id") == workspace::textField(col, "id"))
        return code("v2_workflow_input_column_invalid", "each column id once");
    cols.push(std::move(col));
  }
  Value defs = Value::object();
  if (defaults && !defaults->is_null()) {
    if (!defaults->is_object()) return code("v2_workflow_input_invalid", "the defaults are a record");
    for (const auto& member : defaults->as_object()) {
      const std::string& key = member.first;
      const Value& v = member.second;
      auto col = std::find_if(cols.as_array().begin(), cols.as_array().end(),
                              [&](const Value& c) { return workspace::textField(c, "id") == key; });
      // A default without a column is an error, so code that changes the columns has to drop stale
      // defaults before it calls this.
      if (col == cols.as_array().end()) return code("v2_workflow_input_unknown", key);
      // "today" stays as written and is read at each run.
      if (!(v.is_string() && v.as_string() == "today")) { FG_WASM_CHECK(cell(*col, v, "")); }
      // Keeps the value as written and not cell's result, so an empty text stays one here and
      // turns into null in prepareInputs.
      defs.set(key, v);
    }
  }
  Value out = Value::object();
  out.set("sheetId", textOrNull(sheet));
  out.set("pageId", textOrNull(page));
  out.set("columns", std::move(cols));
  out.set("defaults", std::move(defs));
  return out;
}

// The checked parts of a workflow record. The templates are an object, empty when the workflow
// names none.
struct Stored {
  std::string id, script;
  Value templates;
};

// What the operations rely on in a stored workflow.
Result<Stored> stored(const Value& w) {
  FG_WASM_CHECK(workspace::stored(w, "V2Workflow"));
  const Value* script = json::getString(w, "script");
  if (!script || !validId(script->as_string())) return code("v2_workflow_script_required");
  FG_WASM_TRY(t, readTemplates(json::get(w, "templates")));
  return Stored{std::string(workspace::idOf(w)), script->as_string(), std::move(t)};
}

// Expects a list. Deleted Files count as absent, while trashed ones are returned for the caller to
// judge. The pointer leads into `files` and is valid only as long as that list is.
const Value* findFile(const Value& files, std::string_view id) {
  for (const Value& f : files.as_array())
    if (workspace::idOf(f) == id && !workspace::isDeleted(f)) return &f;
  return nullptr;
}

}  // namespace

Result<Value> create(const Value& definition, std::string_view id, std::string_view profileId,
                     std::optional<std::string> folderId, std::optional<std::string> sourceId, int64_t version,
                     std::string_view now) {
  Reader r(definition, "V2WorkflowDefinition", {"name", "description", "script", "inputs", "templates", "icon"});
  std::string name = r.text("name"), description = r.text("description", ""), script = r.text("script");
  std::string icon = r.text("icon", "workflow");
  const Value* inputs = r.raw("inputs");
  const Value* templates = r.raw("templates");
  FG_WASM_CHECK(r.status());
  if (!validId(id)) return code("v2_workflow_id_invalid", "1 to 200 bytes");
  if (profileId.empty()) return code("v2_workflow_profile_required");
  // v2WorkflowCreate refuses such a version too; this check also holds for direct calls.
  if (version < 1) return code("v2_workflow_version_invalid", "a whole number from 1");
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_workflow"));
  if (description.size() > workspace::kMaxText) return code("v2_workflow_description_too_long");
  if (!validId(script)) return code("v2_workflow_script_required");
  // The nested records are checked before the workflow is assembled, so a failure leaves no
  // half-built record.
  FG_WASM_TRY(ins, readInputs(inputs));
  FG_WASM_TRY(slots, readTemplates(templates));
  Value w = workspace::baseRecord(id, profileId, now);
  w.set("name", Value(clean));
  w.set("description", Value(description));
  w.set("icon", Value(icon));
  w.set("version", Value(version));
  w.set("script", Value(script));
  // Null when the definition has no inputs, which readInputs later reads back as taking no input.
  w.set("inputs", std::move(ins));
  w.set("templates", std::move(slots));
  w.set("folderId", textOrNull(folderId));
  w.set("sourceId", textOrNull(sourceId));
  return w;
}

Result<Value> references(const Value& workflow) {
  FG_WASM_TRY(w, stored(workflow));
  Value out = Value::array();
  auto ref = [&](std::string slot, const std::string& id) {
    Value r = Value::object();
    r.set("slot", Value(std::move(slot)));
    r.set("fileId", Value(id));
    out.push(std::move(r));
  };
  // The order is script, templates, Sheet. A File used in several slots is listed once for each.
  ref("script", w.script);
  // The prefix keeps a template slot named `script` apart from the script itself: it is listed as
  // `template:script`.
  for (const auto& [slot, id] : w.templates.as_object()) ref("template:" + slot, id.as_string());
  // Only sheetId matters here, so the columns and defaults are not checked.
  const Value* inputs = json::get(workflow, "inputs");
  if (const Value* sheet = inputs ? json::getString(*inputs, "sheetId") : nullptr) ref("inputs", sheet->as_string());
  return out;
}

Result<Value> remap(const Value& workflow, const Value& mapping) {
  FG_WASM_TRY(w, stored(workflow));
  if (!mapping.is_object()) return code("v2_workflow_mapping_invalid", "a record of File ids");
  // An id without an entry stays as it is. Each id is looked up once: with a to b and b to c in
  // the mapping, a becomes b, not c. Entries that match no reference are not checked.
  auto mapped = [&](const std::string& id) -> Result<std::string> {
    const Value* to = mapping.find(id);
    if (!to) return id;
    if (!to->is_string() || !validId(to->as_string())) return code("v2_workflow_mapping_invalid", "each id maps to an id");
    return to->as_string();
  };
  // Starts from a full copy, so fields that hold no File id carry over, updatedAt and version
  // included.
  Value out = workflow;
  FG_WASM_TRY(script, mapped(w.script));
  out.set("script", Value(script));
  Value slots = Value::object();
  for (const auto& [slot, id] : w.templates.as_object()) {
    FG_WASM_TRY(to, mapped(id.as_string()));
    slots.set(slot, Value(to));
  }
  out.set("templates", std::move(slots));
  // Only the Sheet's File id is mapped. The page and column ids stay, so the binding fits the
  // other Sheet only if that Sheet uses the same ones.
  if (Value* inputs = json::findMutable(out, "inputs"); inputs && inputs->is_object())
    if (const Value* sheet = json::getString(*inputs, "sheetId")) {
      FG_WASM_TRY(to, mapped(sheet->as_string()));
      inputs->set("sheetId", Value(to));
    }
  return out;
}

Result<Value> resolve(const Value& workflow, const Value& context) {
  FG_WASM_TRY(w, stored(workflow));
  if (workspace::isDeleted(workflow)) return code("v2_workflow_deleted");
  Reader r(context, "V2WorkflowReferenceContext", {"profileId", "folderId", "files"});
  std::string profile = r.text("profileId");
  const Value* files = r.raw("files");
  FG_WASM_CHECK(r.status());
  if (!files || !files->is_array()) return Err{"V2WorkflowReferenceContext: field `files` must be a list of records"};
  // The workflow has to belong to the context's profile before its Files are looked up.
  if (workspace::textField(workflow, "profileId") != profile) return code("v2_workflow_profile_mismatch");
  // Missing, of the wrong format and trashed are told apart for the script, in that order.
  const Value* script = findFile(*files, w.script);
  if (!script) return code("v2_workflow_script_missing", w.script);
  if (workspace::textField(*script, "format") != "stream") return code("v2_workflow_script_not_script", w.script);
  if (json::getString(*script, "trashedAt")) return code("v2_workflow_script_trashed", w.script);
  Value slots = Value::object();
  for (const auto& [slot, id] : w.templates.as_object()) {
    const Value* f = findFile(*files, id.as_string());
    // A trashed template is reported as missing; only the script has a code of its own for the
    // trash.
    if (!f || json::getString(*f, "trashedAt")) return code("v2_workflow_template_missing", slot);
    slots.set(slot, id);
  }
  Value out = Value::object();
  out.set("workflowId", Value(w.id));
  // A record without a version counts as version 1.
  out.set("version", json::get(workflow, "version") ? *json::get(workflow, "version") : Value(1));
  out.set("script", Value(w.script));
  out.set("templates", std::move(slots));
  return out;
}

Result<Value> resolveSource(const Value& workflow, const Value& script, std::string_view source,
                            const Value& templates) {
  FG_WASM_TRY(w, stored(workflow));
  // The caller has opened the Files by now, so their ids are compared with the workflow's to make
  // sure the contents belong to it.
  if (workspace::idOf(script) != w.script) return code("v2_workflow_script_mismatch");
  if (workspace::textField(script, "format") != "stream") return code("v2_workflow_script_not_script", w.script);
  // Null is enough for a workflow without template slots; one with slots then fails at its first
  // slot.
  if (!templates.is_null() && !templates.is_object()) return code("v2_workflow_templates_invalid", "opened templates by slot");
  Value made = Value::object();
  // Walks the workflow's slots and not the opened templates, so extra templates are ignored and a
  // missing one is an error.
  for (const auto& [slot, id] : w.templates.as_object()) {
    const Value* t = templates.is_object() ? templates.find(slot) : nullptr;
    if (!t || !t->is_object()) return code("v2_workflow_template_missing", slot);
    Reader r(*t, "V2WorkflowTemplateFile", {"id", "title", "content", "format"});
    std::string tid = r.text("id"), title = r.text("title", ""), content = r.text("content", "");
    std::string format = r.text("format", "markdown");
    FG_WASM_CHECK(r.status());
    // The id is only compared; the result carries title, content and format.
    if (tid != id.as_string()) return code("v2_workflow_template_mismatch", slot);
    Value one = Value::object();
    one.set("title", Value(title));
    one.set("content", Value(content));
    one.set("format", Value(format));
    made.set(slot, std::move(one));
  }
  Value out = Value::object();
  // The hash below covers this text alone: an edited template leaves it unchanged, an edited
  // source does not.
  out.set("source", Value(source));
  // What an approval of the workflow's code holds on to.
  out.set("codeHash", Value("sha256:" + sha256Hex(source)));
  out.set("templates", std::move(made));
  return out;
}

Result<Value> prepareInputs(const Value& workflow, const Value& row, const Value& overrides, std::string_view day) {
  FG_WASM_CHECK(stored(workflow));
  // Checked first because cell puts this day in place of `today` without looking at it again.
  if (!civil::parseDay(day)) return code("v2_workflow_day_invalid", "YYYY-MM-DD");
  FG_WASM_TRY(inputs, readInputs(json::get(workflow, "inputs")));
  // Without inputs the row and the overrides are not looked at, whatever they hold.
  if (inputs.is_null()) return Value();
  const Value& columns = *inputs.find("columns");
  Value out = Value::object();
  // Later layers win; each value checked against its column.
  for (const Value* layer : {inputs.find("defaults"), &overrides, &row}) {
    if (!layer || layer->is_null()) continue;
    if (!layer->is_object()) return code("v2_workflow_input_invalid", "an input row is a record");
    for (const auto& member : layer->as_object()) {
      const std::string& key = member.first;
      const Value& v = member.second;
      auto col = std::find_if(columns.as_array().begin(), columns.as_array().end(),
                              [&](const Value& c) { return workspace::textField(c, "id") == key; });
      if (col == columns.as_array().end()) return code("v2_workflow_input_unknown", key);
      FG_WASM_TRY(value, cell(*col, v, day));
      // A null or empty text in a later layer is set as null and clears the earlier value: default
      // 5 with an empty row value gives null, not 5. To keep a default, the key must be left out.
      out.set(key, std::move(value));
    }
  }
  // Every column is present, unset ones as null, in the columns' order.
  Value ordered = Value::object();
  for (const Value& c : columns.as_array()) {
    const Value* v = out.find(workspace::textField(c, "id"));
    ordered.set(workspace::textField(c, "id"), v ? *v : Value());
  }
  return ordered;
}

namespace {

// The input type of a Sheet column, or none for a column that takes no
// typed-in value (a formula's, a relation's, a list of tags).
std::optional<std::string_view> inputType(const Value& column) {
  const Value* source = json::get(column, "source");
  // Tested before the type, since a formula column may well be of type number and still takes no
  // typed-in value.
  if (source && source->is_object() && workspace::textField(*source, "kind") == "formula") return std::nullopt;
  std::string_view type = workspace::textField(column, "type");
  if (type == "number" || type == "date") return type;
  if (type == "checkbox") return "boolean";
  if (type == "relation" || type == "tags") return std::nullopt;
  // Types not named above are entered as text, and so is a column without a type.
  return "text";
}

Result<Value> bound(const Value& workflow) {
  FG_WASM_TRY(inputs, readInputs(json::get(workflow, "inputs")));
  // Either id being null is enough to count as unbound.
  if (inputs.is_null() || !json::getString(inputs, "sheetId") || !json::getString(inputs, "pageId"))
    return code("v2_workflow_inputs_unbound", "its inputs are not bound to a Sheet page");
  return inputs;
}

// Needs `columns` to be set in `inputs`. The pointer leads into that list, so it must not be used
// after the list is replaced.
const Value* columnOf(const Value& inputs, std::string_view id) {
  for (const Value& c : inputs.find("columns")->as_array())
    if (workspace::textField(c, "id") == id) return &c;
  return nullptr;
}

// A value to be kept in a Sheet cell: a day stays a day there, so "today"
// (read at each run from a workflow's defaults) is not one.
Result<Value> storedCell(const Value& column, const Value& v) {
  // Only date columns refuse it; in a text column `today` is an ordinary word and is kept.
  if (workspace::textField(column, "type") == "date" && v.is_string() && v.as_string() == "today")
    return code("v2_workflow_input_invalid", std::string(workspace::textField(column, "id")) + " is a day YYYY-MM-DD");
  return cell(column, v, "");
}

// A patch of slots: an id adds or replaces a slot, null removes it, and slots not mentioned stay.
// `{a: f1, b: f2}` patched with `{a: null, c: f3}` gives `{b: f2, c: f3}`.
Result<Value> templatesPatched(const Value& current, const Value* patch) {
  if (!patch || patch->is_null()) return current;
  if (!patch->is_object()) return code("v2_workflow_templates_invalid", "a record of slots");
  Value merged = Value::object();
  for (const auto& [slot, id] : current.as_object())
    if (!patch->find(slot)) merged.set(slot, id);
  for (const auto& [slot, id] : patch->as_object())
    if (!id.is_null()) merged.set(slot, id);
  // The patch's ids have not been checked yet, and the merged record can exceed 32 slots even when
  // the current one does not.
  return readTemplates(&merged);
}

}  // namespace

Result<Value> bind(const Value& workflow, std::string_view sheetId, const Value& page, std::string_view now) {
  FG_WASM_CHECK(stored(workflow));
  if (!validId(sheetId)) return code("v2_workflow_sheet_invalid", "a Sheet's File id");
  if (!page.is_object() || !json::getString(page, "id") || !validId(workspace::textField(page, "id")))
    return code("v2_workflow_sheet_page_invalid", "a page of the Sheet with its id");
  const Value* columns = json::get(page, "columns");
  if (!columns || !columns->is_array()) return code("v2_workflow_sheet_page_invalid", "the page's columns are a list");
  // Read before the inputs are replaced, because their defaults may be carried over. Null means
  // that there are none to carry.
  FG_WASM_TRY(before, readInputs(json::get(workflow, "inputs")));
  Value cols = Value::array();
  for (const Value& c : columns->as_array()) {
    if (!c.is_object()) return code("v2_workflow_sheet_page_invalid", "each column is a record");
    auto type = inputType(c);
    // A column that takes no typed-in value is left out; it does not make the page unfit for
    // binding.
    if (!type) continue;
    Value col = Value::object();
    col.set("id", Value(workspace::textField(c, "id")));
    col.set("name", Value(workspace::textField(c, "name")));
    col.set("type", Value(*type));
    // Supplies the id as the name of an unnamed column, and fails the whole binding when a column
    // id has characters a slot name may not have.
    FG_WASM_TRY(read, readColumn(col));
    cols.push(std::move(read));
  }
  // Counts input columns only: a page of 70 columns of which 10 are formulas gives 60 and passes.
  if (cols.as_array().size() > kMaxColumns) return code("v2_workflow_input_column_invalid", "a list of at most 64 columns");
  Value inputs = Value::object();
  inputs.set("sheetId", Value(sheetId));
  inputs.set("pageId", Value(workspace::textField(page, "id")));
  // Has to be in place before the defaults are filtered, since columnOf looks the columns up in
  // `inputs`.
  inputs.set("columns", std::move(cols));
  // A default is kept while its column is still there and it still fits the
  // column's type; readInputs checks the rest (ids once, the limits).
  Value defaults = Value::object();
  if (!before.is_null())
    for (const auto& [key, v] : before.find("defaults")->as_object()) {
      const Value* col = columnOf(inputs, key);
      // When a column turns from text to number, a default `abc` is dropped without an error.
      // `today` is tested apart because cell would replace it with the empty day passed here.
      if (col && ((v.is_string() && v.as_string() == "today" && workspace::textField(*col, "type") == "date") ||
                  cell(*col, v, "").ok()))
        defaults.set(key, v);
    }
  inputs.set("defaults", std::move(defaults));
  FG_WASM_TRY(checked, readInputs(&inputs));
  Value out = workflow;
  out.set("inputs", std::move(checked));
  // Binding marks the record as updated but leaves its version as it was.
  out.set("updatedAt", Value(now));
  return out;
}

Result<Value> customize(const Value& request) {
  Reader r(request, "V2WorkflowCustomizeRequest", {"workflow", "id", "profileId", "patch", "now"});
  const Value* workflow = r.raw("workflow");
  std::string id = r.text("id"), now = r.text("now");
  auto profile = r.nullableText("profileId");
  const Value* patch = r.raw("patch");
  FG_WASM_CHECK(r.status());
  // raw reports no error for a missing field, so its absence is checked here.
  if (!workflow) return Err{"V2WorkflowCustomizeRequest: missing field `workflow`"};
  FG_WASM_TRY(w, stored(*workflow));
  if (workspace::isDeleted(*workflow)) return code("v2_workflow_deleted");
  // With the original's own id the copy would not be a separate record.
  if (!validId(id) || id == w.id) return code("v2_workflow_id_invalid", "a new id of 1 to 200 bytes");
  Value none = Value::object();
  // An absent or null patch is read as an empty record, so each field falls back to the original's
  // value.
  Reader p(patch && !patch->is_null() ? *patch : none, "V2WorkflowCustomization",
           {"name", "description", "icon", "templates", "defaults"});
  std::string name = p.text("name", workspace::textField(*workflow, "name"));
  std::string description = p.text("description", workspace::textField(*workflow, "description"));
  std::string icon = p.text("icon", json::getString(*workflow, "icon") ? workspace::textField(*workflow, "icon") : "workflow");
  const Value* templates = p.raw("templates");
  const Value* defaults = p.raw("defaults");
  FG_WASM_CHECK(p.status());
  // A null or empty profileId leaves the copy with the original's owner.
  std::string owner = profile && !profile->empty() ? *profile : std::string(workspace::textField(*workflow, "profileId"));
  if (owner.empty()) return code("v2_workflow_profile_required");
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_workflow"));
  if (description.size() > workspace::kMaxText) return code("v2_workflow_description_too_long");
  FG_WASM_TRY(slots, templatesPatched(w.templates, templates));
  // Read even when no defaults are patched, so the copy gets checked inputs in either case.
  FG_WASM_TRY(inputs, readInputs(json::get(*workflow, "inputs")));
  if (defaults && !defaults->is_null()) {
    if (inputs.is_null()) return code("v2_workflow_input_unknown", "this workflow takes no input");
    if (!defaults->is_object()) return code("v2_workflow_input_invalid", "the defaults are a record");
    Value merged = Value::object();
    // Merges as templatesPatched does: null removes a default, a value replaces or adds one, the
    // others stay.
    for (const auto& [key, v] : inputs.find("defaults")->as_object())
      if (!defaults->find(key)) merged.set(key, v);
    for (const auto& [key, v] : defaults->as_object())
      if (!v.is_null()) merged.set(key, v);
    inputs.set("defaults", std::move(merged));
    // The patched defaults are still unchecked; this pass refuses unknown columns and values of
    // the wrong type.
    FG_WASM_TRY(checked, readInputs(&inputs));
    inputs = std::move(checked);
  }
  // A fresh record rather than a copy of the original, so only the fields set below are carried
  // over.
  Value out = workspace::baseRecord(id, owner, now);
  out.set("name", Value(clean));
  out.set("description", Value(description));
  out.set("icon", Value(icon));
  // The copy counts its own versions from 1; the original's number is kept in customizedFrom.
  out.set("version", Value(int64_t(1)));
  // The script File is shared, not duplicated: both workflows name the same id.
  out.set("script", Value(w.script));
  out.set("inputs", std::move(inputs));
  out.set("templates", std::move(slots));
  out.set("folderId", json::get(*workflow, "folderId") ? *json::get(*workflow, "folderId") : Value());
  // The built-in a customised copy comes from stays its source, through any
  // number of copies.
  const Value* source = json::getString(*workflow, "sourceId");
  out.set("sourceId", Value(source ? source->as_string() : w.id));
  // Names the direct parent, unlike sourceId. If B was customised from A and C from B, C has
  // sourceId A and customizedFrom B.
  Value from = Value::object();
  from.set("id", Value(w.id));
  from.set("version", json::get(*workflow, "version") ? *json::get(*workflow, "version") : Value(int64_t(1)));
  out.set("customizedFrom", std::move(from));
  return out;
}

Result<Value> setInput(const Value& workflow, const Value& value, const Value& rowIndex, std::string_view pageId,
                       std::string_view columnId, std::string_view now) {
  FG_WASM_CHECK(stored(workflow));
  FG_WASM_TRY(inputs, bound(workflow));
  // A cell meant for a page other than the bound one is refused, even if a column of the same id
  // exists there.
  if (pageId != workspace::textField(inputs, "pageId")) return code("v2_workflow_input_page_mismatch", pageId);
  const Value* column = columnOf(inputs, columnId);
  if (!column) return code("v2_workflow_input_unknown", columnId);
  // The range test comes before the casts, which are undefined for doubles outside int64_t. 2.5
  // fails as it comes back as 2, and NaN fails the first comparison.
  if (!rowIndex.is_null() &&
      !(rowIndex.is_number() && rowIndex.as_double() >= 0 && rowIndex.as_double() <= 9007199254740991.0 &&
        rowIndex.as_double() == double(int64_t(rowIndex.as_double()))))
    return code("v2_workflow_input_row_invalid", "a row's index from 0, or null for a new row");
  FG_WASM_TRY(v, storedCell(*column, value));
  // Describes one cell to be written; neither the workflow nor a Sheet is changed here.
  Value out = Value::object();
  out.set("sheetId", *inputs.find("sheetId"));
  out.set("pageId", Value(pageId));
  out.set("rowIndex", rowIndex.is_null() ? Value() : Value(int64_t(rowIndex.as_double())));
  out.set("columnId", Value(columnId));
  // Null when an empty text was entered.
  out.set("value", std::move(v));
  out.set("updatedAt", Value(now));
  return out;
}

Result<Value> planApplication(const Value& request) {
  Reader r(request, "V2WorkflowApplicationRequest", {"workflow", "page", "values", "rowId", "day", "now"});
  const Value* workflow = r.raw("workflow");
  const Value* page = r.raw("page");
  const Value* values = r.raw("values");
  std::string rowId = r.text("rowId"), day = r.text("day"), now = r.text("now");
  FG_WASM_CHECK(r.status());
  if (!workflow) return Err{"V2WorkflowApplicationRequest: missing field `workflow`"};
  if (!page) return Err{"V2WorkflowApplicationRequest: missing field `page`"};
  FG_WASM_TRY(w, stored(*workflow));
  if (workspace::isDeleted(*workflow)) return code("v2_workflow_deleted");
  FG_WASM_TRY(inputs, bound(*workflow));
  // The page has to be the bound one, as the column ids are only checked against that binding.
  if (!page->is_object() || workspace::textField(*page, "id") != workspace::textField(inputs, "pageId"))
    return code("v2_workflow_input_page_mismatch", page->is_object() ? workspace::textField(*page, "id") : "");
  const Value* columns = json::get(*page, "columns");
  const Value* rows = json::get(*page, "rows");
  // Rows may be left out, which reads as a page without rows; columns may not.
  if (!columns || !columns->is_array() || (rows && !rows->is_array()))
    return code("v2_workflow_sheet_page_invalid", "the page's columns and rows are lists");
  // The page may have changed since the workflow was bound: every input
  // column must still be there with the type it was bound with.
  for (const Value& c : inputs.find("columns")->as_array()) {
    std::string_view id = workspace::textField(c, "id");
    auto at = std::find_if(columns->as_array().begin(), columns->as_array().end(),
                           [&](const Value& pc) { return pc.is_object() && workspace::textField(pc, "id") == id; });
    // Compares input types, not the page's own: a checkbox column was bound as `boolean`. A column
    // that has become a formula has no input type and so never matches. Columns added to the page
    // since are ignored.
    if (at == columns->as_array().end() || inputType(*at) != workspace::textField(c, "type"))
      return code("v2_workflow_input_column_missing", id);
  }
  if (!validId(rowId)) return code("v2_workflow_input_row_invalid", "a new row's id of 1 to 200 bytes");
  // The plan adds a row, so its id must not be taken on this page.
  if (rows)
    for (const Value& row : rows->as_array())
      if (row.is_object() && workspace::idOf(row) == rowId) return code("v2_workflow_input_row_exists", rowId);
  if (values && !values->is_null() && !values->is_object()) return code("v2_workflow_input_invalid", "an input row is a record");
  Value cells = Value::object();
  if (values && values->is_object())
    for (const auto& [key, v] : values->as_object()) {
      const Value* col = columnOf(inputs, key);
      if (!col) return code("v2_workflow_input_unknown", key);
      FG_WASM_TRY(stored, storedCell(*col, v));
      // Empty values are left out instead of set to null, so that prepareInputs falls back to the
      // default: default 5 with an empty entry gives 5 in the input and no cell in the row.
      if (!stored.is_null()) cells.set(key, std::move(stored));
    }
  // Must run before `cells` is moved into the row below. It also checks the day and replaces a
  // default of `today` with it.
  FG_WASM_TRY(input, prepareInputs(*workflow, cells, Value(), day));
  Value row = Value::object();
  row.set("id", Value(rowId));
  // The row holds only what was entered; defaults appear in `input` and not in the Sheet's new
  // row.
  row.set("cells", std::move(cells));
  Value out = Value::object();
  out.set("workflowId", Value(w.id));
  out.set("version", json::get(*workflow, "version") ? *json::get(*workflow, "version") : Value(int64_t(1)));
  out.set("sheetId", *inputs.find("sheetId"));
  out.set("pageId", *inputs.find("pageId"));
  out.set("row", std::move(row));
  out.set("input", std::move(input));
  out.set("submittedAt", Value(now));
  return out;
}

}  // namespace fg::store::workflows
