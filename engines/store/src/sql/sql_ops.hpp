// The statement layer's operations: 88 writes ("exec…") and 81 reads
// ("query…"), each a pure function from its arguments to a plan (see
// sql_plan.hpp). Records, patches and options are JSON values whose fields
// are the columns' names in camelCase; engines/README.md holds the contract
// of every argument object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::sql {

using Text = std::string_view;
using OptText = const std::optional<std::string>&;
using Json = const Value&;

// ---- writes ----
// Creates of whole records (SqlCreate).
Result<Value> execCreateCallEvent(Json record);
Result<Value> execCreateCollabInvite(Json record);
Result<Value> execCreateContact(Json record);
Result<Value> execCreateConversation(Json record);
// The events table declares start_date and end_date NOT NULL without a default, so a row that
// lacks either is refused when the plan runs.
Result<Value> execCreateEvent(Json record);
// created_at and updated_at are NOT NULL without a default in files, unlike in tasks and events,
// where both may be null.
Result<Value> execCreateFile(Json record);
Result<Value> execCreateGroup(Json record);
// The four columns that name the two ends of a link are NOT NULL without defaults. The table has
// no foreign key behind them, so it does not check that either end exists.
Result<Value> execCreateLink(Json record);
Result<Value> execCreateMessage(Json record);
Result<Value> execCreateNotification(Json record);
Result<Value> execCreateProfile(Json record);
Result<Value> execCreateReaderAnnotation(Json record);
Result<Value> execCreateTask(Json record);
// Creates from separate fields (SqlCreate).
Result<Value> execCreateFolder(Text id, Text name, OptText parentId, double sortOrder, Text createdAt, OptText profileId);
// An absent OptText and an empty string are different arguments. The color and profile_id columns
// accept null, while name is NOT NULL, which is why it is a plain Text.
Result<Value> execCreateTag(Text id, Text name, OptText color, Text createdAt, OptText profileId);
Result<Value> execCreateWorkflowRun(Text id, Text templateId, Text templateName, Json artifacts, Json wizardAnswers,
                                    Text createdAt);
// Updates (SqlExec, or an empty SqlBatch for an empty patch).
Result<Value> execUpdateCallEvent(Text id, Json patch);
Result<Value> execUpdateCollabInvite(Text id, Json patch);
Result<Value> execUpdateContact(Text id, Json patch);
Result<Value> execUpdateConversation(Text id, Json patch);
Result<Value> execUpdateEvent(Text id, Json patch);
Result<Value> execUpdateFile(Text id, Json patch);
Result<Value> execUpdateFolder(Text id, Json patch);
Result<Value> execUpdateGroup(Text id, Json patch);
Result<Value> execUpdateLink(Text id, Json patch);
Result<Value> execUpdateMessage(Text id, Json patch);
Result<Value> execUpdateNotification(Text id, Json patch);
Result<Value> execUpdateProfile(Text id, Json patch);
Result<Value> execUpdateReaderAnnotation(Text id, Json patch);
// Shared entities have no create of their own here; their rows come from execUpsertSharedEntity.
Result<Value> execUpdateSharedEntity(Text id, Json patch);
Result<Value> execUpdateTag(Text id, Json patch);
Result<Value> execUpdateTask(Text id, Json patch);
// Deletes by identifier (SqlExec).
Value execDeleteCallEvent(Text id);
Value execDeleteCollabInvite(Text id);
Value execDeleteContact(Text id);
Value execDeleteFolder(Text id);
Value execDeleteGroup(Text id);
Value execDeleteLink(Text id);
Value execDeleteMedia(Text id);
Value execDeleteMessage(Text id);
Value execDeleteNotification(Text id);
Value execDeleteOruMemory(Text id);
Value execDeleteProfile(Text id);
Value execDeleteReaderAnnotation(Text id);
Value execDeleteSharedEntity(Text id);
Value execDeleteSnapshot(Text id);
Value execDeleteTag(Text id);
// Plans a single statement, whereas execPermanentlyDeleteTask plans a batch that takes the task's
// links as well. No foreign key carries the delete over to links.
Value execDeleteTask(Text id);
// Deletes with more to them.
Value execDeleteConversation(Text id);                               // SqlBatch: messages, calls, the row
Value execPermanentlyDeleteConversationAlias(Text aliasId, Text keepId);  // SqlBatch
// The row stays in the table, and execRestoreEvent flips the same column back. The time is an
// argument because a plan depends on nothing but its arguments, so no clock is read here.
Value execDeleteEvent(Text id, Text now);                            // archived = 1
Value execRestoreEvent(Text id, Text now);                           // archived = 0
Value execPermanentlyDeleteEvent(Text id);                           // SqlBatch: its links, the row
Value execDeleteFile(Text id, Text now);                             // deleted_at = now
// The second argument is a row's updated_at, not the current time that execDeleteFile takes. Both
// functions have the same signature, so the compiler will not notice a mix-up.
Value execDeleteFileIfUnchanged(Text id, Text updatedAt);
Value execPermanentlyDeleteFile(Text id);                            // SqlBatch: its links, the row
Value execPermanentlyDeleteTask(Text id);                            // SqlBatch: its links, the row
Result<Value> execBulkDeleteLinks(Json ids);                         // SqlBatch
// Key-value and blob rows.
Result<Value> execPutKv(Text table, Text id, Text data, Text updatedAt);
// A table name cannot be bound as an SQL parameter, so it has to become part of the statement's
// text. The key-value functions that take a table return a Result, which leaves them a way to
// refuse a name.
Result<Value> execDeleteKv(Text table, Text id);
Result<Value> execPutTemplate(Text type, Text id, Text data, Text createdAt);
// The templates table is keyed by type and id together, so the same id can exist under two types
// and both are needed to pick a row.
Value execDeleteTemplate(Text type, Text id);
Result<Value> execPutUserSettings(Text data, Text updatedAt);
// user_stats can hold just one row, as its check requires id to be 1. The reading side,
// queryGetUserStats, therefore takes no argument.
Result<Value> execPutUserStats(Json record);
Result<Value> execPutCalendarSource(Json record);
Result<Value> execPutSubscriptionItem(Json record);
Result<Value> execPutRoutineEntry(Json record);
// Sync bookkeeping.
Value execSetSyncState(Text key, Text value);
Value execClearSyncState(Text key);
// The _pending_changes table has no unique rule on the entity, so it can hold several entries for
// one. Its AUTOINCREMENT id is never reused, so ids keep the order of insertion.
Value execEnqueueChange(Text entityType, Text entityId, Text action, Text createdAt);
Value execPutEntityVv(Text entityType, Text entityId, Text vv);
Value execDeleteEntityVv(Text entityType, Text entityId);
// vv may be absent here because the tombstone column accepts null, while the same column in
// _entity_vv is NOT NULL and execPutEntityVv takes a plain Text.
Value execRecordTombstone(Text entityType, Text entityId, OptText vv, Text deletedAt);
Value execClearTombstone(Text entityType, Text entityId);
// Assistant memories and logs.
Result<Value> execPutOruMemory(Json record);
Value execClearOruMemories();
Result<Value> execPutOruLog(Json record);
// oru_logs keeps created_at as text, so the cutoff has to be in the same format for text order to
// agree with time order.
Value execDeleteOruLogsOlderThan(Text cutoff);
// Media, snapshots, activities, conflicts, shared entities.
Result<Value> execCacheMedia(Json record);
Result<Value> execSaveMedia(Json record);
Value execMarkMediaSynced(Text id, OptText cloudKey, OptText cloudUrl);
Result<Value> execSaveSnapshot(Json record);
// Apart from id, the columns of snapshot_contents are all NOT NULL without defaults, so an
// incomplete row is refused.
Result<Value> execPutSnapshotContent(Json record);
// Snapshots point at contents through content_id with no foreign key to guard them. Delete the
// snapshots first, since a content still in use is not meant to go.
Value execDeleteUnreferencedSnapshotContent(Text id);
Result<Value> execLogActivity(Json record);
Result<Value> execPutActivity(Json record);
// A file's conflict state lives in two places, the has_conflicts flag on files and a row in
// conflict_regions keyed by the file's id. A change to one has to keep the other in step.
Result<Value> execSetFileConflictState(Text fileId, Json regions, Text storedAt);
Result<Value> execUpsertSharedEntity(Json record);

// ---- reads (SqlQuery) ----
Value queryGetCallEvent(Text id);
Value queryGetCollabInvite(Text id);
Value queryGetContact(Text id);
Value queryGetConversation(Text id);
Value queryGetEvent(Text id);
Value queryGetFile(Text id);
Value queryGetGroup(Text id);
Value queryGetLink(Text id);
Value queryGetMedia(Text id);
Value queryGetMessage(Text id);
Value queryGetNotification(Text id);
Value queryGetProfile(Text id);
Value queryGetReaderAnnotation(Text id);
Value queryGetSharedEntity(Text id);
Value queryGetSnapshot(Text id);
Value queryGetSnapshotContent(Text id);
Value queryGetTask(Text id);
Value queryGetWorkflowRun(Text id);
Value queryGetCalendarSource(Text id);
Value queryGetIntegrationAccount(Text id);
Value queryGetCalendarSources();
Value queryGetIntegrationAccounts();
Value queryGetCalendarSourcesByAccount(Text accountId);
Value queryGetCallEvents(Text conversationId);
Value queryGetCollabInviteByGroup(Text groupId);
Result<Value> queryGetCollabInvites(Json options);
Value queryGetContactByAddress(Text address);
Result<Value> queryGetContacts(Json options);
Result<Value> queryGetConversations(Json options);
Value queryGetEventByRemoteId(Text remoteEventId);
Result<Value> queryGetEvents(Json options);
Result<Value> queryGetNotes(Json options);
Result<Value> queryGetTasks(Json options);
Value queryGetFolders();
Value queryGetTags();
Value queryGetGroups();
Value queryGetProfiles();
Value queryGetAllLinks();
Value queryGetLinks(Text sourceType, Text sourceId);
Value queryGetImplicitLinks(Text sourceType, Text sourceId);
// All four arguments have the same type, so a swapped source and target compiles and asks about
// the opposite direction.
Value queryGetLinksBetween(Text sourceType, Text sourceId, Text targetType, Text targetId);
Value queryGetLinksByEdgeType(Text edgeType);
// A link is stored once, with a source and a target, so finding everything attached to an entity
// takes both this and queryGetLinks.
Value queryGetLinksToTarget(Text targetType, Text targetId);
Result<Value> queryGetMessages(Text conversationId, Json options);
Result<Value> querySearchMessages(Text text, double limit);
Value querySearch(Text text);
Result<Value> queryGetKv(Text table, Text id);
Result<Value> queryGetKvAll(Text table);
Result<Value> queryGetKvFiltered(Text table, Text ownerId);
Value queryGetTemplate(Text type, Text id);
Value queryGetTemplates(Text type);
Value queryGetUserSettings();
Value queryGetUserStats();
Value queryGetSyncState(Text key);
Value queryGetEntityVv(Text entityType, Text entityId);
Value queryListEntityVv(Text entityType);
Value queryGetTombstone(Text entityType, Text entityId);
Value queryListTombstones(OptText entityType);
// The limit is a double, which can carry fractions or NaN, and the Result return leaves room to
// reject a value.
Result<Value> queryGetOruMemories(double limit);
Result<Value> queryGetOruLogs(Json options);
Result<Value> queryGetActivities(Json options);
Result<Value> queryGetWorkflowRuns(Json options);
Value queryListMedia();
Value queryGetUnsyncedMedia();
Value queryMediaUsage();
Result<Value> queryListNotifications(Json options);
Value queryListReaderAnnotations(Text fileId);
Value queryListAllReaderAnnotations();
Value queryListSharedEntities();
Value queryGetSharedEntityByEntity(Text kind, Text entityId);
Result<Value> queryGetSnapshots(Text entityId, Json options);
Value queryCountSnapshots(Text entityId);
Value querySnapshotUsage(OptText entityId);
Value queryListSnapshotContents();
Value queryListSnapshotContentMetadata();
Value querySnapshotContentReferences(Text contentId);
Value querySnapshotContentUsage();
Value queryFileConflictRegions(Text fileId);
Value queryReconcileFileConflictFlag(Text fileId);
Value queryHasAnyData();
Value querySchemaVersion();

}  // namespace fg::store::sql
