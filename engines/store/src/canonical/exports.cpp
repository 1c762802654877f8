// Canonical templates, themes and workflows as the glue calls them.
// Identifiers come back as JSON text.
#include "canonical.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace cn = fg::store::canonical;

namespace {

// Hands an error's text on as it is and wraps a good id as a JSON string, so the id functions
// below share one form of answer.
Ref idOut(Result<std::string>&& r) {
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return jsonOut(Value(std::move(r.value())));
}

}  // namespace

// Writes the five exports of one family. Name is pasted into both the exported string and the C++
// function name, and fam is the Family passed on, so Template yields v2CanonicalTemplateId,
// v2CanonicalTemplateReferenceId, v2CanonicalTemplateReference, v2CanonicalTemplate and
// v2CanonicalTemplateUpgrade. The upgrade has three outcomes: an error, the new file as JSON, or
// undefined when the stored one stays. Callers depend on these names, so a change to the pasting
// renames exports for both families at once.
#define CANONICAL_FAMILY(Name, fam)                                                                           \
  FG_EXPORT("v2Canonical" #Name "Id") Ref v2Canonical##Name##Id(IN(sourceId)) {                               \
    return idOut(cn::builtinId(fam, ARG(sourceId).text()));                                                   \
  }                                                                                                          \
  FG_EXPORT("v2Canonical" #Name "ReferenceId") Ref v2Canonical##Name##ReferenceId(IN(profileId), IN(sourceId)) { \
    return idOut(cn::referenceId(fam, ARG(profileId).text(), ARG(sourceId).text()));                           \
  }                                                                                                          \
  FG_EXPORT("v2Canonical" #Name "Reference")                                                                 \
  Ref v2Canonical##Name##Reference(IN(profileId), IN(sourceId), IN(folderId), IN(now), IN(name)) {             \
    return jsonOut(cn::reference(fam, ARG(profileId).text(), ARG(sourceId).text(), optText(ARG(folderId)),      \
                                 ARG(now).text(), ARG(name).text()));                                          \
  }                                                                                                          \
  FG_EXPORT("v2Canonical" #Name) Ref v2Canonical##Name(IN(source), IN(now), IN(profileId)) {                    \
    JSON_ARG(src, source, "V2CanonicalSource");                                                                \
    return jsonOut(cn::builtin(fam, src, ARG(now).text(), ARG(profileId).text()));                             \
  }                                                                                                          \
  FG_EXPORT("v2Canonical" #Name "Upgrade")                                                                   \
  Ref v2Canonical##Name##Upgrade(IN(existing), IN(source), IN(now), IN(profileId)) {                          \
    JSON_ARG(old, existing, "V2File");                                                                         \
    JSON_ARG(src, source, "V2CanonicalSource");                                                                \
    auto r = cn::upgrade(fam, old, src, ARG(now).text(), ARG(profileId).text());                               \
    if (!r.ok()) return fg::wasm::errorRef(r.error());                                                         \
    return r.value() ? jsonOut(std::move(*r.value())) : fg::wasm::kUndefined;                                  \
  }

// The two families differ only in the Family value given here; a rule added inside the macro
// applies to templates and themes alike.
CANONICAL_FAMILY(Template, cn::kTemplates)
CANONICAL_FAMILY(Theme, cn::kThemes)

FG_EXPORT("v2CanonicalWorkflowFolderId") Ref v2CanonicalWorkflowFolderId(IN(profileId)) {
  // The empty profile is refused here because workflowFolderId returns a bare string and cannot
  // report a failure. The reference functions make the same check themselves.
  if (ARG(profileId).text().empty()) return fg::wasm::errorRef("v2_canonical_profile_required");
  return jsonOut(Value(cn::workflowFolderId(ARG(profileId).text())));
}

// Both slugs are checked by workflowFileId, whose error comes out through idOut.
FG_EXPORT("v2CanonicalWorkflowFileId") Ref v2CanonicalWorkflowFileId(IN(workflowId), IN(slot)) {
  return idOut(cn::workflowFileId(ARG(workflowId).text(), ARG(slot).text()));
}

// An empty profile needs no check at this level: workflowReferenceId answers it with the same
// error code as the folder export above.
FG_EXPORT("v2CanonicalWorkflowReferenceId") Ref v2CanonicalWorkflowReferenceId(IN(profileId), IN(workflowId)) {
  return idOut(cn::workflowReferenceId(ARG(profileId).text(), ARG(workflowId).text()));
}

FG_EXPORT("v2CanonicalWorkflowReference")
Ref v2CanonicalWorkflowReference(IN(profileId), IN(workflowId), IN(folderId), IN(now), IN(name)) {
  // optText keeps "no folder given" apart from a folder's text, and workflowReference relies on
  // that to choose the profile's workflow folder.
  return jsonOut(cn::workflowReference(ARG(profileId).text(), ARG(workflowId).text(), optText(ARG(folderId)),
                                       ARG(now).text(), ARG(name).text()));
}

// The version comes as a double, the form of a JavaScript number, and has to be proved whole
// before workflowProvision can take it as an integer.
FG_EXPORT("v2CanonicalWorkflowProvision")
Ref v2CanonicalWorkflowProvision(IN(id), double version, IN(name), IN(definition), IN(files), IN(context), IN(now),
                                 IN(profileId), IN(existing)) {
  JSON_ARG(def, definition, "V2WorkflowDefinition");
  JSON_ARG(fs, files, "files");
  JSON_ARG(ctx, context, "V2WorkflowReferenceContext");
  JSON_ARG(old, existing, "files");
  // Written as "not at least 1" so that NaN fails too, since every comparison with NaN is false.
  // The second test refuses fractions: 2.5 becomes 2 as an integer, which is no longer equal to
  // 2.5.
  if (!(version >= 1) || version != double(int64_t(version)))
    return fg::wasm::errorRef("v2_canonical_version_invalid: a version of at least 1");
  // A null context stands for an empty object, so a caller with no folder to name may pass null.
  auto r = cn::workflowProvision(ARG(id).text(), int64_t(version), ARG(name).text(), def, fs,
                                 ctx.is_null() ? Value::object() : ctx, ARG(now).text(), ARG(profileId).text(), old);
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  // workflowProvision answers null when the version is already installed; the caller sees that as
  // undefined and otherwise gets the plan as JSON.
  return r.value().is_null() ? fg::wasm::kUndefined : jsonOut(std::move(r.value()));
}
