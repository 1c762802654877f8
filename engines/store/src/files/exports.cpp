// The Files family as the glue calls it.
#include "export_helpers.hpp"
#include "files.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace fs = fg::store::files;

namespace {
// The result holds a value even when the argument is absent: it is then an empty text, which
// checkActing refuses with v2_file_acting_profile_required. No value at all would skip the check,
// so a call to one of the "As" exports that forgets the profile fails instead of passing
// unchecked.
std::optional<std::string_view> acting(Arg a) { return std::string_view(a.present() ? a.text() : ""); }
}  // namespace

FG_EXPORT("v2FileCreate") Ref v2FileCreate(IN(input), IN(id), IN(now), IN(payloadIds)) {
  JSON_ARG(in, input, "V2FileCreate");
  // Creation stores a body even when the content is empty, so leaving these identifiers out ends
  // in v2_file_payload_ids_required.
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  return jsonOut(fs::create(in, ARG(id).text(), ARG(now).text(), ids));
}

FG_EXPORT("v2FileCreateTemplate") Ref v2FileCreateTemplate(IN(input), IN(id), IN(now), IN(payloadIds)) {
  JSON_ARG(in, input, "V2FileTemplateCreate");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  return jsonOut(fs::createTemplate(in, ARG(id).text(), ARG(now).text(), ids));
}

FG_EXPORT("v2FileUpdate") Ref v2FileUpdate(IN(file), IN(patch), IN(now), IN(payloadIds)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(p, patch, "V2FilePatch");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  // No acting profile is passed, so the ownership check is skipped; v2FileUpdateAs is the form
  // that applies it.
  return jsonOut(fs::update(f, p, std::nullopt, ARG(now).text(), ids));
}

FG_EXPORT("v2FileUpdateAs") Ref v2FileUpdateAs(IN(file), IN(patch), IN(profileId), IN(now), IN(payloadIds)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(p, patch, "V2FilePatch");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  return jsonOut(fs::update(f, p, acting(ARG(profileId)), ARG(now).text(), ids));
}

// A save of new content: the content as its own text beside the patch of the
// other fields, and the body payload answered without it (the caller has
// it). The acting profile, when given, is checked as v2FileUpdateAs checks it.
FG_EXPORT("v2FileUpdateContent")
Ref v2FileUpdateContent(IN(file), IN(patch), IN(content), IN(profileId), IN(now), IN(payloadIds)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(p, patch, "V2FilePatch");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  // Absent content is refused, but a present empty text is a valid save that empties the body.
  // Without this test the two would look alike to update.
  if (!ARG(content).present()) return fg::wasm::errorRef("v2_file_content_required");
  // The presence test is needed because acting() turns an absent argument into an empty text,
  // which would be refused. Here the profile is optional, so absent must stay no value.
  auto who = ARG(profileId).present() ? acting(ARG(profileId)) : std::nullopt;
  return jsonOut(fs::update(f, p, who, ARG(now).text(), ids, ARG(content).text()));
}

FG_EXPORT("v2FileOpen") Ref v2FileOpen(IN(catalog), IN(body)) {
  JSON_ARG(c, catalog, "V2File");
  JSON_ARG(b, body, "V2FilePayload");
  return jsonOut(fs::open(c, b));
}

FG_EXPORT("v2FileReferences") Ref v2FileReferences(IN(file)) {
  JSON_ARG(f, file, "V2File");
  return jsonOut(fs::references(f));
}

FG_EXPORT("v2FileQuery") Ref v2FileQuery(IN(records), IN(query)) {
  JSON_ARG(all, records, "files");
  JSON_ARG(q, query, "V2FileQuery");
  return jsonOut(fs::query(all, q));
}

FG_EXPORT("v2FileSetTrashed") Ref v2FileSetTrashed(IN(file), int32_t trashed, IN(now)) {
  JSON_ARG(f, file, "V2File");
  // Any number other than zero means trashed.
  return jsonOut(fs::setTrashed(f, trashed != 0, std::nullopt, ARG(now).text()));
}

FG_EXPORT("v2FileSetTrashedAs") Ref v2FileSetTrashedAs(IN(file), int32_t trashed, IN(profileId), IN(now)) {
  JSON_ARG(f, file, "V2File");
  return jsonOut(fs::setTrashed(f, trashed != 0, acting(ARG(profileId)), ARG(now).text()));
}

FG_EXPORT("v2FileCanPermanentlyDelete") Ref v2FileCanPermanentlyDelete(IN(file)) {
  JSON_ARG(f, file, "V2File");
  // Only answers whether deletion is allowed: undefined for yes, an error code for no. Removing
  // the record is left to the caller.
  return nothingOut(fs::canPermanentlyDelete(f, std::nullopt));
}

FG_EXPORT("v2FileCanPermanentlyDeleteAs") Ref v2FileCanPermanentlyDeleteAs(IN(file), IN(profileId)) {
  JSON_ARG(f, file, "V2File");
  return nothingOut(fs::canPermanentlyDelete(f, acting(ARG(profileId))));
}

// Defines one export for each copying operation. fn names both the function called in fs and, with
// an underscore added, the exported C++ function. No payload identifiers are taken, because a copy
// refers to the payloads of its source.
#define COPY_OP(op, fn, what)                                                 \
  FG_EXPORT(op) Ref fn##_(IN(file), IN(id), IN(now), IN(title)) {             \
    JSON_ARG(f, file, "V2File");                                              \
    return jsonOut(fs::fn(f, ARG(id).text(), ARG(now).text(), ARG(title).text())); \
  }
// An absent or empty title keeps the source's title. For saveAsTemplate the same argument is the
// template's name and has to pass workspace::cleanName.
COPY_OP("v2FileDuplicate", duplicate, "title")
COPY_OP("v2FileRestoreRetractedCopy", restoreRetractedCopy, "title")
COPY_OP("v2FileSaveAsTemplate", saveAsTemplate, "name")

FG_EXPORT("v2FileFromTemplate")
Ref v2FileFromTemplate(IN(tmpl), IN(id), IN(options), IN(now), IN(profileId), IN(folderId), IN(payloadIds)) {
  JSON_ARG(t, tmpl, "V2File");
  JSON_ARG(o, options, "V2FileTemplateOptions");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  // The folder is passed as an optional so that absent means no folder, while the profile is a
  // plain text whose empty value fromTemplate reads as "human".
  return jsonOut(fs::fromTemplate(t, ARG(id).text(), o.is_null() ? Value::object() : o, ARG(now).text(),
                                  ARG(profileId).text(), optText(ARG(folderId)), ids));
}

FG_EXPORT("v2FileAcceptCollabInvite") Ref v2FileAcceptCollabInvite(IN(request)) {
  JSON_ARG(r, request, "V2CollabAcceptRequest");
  return jsonOut(fs::acceptCollabInvite(r));
}

FG_EXPORT("v2FileRestoreHistory") Ref v2FileRestoreHistory(IN(request)) {
  JSON_ARG(r, request, "V2FileHistoryRestoreInput");
  // The whole request is one JSON object, so the acting profile and payload identifiers are fields
  // in it and not arguments of their own.
  return jsonOut(fs::restoreHistory(r));
}

FG_EXPORT("v2FileMaterializeReference") Ref v2FileMaterializeReference(IN(reference)) {
  JSON_ARG(r, reference, "V2TemplateReference");
  // Answers an entry for the reference itself; v2FileResolveTemplateReference below answers only
  // which file it points to.
  return jsonOut(fs::materializeReference(r));
}

FG_EXPORT("v2FileResolveTemplateReference") Ref v2FileResolveTemplateReference(IN(reference)) {
  JSON_ARG(r, reference, "V2TemplateReference");
  return jsonOut(fs::resolveTemplateReference(r));
}

// What the page shows of a note's text as it is typed, by the rules a save
// stores: its derived title ("Untitled" when it names nothing) and its word
// count (as a JSON number).
FG_EXPORT("v2FileDerivedTitle") Ref v2FileDerivedTitle(IN(content)) {
  return textOut(fs::deriveTitle(ARG(content).text()));
}

FG_EXPORT("v2FileWordCount") Ref v2FileWordCount(IN(content)) {
  // Uses the same wordCount that a save writes to the catalog, so the number shown while typing
  // agrees with the stored one.
  return jsonOut(Value(fs::wordCount(ARG(content).text())));
}
