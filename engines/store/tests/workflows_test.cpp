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

const char* kDefinition = R"({"name":"  Morning plan ","script":"file-s","templates":{"standup":"file-t","brief":"file-b"},
  "inputs":{"columns":[{"id":"focus","name":"Focus"},{"id":"hours","type":"number"},{"id":"day","type":"date"},
  {"id":"urgent","type":"boolean"}],"defaults":{"hours":2,"day":"today"}}})";

Value workflow() {
  auto r = wf::create(j(kDefinition), "wf-1", "human", std::nullopt, std::string("builtin-morning"), 3, kNow);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

std::string error(fg::wasm::Result<Value> r) { return r.ok() ? "ok: " + s(r.value()) : r.error(); }

TEST(Workflows, CreateShapesTheRecordAndRefusesBadDefinitions) {
  Value w = workflow();
  EXPECT_EQ(s(*w.find("name")), R"("Morning plan")");
  EXPECT_EQ(s(*w.find("templates")), R"({"brief":"file-b","standup":"file-t"})");
  EXPECT_EQ(s(*w.find("version")), "3");
  EXPECT_EQ(s(*w.find("sourceId")), R"("builtin-morning")");
  EXPECT_EQ(s(*w.find("profileId")), R"("human")");
  struct Case { const char* definition; const char* error; };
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
  EXPECT_EQ(s(wf::references(w).value()),
            R"([{"slot":"script","fileId":"file-s"},{"slot":"template:brief","fileId":"file-b"},{"slot":"template:standup","fileId":"file-t"}])");
  auto moved = wf::remap(w, j(R"({"file-s":"copy-s","file-t":"copy-t"})"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(s(*moved.value().find("script")), R"("copy-s")");
  EXPECT_EQ(s(*moved.value().find("templates")), R"({"brief":"file-b","standup":"copy-t"})");
  EXPECT_EQ(error(wf::remap(w, j(R"({"file-s":""})"))), "v2_workflow_mapping_invalid: each id maps to an id");
}

TEST(Workflows, ResolveFindsTheScriptAndTemplatesAmongLiveFiles) {
  Value w = workflow();
  auto ctx = [](const std::string& files) { return j(R"({"profileId":"human","files":)" + files + "}"); };
  const std::string script = R"({"id":"file-s","format":"stream"})";
  const std::string templates = R"({"id":"file-t","format":"markdown"},{"id":"file-b","format":"docs"})";
  EXPECT_EQ(error(wf::resolve(w, ctx("[" + script + "," + templates + "]"))),
            R"(ok: {"workflowId":"wf-1","version":3,"script":"file-s","templates":{"brief":"file-b","standup":"file-t"}})");
  struct Case { std::string files; const char* error; };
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
  EXPECT_EQ(error(wf::resolve(w, j(R"({"profileId":"work","files":[]})"))), "v2_workflow_profile_mismatch");
}

TEST(Workflows, ResolveSourceHashesTheCodeAndTakesEachTemplate) {
  Value w = workflow();
  Value script = j(R"({"id":"file-s","format":"stream"})");
  Value t = j(R"({"standup":{"id":"file-t","title":"Standup","content":"# {{date}}"},"brief":{"id":"file-b","format":"docs"}})");
  auto a = wf::resolveSource(w, script, "fg.createTask('a')", t);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(s(*a.value().find("templates")),
            R"({"brief":{"title":"","content":"","format":"docs"},"standup":{"title":"Standup","content":"# {{date}}","format":"markdown"}})");
  std::string hash = a.value().find("codeHash")->as_string();
  EXPECT_EQ(hash.rfind("sha256:", 0), 0u);
  EXPECT_NE(hash, wf::resolveSource(w, script, "fg.createTask('b')", t).value().find("codeHash")->as_string());
  EXPECT_EQ(error(wf::resolveSource(w, j(R"({"id":"other","format":"stream"})"), "", t)), "v2_workflow_script_mismatch");
  EXPECT_EQ(error(wf::resolveSource(w, script, "", j(R"({"standup":{"id":"file-t"}})"))), "v2_workflow_template_missing: brief");
}

TEST(Workflows, InputRowLayersDefaultsOverridesAndTheRow) {
  Value w = workflow();
  struct Case { const char* row; const char* overrides; const char* out; };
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
    EXPECT_EQ(error(wf::prepareInputs(w, j(c.row), j(c.overrides), "2026-03-02")), c.out) << c.row;
  }
  auto none = wf::create(j(R"({"name":"A","script":"s"})"), "wf", "human", std::nullopt, std::nullopt, 1, kNow);
  EXPECT_EQ(error(wf::prepareInputs(none.value(), Value(), Value(), "2026-03-02")), "ok: null");
}

}  // namespace
