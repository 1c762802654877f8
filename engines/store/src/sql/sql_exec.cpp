// The statement layer's writes.
#include <cmath>

#include "sql_ops.hpp"
#include "sql_rows.hpp"

namespace fg::store::sql {
namespace {

// For statements that mix texts with numbers or optional values. The values are bound by position,
// so they must be listed in the order of the question marks in the SQL.
Value params(std::initializer_list<Value> ps) {
  Value a = Value::array();
  for (const Value& p : ps) a.push(p);
  return a;
}

// The shorter form for statements whose parameters are all required texts, again in the order of
// the question marks.
Value texts(std::initializer_list<std::string_view> ts) {
  Value a = Value::array();
  for (std::string_view t : ts) a.push(textParam(t));
  return a;
}

// Builds an update of one row. The id's placeholder is appended after those in `sets`, so the id
// must be the last parameter: archiving an event gives "UPDATE events SET archived = 1, updated_at
// = ? WHERE id = ?" with {now, id}. The table and the assignments are spliced into the SQL as they
// stand, so pass only fixed texts and bind every value.
Value set(std::string_view table, std::string_view sets, Value ps) {
  return statement("UPDATE " + std::string(table) + " SET " + std::string(sets) + " WHERE id = ?", std::move(ps));
}

// Links of one record, in either direction; a record's own type as links
// name it ("note" for files).
Value deleteLinksOf(std::string_view type, std::string_view id) {
  // The type and the id are bound twice, once for each end of a link. Both are compared, so a link
  // of another record type that happens to use the same id stays.
  return statement("DELETE FROM links WHERE (source_type = ? AND source_id = ?) OR (target_type = ? AND target_id = ?)",
                   texts({type, id, type, id}));
}

// The verb decides what happens when the row already exists. The default removes the old row and
// inserts the new one, so nothing of the old survives; "INSERT OR IGNORE" keeps the old row, and a
// plain "INSERT" fails.
Result<Value> putRow(std::string_view table, Json record, std::string_view verb = "INSERT OR REPLACE") {
  // The lookup is qualified because the parameter `table` hides the function of the same name.
  return insertRow(verb, sql::table(table), record);
}

// Blob tables that hold (id, data, updated_at) and nothing the caller must
// give besides; the tables with an owner column are written by their own
// operations.
constexpr std::string_view kPlainKvTables[] = {"settings", "digests", "subscriptions", "routine_configs",
                                               "integration_accounts", "user_settings"};

// The caller's name ends up inside the SQL text, where it can't be bound as a parameter, so only
// the names listed above get through. The result points to the table's own entry and is not a
// copy.
Result<const Table*> plainKv(Text name) {
  for (std::string_view t : kPlainKvTables)
    if (t == name) return &table(t);
  // The error lists the accepted names, so a caller with a misspelled table sees what it could
  // have asked for.
  std::string list;
  for (std::string_view t : kPlainKvTables) list += (list.empty() ? "" : ", ") + std::string(t);
  return Err{"unknown key-value table `" + std::string(name) + "`, expected one of " + list};
}

// Parses the text only to learn whether it is valid JSON. The parsed value is dropped and the
// callers store the text exactly as given; an error begins with `what`, as in "data: ...".
Status jsonText(Text text, std::string_view what) {
  auto v = json::parse(text);
  if (!v.ok()) return Err{std::string(what) + ": " + v.error()};
  return wasm::okStatus();
}

}  // namespace

// ---- creates ----
Result<Value> execCreateCallEvent(Json r) { return createRow(table("call_events"), r); }
// These creates differ only in the table entry they pass to createRow. execCreateTask is the one
// that adds a column list of its own.
Result<Value> execCreateCollabInvite(Json r) { return createRow(table("collab_invites"), r); }
Result<Value> execCreateContact(Json r) { return createRow(table("contacts"), r); }
Result<Value> execCreateConversation(Json r) { return createRow(table("conversations"), r); }
Result<Value> execCreateEvent(Json r) { return createRow(table("events"), r); }
Result<Value> execCreateFile(Json r) { return createRow(table("files"), r); }
Result<Value> execCreateGroup(Json r) { return createRow(table("groups"), r); }
Result<Value> execCreateLink(Json r) { return createRow(table("links"), r); }
Result<Value> execCreateMessage(Json r) { return createRow(table("messages"), r); }
Result<Value> execCreateNotification(Json r) { return createRow(table("notifications"), r); }
Result<Value> execCreateProfile(Json r) { return createRow(table("profiles"), r); }
Result<Value> execCreateReaderAnnotation(Json r) { return createRow(table("reader_annotations"), r); }

// A new task takes its place at the top of the order and is never archived;
// placing it is a later update.
Result<Value> execCreateTask(Json r) {
  // An entry with an equals sign fixes the column's value, here 0 for both sort_order and
  // archived; the others take theirs from the record. The list is built on the first call and
  // kept, and its views point to literals, which live as long as the program.
  static const std::vector<std::string_view> columns = {
      "id", "title", "description", "completed", "completed_at", "priority", "due_date", "recurrence",
      "tag_ids", "parent_id", "profile_id", "oru_access", "sort_order=0", "archived=0", "created_at", "updated_at"};
  return createRow(table("tasks"), r, columns);
}

Result<Value> execCreateFolder(Text id, Text name, OptText parentId, double sortOrder, Text createdAt, OptText profileId) {
  // The cast to int64_t below is undefined for NaN, infinities and numbers out of range, so they
  // are refused first, together with fractions and values past the range where a double counts
  // whole numbers exactly. 2.0 passes and is bound as 2, while 2.5 is an error.
  if (!(std::isfinite(sortOrder) && sortOrder == std::floor(sortOrder) && std::fabs(sortOrder) <= 9007199254740991.0))
    return Err{"folders: field `sortOrder` must be a whole number"};
  const Table& t = table("folders");
  Value ps = params({textParam(id), textParam(name), optTextParam(parentId), intParam(int64_t(sortOrder)),
                     textParam(createdAt), optTextParam(profileId)});
  // Pairs the insert with a select of the same id, which reads the new row back. The insert has no
  // conflict clause, so an id already taken makes it fail and leaves the existing folder alone.
  return created(statement("INSERT INTO folders (id, name, parent_id, sort_order, created_at, profile_id) VALUES (?, ?, ?, ?, ?, ?)",
                           std::move(ps)),
                 selectById(t, id));
}

Result<Value> execCreateTag(Text id, Text name, OptText color, Text createdAt, OptText profileId) {
  // The order follows the column list in the insert, where created_at stands before profile_id.
  Value ps = params({textParam(id), textParam(name), optTextParam(color), textParam(createdAt), optTextParam(profileId)});
  return created(statement("INSERT INTO tags (id, name, color, created_at, profile_id) VALUES (?, ?, ?, ?, ?)", std::move(ps)),
                 selectById(table("tags"), id));
}

Result<Value> execCreateWorkflowRun(Text id, Text templateId, Text templateName, Json artifacts, Json wizardAnswers,
                                    Text createdAt) {
  const Table& t = table("workflow_runs");
  // Null passes and is stored as an empty list below. An object, a text or a number is refused, so
  // the column holds a JSON list in every case.
  if (!artifacts.is_null() && !artifacts.is_array()) return Err{"workflow_runs: field `artifacts` must be a list"};
  // The two nulls are treated differently: missing artifacts become the text "[]", missing answers
  // an SQL null. Answers of any other JSON kind are stored as their JSON text.
  Value ps = params({textParam(id), textParam(templateId), textParam(templateName),
                     textParam(artifacts.is_null() ? "[]" : json::stringify(artifacts)),
                     wizardAnswers.is_null() ? nullParam() : textParam(json::stringify(wizardAnswers)), textParam(createdAt)});
  return created(statement("INSERT INTO workflow_runs (id, template_id, template_name, artifacts, wizard_answers, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           std::move(ps)),
                 selectById(t, id));
}

// ---- updates ----
Result<Value> execUpdateCallEvent(Text id, Json p) { return updateRow(table("call_events"), id, p); }
// The updates pass the id apart from the patch and leave reading the patch's fields to updateRow;
// only the table entry differs between them.
Result<Value> execUpdateCollabInvite(Text id, Json p) { return updateRow(table("collab_invites"), id, p); }
Result<Value> execUpdateContact(Text id, Json p) { return updateRow(table("contacts"), id, p); }
Result<Value> execUpdateConversation(Text id, Json p) { return updateRow(table("conversations"), id, p); }
Result<Value> execUpdateEvent(Text id, Json p) { return updateRow(table("events"), id, p); }
Result<Value> execUpdateFile(Text id, Json p) { return updateRow(table("files"), id, p); }
Result<Value> execUpdateFolder(Text id, Json p) { return updateRow(table("folders"), id, p); }
Result<Value> execUpdateGroup(Text id, Json p) { return updateRow(table("groups"), id, p); }
Result<Value> execUpdateLink(Text id, Json p) { return updateRow(table("links"), id, p); }
Result<Value> execUpdateMessage(Text id, Json p) { return updateRow(table("messages"), id, p); }
Result<Value> execUpdateNotification(Text id, Json p) { return updateRow(table("notifications"), id, p); }
Result<Value> execUpdateProfile(Text id, Json p) { return updateRow(table("profiles"), id, p); }
Result<Value> execUpdateReaderAnnotation(Text id, Json p) { return updateRow(table("reader_annotations"), id, p); }
Result<Value> execUpdateSharedEntity(Text id, Json p) { return updateRow(table("shared_entities"), id, p); }
Result<Value> execUpdateTag(Text id, Json p) { return updateRow(table("tags"), id, p); }
// The place in the order, which execCreateTask fixes at 0, gets its later values through this
// patch.
Result<Value> execUpdateTask(Text id, Json p) { return updateRow(table("tasks"), id, p); }

// ---- deletes ----
Value execDeleteCallEvent(Text id) { return deleteBy(table("call_events"), "id", id); }
// Each of these plans deletes by the record's own id and nothing more. Links that name the record
// are not part of it, unlike in execPermanentlyDeleteTask and its siblings.
Value execDeleteCollabInvite(Text id) { return deleteBy(table("collab_invites"), "id", id); }
Value execDeleteContact(Text id) { return deleteBy(table("contacts"), "id", id); }
Value execDeleteFolder(Text id) { return deleteBy(table("folders"), "id", id); }
Value execDeleteGroup(Text id) { return deleteBy(table("groups"), "id", id); }
Value execDeleteLink(Text id) { return deleteBy(table("links"), "id", id); }
// Only the media_meta row is named here; the bytes it describes are not part of the plan.
Value execDeleteMedia(Text id) { return deleteBy(table("media_meta"), "id", id); }
Value execDeleteMessage(Text id) { return deleteBy(table("messages"), "id", id); }
Value execDeleteNotification(Text id) { return deleteBy(table("notifications"), "id", id); }
Value execDeleteOruMemory(Text id) { return deleteBy(table("oru_memories"), "id", id); }
Value execDeleteProfile(Text id) { return deleteBy(table("profiles"), "id", id); }
Value execDeleteReaderAnnotation(Text id) { return deleteBy(table("reader_annotations"), "id", id); }
Value execDeleteSharedEntity(Text id) { return deleteBy(table("shared_entities"), "id", id); }
// The content stays, since other snapshots may share it. execDeleteUnreferencedSnapshotContent can
// remove it, but only when run after this, because until then the snapshot still counts as a
// reference.
Value execDeleteSnapshot(Text id) { return deleteBy(table("snapshots"), "id", id); }
Value execDeleteTag(Text id) { return deleteBy(table("tags"), "id", id); }
Value execDeleteTask(Text id) { return deleteBy(table("tasks"), "id", id); }

// Messages and calls go before the conversation they point to, so no step leaves them naming a row
// that is already gone.
Value execDeleteConversation(Text id) {
  return batch({deleteBy(table("messages"), "conversation_id", id), deleteBy(table("call_events"), "conversation_id", id),
                deleteBy(table("conversations"), "id", id)});
}

// A second conversation with the same peer folds into the kept one: its
// messages and calls move over before the duplicate row goes.
Value execPermanentlyDeleteConversationAlias(Text aliasId, Text keepId) {
  // The kept id comes first in each pair because the SET placeholder precedes the WHERE one;
  // swapped, the kept conversation's messages would move to the duplicate. The two ids must
  // differ: with equal ids the updates change nothing and the last step deletes the conversation
  // that was to be kept.
  return batch({statement("UPDATE messages SET conversation_id = ? WHERE conversation_id = ?", texts({keepId, aliasId})),
                statement("UPDATE call_events SET conversation_id = ? WHERE conversation_id = ?", texts({keepId, aliasId})),
                deleteBy(table("conversations"), "id", aliasId)});
}

// Archives the event and leaves its row and links in place, which is what lets execRestoreEvent
// bring it back by clearing the flag.
Value execDeleteEvent(Text id, Text now) { return set("events", "archived = 1, updated_at = ?", texts({now, id})); }
Value execRestoreEvent(Text id, Text now) { return set("events", "archived = 0, updated_at = ?", texts({now, id})); }
// The real removal, which has no way back: the links in both directions go first and then the row.
Value execPermanentlyDeleteEvent(Text id) { return batch({deleteLinksOf("event", id), deleteBy(table("events"), "id", id)}); }

// Files are marked with a deletion time where events use a flag. The same time is bound twice, for
// deleted_at and for updated_at, with the id last as `set` needs it.
Value execDeleteFile(Text id, Text now) { return set("files", "deleted_at = ?, updated_at = ?", texts({now, now, id})); }
// Removes the row itself, but only if it still carries the change time the caller last saw. If the
// file was changed since, the statement matches nothing and deletes nothing, without an error.
Value execDeleteFileIfUnchanged(Text id, Text updatedAt) {
  return statement("DELETE FROM files WHERE id = ? AND updated_at = ?", texts({id, updatedAt}));
}
// The file's conflict regions go with it by trigger.
Value execPermanentlyDeleteFile(Text id) { return batch({deleteLinksOf("note", id), deleteBy(table("files"), "id", id)}); }
// Links call this type "task", as they call files "note"; a wrong word here would leave the links
// behind.
Value execPermanentlyDeleteTask(Text id) { return batch({deleteLinksOf("task", id), deleteBy(table("tasks"), "id", id)}); }

// Chunks stay far below SQLite's limit on bound values per statement.
Result<Value> execBulkDeleteLinks(Json ids) {
  constexpr size_t kChunk = 500;
  if (!ids.is_array()) return Err{"link ids: expected a list of texts"};
  std::vector<Value> ops;
  const auto& all = ids.as_array();
  for (size_t at = 0; at < all.size(); at += kChunk) {
    // The last chunk takes what is left: 1200 ids give statements of 500, 500 and 200.
    size_t n = std::min(kChunk, all.size() - at);
    Value ps = Value::array();
    for (size_t i = at; i < at + n; ++i) {
      // The plan is returned only once it is complete, so a single entry that is not a text, even
      // in a late chunk, means that no statement goes out at all.
      if (!all[i].is_string()) return Err{"link ids: expected a list of texts"};
      ps.push(textParam(all[i].as_string()));
    }
    ops.push_back(statement("DELETE FROM links WHERE id IN (" + placeholders(n) + ")", std::move(ps)));
  }
  // An empty list passes the checks and gives a batch without statements.
  return batch(std::move(ops));
}

// ---- key-value and blob rows ----
Result<Value> execPutKv(Text name, Text id, Text data, Text updatedAt) {
  FG_WASM_TRY(t, plainKv(name));
  // The check comes before the statement is built, so text that doesn't parse never replaces a
  // good row.
  if (auto valid = jsonText(data, "data"); !valid.ok()) return Err{valid.error()};
  // The whole blob is replaced and not merged, so the caller must pass the complete data. The
  // table name comes from the entry plainKv found and not from the caller's text.
  return statement("INSERT OR REPLACE INTO " + t->name + " (id, data, updated_at) VALUES (?, ?, ?)", texts({id, data, updatedAt}));
}

Result<Value> execDeleteKv(Text name, Text id) {
  // The same list of names applies to deletes: "events" is refused here although it is a table.
  FG_WASM_TRY(t, plainKv(name));
  return deleteBy(*t, "id", id);
}

Result<Value> execPutTemplate(Text type, Text id, Text data, Text createdAt) {
  // The data gets the same JSON check as in execPutKv. Replacing a template also overwrites its
  // created_at with the one given, so a caller who wants to keep the old time has to pass it
  // again.
  if (auto valid = jsonText(data, "data"); !valid.ok()) return Err{valid.error()};
  return statement("INSERT OR REPLACE INTO templates (type, id, data, created_at) VALUES (?, ?, ?, ?)",
                   texts({type, id, data, createdAt}));
}

// Both columns are compared, so a template of another type with the same id stays.
Value execDeleteTemplate(Text type, Text id) {
  return statement("DELETE FROM templates WHERE type = ? AND id = ?", texts({type, id}));
}

// The row id is fixed, so each write replaces the same single row.
Result<Value> execPutUserSettings(Text data, Text updatedAt) { return execPutKv("user_settings", "user-settings", data, updatedAt); }

// One row, id 1; the record holds the counters only.
Result<Value> execPutUserStats(Json r) {
  const Table& t = table("user_stats");
  // The field list has no id: the row's id is set below and does not come from the record.
  Reader shape(r, "user_stats", {"totalKarma", "level", "currentStreak", "longestStreak", "lastActiveDate"});
  if (!shape.ok()) return Err{shape.error()};
  Value ps = Value::array();
  ps.push(intParam(1));
  // Starts at 1 because column 0, the id, is already bound. The values follow the order of the
  // table's columns while the insert below spells its columns out, so a column added or moved in
  // the table needs the same change in that text and in its question marks.
  for (size_t i = 1; i < t.columns.size(); ++i) {
    FG_WASM_TRY(p, bindCreate(t.columns[i], r, t.name));
    ps.push(std::move(p));
  }
  return statement("INSERT OR REPLACE INTO user_stats (id, total_karma, level, current_streak, longest_streak, "
                   "last_active_date) VALUES (?, ?, ?, ?, ?, ?)",
                   std::move(ps));
}

// A put replaces the whole row, so the record must be complete and not a patch.
Result<Value> execPutCalendarSource(Json r) { return putRow("calendar_sources", r); }
Result<Value> execPutSubscriptionItem(Json r) { return putRow("subscription_items", r); }
Result<Value> execPutRoutineEntry(Json r) { return putRow("routine_entries", r); }

// ---- sync bookkeeping ----
Value execSetSyncState(Text key, Text value) {
  return statement("INSERT OR REPLACE INTO _sync_state (key, value) VALUES (?, ?)", texts({key, value}));
}
// This table is keyed by the column `key`, not `id`.
Value execClearSyncState(Text key) { return deleteBy(table("_sync_state"), "key", key); }

// There is no conflict clause: the statement does not fold a second change to the same record into
// the first.
Value execEnqueueChange(Text entityType, Text entityId, Text action, Text createdAt) {
  return statement("INSERT INTO _pending_changes (entity_type, entity_id, action, created_at) VALUES (?, ?, ?, ?)",
                   texts({entityType, entityId, action, createdAt}));
}

// Keeps one row for each pair of type and id. `excluded` is the row the insert tried to add, so
// writing "A" and then "B" for the same pair leaves "B". SQLite accepts this clause only with a
// unique index or key over exactly these two columns.
Value execPutEntityVv(Text entityType, Text entityId, Text vv) {
  return statement("INSERT INTO _entity_vv (entity_type, entity_id, vv) VALUES (?, ?, ?) ON CONFLICT(entity_type, entity_id) "
                   "DO UPDATE SET vv = excluded.vv",
                   texts({entityType, entityId, vv}));
}
Value execDeleteEntityVv(Text entityType, Text entityId) {
  return statement("DELETE FROM _entity_vv WHERE entity_type = ? AND entity_id = ?", texts({entityType, entityId}));
}

// Deleting the same record again refreshes the one tombstone. Both fields are overwritten, so an
// absent `vv` takes the place of one recorded earlier.
Value execRecordTombstone(Text entityType, Text entityId, OptText vv, Text deletedAt) {
  return statement("INSERT INTO _deleted_tombstones (entity_type, entity_id, vv, deleted_at) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT(entity_type, entity_id) DO UPDATE SET vv = excluded.vv, deleted_at = excluded.deleted_at",
                   params({textParam(entityType), textParam(entityId), optTextParam(vv), textParam(deletedAt)}));
}
Value execClearTombstone(Text entityType, Text entityId) {
  return statement("DELETE FROM _deleted_tombstones WHERE entity_type = ? AND entity_id = ?", texts({entityType, entityId}));
}

// ---- assistant memories and logs ----
Result<Value> execPutOruMemory(Json r) { return putRow("oru_memories", r); }
// There is no condition, so every memory goes.
Value execClearOruMemories() { return statement("DELETE FROM oru_memories"); }
Result<Value> execPutOruLog(Json r) { return putRow("oru_logs", r); }
// The comparison is strict: a log made exactly at the cutoff stays. The cutoff is bound as text,
// so it must have the same form as the stored times to sort correctly against them.
Value execDeleteOruLogsOlderThan(Text cutoff) { return statement("DELETE FROM oru_logs WHERE created_at < ?", texts({cutoff})); }

// ---- media, snapshots, activities, conflicts, shared entities ----
// Caching records media seen on this device without touching a row that
// already knows where its bytes live.
Result<Value> execCacheMedia(Json r) { return putRow("media_meta", r, "INSERT OR IGNORE"); }
// Unlike caching, saving replaces a row that is already there, including what it knew about its
// cloud copy.
Result<Value> execSaveMedia(Json r) { return putRow("media_meta", r); }
Value execMarkMediaSynced(Text id, OptText cloudKey, OptText cloudUrl) {
  // The cloud key and address are written even when absent, so earlier ones do not survive the
  // call. The id comes last, as `set` requires.
  return set("media_meta", "synced = 1, cloud_key = ?, cloud_url = ?",
             params({optTextParam(cloudKey), optTextParam(cloudUrl), textParam(id)}));
}

Result<Value> execSaveSnapshot(Json r) { return putRow("snapshots", r); }
// Contents are immutable: storing one again is ignored, a different one
// under the same id is refused by the table's trigger.
Result<Value> execPutSnapshotContent(Json r) { return putRow("snapshot_contents", r, "INSERT OR IGNORE"); }
// The reference check sits inside the delete, so no snapshot can be added between the two. Content
// shared by two snapshots stays until both rows are gone; a call before that deletes nothing.
Value execDeleteUnreferencedSnapshotContent(Text id) {
  return statement("DELETE FROM snapshot_contents WHERE id = ? AND NOT EXISTS (SELECT 1 FROM snapshots WHERE content_id = ?)",
                   texts({id, id}));
}

// A plain insert, so logging an activity whose id is already stored fails, whereas execPutActivity
// below replaces it and can be repeated.
Result<Value> execLogActivity(Json r) { return putRow("activities", r, "INSERT"); }
Result<Value> execPutActivity(Json r) { return putRow("activities", r); }

// Regions given: stored and the file flagged; null: both cleared.
Result<Value> execSetFileConflictState(Text fileId, Json regions, Text storedAt) {
  // The regions and the flag change in one batch in both branches, so that has_conflicts keeps
  // saying whether regions are stored.
  if (regions.is_null())
    return batch({deleteBy(table("conflict_regions"), "file_id", fileId),
                  set("files", "has_conflicts = 0", texts({fileId}))});
  // An empty list is not null: it is stored and the file is flagged. A caller who wants to clear
  // the conflict has to pass null.
  if (!regions.is_array() && !regions.is_object()) return Err{"conflict regions: expected a list, an object or null"};
  return batch({statement("INSERT OR REPLACE INTO conflict_regions (file_id, regions, stored_at) VALUES (?, ?, ?)",
                          texts({fileId, json::stringify(regions), storedAt})),
                set("files", "has_conflicts = 1", texts({fileId}))});
}

Result<Value> execUpsertSharedEntity(Json r) {
  const Table& t = table("shared_entities");
  // Built once, on the first call, from the table's own columns, so a new column joins the update
  // by itself. The text has the form " ON CONFLICT(id) DO UPDATE SET a = excluded.a, b =
  // excluded.b".
  static const std::string suffix = [&] {
    std::string sets;
    // The id is left out because it is what the conflict matched on and is the same in both rows.
    for (const Column& c : t.columns)
      if (c.name != "id") sets += (sets.empty() ? "" : ", ") + c.name + " = excluded." + c.name;
    return " ON CONFLICT(id) DO UPDATE SET " + sets;
  }();
  // An existing row is updated in place, where the "INSERT OR REPLACE" of putRow would delete it
  // and insert a new one.
  return insertRow("INSERT", t, r, {}, suffix);
}

}  // namespace fg::store::sql
