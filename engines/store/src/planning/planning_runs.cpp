// Workflow runs: what one run of a workflow (on its own, or as a routine's
// automation) did, kept so the routine's status can say when it last ran
// and why it failed.
#include <algorithm>

#include "civil.hpp"
#include "planning.hpp"
#include "workspace_common.hpp"

namespace fg::store::planning {
namespace {

// oneOf compares whole strings with case kept, so "Failed" is refused. A status or trigger added
// here must also go into the message its check returns.
constexpr std::string_view kStatuses[] = {"succeeded", "failed", "skipped"};
constexpr std::string_view kTriggers[] = {"schedule", "manual", "preview"};
constexpr size_t kMaxId = 200;
constexpr size_t kMaxDetails = 20;
constexpr size_t kMaxDetail = 1000;
constexpr size_t kMaxArtifacts = 200;

template <class List>
bool oneOf(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Lengths are bytes, not characters: 200 pass and 201 fail, and multi-byte UTF-8 text reaches the
// limit sooner.
bool validId(std::string_view id) { return !id.empty() && id.size() <= kMaxId; }

// Rebuilds the artifact from checked fields instead of passing the input through, so a run holds
// just these three keys for each one.
Result<Value> artifact(const Value& a) {
  Reader r(a, "PlanningWorkflowArtifact", {"collection", "id", "title"});
  std::string collection = r.text("collection"), id = r.text("id");
  auto title = r.nullableText("title");
  // Must come before the checks below, which would otherwise judge fields that failed to read.
  FG_WASM_CHECK(r.status());
  // The cast is needed because isalnum is undefined for a negative char, which bytes above 127 can
  // be. A name such as "my-notes" fails on its hyphen.
  if (collection.empty() || collection.size() > 100 ||
      !std::all_of(collection.begin(), collection.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return code("v2_planning_workflow_artifact_invalid", "a collection name");
  if (!validId(id)) return code("v2_planning_workflow_artifact_invalid", "an identifier of 1 to 200 bytes");
  if (title && title->size() > workspace::kMaxName) return code("v2_planning_workflow_artifact_invalid", "a title of at most 500 bytes");
  Value out = Value::object();
  out.set("collection", Value(collection));
  out.set("id", Value(id));
  out.set("title", textOrNull(title));
  return out;
}

}  // namespace

// Checks and builds the record of one run but does not store it; the first failed check returns
// its error. `now` fills createdAt and updatedAt, and finishedAt when that is left out.
Result<Value> createWorkflowRun(const Value& input, std::string_view now) {
  Reader r(input, "PlanningWorkflowRunCreate",
           {"id", "workflowId", "routineId", "status", "trigger", "startedAt", "finishedAt", "details", "artifacts",
            "profileId"});
  std::string id = r.text("id"), workflow = r.text("workflowId"), status = r.text("status");
  std::string trigger = r.text("trigger", "manual"), started = r.text("startedAt");
  std::string finished = r.text("finishedAt", now);
  auto routine = r.nullableText("routineId");
  std::vector<std::string> details = r.texts("details");
  const Value* artifacts = r.raw("artifacts");
  std::string profile = r.text("profileId", "human");
  FG_WASM_CHECK(r.status());
  if (!validId(id)) return code("v2_planning_workflow_run_id_invalid", "1 to 200 bytes");
  if (!validId(workflow)) return code("v2_planning_workflow_run_workflow_required");
  // An empty routineId passes here and is written as null below. `rfind` at position 0 is a prefix
  // test.
  if (routine && !routine->empty() && routine->rfind("routine-", 0) != 0)
    return code("v2_planning_workflow_run_routine_invalid", "a routine id");
  if (!oneOf(kStatuses, status)) return code("v2_planning_workflow_run_status_invalid", "succeeded, failed or skipped");
  if (!oneOf(kTriggers, trigger)) return code("v2_planning_workflow_run_trigger_invalid", "schedule, manual or preview");
  auto a = civil::parseInstant(started), b = civil::parseInstant(finished);
  if (!a || !b) return code("v2_planning_workflow_run_times_invalid", "ISO times");
  // Equal times pass, so a run of zero length is valid. With finishedAt left out, a start later
  // than `now` fails here.
  if (*b < *a) return code("v2_planning_workflow_run_times_invalid", "it finishes after it starts");
  if (details.size() > kMaxDetails) return code("v2_planning_workflow_run_details_invalid", "at most 20 details");
  for (const auto& d : details)
    if (d.size() > kMaxDetail) return code("v2_planning_workflow_run_details_invalid", "each at most 1000 bytes");
  Value made = Value::array();
  // Missing and null both give an empty list. One bad artifact fails the whole run, so no partial
  // list is returned.
  if (artifacts && !artifacts->is_null()) {
    if (!artifacts->is_array()) return Err{"PlanningWorkflowRunCreate: field `artifacts` must be a list of records"};
    if (artifacts->as_array().size() > kMaxArtifacts) return code("v2_planning_workflow_artifact_invalid", "at most 200 artifacts");
    for (const Value& x : artifacts->as_array()) {
      FG_WASM_TRY(one, artifact(x));
      made.push(std::move(one));
    }
  }
  Value run = Value::object();
  run.set("id", Value(id));
  run.set("workflowId", Value(workflow));
  run.set("routineId", routine && !routine->empty() ? Value(*routine) : Value());
  run.set("status", Value(status));
  run.set("trigger", Value(trigger));
  // Written from the parsed instants, not the input text, so two spellings of one instant are kept
  // alike.
  run.set("startedAt", Value(civil::formatInstant(*a)));
  run.set("finishedAt", Value(civil::formatInstant(*b)));
  run.set("details", textList(details));
  run.set("artifacts", std::move(made));
  run.set("profileId", Value(profile));
  run.set("createdAt", Value(now));
  run.set("updatedAt", Value(now));
  run.set("deleted", Value(false));
  return run;
}

}  // namespace fg::store::planning
