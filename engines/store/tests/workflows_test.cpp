// Workflows: the record made from a definition, the Files it refers to
// (listed, remapped, found among the caller's records) and the input row a
// run gets.
#include <gtest/gtest.h>

#include "json.hpp"
#include "json_text.hpp"
#include "workflows/workflows.hpp"

namespace {

namespace wf = fg::store::workflows;
using fg::json::Value;
using store_test::j;
using store_test::kNow;
using store_test::s;

// Checks a workflow's life from definition to run: creating the record, finding and remapping the
// Files it names, binding its inputs to a Sheet page, customising it, and planning the input row
// of a run. Most tests start from the record that workflow() makes of this definition, or from the
// bound form boundWorkflow() derives from it. Results pass through error(), which turns success
// and failure alike into text, so one table can hold both. The definition is deliberately uneven:
// a padded name, slots out of alphabetical order, a column without a type, and the default
// "today", which becomes a date later.
const char* kDefinition = R"({"name":"  Morning plan ","script":"file-s","templates":{"standup":"file-t","brief":"file-b"},
  "inputs":{"columns":[{"id":"focus","name":"Focus"},{"id":"hours","type":"number"},{"id":"day","type":"date"},
  {"id":"urgent","type":"boolean"}],"defaults":{"hours":2,"day":"today"}}})";

// Makes the shared record with version 3 and a source id, which the customising test later tells
// apart from the copy's own. A failure is reported here and an empty Value returned, so the
// calling test still runs on.
Value workflow() {
  auto r = wf::create(j(kDefinition), "wf-1", "human", std::nullopt, std::string("builtin-morning"), 3, kNow);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

// Success becomes "ok: " plus the JSON and failure the bare message. A case that expects a refusal
// therefore shows the unexpected record when the call succeeds.
std::string error(fg::wasm::Result<Value> r) { return r.ok() ? "ok: " + s(r.value()) : r.error(); }

TEST(Workflows, CreateShapesTheRecordAndRefusesBadDefinitions) {
  Value w = workflow();
  EXPECT_EQ(s(*w.find("name")), R"("Morning plan")");
  // Slots come out sorted by name, so brief stands before standup although the definition has them
  // the other way round.
  EXPECT_EQ(s(*w.find("templates")), R"({"brief":"file-b","standup":"file-t"})");
  EXPECT_EQ(s(*w.find("version")), "3");
  EXPECT_EQ(s(*w.find("sourceId")), R"("builtin-morning")");
  EXPECT_EQ(s(*w.find("profileId")), R"("human")");
  struct Case { const char* definition; const char* error; };
  // Whole messages are compared, not just codes. The name of one space is empty once trimmed.
  // Defaults are checked against the columns at creation: "two" does not fit the number column x,
  // and y matches no column.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"name":" ","script":"s"})", "v2_workflow_name_required"},
           {R"({"name":"A"})", "V2WorkflowDefinition: missing field `script`"},
           {R"({"name":"A","script":"s","templates":{"a b":"f"}})", "v2_workflow_template_slot_invalid: letters, digits, - and _, at most 64"},
           {R"({"name":"A","script":"s","templates":{"a":7}})", "v2_workflow_templates_invalid: each slot names a File"},
           {R"({"name":"A","script":"s","inputs":{"columns":[{"id":"x","type":"colour"}]}})",
            "v2_workflow_input_column_invalid: text, number, date or boolean"},
           {R"({"name":"A","script":"s","inputs":{"columns":[{"id":"x"},{"id":"x"}]}})", "v2_workflow_input_column_invalid: each column id once"},
           {R"({"name":"A","script":"s","inputs":{"columns":[{"id":"x","type":"number"}],"defaults":{"x":"two"}}})",
            "v2_workflow_input_invalid: x is a number"},
           {R"({"name":"A","script":"s","inputs":{"columns":[],"defaults":{"y":1}}})", "v2_workflow_input_unknown: y"},
       }) {
    EXPECT_EQ(error(wf::create(j(c.definition), "wf", "human", std::nullopt, std::nullopt, 1, kNow)), c.error) << c.definition;
  }
}

TEST(Workflows, ReferencesAndRemap) {
  Value w = workflow();
  // The script comes first, then the templates in slot order, with a prefix that keeps a template
  // slot named script apart from the script itself.
  EXPECT_EQ(s(wf::references(w).value()),
            R"([{"slot":"script","fileId":"file-s"},{"slot":"template:brief","fileId":"file-b"},{"slot":"template:standup","fileId":"file-t"}])");
  // The map leaves out file-b on purpose: an id without an entry keeps its old value, so brief
  // still points to file-b afterwards.
  auto moved = wf::remap(w, j(R"({"file-s":"copy-s","file-t":"copy-t"})"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(s(*moved.value().find("script")), R"("copy-s")");
  EXPECT_EQ(s(*moved.value().find("templates")), R"({"brief":"file-b","standup":"copy-t"})");
  // An empty target is refused rather than stored, since the script would then name no File.
  EXPECT_EQ(error(wf::remap(w, j(R"({"file-s":""})"))), "v2_workflow_mapping_invalid: each id maps to an id");
}

TEST(Workflows, ResolveFindsTheScriptAndTemplatesAmongLiveFiles) {
  Value w = workflow();
  // Builds the caller's side as text around a list of files. The profile is the workflow's own,
  // human, so the cases below fail on their files and not on the profile.
  auto ctx = [](const std::string& files) { return j(R"({"profileId":"human","files":)" + files + "}"); };
  const std::string script = R"({"id":"file-s","format":"stream"})";
  const std::string templates = R"({"id":"file-t","format":"markdown"},{"id":"file-b","format":"docs"})";
  // Both markdown and docs Files serve as templates, while the script has to be a stream File. The
  // answer carries the version, so a run can tell which state of the workflow it resolved.
  EXPECT_EQ(error(wf::resolve(w, ctx("[" + script + "," + templates + "]"))),
            R"(ok: {"workflowId":"wf-1","version":3,"script":"file-s","templates":{"brief":"file-b","standup":"file-t"}})");
  struct Case { std::string files; const char* error; };
  // A deleted script counts as missing, while a trashed one gets its own message. A File that is
  // there in the wrong format is a third case. For templates the message names the slot, brief,
  // and not the File id.
  for (const Case& c : std::vector<Case>{
           {"[" + templates + "]", "v2_workflow_script_missing: file-s"},
           {R"([{"id":"file-s","format":"stream","deleted":true},)" + templates + "]", "v2_workflow_script_missing: file-s"},
           {R"([{"id":"file-s","format":"markdown"},)" + templates + "]", "v2_workflow_script_not_script: file-s"},
           {R"([{"id":"file-s","format":"stream","trashedAt":"2026-01-01T00:00:00.000Z"},)" + templates + "]",
            "v2_workflow_script_trashed: file-s"},
           {"[" + script + R"(,{"id":"file-t","format":"markdown"}])", "v2_workflow_template_missing: brief"},
       }) {
    EXPECT_EQ(error(wf::resolve(w, ctx(c.files))), c.error) << c.files;
  }
  // The file list is empty too, so the script would also be missing; the profile error shows that
  // the profile is checked first.
  EXPECT_EQ(error(wf::resolve(w, j(R"({"profileId":"work","files":[]})"))), "v2_workflow_profile_mismatch");
}

TEST(Workflows, ResolveSourceHashesTheCodeAndTakesEachTemplate) {
  Value w = workflow();
  Value script = j(R"({"id":"file-s","format":"stream"})");
  // Templates are keyed by slot here, not by File id. The brief record leaves out title and
  // content, and the standup one its format, to bring out the defaults.
  Value t = j(R"({"standup":{"id":"file-t","title":"Standup","content":"# {{date}}"},"brief":{"id":"file-b","format":"docs"}})");
  auto a = wf::resolveSource(w, script, "fg.createTask('a')", t);
  ASSERT_TRUE(a.ok()) << a.error();
  // Absent title and content become empty texts and an absent format becomes markdown, while the
  // docs format that was given stays.
  EXPECT_EQ(s(*a.value().find("templates")),
            R"({"brief":{"title":"","content":"","format":"docs"},"standup":{"title":"Standup","content":"# {{date}}","format":"markdown"}})");
  std::string hash = a.value().find("codeHash")->as_string();
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(hash.rfind("sha256:", 0), 0u);
  // The script record is the same in both calls and just the code differs, so the hash has to
  // depend on the code passed in.
  EXPECT_NE(hash, wf::resolveSource(w, script, "fg.createTask('b')", t).value().find("codeHash")->as_string());
  // The script handed over must be the one the workflow names: other is not file-s, so its code is
  // not taken.
  EXPECT_EQ(error(wf::resolveSource(w, j(R"({"id":"other","format":"stream"})"), "", t)), "v2_workflow_script_mismatch");
  EXPECT_EQ(error(wf::resolveSource(w, script, "", j(R"({"standup":{"id":"file-t"}})"))), "v2_workflow_template_missing: brief");
}

TEST(Workflows, InputRowLayersDefaultsOverridesAndTheRow) {
  Value w = workflow();
  struct Case { const char* row; const char* overrides; const char* out; };
  // Three layers decide a cell: the row wins over the overrides, and those over the defaults. For
  // hours that gives 2 from the default, 4 once overridden, and 1.5 when the row has its own. A
  // column with no value in any layer is still present, as null. An empty day in the row counts as
  // a value, so it gives null and does not fall back to "today". 2026-02-30 has the right form but
  // is no real day, so it is refused.
  for (const Case& c : std::initializer_list<Case>{
           {"null", "null", R"(ok: {"focus":null,"hours":2,"day":"2026-03-02","urgent":null})"},
           {R"({"focus":"Ship"})", R"({"hours":4})", R"(ok: {"focus":"Ship","hours":4,"day":"2026-03-02","urgent":null})"},
           {R"({"hours":1.5,"day":"2026-02-28","urgent":true})", R"({"hours":4})",
            R"(ok: {"focus":null,"hours":1.5,"day":"2026-02-28","urgent":true})"},
           {R"({"day":""})", "null", R"(ok: {"focus":null,"hours":2,"day":null,"urgent":null})"},
           {R"({"day":"2026-02-30"})", "null", "v2_workflow_input_invalid: day is a day YYYY-MM-DD"},
           {R"({"urgent":"yes"})", "null", "v2_workflow_input_invalid: urgent is true or false"},
           {R"({"mood":"ok"})", "null", "v2_workflow_input_unknown: mood"},
       }) {
    // The last argument is the day of the run, which the default "today" turns into.
    EXPECT_EQ(error(wf::prepareInputs(w, j(c.row), j(c.overrides), "2026-03-02")), c.out) << c.row;
  }
  auto none = wf::create(j(R"({"name":"A","script":"s"})"), "wf", "human", std::nullopt, std::nullopt, 1, kNow);
  // A workflow without inputs has no row to shape, so the answer is null and not an empty record.
  EXPECT_EQ(error(wf::prepareInputs(none.value(), Value(), Value(), "2026-03-02")), "ok: null");
}

// The page of a Sheet the forms of these tests are bound to: a column per
// kind of cell, of which a formula's, a relation's and tags take no input.
const char* kPage = R"({"id":"page-1","name":"Inputs","columns":[{"id":"focus","name":"Focus","type":"text"},
  {"id":"hours","name":"Hours","type":"number"},{"id":"day","name":"Day","type":"date"},{"id":"done","name":"Done","type":"checkbox"},
  {"id":"total","name":"Total","type":"number","source":{"kind":"formula","expression":"=1"}},{"id":"who","name":"Who","type":"relation"},
  {"id":"labels","name":"Labels","type":"tags"},{"id":"kind","name":"Kind","type":"select"}],"rows":[{"id":"row-1","cells":{}}],"views":[]})";

// Binds the shared workflow to kPage. The time differs from kNow, so the test below can tell that
// binding stamped updatedAt and did not keep the time of creation.
Value boundWorkflow() {
  auto r = wf::bind(workflow(), "sheet-1", j(kPage), "2026-03-02T08:00:00.000Z");
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

TEST(Workflows, BindTakesTheInputColumnsFromASheetPage) {
  Value w = boundWorkflow();
  // The page's columns replace those of the definition, so urgent is gone. A checkbox becomes a
  // boolean and a select becomes text; total, who and labels are left out. Both defaults survive
  // because hours is still a number and day still a date.
  EXPECT_EQ(s(*w.find("inputs")),
            R"({"sheetId":"sheet-1","pageId":"page-1","columns":[{"id":"focus","name":"Focus","type":"text"},)"
            R"({"id":"hours","name":"Hours","type":"number"},{"id":"day","name":"Day","type":"date"},)"
            R"({"id":"done","name":"Done","type":"boolean"},{"id":"kind","name":"Kind","type":"text"}],"defaults":{"hours":2,"day":"today"}})");
  EXPECT_EQ(s(*w.find("updatedAt")), R"("2026-03-02T08:00:00.000Z")");
  // A default whose column went or changed its type is left behind.
  auto moved = wf::bind(w, "sheet-1", j(R"({"id":"page-2","columns":[{"id":"hours","name":"Hours","type":"text"},{"id":"day","type":"date"}]})"), kNow);
  ASSERT_TRUE(moved.ok()) << moved.error();
  // On the new page hours is text, so its default 2 is dropped; day is a date on both pages and
  // keeps "today".
  EXPECT_EQ(s(*moved.value().find("inputs")->find("defaults")), R"({"day":"today"})");
  struct Case { const char* sheet; const char* page; const char* error; };
  // The Sheet id, the page id, the column list and the column ids are each refused with their own
  // message. These ids are matched against cell keys later, which is why a repeated one cannot be
  // allowed.
  for (const Case& c : std::initializer_list<Case>{
           {"", kPage, "v2_workflow_sheet_invalid: a Sheet's File id"},
           {"sheet-1", R"({"columns":[]})", "v2_workflow_sheet_page_invalid: a page of the Sheet with its id"},
           {"sheet-1", R"({"id":"p","columns":{}})", "v2_workflow_sheet_page_invalid: the page's columns are a list"},
           {"sheet-1", R"({"id":"p","columns":[{"id":"a b","type":"text"}]})", "v2_workflow_input_column_invalid: a column id of letters, digits, - and _"},
           {"sheet-1", R"({"id":"p","columns":[{"id":"a"},{"id":"a"}]})", "v2_workflow_input_column_invalid: each column id once"},
       }) {
    EXPECT_EQ(error(wf::bind(workflow(), c.sheet, j(c.page), kNow)), c.error) << c.page;
  }
}

TEST(Workflows, CustomizeMakesTheCallersOwnCopy) {
  Value w = boundWorkflow();
  // Takes the members as raw JSON text without the outer braces and sets the bound workflow
  // afterwards, so a case spells out just what differs.
  auto request = [&](const std::string& rest) {
    Value r = j("{" + rest + "}");
    r.set("workflow", w);
    return r;
  };
  auto copy = wf::customize(request(R"("id":"wf-mine","profileId":"work","now":"2026-03-03T00:00:00.000Z",
    "patch":{"name":" My plan ","templates":{"brief":null,"retro":"file-r"},"defaults":{"hours":null,"focus":"Writing"}})"));
  ASSERT_TRUE(copy.ok()) << copy.error();
  const Value& c = copy.value();
  // The copy counts its versions afresh from 1 although the source is at 3, and it belongs to the
  // profile of the request.
  EXPECT_EQ(s(*c.find("id")) + s(*c.find("profileId")) + s(*c.find("name")) + s(*c.find("version")), R"("wf-mine""work""My plan"1)");
  // A patch merges by slot: null removes brief, retro is added, and standup, which the patch does
  // not mention, stays.
  EXPECT_EQ(s(*c.find("templates")), R"({"retro":"file-r","standup":"file-t"})");
  // Defaults merge in the same way: null takes hours away, focus is added and day is kept.
  EXPECT_EQ(s(*c.find("inputs")->find("defaults")), R"({"day":"today","focus":"Writing"})");
  // The two origins differ: sourceId is carried over from the copied workflow, while
  // customizedFrom names that workflow and the version it had.
  EXPECT_EQ(s(*c.find("sourceId")) + s(*c.find("customizedFrom")), R"("builtin-morning"{"id":"wf-1","version":3})");
  // A copy of a workflow of one's own names that one as its source.
  Value plain = wf::create(j(R"({"name":"A","script":"s"})"), "wf-a", "human", std::nullopt, std::nullopt, 1, kNow).value();
  // No profileId is given here, so the copy falls back to the profile of the workflow it is made
  // from.
  Value r = j(R"({"id":"wf-b","now":"2026-03-03T00:00:00.000Z"})");
  r.set("workflow", plain);
  EXPECT_EQ(s(*wf::customize(r).value().find("sourceId")) + s(*wf::customize(r).value().find("profileId")), R"("wf-a""human")");
  struct Case { std::string rest; const char* error; };
  // The first id is that of the workflow being copied, so it is not a new one. The patch is held
  // to the rules of creation: a name left after trimming, known columns, values of the column's
  // type and valid slot names.
  for (const Case& k : std::vector<Case>{
           {R"("id":"wf-1","now":"n")", "v2_workflow_id_invalid: a new id of 1 to 200 bytes"},
           {R"("id":"x","now":"n","patch":{"name":"  "})", "v2_workflow_name_required"},
           {R"("id":"x","now":"n","patch":{"colour":"red"})", "V2WorkflowCustomization: unknown field `colour`"},
           {R"("id":"x","now":"n","patch":{"defaults":{"mood":1}})", "v2_workflow_input_unknown: mood"},
           {R"("id":"x","now":"n","patch":{"defaults":{"hours":"two"}})", "v2_workflow_input_invalid: hours is a number"},
           {R"("id":"x","now":"n","patch":{"templates":{"a b":"f"}})", "v2_workflow_template_slot_invalid: letters, digits, - and _, at most 64"},
       }) {
    EXPECT_EQ(error(wf::customize(request(k.rest))), k.error) << k.rest;
  }
}

TEST(Workflows, SetInputPlansOneCellOfTheInputSheet) {
  Value w = boundWorkflow();
  struct Case { const char* value; const char* row; const char* page; const char* column; const char* out; };
  // A null row asks for a new one, and an empty text clears the cell to null. "today" is refused
  // here although a default may say it: a cell takes a real day. The column total exists on the
  // page, but binding left it out, so it is unknown.
  for (const Case& c : std::initializer_list<Case>{
           {"3.5", "0", "page-1", "hours",
            R"(ok: {"sheetId":"sheet-1","pageId":"page-1","rowIndex":0,"columnId":"hours","value":3.5,"updatedAt":"2026-01-02T03:04:05.000Z"})"},
           {R"("2026-03-02")", "null", "page-1", "day",
            R"(ok: {"sheetId":"sheet-1","pageId":"page-1","rowIndex":null,"columnId":"day","value":"2026-03-02","updatedAt":"2026-01-02T03:04:05.000Z"})"},
           {R"("")", "2", "page-1", "focus",
            R"(ok: {"sheetId":"sheet-1","pageId":"page-1","rowIndex":2,"columnId":"focus","value":null,"updatedAt":"2026-01-02T03:04:05.000Z"})"},
           {R"("today")", "0", "page-1", "day", "v2_workflow_input_invalid: day is a day YYYY-MM-DD"},
           {"true", "0", "page-1", "hours", "v2_workflow_input_invalid: hours is a number"},
           {"1", "-1", "page-1", "hours", "v2_workflow_input_row_invalid: a row's index from 0, or null for a new row"},
           {"1", "1.5", "page-1", "hours", "v2_workflow_input_row_invalid: a row's index from 0, or null for a new row"},
           {"1", "0", "page-2", "hours", "v2_workflow_input_page_mismatch: page-2"},
           {"1", "0", "page-1", "total", "v2_workflow_input_unknown: total"},
       }) {
    // Value and row are parsed as JSON, which lets null, true and 1.5 reach the check, while page
    // and column are plain ids.
    EXPECT_EQ(error(wf::setInput(w, j(c.value), j(c.row), c.page, c.column, kNow)), c.out) << c.value << " " << c.column;
  }
  // The unbound workflow does have an hours column, so it is the lack of a Sheet that is refused.
  EXPECT_EQ(error(wf::setInput(workflow(), j("1"), j("0"), "page-1", "hours", kNow)),
            "v2_workflow_inputs_unbound: its inputs are not bound to a Sheet page");
}

TEST(Workflows, PlanApplicationAddsARowAndShapesTheRunsInput) {
  Value w = boundWorkflow();
  // values goes in as raw JSON, so a case can pass a list where a record belongs; rowId is put in
  // quotes and has to be plain text.
  auto request = [&](const std::string& values, const std::string& rowId, const char* page = kPage) {
    Value r = j(R"({"values":)" + values + R"(,"rowId":")" + rowId + R"(","day":"2026-03-02","now":"2026-03-02T08:00:00.000Z"})");
    r.set("workflow", w);
    r.set("page", j(page));
    return r;
  };
  // The new row and the run's input differ on purpose. The row holds what was filled in: focus and
  // the false of done, but not the empty kind. The input has a member for each bound column, with
  // hours and day from the defaults and kind as null.
  EXPECT_EQ(error(wf::planApplication(request(R"({"focus":"Ship","done":false,"kind":""})", "row-2"))),
            R"(ok: {"workflowId":"wf-1","version":3,"sheetId":"sheet-1","pageId":"page-1","row":{"id":"row-2","cells":{"focus":"Ship","done":false}},)"
            R"("input":{"focus":"Ship","hours":2,"day":"2026-03-02","done":false,"kind":null},"submittedAt":"2026-03-02T08:00:00.000Z"})");
  struct Case { std::string values, rowId; const char* page; const char* error; };
  // row-1 is already on the page, so a second row with that id is refused. In the last case hours
  // is still there but as text, and a column whose type no longer fits counts as missing.
  for (const Case& c : std::vector<Case>{
           {"{}", "row-1", kPage, "v2_workflow_input_row_exists: row-1"},
           {"{}", "", kPage, "v2_workflow_input_row_invalid: a new row's id of 1 to 200 bytes"},
           {R"({"hours":"many"})", "r", kPage, "v2_workflow_input_invalid: hours is a number"},
           {R"({"total":3})", "r", kPage, "v2_workflow_input_unknown: total"},
           {R"({"day":"today"})", "r", kPage, "v2_workflow_input_invalid: day is a day YYYY-MM-DD"},
           {"[]", "r", kPage, "v2_workflow_input_invalid: an input row is a record"},
           {"{}", "r", R"({"id":"page-9","columns":[]})", "v2_workflow_input_page_mismatch: page-9"},
           // The page changed since the workflow was bound to it.
           {"{}", "r", R"({"id":"page-1","columns":[{"id":"focus","type":"text"},{"id":"hours","type":"text"}]})",
            "v2_workflow_input_column_missing: hours"},
       }) {
    EXPECT_EQ(error(wf::planApplication(request(c.values, c.rowId, c.page))), c.error) << c.values << " " << c.page;
  }
}

}  // namespace
