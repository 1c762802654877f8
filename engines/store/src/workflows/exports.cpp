// The workflows family as the glue calls it: records as JSON text in and
// out, identifiers, days and times as texts, the version as a number.
#include "export_helpers.hpp"
#include "workflows/workflows.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace wf = fg::store::workflows;

FG_EXPORT("v2WorkflowCreate")
Ref v2WorkflowCreate(IN(definition), IN(id), IN(profileId), IN(folderId), IN(sourceId), double version, IN(now)) {
  JSON_ARG(d, definition, "V2WorkflowDefinition");
  // The range is tested before the cast, because converting a double outside int64_t's range is
  // undefined. The negated form also refuses NaN, and 1.5 fails because it comes back from the
  // cast as 1.
  if (!(version >= 1 && version <= 9007199254740991.0) || version != double(int64_t(version)))
    return fg::wasm::errorRef("v2_workflow_version_invalid: a whole number from 1");
  // Folder and source are optional and go through optText, unlike the id and the profile, which
  // create requires.
  return jsonOut(wf::create(d, ARG(id).text(), ARG(profileId).text(), optText(ARG(folderId)), optText(ARG(sourceId)),
                            int64_t(version), ARG(now).text()));
}

// Reads the ids from the workflow record itself, so no Files have to be passed in.
FG_EXPORT("v2WorkflowReferences") Ref v2WorkflowReferences(IN(workflow)) {
  JSON_ARG(w, workflow, "V2Workflow");
  return jsonOut(wf::references(w));
}

FG_EXPORT("v2WorkflowRemap") Ref v2WorkflowRemap(IN(workflow), IN(mapping)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(m, mapping, "V2WorkflowMapping");
  return jsonOut(wf::remap(w, m));
}

// Checks the workflow's ids against the Files in the context and returns ids, not contents;
// v2WorkflowResolveSource takes the opened contents.
FG_EXPORT("v2WorkflowResolve") Ref v2WorkflowResolve(IN(workflow), IN(context)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(c, context, "V2WorkflowReferenceContext");
  return jsonOut(wf::resolve(w, c));
}

// The source is plain text, not JSON, and the code hash is taken over that text.
FG_EXPORT("v2WorkflowResolveSource") Ref v2WorkflowResolveSource(IN(workflow), IN(script), IN(source), IN(templates)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(s, script, "V2FileCatalog");
  JSON_ARG(t, templates, "V2WorkflowTemplateFiles");
  return jsonOut(wf::resolveSource(w, s, ARG(source).text(), t));
}

// Where the row and the overrides both set a column, the row wins.
FG_EXPORT("v2WorkflowPrepareInputs") Ref v2WorkflowPrepareInputs(IN(workflow), IN(row), IN(overrides), IN(day)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(r, row, "V2WorkflowInputRow");
  JSON_ARG(o, overrides, "V2WorkflowInputRow");
  return jsonOut(wf::prepareInputs(w, r, o, ARG(day).text()));
}

FG_EXPORT("v2WorkflowBind") Ref v2WorkflowBind(IN(workflow), IN(sheetId), IN(page), IN(now)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(p, page, "V2WorkflowSheetPage");
  return jsonOut(wf::bind(w, ARG(sheetId).text(), p, ARG(now).text()));
}

// The arguments travel in one record, whose fields wf::customize checks itself.
FG_EXPORT("v2WorkflowCustomize") Ref v2WorkflowCustomize(IN(request)) {
  JSON_ARG(r, request, "V2WorkflowCustomizeRequest");
  return jsonOut(wf::customize(r));
}

// The index is JSON because it may be null, which stands for a new row; setInput checks that it is
// whole and not negative.
FG_EXPORT("v2WorkflowSetInput")
Ref v2WorkflowSetInput(IN(workflow), IN(value), IN(blockIndex), IN(sheetPageId), IN(columnId), IN(now)) {
  JSON_ARG(w, workflow, "V2Workflow");
  JSON_ARG(v, value, "V2WorkflowInputValue");
  JSON_ARG(i, blockIndex, "V2WorkflowInputRowIndex");
  return jsonOut(wf::setInput(w, v, i, ARG(sheetPageId).text(), ARG(columnId).text(), ARG(now).text()));
}

// Also takes a single record; the result is a plan with the new row and the run's input, and the
// page passed in stays as it is.
FG_EXPORT("v2WorkflowPlanApplication") Ref v2WorkflowPlanApplication(IN(request)) {
  JSON_ARG(r, request, "V2WorkflowApplicationRequest");
  return jsonOut(wf::planApplication(r));
}
