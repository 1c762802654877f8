// The history family as the glue calls it: snapshots and their contents
// as JSON text in and out.
#include "export_helpers.hpp"
#include "history.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace hi = fg::store::history;

FG_EXPORT("prepareV2HistoryContent") Ref prepareV2HistoryContent(IN(entityType), IN(content), double projectionVersion) {
  return jsonOut(hi::prepareContent(ARG(entityType).text(), ARG(content).text(), projectionVersion));
}

// The projectionVersion here is the newest one the caller can read, so a record made under a
// higher one is refused with an error.
FG_EXPORT("openV2HistoryContent") Ref openV2HistoryContent(IN(record), IN(entityType), double projectionVersion) {
  JSON_ARG(r, record, "V2HistoryContent");
  return textOut(hi::openContent(r, ARG(entityType).text(), projectionVersion));
}

FG_EXPORT("planHistoryCompaction") Ref planHistoryCompaction(IN(snapshots), IN(policy), IN(now)) {
  JSON_ARG(s, snapshots, "snapshots");
  JSON_ARG(p, policy, "V2HistoryPolicy");
  // A null policy becomes an empty object, which leaves planCompaction on its built-in limits of
  // 20 newest, 30 days and 52 weeks.
  return jsonOut(hi::planCompaction(s, p.is_null() ? Value::object() : p, ARG(now).text()));
}

FG_EXPORT("reportHistoryUsage") Ref reportHistoryUsage(IN(snapshots), IN(contents)) {
  JSON_ARG(s, snapshots, "snapshots");
  JSON_ARG(c, contents, "contents");
  // Null contents count as an empty list, so usage can be reported from snapshots alone.
  return jsonOut(hi::reportUsage(s, c.is_null() ? Value::array() : c));
}

FG_EXPORT("resolveHistorySnapshot") Ref resolveHistorySnapshot(IN(snapshot), IN(contents)) {
  JSON_ARG(s, snapshot, "V2Snapshot");
  JSON_ARG(c, contents, "contents");
  // Null contents are passed on as they are: a snapshot with its own text and no contentId never
  // needs them, and any other is answered with a missing content error.
  return jsonOut(hi::resolveSnapshot(s, c));
}

FG_EXPORT("projectSnapshot") Ref projectSnapshot(IN(format), IN(snapshot)) {
  JSON_ARG(s, snapshot, "V2Snapshot");
  // The snapshot must already hold its text, so one that only points at a content record goes
  // through resolveHistorySnapshot first.
  return textOut(hi::projectSnapshot(ARG(format).text(), s));
}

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
  // Only success or an error comes back, and the caller goes on using the object it passed in.
  return nothingOut(hi::validateWireObject(o, ARG(expectedId).text(), ARG(expectedHash).text()));
}
