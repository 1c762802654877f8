// The statement layer and the schema as the glue calls them. Plans leave as
// JSON text that module.ts turns into script objects; an Int parameter
// beyond what a script number holds exactly travels as its decimal text and
// becomes a BigInt there.
#include "export_helpers.hpp"
#include "sql_ops.hpp"
#include "sql_schema.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ss = fg::store::sql;

namespace {

// Walks the plan in place, through arrays and object members to whatever depth the parameters sit,
// and turns the value of an Int that a script number can't hold exactly into text. For example
// {type: "Int", value: 9007199254740993} leaves with the value "9007199254740993", while an Int of
// 42 stays a number.
void wire(Value& v) {
  if (v.is_array()) {
    for (Value& e : v.as_array()) wire(e);
  } else if (v.is_object()) {
    const Value* type = v.find("type");
    const Value* value = v.find("value");
    // Both members must be there and the type must be the text "Int"; an object that merely has
    // some other `type` falls through to the walk below.
    if (type && type->is_string() && type->as_string() == "Int" && value && !fg::json::isSafeInteger(*value)) {
      v.set("value", Value(fg::json::stringify(*value)));
      // This object is finished. `type` and `value` point into it and were read before `set`
      // changed it, so neither may be used after that call.
      return;
    }
    // Other objects are descended into member by member, so parameters nested inside a larger plan
    // are reached too.
    for (auto& [k, m] : v.as_object()) {
      (void)k;
      wire(m);
    }
  }
}

// Each plan leaves through here. A failed result becomes an error reference and no plan text is
// made; a good one must pass through `wire` before it is stringified, since large integers would
// otherwise reach the script as rounded numbers.
Ref planOut(Result<Value>&& r) {
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  wire(r.value());
  return fg::wasm::textRef(fg::json::stringify(r.value()));
}
// Operations that cannot fail return a bare Value. This overload wraps it, so one macro body
// serves them and those that return a Result.
Ref planOut(Value&& v) { return planOut(Result<Value>(std::move(v))); }

}  // namespace

// T reads an argument as required text, O as text that may be absent. The choice has to follow the
// operation's own parameter, Text or OptText.
#define T(n) ARG(n).text()
#define O(n) optText(ARG(n))

// The letters after SQL_ give the parameters in order: T text, O optional text, J JSON, N number.
// The name is written once and yields both the exported name and the operation called, so the two
// cannot drift apart; the underscore keeps the C++ function's name distinct.
#define SQL_0(name) \
  FG_EXPORT(#name) Ref name##_() { return planOut(ss::name()); }
// The text is mostly a row id but not in every use: execDeleteOruLogsOlderThan takes a cutoff time
// and execClearSyncState a key.
#define SQL_T(name) \
  FG_EXPORT(#name) Ref name##_(IN(a)) { return planOut(ss::name(T(a))); }
#define SQL_O(name) \
  FG_EXPORT(#name) Ref name##_(IN(a)) { return planOut(ss::name(O(a))); }
// Both arguments are plain texts, so the compiler won't notice a swap. The order is the
// operation's: execDeleteEvent takes the id and then the time, execDeleteEntityVv the entity type
// and then the id.
#define SQL_TT(name) \
  FG_EXPORT(#name) Ref name##_(IN(a), IN(b)) { return planOut(ss::name(T(a), T(b))); }
#define SQL_TTT(name) \
  FG_EXPORT(#name) Ref name##_(IN(a), IN(b), IN(c)) { return planOut(ss::name(T(a), T(b), T(c))); }
// For execPutKv and execPutTemplate one of the four texts is itself JSON. It is passed on unparsed
// here, and the operation checks it.
#define SQL_TTTT(name) \
  FG_EXPORT(#name) Ref name##_(IN(a), IN(b), IN(c), IN(d)) { return planOut(ss::name(T(a), T(b), T(c), T(d))); }
// The JSON argument is parsed into `v` before the operation runs; `record` is the label handed to
// JSON_ARG along with it.
#define SQL_J(name, record)                 \
  FG_EXPORT(#name) Ref name##_(IN(a)) {     \
    JSON_ARG(v, a, record);                 \
    return planOut(ss::name(v));            \
  }
// The text comes first and the JSON second, which for updates means the row's id and then the
// patch. The id is therefore an argument of its own and is not looked up in the patch here.
#define SQL_TJ(name, record)                       \
  FG_EXPORT(#name) Ref name##_(IN(a), IN(b)) {     \
    JSON_ARG(v, b, record);                        \
    return planOut(ss::name(T(a), v));             \
  }
// The number arrives as a double and no check of range or wholeness is made at this level.
#define SQL_N(name) \
  FG_EXPORT(#name) Ref name##_(double n) { return planOut(ss::name(n)); }
#define SQL_TN(name) \
  FG_EXPORT(#name) Ref name##_(IN(a), double n) { return planOut(ss::name(T(a), n)); }

// ---- schema ----
FG_EXPORT("getSchemaVersion") Ref getSchemaVersion() { return fg::wasm::jsonRef(std::to_string(ss::kSchemaVersion)); }
// The migrations go out through planOut like any statement, so large Int parameters inside them
// are rewritten as well.
FG_EXPORT("pendingMigrations") Ref pendingMigrations_(IN(state)) {
  JSON_ARG(s, state, "MigrationState");
  return planOut(ss::pendingMigrations(s));
}
// Takes the migration and the guard state as two separate JSON arguments. The result leaves
// through textOut and not planOut, so `wire` does not run on it.
FG_EXPORT("renderMigration") Ref renderMigration_(IN(migration), IN(state)) {
  JSON_ARG(m, migration, "PendingMigration");
  JSON_ARG(s, state, "MigrationGuards");
  return textOut(ss::renderMigration(m, s));
}

// ---- writes ----
SQL_J(execCreateCallEvent, "call_events")
SQL_J(execCreateCollabInvite, "collab_invites")
SQL_J(execCreateContact, "contacts")
SQL_J(execCreateConversation, "conversations")
SQL_J(execCreateEvent, "events")
SQL_J(execCreateFile, "files")
SQL_J(execCreateGroup, "groups")
SQL_J(execCreateLink, "links")
SQL_J(execCreateMessage, "messages")
SQL_J(execCreateNotification, "notifications")
SQL_J(execCreateProfile, "profiles")
SQL_J(execCreateReaderAnnotation, "reader_annotations")
SQL_J(execCreateTask, "tasks")
FG_EXPORT("execCreateFolder")
Ref execCreateFolder_(IN(id), IN(name), IN(parentId), double sortOrder, IN(createdAt), IN(profileId)) {
  // Written out because no macro mixes optional texts with a number. `sortOrder` is passed as the
  // double it came as, and the operation refuses it if it is not a whole number.
  return planOut(ss::execCreateFolder(T(id), T(name), O(parentId), sortOrder, T(createdAt), O(profileId)));
}
// Only the color and the profile may be absent; the id, the name and the creation time are read as
// required texts.
FG_EXPORT("execCreateTag") Ref execCreateTag_(IN(id), IN(name), IN(color), IN(createdAt), IN(profileId)) {
  return planOut(ss::execCreateTag(T(id), T(name), O(color), T(createdAt), O(profileId)));
}
FG_EXPORT("execCreateWorkflowRun")
Ref execCreateWorkflowRun_(IN(id), IN(templateId), IN(templateName), IN(artifacts), IN(wizardAnswers), IN(createdAt)) {
  // Both JSON arguments are parsed before the operation is called. A JSON null is accepted for
  // either: the operation stores an empty list for the artifacts and an SQL null for the answers.
  JSON_ARG(a, artifacts, "artifacts");
  JSON_ARG(w, wizardAnswers, "wizardAnswers");
  return planOut(ss::execCreateWorkflowRun(T(id), T(templateId), T(templateName), a, w, T(createdAt)));
}
// Folders and tags update through the macro although their creates are written out. Shared
// entities have an update but no create here, because execUpsertSharedEntity covers their
// insertion.
SQL_TJ(execUpdateCallEvent, "call_events patch")
SQL_TJ(execUpdateCollabInvite, "collab_invites patch")
SQL_TJ(execUpdateContact, "contacts patch")
SQL_TJ(execUpdateConversation, "conversations patch")
SQL_TJ(execUpdateEvent, "events patch")
SQL_TJ(execUpdateFile, "files patch")
SQL_TJ(execUpdateFolder, "folders patch")
SQL_TJ(execUpdateGroup, "groups patch")
SQL_TJ(execUpdateLink, "links patch")
SQL_TJ(execUpdateMessage, "messages patch")
SQL_TJ(execUpdateNotification, "notifications patch")
SQL_TJ(execUpdateProfile, "profiles patch")
SQL_TJ(execUpdateReaderAnnotation, "reader_annotations patch")
SQL_TJ(execUpdateSharedEntity, "shared_entities patch")
SQL_TJ(execUpdateTag, "tags patch")
SQL_TJ(execUpdateTask, "tasks patch")
SQL_T(execDeleteCallEvent)
SQL_T(execDeleteCollabInvite)
SQL_T(execDeleteContact)
SQL_T(execDeleteFolder)
SQL_T(execDeleteGroup)
SQL_T(execDeleteLink)
SQL_T(execDeleteMedia)
SQL_T(execDeleteMessage)
SQL_T(execDeleteNotification)
SQL_T(execDeleteOruMemory)
SQL_T(execDeleteProfile)
SQL_T(execDeleteReaderAnnotation)
SQL_T(execDeleteSharedEntity)
SQL_T(execDeleteSnapshot)
SQL_T(execDeleteTag)
SQL_T(execDeleteTask)
SQL_T(execDeleteConversation)
SQL_TT(execPermanentlyDeleteConversationAlias)
SQL_TT(execDeleteEvent)
SQL_TT(execRestoreEvent)
SQL_T(execPermanentlyDeleteEvent)
SQL_TT(execDeleteFile)
SQL_TT(execDeleteFileIfUnchanged)
SQL_T(execPermanentlyDeleteFile)
SQL_T(execPermanentlyDeleteTask)
SQL_J(execBulkDeleteLinks, "link ids")
SQL_TTTT(execPutKv)
SQL_TT(execDeleteKv)
SQL_TTTT(execPutTemplate)
SQL_TT(execDeleteTemplate)
SQL_TT(execPutUserSettings)
SQL_J(execPutUserStats, "user_stats")
SQL_J(execPutCalendarSource, "calendar_sources")
SQL_J(execPutSubscriptionItem, "subscription_items")
SQL_J(execPutRoutineEntry, "routine_entries")
SQL_TT(execSetSyncState)
SQL_T(execClearSyncState)
SQL_TTTT(execEnqueueChange)
SQL_TTT(execPutEntityVv)
SQL_TT(execDeleteEntityVv)
FG_EXPORT("execRecordTombstone") Ref execRecordTombstone_(IN(entityType), IN(entityId), IN(vv), IN(deletedAt)) {
  // `vv` is the one optional argument: a deletion can be recorded without it.
  return planOut(ss::execRecordTombstone(T(entityType), T(entityId), O(vv), T(deletedAt)));
}
SQL_TT(execClearTombstone)
SQL_J(execPutOruMemory, "oru_memories")
SQL_0(execClearOruMemories)
SQL_J(execPutOruLog, "oru_logs")
SQL_T(execDeleteOruLogsOlderThan)
SQL_J(execCacheMedia, "media_meta")
SQL_J(execSaveMedia, "media_meta")
FG_EXPORT("execMarkMediaSynced") Ref execMarkMediaSynced_(IN(id), IN(cloudKey), IN(cloudUrl)) {
  // The key and the address may each be absent; the operation marks the row as synced either way.
  return planOut(ss::execMarkMediaSynced(T(id), O(cloudKey), O(cloudUrl)));
}
SQL_J(execSaveSnapshot, "snapshots")
SQL_J(execPutSnapshotContent, "snapshot_contents")
SQL_T(execDeleteUnreferencedSnapshotContent)
SQL_J(execLogActivity, "activities")
SQL_J(execPutActivity, "activities")
FG_EXPORT("execSetFileConflictState") Ref execSetFileConflictState_(IN(fileId), IN(regions), IN(storedAt)) {
  // A JSON null is a real request and not a missing argument: the operation then removes the
  // stored regions and clears the file's flag.
  JSON_ARG(r, regions, "conflict regions");
  return planOut(ss::execSetFileConflictState(T(fileId), r, T(storedAt)));
}
SQL_J(execUpsertSharedEntity, "shared_entities")

// ---- reads ----
SQL_T(queryGetCallEvent)
SQL_T(queryGetCollabInvite)
SQL_T(queryGetContact)
SQL_T(queryGetConversation)
SQL_T(queryGetEvent)
SQL_T(queryGetFile)
SQL_T(queryGetGroup)
SQL_T(queryGetLink)
SQL_T(queryGetMedia)
SQL_T(queryGetMessage)
SQL_T(queryGetNotification)
SQL_T(queryGetProfile)
SQL_T(queryGetReaderAnnotation)
SQL_T(queryGetSharedEntity)
SQL_T(queryGetSnapshot)
SQL_T(queryGetSnapshotContent)
SQL_T(queryGetTask)
SQL_T(queryGetWorkflowRun)
SQL_T(queryGetCalendarSource)
SQL_T(queryGetIntegrationAccount)
SQL_0(queryGetCalendarSources)
SQL_0(queryGetIntegrationAccounts)
SQL_T(queryGetCalendarSourcesByAccount)
SQL_T(queryGetCallEvents)
SQL_T(queryGetCollabInviteByGroup)
SQL_J(queryGetCollabInvites, "CollabInviteQuery")
SQL_T(queryGetContactByAddress)
SQL_J(queryGetContacts, "ContactQuery")
SQL_J(queryGetConversations, "ConversationQuery")
SQL_T(queryGetEventByRemoteId)
SQL_J(queryGetEvents, "EventQuery")
SQL_J(queryGetNotes, "NoteQuery")
SQL_J(queryGetTasks, "TaskQuery")
SQL_0(queryGetFolders)
SQL_0(queryGetTags)
SQL_0(queryGetGroups)
SQL_0(queryGetProfiles)
SQL_0(queryGetAllLinks)
SQL_TT(queryGetLinks)
SQL_TT(queryGetImplicitLinks)
SQL_TTTT(queryGetLinksBetween)
SQL_T(queryGetLinksByEdgeType)
SQL_TT(queryGetLinksToTarget)
SQL_TJ(queryGetMessages, "MessageQuery")
SQL_TN(querySearchMessages)
SQL_T(querySearch)
SQL_TT(queryGetKv)
SQL_T(queryGetKvAll)
SQL_TT(queryGetKvFiltered)
SQL_TT(queryGetTemplate)
SQL_T(queryGetTemplates)
SQL_0(queryGetUserSettings)
SQL_0(queryGetUserStats)
SQL_T(queryGetSyncState)
SQL_TT(queryGetEntityVv)
SQL_T(queryListEntityVv)
SQL_TT(queryGetTombstone)
SQL_O(queryListTombstones)
SQL_N(queryGetOruMemories)
SQL_J(queryGetOruLogs, "OruLogQuery")
SQL_J(queryGetActivities, "ActivityQuery")
SQL_J(queryGetWorkflowRuns, "WorkflowRunQuery")
SQL_0(queryListMedia)
SQL_0(queryGetUnsyncedMedia)
SQL_0(queryMediaUsage)
SQL_J(queryListNotifications, "NotificationQuery")
SQL_T(queryListReaderAnnotations)
SQL_0(queryListAllReaderAnnotations)
SQL_0(queryListSharedEntities)
SQL_TT(queryGetSharedEntityByEntity)
SQL_TJ(queryGetSnapshots, "SnapshotQuery")
SQL_T(queryCountSnapshots)
SQL_O(querySnapshotUsage)
SQL_0(queryListSnapshotContents)
SQL_0(queryListSnapshotContentMetadata)
SQL_T(querySnapshotContentReferences)
SQL_0(querySnapshotContentUsage)
SQL_T(queryFileConflictRegions)
SQL_T(queryReconcileFileConflictFlag)
SQL_0(queryHasAnyData)
SQL_0(querySchemaVersion)
