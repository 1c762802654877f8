/*
 * Maps tool names to action types and checks model calls against a built-in catalogue. The first
 * call that needs the catalogue parses it, matches each tool with the action table and compiles
 * its schema; later calls read the same immutable result. Lookups by tool name go through
 * compiled, and both checkCall and toolCallToAction pass arguments through checkArguments, so they
 * accept and refuse the same ones. A catalogue that fails to load is reported by catalogue and
 * kernelCatalogue, while name lookups then find nothing.
 */
#include "tools.hpp"

#include <array>
#include <span>
#include <vector>

#include "schema.hpp"

namespace fg::oru::tools {
namespace {

// Action type first, tool name second. The pairs must be written out because one cannot be derived
// from the other: deskList is file_list and mdEdit is file_replace_text. Lookup takes the first
// match, so a tool name should stand here once. A tool added to the catalogue needs its row here
// as well, or loading fails as a whole; a row without a catalogue entry does no harm to loading,
// but its tool stays unknown to definition and toolCallToAction.
constexpr ActionName kActions[] = {
    {"createTask", "create_task"},
    {"completeTask", "complete_task"},
    {"updateTask", "update_task"},
    {"deleteTask", "delete_task"},
    {"listTasks", "list_tasks"},
    {"createTaskList", "create_task_list"},
    {"updateTaskList", "update_task_list"},
    {"deleteTaskList", "delete_task_list"},
    {"createEvent", "create_event"},
    {"updateEvent", "update_event"},
    {"deleteEvent", "delete_event"},
    {"querySchedule", "query_schedule"},
    {"setTimer", "set_timer"},
    {"deskList", "file_list"},
    {"searchConversations", "search_conversations"},
    {"deskOpen", "file_open"},
    {"folderCreate", "folder_create"},
    {"deskCreate", "file_create"},
    {"deskUpdate", "file_update"},
    {"mdEdit", "file_replace_text"},
    {"deskMove", "file_move"},
    {"deskDelete", "file_delete"},
    {"mdOutline", "md_outline"},
    {"fileBlocks", "file_blocks"},
    {"fileBlockMove", "file_block_move"},
    {"fileBlockSetCollapsed", "file_block_set_collapsed"},
    {"fileBlockReference", "file_block_reference"},
    {"sheetView", "sheet_view"},
    {"sheetAddRow", "sheet_add_row"},
    {"sheetSetCell", "sheet_set_cell"},
    {"sheetAddColumn", "sheet_add_column"},
    {"sheetSetColumnType", "sheet_set_column_type"},
    {"sheetSetColumnFormula", "sheet_set_column_formula"},
    {"sheetDeleteRow", "sheet_delete_row"},
    {"sheetDeleteColumn", "sheet_delete_column"},
    {"sheetMoveRow", "sheet_move_row"},
    {"sheetMoveColumn", "sheet_move_column"},
    {"sheetFunctions", "sheet_functions"},
    {"slideComposeDeck", "slide_compose_deck"},
    {"slideCompose", "slide_compose"},
    {"slideRead", "slide_read"},
    {"slideAdd", "slide_add"},
    {"slideRemove", "slide_remove"},
    {"slideReorder", "slide_reorder"},
    {"slideDuplicate", "slide_duplicate"},
    {"slideSetTheme", "slide_set_theme"},
    {"slideSetText", "slide_set_text"},
    {"slideAddImage", "slide_add_image"},
    {"slideAddDiagram", "slide_add_diagram"},
    {"slideSetTransition", "slide_set_transition"},
    {"slideSetAnimation", "slide_set_animation"},
    {"slideSetBuildOrder", "slide_set_build_order"},
    {"slideSetNotes", "slide_set_notes"},
    {"canvasRead", "canvas_read"},
    {"canvasDiagram", "canvas_diagram"},
    {"canvasEdit", "canvas_edit"},
    {"projectDescribe", "project_describe"},
    {"projectListFiles", "project_list_files"},
    {"projectSearch", "project_search"},
    {"projectRead", "project_read"},
    {"projectOutline", "project_outline"},
    {"projectGitStatus", "project_git_status"},
    {"projectGitDiff", "project_git_diff"},
    {"projectGitLog", "project_git_log"},
    {"projectShowFolder", "project_show_folder"},
    {"docAppend", "doc_append"},
    {"docInsert", "doc_insert"},
    {"docGetOutline", "doc_get_outline"},
    {"docReplaceBlock", "doc_replace_block"},
    {"docDeleteBlock", "doc_delete_block"},
    {"docSetHeading", "doc_set_heading"},
    {"docInsertLink", "doc_insert_link"},
    {"docTableCreate", "doc_table_create"},
    {"docTableSetCell", "doc_table_set_cell"},
    {"docEditBlocks", "doc_edit_blocks"},
    {"docFormatBlocks", "doc_format_blocks"},
    {"docSetPageLayout", "doc_set_page_layout"},
    {"graphQuery", "graph_query"},
    {"graphTag", "graph_tag"},
    {"graphLink", "graph_link"},
    {"skillPropose", "skill_propose"},
    {"skillSearch", "skill_search"},
    {"skillRead", "skill_read"},
    {"readerRead", "reader_read"},
    {"readerNavigate", "reader_navigate"},
    {"webFetch", "web_fetch"},
    {"webSearch", "web_search"},
    {"gitRepos", "git_repos"},
    {"gitTree", "git_tree"},
    {"gitRead", "git_read"},
    {"gitSearch", "git_search"},
    {"gitLog", "git_log"},
    {"streamRead", "stream_read"},
    {"streamWrite", "stream_write"},
    {"streamFormat", "stream_format"},
    {"streamRun", "stream_run"},
    {"streamApply", "stream_apply"},
    {"pageCompose", "page_compose"},
    {"pageAddBlock", "page_add_block"},
    {"pageUpdateBlock", "page_update_block"},
    {"pageRemoveBlock", "page_remove_block"},
    {"pageSetTheme", "page_set_theme"},
    {"pageLinkInventory", "page_link_inventory"},
    {"pageGetOutline", "page_get_outline"},
    {"verifyIdentity", "verify_identity"},
    {"routineList", "routine_list"},
    {"routineSetup", "routine_setup"},
    {"routineLog", "routine_log"},
    {"routineHistory", "routine_history"},
    {"templateList", "template_list"},
    {"templateCreate", "template_create"},
    {"templateUse", "template_use"},
    {"themeList", "theme_list"},
    {"themeCreate", "theme_create"},
    {"themeUpdate", "theme_update"},
    {"themeApply", "theme_apply"},
    {"settingsGet", "settings_get"},
    {"settingsSet", "settings_set"},
    {"grantRequest", "grant_request"},
    {"imageGenerate", "image_generate"},
    {"connectionList", "connection_list"},
    {"connectionCheck", "connection_check"},
    {"connectionSetup", "connection_setup"},
    {"connectionRemove", "connection_remove"},
    {"memoryList", "memory_list"},
    {"memorySearch", "memory_search"},
    {"memoryForget", "memory_forget"},
    {"memorySave", "memory_save"},
    {"listNotes", "list_notes"},
    {"createFile", "create_file"},
    {"updateFile", "update_file"},
    {"deleteFile", "delete_file"},};

// Not actions: the model shows something, asks about the device or itself,
// or paces and compacts its own turn.
constexpr std::string_view kControls[] = {"display", "environment", "introspect", "capabilities", "breathe", "condense"};

// The included file supplies the initializer itself, so its content must be valid C++ that can
// fill a char array, not bare JSON. The directive needs a line of its own.
constexpr char kCatalogueText[] =
#include "catalogue.inc"
    ;

// A tool as a call is checked against it: its entry in the catalogue and
// its arguments' schema compiled.
struct Compiled {
  // A copy of the entry's name, compared on each lookup.
  std::string name;
  // Points into Loaded::all, so that list must not change once the pointer is taken.
  const Value* entry;
  // Compiled ahead so that checking a call does not have to read the schema again.
  schema::Program check;
};

// When `error` is not empty the lists may be half filled and `tools` is empty, so readers must
// look at `error` first.
struct Loaded {
  Value all;
  Value kernel;
  std::vector<Compiled> tools;
  std::string error;
};

// Parsed and checked on first use; the catalogue is the engine's own text,
// so it is read once per instance and never changes after.
const Loaded& loaded() {
  // A local static is initialised once, even when several threads arrive together. A failure is
  // kept just the same: the error stays until the process ends and loading is not tried again.
  static const Loaded l = [] {
    Loaded out;
    auto parsed = json::parse(kCatalogueText);
    if (!parsed.ok()) {
      out.error = "tool catalogue: " + parsed.error();
      return out;
    }
    out.all = Value::array();
    out.kernel = Value::array();
    // The first unsound tool stops the loop; there is no partial catalogue that merely leaves it
    // out.
    for (const auto& t : parsed.value().as_array()) {
      const Value* name = json::getString(t, "name");
      if (!name) {
        out.error = "tool catalogue: a tool without a name";
        return out;
      }
      // The table is asked, not the catalogue, so an entry cannot bring an action type of its own.
      auto type = toolNameToActionType(name->as_string());
      if (!type) {
        out.error = "tool catalogue: " + name->as_string() + " names no action";
        return out;
      }
      const Value* params = t.find("parameters");
      // A missing schema is turned into the same kind of error text as a bad one, so `params` is
      // known to be set from here on.
      if (auto bad = params ? schema::checkSchema(*params) : std::optional<std::string>("no parameters")) {
        out.error = "tool catalogue: " + name->as_string() + ": " + *bad;
        return out;
      }
      // Builds a new entry instead of keeping the parsed one: actionType is added from the table,
      // and members not named here are left behind.
      Value entry = Value::object();
      entry.set("name", *name);
      entry.set("description", *t.find("description"));
      entry.set("actionType", Value(std::string(*type)));
      entry.set("service", *t.find("service"));
      entry.set("undoable", *t.find("undoable"));
      entry.set("kernel", *t.find("kernel"));
      entry.set("parameters", *params);
      // Copied before the move on the next line empties `entry`; the two lines cannot change
      // places. A kernel tool is thus held twice, and the compiled tools point at the copy in
      // `all`.
      if (t.find("kernel")->as_bool()) out.kernel.push(entry);
      out.all.push(std::move(entry));
    }
    // The entries no longer move once the list is whole.
    for (const auto& t : out.all.as_array()) {
      const Value* params = t.find("parameters");
      // A second pass is needed because pushing to a list may move its elements, which would leave
      // pointers taken in the first loop dangling.
      out.tools.push_back({t.find("name")->as_string(), &t, schema::Program::compile(*params)});
    }
    return out;
  }();
  return l;
}

}  // namespace

// The span views a constant table, so it stays valid for the whole run and needs no loaded
// catalogue.
std::span<const ActionName> actionTypes() { return kActions; }

bool isControlTool(std::string_view name) {
  // Looks only at the fixed list, so the answer does not depend on the catalogue.
  for (auto c : kControls)
    if (c == name) return true;
  return false;
}

std::optional<std::string_view> toolNameToActionType(std::string_view name) {
  // Compares the tool name exactly, case included: "create_task" gives "createTask", while
  // "createTask" gives nothing.
  for (const auto& a : kActions)
    if (a.tool == name) return a.type;
  return std::nullopt;
}

Result<const Value*> catalogue() {
  const Loaded& l = loaded();
  if (!l.error.empty()) return wasm::Err{l.error};
  // The pointer goes to the shared static, so the caller neither frees it nor has to copy the
  // list.
  return &l.all;
}

Result<const Value*> kernelCatalogue() {
  const Loaded& l = loaded();
  if (!l.error.empty()) return wasm::Err{l.error};
  return &l.kernel;
}

namespace {
const Compiled* compiled(std::string_view name) {
  const Loaded& l = loaded();
  // A broken catalogue looks like an unknown tool to callers of this function; only catalogue and
  // kernelCatalogue tell why.
  if (!l.error.empty()) return nullptr;
  for (const auto& t : l.tools)
    if (t.name == name) return &t;
  return nullptr;
}

// Arguments as JSON text (empty for none) checked against the tool's
// schema: nothing when they fit, else the model's error text; `input` gets
// them read.
std::optional<std::string> checkArguments(const Compiled& tool, std::string_view text, Value& input) {
  // With no text, `input` is checked as the caller filled it: the empty object from checkCall, or
  // an object the provider sent ready-made. A tool with required arguments can therefore still
  // refuse an empty call.
  if (!text.empty()) {
    auto parsed = json::parse(text);
    // The parser's own message is left out; the text names only the tool.
    if (!parsed.ok()) return "The arguments of " + tool.name + " are not valid JSON.";
    input = std::move(parsed.value());
  }
  // Runs for text and ready-made objects alike, so the form the arguments came in does not change
  // what is accepted.
  if (auto bad = tool.check.validate(input)) return "Invalid arguments for " + tool.name + ": " + *bad + ".";
  return std::nullopt;
}
}  // namespace

const Value* definition(std::string_view name) {
  const Compiled* t = compiled(name);
  return t ? t->entry : nullptr;
}

std::optional<std::optional<std::string>> checkCall(std::string_view name, std::string_view arguments) {
  const Compiled* t = compiled(name);
  // The outer optional is empty only here. Callers must test it first: an empty inner one means
  // the arguments fit, an empty outer one that there is no such tool.
  if (!t) return std::nullopt;
  Value input = Value::object();
  return checkArguments(*t, arguments, input);
}

bool undoable(std::string_view name) {
  const Value* d = definition(name);
  // An unknown tool counts as not undoable.
  return d && d->find("undoable")->as_bool();
}

// Has three outcomes: an error when the call itself has no usable shape, an empty optional for an
// unknown tool, and otherwise an action. Bad arguments are not an error of the function; they
// travel inside the action.
Result<std::optional<Value>> toolCallToAction(const Value& call) {
  if (!call.is_object()) return wasm::Err{"tool call: expected an object"};
  const Value* name = json::getString(call, "name");
  if (!name) return wasm::Err{"tool call: missing name"};
  const Compiled* tool = compiled(name->as_string());
  if (!tool) return std::optional<Value>();
  Value action = Value::object();
  // Taken from the catalogue entry, so a call of create_task becomes an action of type createTask.
  action.set("type", *tool->entry->find("actionType"));
  action.set("tool", *name);
  const Value* id = json::getString(call, "id");
  // A call without a text id still becomes an action, with null as its callId.
  action.set("callId", id ? *id : Value());
  // Providers send the arguments as JSON text (OpenAI-style) or as an
  // object (Anthropic, Gemini, Ollama); none at all means no arguments.
  const Value* raw = call.find("arguments");
  Value input = Value::object();
  std::optional<std::string> bad;
  if (raw && raw->is_string()) {
    bad = checkArguments(*tool, raw->as_string(), input);
  } else {
    // A missing or null member leaves the empty object in place. Anything else, even a number or a
    // list, is handed on as it is for the schema to judge.
    if (raw && !raw->is_null()) input = *raw;
    bad = checkArguments(*tool, std::string_view(), input);
  }
  // Exactly one of `error` and `input` is set, so a reader can tell the cases apart by which
  // member is there.
  if (bad) action.set("error", Value(std::move(*bad)));
  else action.set("input", std::move(input));
  return std::optional<Value>(std::move(action));
}

}  // namespace fg::oru::tools
