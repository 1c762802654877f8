// The assistant's runtime files and the history family as the glue calls
// them, and the single operations that are not identity.
#include "export_helpers.hpp"
#include "history.hpp"
#include "holidays.hpp"
#include "runtime.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace rt = fg::store::runtime;
namespace hi = fg::store::history;

namespace {
// A heading that is absent and one that is empty are different inputs to the runtime functions, so
// only the absent one becomes no value.
std::optional<std::string_view> optView(Arg a) {
  if (!a.present()) return std::nullopt;
  return a.text();
}
}  // namespace

FG_EXPORT("v2RuntimeKind") Ref v2RuntimeKind(IN(file)) {
  JSON_ARG(f, file, "V2File");
  auto k = rt::kind(f);
  // A file without a runtime kind is answered as null, not undefined as in v2RuntimeSeededPersona;
  // callers that compare strictly depend on which one it is.
  return k ? fg::wasm::textRef(*k) : fg::wasm::kNull;
}

FG_EXPORT("v2RuntimeNewNoteBody") Ref v2RuntimeNewNoteBody(IN(title), IN(heading), IN(content), IN(now)) {
  return fg::wasm::textRef(rt::newNoteBody(ARG(title).text(), optView(ARG(heading)), ARG(content).text(), ARG(now).text()));
}

FG_EXPORT("v2RuntimeOruWriteBody") Ref v2RuntimeOruWriteBody(IN(existing), IN(heading), IN(content), IN(now)) {
  // Only the heading is tested for presence. The existing text is passed as it comes, so
  // oruWriteBody is not told whether it was absent or empty.
  return fg::wasm::textRef(
      rt::oruWriteBody(ARG(existing).text(), optView(ARG(heading)), ARG(content).text(), ARG(now).text()));
}

FG_EXPORT("v2RuntimePersonaBody") Ref v2RuntimePersonaBody(IN(name), IN(description), IN(instructions)) {
  return fg::wasm::textRef(rt::personaBody(ARG(name).text(), ARG(description).text(), ARG(instructions).text()));
}

FG_EXPORT("v2RuntimeSeededPersona") Ref v2RuntimeSeededPersona(IN(name)) {
  auto p = rt::seededPersona(ARG(name).text());
  // An unknown name is an ordinary answer, undefined, and not an error.
  return p ? fg::wasm::textRef(*p) : fg::wasm::kUndefined;
}

FG_EXPORT("v2RuntimeResetSystemPrompt") Ref v2RuntimeResetSystemPrompt(IN(file), IN(prompt), IN(now), IN(payloadIds)) {
  // The arguments are parsed in this order and the first bad one ends the call, so with two bad
  // arguments the error names the file.
  JSON_ARG(f, file, "V2File");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  return jsonOut(rt::resetSystemPrompt(f, ARG(prompt).text(), ARG(now).text(), ids));
}

FG_EXPORT("v2RuntimeSeedPlan") Ref v2RuntimeSeedPlan(IN(existing), IN(now), IN(payloadIds), IN(systemPrompt)) {
  JSON_ARG(all, existing, "files");
  JSON_ARG(ids, payloadIds, "payload identifiers");
  // A null list becomes an empty array, so a plan for an account without files takes the same path
  // as any other and seedPlan gets a list to walk.
  return jsonOut(rt::seedPlan(all.is_null() ? Value::array() : all, ARG(now).text(), ids, ARG(systemPrompt).text()));
}

FG_EXPORT("v2RuntimeWakeGuidanceReference")
Ref v2RuntimeWakeGuidanceReference(IN(file), IN(linkId), IN(profileId), IN(now), IN(label)) {
  JSON_ARG(f, file, "V2File");
  return jsonOut(rt::wakeGuidanceReference(f, ARG(linkId).text(), ARG(profileId).text(), ARG(now).text(), ARG(label).text()));
}

// The entity type and projection version given here are also arguments of openV2HistoryContent, so
// the caller has to keep them with the record. The version travels as a double, the number type of
// the calling side.
FG_EXPORT("prepareV2HistoryContent") Ref prepareV2HistoryContent(IN(entityType), IN(content), double projectionVersion) {
  return jsonOut(hi::prepareContent(ARG(entityType).text(), ARG(content).text(), projectionVersion));
}

FG_EXPORT("openV2HistoryContent") Ref openV2HistoryContent(IN(record), IN(entityType), double projectionVersion) {
  JSON_ARG(r, record, "V2HistoryContent");
  // Answers the content as plain text, the form prepareV2HistoryContent took it in, while the
  // record between the two is JSON.
  return textOut(hi::openContent(r, ARG(entityType).text(), projectionVersion));
}

FG_EXPORT("planHistoryCompaction") Ref planHistoryCompaction(IN(snapshots), IN(policy), IN(now)) {
  JSON_ARG(s, snapshots, "snapshots");
  JSON_ARG(p, policy, "V2HistoryPolicy");
  // A missing policy is read as an object without fields, which leaves the choice of defaults to
  // planCompaction. The snapshots get no such replacement and arrive as null when absent.
  return jsonOut(hi::planCompaction(s, p.is_null() ? Value::object() : p, ARG(now).text()));
}

FG_EXPORT("reportHistoryUsage") Ref reportHistoryUsage(IN(snapshots), IN(contents)) {
  JSON_ARG(s, snapshots, "snapshots");
  JSON_ARG(c, contents, "contents");
  // Without contents the report is made over an empty list, so usage can be asked for before there
  // are any.
  return jsonOut(hi::reportUsage(s, c.is_null() ? Value::array() : c));
}

FG_EXPORT("resolveHistorySnapshot") Ref resolveHistorySnapshot(IN(snapshot), IN(contents)) {
  JSON_ARG(s, snapshot, "V2Snapshot");
  JSON_ARG(c, contents, "contents");
  // Unlike reportHistoryUsage, this passes contents on as parsed, so resolveSnapshot sees null
  // when they are absent.
  return jsonOut(hi::resolveSnapshot(s, c));
}

FG_EXPORT("projectSnapshot") Ref projectSnapshot(IN(format), IN(snapshot)) {
  JSON_ARG(s, snapshot, "V2Snapshot");
  return textOut(hi::projectSnapshot(ARG(format).text(), s));
}

// The counterpart of decodeSnapshotPayload: text goes in and a JSON value comes out, which the
// other takes back as its argument.
FG_EXPORT("encodeSnapshotPayload") Ref encodeSnapshotPayload(IN(text)) { return jsonOut(hi::encodePayload(ARG(text).text())); }

FG_EXPORT("decodeSnapshotPayload") Ref decodeSnapshotPayload(IN(encoded)) {
  JSON_ARG(e, encoded, "encoded snapshot payload");
  return textOut(hi::decodePayload(e));
}

FG_EXPORT("migrateInlineSnapshot") Ref migrateInlineSnapshot(IN(snapshot)) {
  JSON_ARG(s, snapshot, "V2Snapshot");
  return jsonOut(hi::migrateInlineSnapshot(s));
}

FG_EXPORT("promoteHistoryContentForWire") Ref promoteHistoryContentForWire(IN(record), IN(accountId)) {
  JSON_ARG(r, record, "V2HistoryContent");
  return jsonOut(hi::promoteForWire(r, ARG(accountId).text()));
}

FG_EXPORT("validateSnapshotContentWireObject")
Ref validateSnapshotContentWireObject(IN(object), IN(expectedId), IN(expectedHash)) {
  JSON_ARG(o, object, "V2HistoryContent");
  // The expected id and hash come from the caller and not from the object, so the object is
  // checked against something outside itself. A match is answered as undefined.
  return nothingOut(hi::validateWireObject(o, ARG(expectedId).text(), ARG(expectedHash).text()));
}

FG_EXPORT("calendarHolidays") Ref calendarHolidays(IN(region), IN(options), IN(from), IN(to)) {
  JSON_ARG(o, options, "V2HolidayOptions");
  // Absent options become an empty object, so calendarHolidays can look fields up without a test
  // for null.
  return jsonOut(fg::store::holidays::calendarHolidays(ARG(region).text(), o.is_null() ? Value::object() : o,
                                                       ARG(from).text(), ARG(to).text()));
}

// The schema version of the statement layer's tables.
