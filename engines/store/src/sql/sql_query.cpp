// The statement layer's reads.
#include <cmath>

#include "sql_ops.hpp"
#include "sql_rows.hpp"

namespace fg::store::sql {
namespace {

// Values go in as they are listed, so the list has to follow the order of the ? marks in the
// condition it is paired with: texts({sourceType, sourceId}) belongs to "source_type = ? AND
// source_id = ?".
Value texts(std::initializer_list<std::string_view> ts) {
  Value a = Value::array();
  for (std::string_view t : ts) a.push(textParam(t));
  return a;
}

// Table and order are spliced into the text because SQLite cannot bind identifiers. Callers pass
// literals or the name held in a kKvTables entry, and a new caller must keep to that.
Value all(std::string_view table, std::string_view order) {
  return statement("SELECT * FROM " + std::string(table) + " ORDER BY " + std::string(order));
}

// The condition must hold as many ? marks as `ps` has values. `order` is pasted after ORDER BY as
// it stands, which is why single-row lookups can pass "id ASC LIMIT 1" through it; left empty, the
// statement has no ORDER BY at all.
Value where(std::string_view table, std::string_view cond, Value ps, std::string_view order = {}) {
  std::string sql = "SELECT * FROM " + std::string(table) + " WHERE " + std::string(cond);
  if (!order.empty()) sql += " ORDER BY " + std::string(order);
  return statement(std::move(sql), std::move(ps));
}

// A list query being put together: clauses and their values in order.
struct Select {
  // Starts as the fixed head of the query. Heads with optional filters end in WHERE 1=1, so a
  // filter can append " AND ..." without knowing whether it is the first.
  std::string sql;
  Value params = Value::array();
  void clause(std::string_view c) { sql += c; }
  // Adding text and value together keeps the nth ? matched to the nth value. A clause with more
  // marks than one needs its remaining values pushed to `params` right after it, before another
  // clause is added.
  void clause(std::string_view c, Value p) {
    sql += c;
    params.push(std::move(p));
  }
  // LIMIT and OFFSET from whole numbers the engine read itself; an offset
  // without a limit reads to the end.
  void page(std::optional<int64_t> limit, std::optional<int64_t> offset) {
    // SQLite's grammar wants LIMIT before OFFSET and takes no OFFSET alone; a negative LIMIT means
    // no bound. Limit 10 with offset 20 gives " LIMIT ? OFFSET ?" and 10, 20; offset 20 alone
    // gives " LIMIT -1 OFFSET ?" and 20.
    if (limit) clause(" LIMIT ?", intParam(*limit));
    else if (offset) clause(" LIMIT -1");
    if (offset) clause(" OFFSET ?", intParam(*offset));
  }
  // Moves the text and values out, so it is the last call on a Select and can be made once.
  Value done() { return statement(std::move(sql), std::move(params)); }
};

Result<int64_t> wholeLimit(double limit) {
  // NaN and the infinities fail isfinite, 2.5 fails against its floor of 2, and 0 passes and asks
  // for no rows. The upper bound is 2^53 - 1, up to which a double holds each whole number
  // exactly, so the cast below loses nothing.
  if (!(std::isfinite(limit) && limit >= 0 && limit == std::floor(limit) && limit <= 9007199254740991.0))
    return Err{"limit: must be a whole number >= 0"};
  return int64_t(limit);
}

// Blob tables a read may name, with their owner column where they have one.
struct KvTable {
  // An empty owner marks a table whose rows cannot be read by owner; kvTable skips it when an
  // owner column is required.
  std::string_view name, owner;
};
// Works as the allow list for table names that come in as arguments: the argument is compared with
// these entries, and the entry's own text is what reaches the SQL. A new blob table cannot be read
// through queryGetKv and its siblings until it is listed here.
constexpr KvTable kKvTables[] = {{"settings", ""},          {"digests", ""},
                                 {"subscriptions", ""},     {"routine_configs", ""},
                                 {"integration_accounts", ""}, {"user_settings", ""},
                                 {"subscription_items", "subscription_id"}, {"routine_entries", "routine_id"},
                                 {"calendar_sources", "account_id"}};

// Finds the entry for a name, or fails with the names that would have been accepted. The pointer
// aims into the constant array above, so it stays valid for the whole run.
Result<const KvTable*> kvTable(Text name, bool owned) {
  std::string list;
  for (const KvTable& t : kKvTables) {
    // Without this skip, "settings" would be accepted for a read by owner and its condition would
    // become " = ?" with no column. The skipped names are also missing from the error, which then
    // lists subscription_items, routine_entries and calendar_sources.
    if (owned && t.owner.empty()) continue;
    if (t.name == name) return &t;
    list += (list.empty() ? "" : ", ") + std::string(t.name);
  }
  return Err{"unknown key-value table `" + std::string(name) + "`, expected one of " + list};
}

const Value& orEmpty(Json options) {
  // Static because a reference to it is returned and must outlive the call. Null options thus read
  // the same as an object without fields.
  static const Value empty = Value::object();
  return options.is_null() ? empty : options;
}

// Options with a single status filter and nothing else. The reader holds
// what it reads by reference, so it reads the options themselves (or the
// one empty object), never a temporary copy gone once it is made.
Result<Value> byStatus(std::string_view table, Json options, std::string_view record, std::string_view order) {
  Reader r(orEmpty(options), record, {"status"});
  auto status = r.nullableText("status");
  // One check after the reads covers them all; until it has passed, the values read above must not
  // be used.
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM " + std::string(table) + " WHERE 1=1"};
  if (status) s.clause(" AND status = ?", textParam(*status));
  // Has to follow the optional filter, since SQL takes no WHERE condition after ORDER BY.
  s.clause(" ORDER BY " + std::string(order));
  return s.done();
}


}  // namespace

// ---- one row by id ----
Value queryGetCallEvent(Text id) { return selectById(table("call_events"), id); }
Value queryGetCollabInvite(Text id) { return selectById(table("collab_invites"), id); }
Value queryGetContact(Text id) { return selectById(table("contacts"), id); }
Value queryGetConversation(Text id) { return selectById(table("conversations"), id); }
Value queryGetEvent(Text id) { return selectById(table("events"), id); }
Value queryGetFile(Text id) { return selectById(table("files"), id); }
Value queryGetGroup(Text id) { return selectById(table("groups"), id); }
Value queryGetLink(Text id) { return selectById(table("links"), id); }
Value queryGetMedia(Text id) { return selectById(table("media_meta"), id); }
Value queryGetMessage(Text id) { return selectById(table("messages"), id); }
Value queryGetNotification(Text id) { return selectById(table("notifications"), id); }
Value queryGetProfile(Text id) { return selectById(table("profiles"), id); }
Value queryGetReaderAnnotation(Text id) { return selectById(table("reader_annotations"), id); }
Value queryGetSharedEntity(Text id) { return selectById(table("shared_entities"), id); }
Value queryGetSnapshot(Text id) { return selectById(table("snapshots"), id); }
Value queryGetSnapshotContent(Text id) { return selectById(table("snapshot_contents"), id); }
Value queryGetTask(Text id) { return selectById(table("tasks"), id); }
Value queryGetWorkflowRun(Text id) { return selectById(table("workflow_runs"), id); }
// The same row can be had from queryGetKv, but with the table fixed here there is no name to look
// up, so this returns a plain Value where queryGetKv returns a Result.
Value queryGetCalendarSource(Text id) { return selectById(table("calendar_sources"), id); }
Value queryGetIntegrationAccount(Text id) { return selectById(table("integration_accounts"), id); }

// ---- lists ----
Value queryGetCalendarSources() { return all("calendar_sources", "created_at ASC, id ASC"); }
// The id closes the sort, so rows that share a created_at come back in the same order on each run.
// Most lists here end the same way.
Value queryGetIntegrationAccounts() { return all("integration_accounts", "created_at ASC, id ASC"); }
Value queryGetCalendarSourcesByAccount(Text accountId) {
  return where("calendar_sources", "account_id = ?", texts({accountId}), "created_at ASC, id ASC");
}
Value queryGetCallEvents(Text conversationId) {
  return where("call_events", "conversation_id = ?", texts({conversationId}), "started_at DESC, id ASC");
}
// A group may have several invites: the newest wins, and of those with the same created_at the one
// with the lowest id.
Value queryGetCollabInviteByGroup(Text groupId) {
  return where("collab_invites", "group_id = ?", texts({groupId}), "created_at DESC, id ASC LIMIT 1");
}
Result<Value> queryGetCollabInvites(Json o) { return byStatus("collab_invites", o, "CollabInviteQuery", "created_at DESC, id ASC"); }
// Nothing in the schema makes an address unique, so the lowest id decides which contact is
// returned when several share one.
Value queryGetContactByAddress(Text address) { return where("contacts", "address = ?", texts({address}), "id ASC LIMIT 1"); }
Result<Value> queryGetContacts(Json o) { return byStatus("contacts", o, "ContactQuery", "display_name ASC, id ASC"); }

Result<Value> queryGetConversations(Json options) {
  Reader r(orEmpty(options), "ConversationQuery", {"includeArchived"});
  bool archived = r.boolean("includeArchived", false);
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM conversations WHERE 1=1"};
  // An absent includeArchived counts as false and hides archived rows. A row whose flag is NULL is
  // hidden too, because NULL = 0 is not true in SQL.
  if (!archived) s.clause(" AND archived = 0");
  // Conversations without a last_message_at come last, since SQLite ranks NULL below other values
  // and the sort is descending.
  s.clause(" ORDER BY last_message_at DESC, id ASC");
  return s.done();
}

Value queryGetEventByRemoteId(Text remoteEventId) {
  return where("events", "remote_event_id = ?", texts({remoteEventId}), "id ASC LIMIT 1");
}

// Events that overlap [from, to]; either end may be open.
Result<Value> queryGetEvents(Json options) {
  Reader r(orEmpty(options), "EventQuery", {"from", "to", "includeArchived"});
  auto from = r.nullableText("from");
  auto to = r.nullableText("to");
  bool archived = r.boolean("includeArchived", false);
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM events WHERE 1=1"};
  if (!archived) s.clause(" AND archived = 0");
  // The lower bound is held against the event's end and the upper one against its start, which is
  // what makes this an overlap test. With from 10:00 and to 12:00, an event from 09:00 to 10:00 is
  // kept and one that starts at 12:30 is not. The columns are TEXT, so bounds must be written in
  // the same format as the stored times to compare correctly.
  if (from) s.clause(" AND end_date >= ?", textParam(*from));
  if (to) s.clause(" AND start_date <= ?", textParam(*to));
  s.clause(" ORDER BY start_date ASC, id ASC");
  return s.done();
}

// Builds the list of files from up to ten independent choices: all options are read and checked
// first, then each one present adds its clause and values, and sorting and paging close the text.
// Different filters are joined with AND, so folderId and folderIds given together must both hold.
Result<Value> queryGetNotes(Json options) {
  Reader r(orEmpty(options), "NoteQuery", {"folderId", "folderIds", "format", "dailyDate", "tagIds", "search", "sortBy",
                                           "sortOrder", "limit", "offset", "includeArchived"});
  auto folderId = r.nullableText("folderId");
  auto folderIds = r.texts("folderIds");
  auto format = r.nullableText("format");
  auto dailyDate = r.nullableText("dailyDate");
  auto tagIds = r.texts("tagIds");
  auto search = r.nullableText("search");
  std::string sortBy = r.text("sortBy", "updatedAt"), sortOrder = r.text("sortOrder", "desc");
  // count() gives no value both for an absent field and for a refused one; the r.ok() check below
  // tells the two apart before the limit is used.
  auto limit = count(r, "limit");
  auto offset = count(r, "offset");
  bool archived = r.boolean("includeArchived", false);
  // A column name cannot be bound, so the option is translated into one of three fixed names.
  // Anything else becomes an empty name, which the next line turns into an error.
  std::string column = sortBy == "title" ? "title" : sortBy == "updatedAt" ? "updated_at" : sortBy == "createdAt" ? "created_at" : "";
  // Asking r.ok() first leaves an error from the earlier reads as the one reported.
  if (r.ok() && column.empty()) r.fail("sortBy", "must be one of `title`, `updatedAt`, `createdAt`");
  if (r.ok() && sortOrder != "asc" && sortOrder != "desc") r.fail("sortOrder", "must be `asc` or `desc`");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM files WHERE 1=1"};
  // Files have no archived column after migration step 15; a set deleted_at takes its place, so
  // includeArchived here brings deleted files into the list.
  if (!archived) s.clause(" AND deleted_at IS NULL");
  if (folderId) s.clause(" AND folder_id = ?", textParam(*folderId));
  // An empty list adds no filter, whereas an empty IN () would match no row. Two folders give "IN
  // (?, ?)" and exactly two values, pushed straight after the clause.
  if (!folderIds.empty()) {
    s.clause(" AND folder_id IN (" + placeholders(folderIds.size()) + ")");
    for (const auto& f : folderIds) s.params.push(textParam(f));
  }
  if (format) s.clause(" AND format = ?", textParam(*format));
  if (dailyDate) s.clause(" AND daily_date = ?", textParam(*dailyDate));
  if (!tagIds.empty()) {
    // The parentheses hold the OR chain together. AND binds tighter than OR, so without them a row
    // matching a later tag would get past the filters before it.
    s.clause(" AND (");
    for (size_t i = 0; i < tagIds.size(); ++i) {
      if (i) s.clause(" OR ");
      // tag_ids holds a JSON array as text. The quotes are part of the pattern so that a tag is
      // matched whole: a1 is searched as "a1" with its quotes and does not hit "a12".
      s.clause("tag_ids" + std::string(kLike), textParam(likeContains("\"" + tagIds[i] + "\"")));
      // A file also counts as tagged when a tag link marked as inline leads from it to the tag.
      // Each tag therefore adds two marks and two values, the quoted pattern and then the bare id;
      // two tags make four.
      s.clause(" OR EXISTS (SELECT 1 FROM links WHERE links.source_type = 'note' AND links.source_id = files.id AND "
               "links.edge_type = 'tag' AND links.target_id = ? AND links.metadata LIKE '%\"inline\":true%')",
               textParam(tagIds[i]));
    }
    s.clause(")");
  }
  if (search) {
    std::string p = likeContains(*search);
    // The clause has two marks but takes one value, so the same pattern is pushed again on the
    // next line. Any clause put between the two would shift the values that follow.
    s.clause(" AND (title" + std::string(kLike) + " OR content" + std::string(kLike) + ")", textParam(p));
    s.params.push(textParam(p));
  }
  // Both spliced parts were checked above against fixed words. The id sorts ascending in either
  // direction, which keeps pages stable when titles or times are equal.
  s.clause(" ORDER BY " + column + (sortOrder == "asc" ? " ASC" : " DESC") + ", id ASC");
  s.page(limit, offset);
  return s.done();
}

Result<Value> queryGetTasks(Json options) {
  Reader r(orEmpty(options), "TaskQuery", {"completed", "dueBy", "priority", "search", "limit", "offset"});
  // The raw value is fetched beside the typed one because the typed read falls back to false.
  // Absent or null completed lists open and finished tasks alike, while an explicit false lists
  // the open ones.
  const Value* completed = r.raw("completed");
  bool done = r.boolean("completed", false);
  auto dueBy = r.nullableText("dueBy");
  const Value* priority = r.raw("priority");
  // The same pairing as for completed: the fallback 0 alone could not be told from a request for
  // priority 0.
  int64_t level = r.integer("priority", 0);
  auto search = r.nullableText("search");
  auto limit = count(r, "limit");
  auto offset = count(r, "offset");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM tasks WHERE 1=1"};
  if (completed && !completed->is_null()) s.clause(" AND completed = ?", intParam(done ? 1 : 0));
  // Tasks without a due date drop out as soon as dueBy is given. The bound is inclusive and
  // compared as text.
  if (dueBy) s.clause(" AND due_date IS NOT NULL AND due_date <= ?", textParam(*dueBy));
  if (priority && !priority->is_null()) s.clause(" AND priority = ?", intParam(level));
  if (search) {
    std::string p = likeContains(*search);
    s.clause(" AND (title" + std::string(kLike) + " OR description" + std::string(kLike) + ")", textParam(p));
    s.params.push(textParam(p));
  }
  s.clause(" ORDER BY sort_order ASC, created_at DESC, id ASC");
  s.page(limit, offset);
  return s.done();
}

Value queryGetFolders() { return all("folders", "sort_order ASC, name ASC, id ASC"); }
Value queryGetTags() { return all("tags", "name ASC, id ASC"); }
Value queryGetGroups() { return all("groups", "name ASC, id ASC"); }
Value queryGetProfiles() { return all("profiles", "created_at ASC, id ASC"); }

Value queryGetAllLinks() { return all("links", "created_at ASC, id ASC"); }
// The condition uses both columns of idx_links_source from migration step 1, so the lookup need
// not scan the table.
Value queryGetLinks(Text sourceType, Text sourceId) {
  return where("links", "source_type = ? AND source_id = ?", texts({sourceType, sourceId}), "created_at ASC, id ASC");
}
Value queryGetImplicitLinks(Text sourceType, Text sourceId) {
  return where("links", "source_type = ? AND source_id = ? AND implicit = 1", texts({sourceType, sourceId}),
               "created_at ASC, id ASC");
}
// Follows one direction: a link stored from the target back to the source is not returned, and a
// caller who wants both asks twice with the pairs swapped.
Value queryGetLinksBetween(Text sourceType, Text sourceId, Text targetType, Text targetId) {
  return where("links", "source_type = ? AND source_id = ? AND target_type = ? AND target_id = ?",
               texts({sourceType, sourceId, targetType, targetId}), "created_at ASC, id ASC");
}
Value queryGetLinksByEdgeType(Text edgeType) {
  return where("links", "edge_type = ?", texts({edgeType}), "created_at ASC, id ASC");
}
Value queryGetLinksToTarget(Text targetType, Text targetId) {
  return where("links", "target_type = ? AND target_id = ?", texts({targetType, targetId}), "created_at ASC, id ASC");
}

// A page of history: the newest first, or those older than a given message
// (same time: the ids after it), so pages never overlap or skip.
Result<Value> queryGetMessages(Text conversationId, Json options) {
  Reader r(orEmpty(options), "MessageQuery", {"type", "before", "limit"});
  auto type = r.nullableText("type");
  auto before = r.nullableText("before");
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM messages WHERE conversation_id = ?"};
  // The conversation's mark stands in the head of the query, so its value has to go in before
  // those of the optional filters.
  s.params.push(textParam(conversationId));
  if (type) s.clause(" AND type = ?", textParam(*type));
  if (before) {
    // Mirrors the sort below: older times, or the same time with a greater id. With a and b at
    // 10:00 and c at 09:00 the order is a, b, c, and before = a yields b, c. If no stored message
    // has that id, the subqueries give NULL, no comparison is true and the page is empty. Change
    // this and the ORDER BY together.
    s.clause(" AND (created_at < (SELECT created_at FROM messages WHERE id = ?) OR (created_at = (SELECT created_at FROM "
             "messages WHERE id = ?) AND id > ?))");
    for (int i = 0; i < 3; ++i) s.params.push(textParam(*before));
  }
  // The page size is bound even when none was asked for, with 50 as the default.
  s.clause(" ORDER BY created_at DESC, id ASC LIMIT ?", intParam(limit.value_or(50)));
  return s.done();
}

// Chat messages are JSON envelopes whose text is their inner content; other
// text messages are matched as they are.
Result<Value> querySearchMessages(Text text, double limit) {
  FG_WASM_TRY(n, wholeLimit(limit));
  Value ps = Value::array();
  // The pattern goes in before the limit, as its mark comes first in the text.
  ps.push(textParam(likeContains(text)));
  ps.push(intParam(n));
  // json_valid is tested before json_extract, which raises an error on malformed JSON. For
  // {"type":"dm_message","content":"hi"} the pattern is held against hi, so a search for
  // dm_message does not hit the envelope itself. JSON of another kind, such as a message reading
  // 123, has no matching type and is compared as its full text.
  return statement(
      "SELECT * FROM messages WHERE type = 'text' AND (CASE WHEN json_valid(content) THEN CASE WHEN "
      "json_extract(content, '$.type') IN ('dm_message', 'group_message') THEN json_extract(content, '$.content') ELSE "
      "content END ELSE content END)" + std::string(kLike) + " ORDER BY created_at DESC, id ASC LIMIT ?",
      std::move(ps));
}

Value querySearch(Text text) {
  std::string p = likeContains(text);
  Value ps = Value::array();
  // Three tables with two searched columns each make six marks, all given the same pattern.
  for (int i = 0; i < 6; ++i) ps.push(textParam(p));
  std::string like(kLike);
  // The column names come from the first SELECT, so the others must keep its order of four
  // columns. The sort and the limit of 50 apply to the joined result, not to each table, and
  // 'event' sorts before 'file' and 'task'.
  return statement("SELECT 'file' as entity_type, id, title, substr(content, 1, 200) as excerpt FROM files WHERE title" + like +
                       " OR content" + like + " UNION ALL SELECT 'task', id, title, description FROM tasks WHERE title" + like +
                       " OR description" + like + " UNION ALL SELECT 'event', id, title, description FROM events WHERE title" +
                       like + " OR description" + like + " ORDER BY entity_type LIMIT 50",
                   std::move(ps));
}

// ---- key-value and blob rows ----
Result<Value> queryGetKv(Text name, Text id) {
  FG_WASM_TRY(t, kvTable(name, false));
  return where(t->name, "id = ?", texts({id}));
}
Result<Value> queryGetKvAll(Text name) {
  FG_WASM_TRY(t, kvTable(name, false));
  return all(t->name, "id ASC");
}
Result<Value> queryGetKvFiltered(Text name, Text ownerId) {
  // Passing true guarantees an entry with an owner column, which the condition on the next line is
  // built from, for example "routine_id = ?".
  FG_WASM_TRY(t, kvTable(name, true));
  return where(t->name, std::string(t->owner) + " = ?", texts({ownerId}), "id ASC");
}
// Type and id form the table's primary key together, so this finds at most one row and needs no
// order.
Value queryGetTemplate(Text type, Text id) { return where("templates", "type = ? AND id = ?", texts({type, id})); }
Value queryGetTemplates(Text type) { return where("templates", "type = ?", texts({type}), "created_at ASC, id ASC"); }
Value queryGetUserSettings() { return where("user_settings", "id = ?", texts({"user-settings"})); }
// The table's CHECK (id = 1) admits a single row, so there is nothing to bind.
Value queryGetUserStats() { return statement("SELECT * FROM user_stats WHERE id = 1"); }

// ---- sync bookkeeping ----
Value queryGetSyncState(Text key) { return where("_sync_state", "key = ?", texts({key})); }
Value queryGetEntityVv(Text entityType, Text entityId) {
  return where("_entity_vv", "entity_type = ? AND entity_id = ?", texts({entityType, entityId}));
}
Value queryListEntityVv(Text entityType) { return where("_entity_vv", "entity_type = ?", texts({entityType}), "entity_id ASC"); }
Value queryGetTombstone(Text entityType, Text entityId) {
  return where("_deleted_tombstones", "entity_type = ? AND entity_id = ?", texts({entityType, entityId}));
}
Value queryListTombstones(OptText entityType) {
  // Within one entity type the type adds nothing to the sort; the unfiltered list below needs it
  // to separate equal ids of different types.
  if (entityType) return where("_deleted_tombstones", "entity_type = ?", texts({*entityType}), "deleted_at ASC, entity_id ASC");
  return all("_deleted_tombstones", "deleted_at ASC, entity_type ASC, entity_id ASC");
}

// ---- assistant ----
Result<Value> queryGetOruMemories(double limit) {
  FG_WASM_TRY(n, wholeLimit(limit));
  // The limit is written into the text instead of bound. It is an integer that wholeLimit has
  // checked, so the text gains nothing but digits.
  return statement("SELECT * FROM oru_memories ORDER BY updated_at DESC LIMIT " + std::to_string(n));
}
Result<Value> queryGetOruLogs(Json options) {
  Reader r(orEmpty(options), "OruLogQuery", {"limit"});
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM oru_logs ORDER BY created_at DESC, id ASC"};
  // With neither a limit nor an offset, page() adds nothing and the whole table is listed.
  s.page(limit, std::nullopt);
  return s.done();
}

Result<Value> queryGetActivities(Json options) {
  Reader r(orEmpty(options), "ActivityQuery", {"since", "type", "limit"});
  auto since = r.nullableText("since");
  auto type = r.nullableText("type");
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM activities WHERE 1=1"};
  if (since) s.clause(" AND timestamp >= ?", textParam(*since));
  if (type) s.clause(" AND type = ?", textParam(*type));
  s.clause(" ORDER BY timestamp DESC, id ASC");
  s.page(limit, std::nullopt);
  return s.done();
}

Result<Value> queryGetWorkflowRuns(Json options) {
  Reader r(orEmpty(options), "WorkflowRunQuery", {"templateId", "limit"});
  auto templateId = r.nullableText("templateId");
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM workflow_runs WHERE 1=1"};
  if (templateId) s.clause(" AND template_id = ?", textParam(*templateId));
  s.clause(" ORDER BY created_at DESC, id ASC");
  s.page(limit, std::nullopt);
  return s.done();
}

// ---- media ----
Value queryListMedia() { return all("media_meta", "created_at DESC, id ASC"); }
Value queryGetUnsyncedMedia() { return statement("SELECT * FROM media_meta WHERE synced = 0 ORDER BY created_at ASC, id ASC"); }
// SUM over no rows is NULL, so COALESCE turns an empty table into zeros. A synced file of 100
// bytes and an unsynced one of 50 give count 2, bytes 150 and synced_bytes 100.
Value queryMediaUsage() {
  return statement("SELECT COUNT(*) AS count, COALESCE(SUM(size), 0) AS bytes, COALESCE(SUM(CASE WHEN synced = 1 THEN size "
                   "ELSE 0 END), 0) AS synced_bytes FROM media_meta");
}

// ---- notifications, annotations, shared entities ----
Result<Value> queryListNotifications(Json options) {
  Reader r(orEmpty(options), "NotificationQuery", {"status", "kind", "limit"});
  auto status = r.nullableText("status");
  auto kind = r.nullableText("kind");
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM notifications WHERE 1=1"};
  if (status) s.clause(" AND status = ?", textParam(*status));
  if (kind) s.clause(" AND kind = ?", textParam(*kind));
  s.clause(" ORDER BY created_at DESC, id ASC");
  s.page(limit, std::nullopt);
  return s.done();
}
Value queryListReaderAnnotations(Text fileId) {
  return where("reader_annotations", "file_id = ?", texts({fileId}), "chapter_index ASC, created_at ASC, id ASC");
}
Value queryListAllReaderAnnotations() { return all("reader_annotations", "file_id ASC, chapter_index ASC, created_at ASC, id ASC"); }
Value queryListSharedEntities() { return all("shared_entities", "shared_at DESC, id ASC"); }
// The index on kind and entity_id is not unique, so the lowest id decides if an entity has been
// shared more than once.
Value queryGetSharedEntityByEntity(Text kind, Text entityId) {
  return where("shared_entities", "kind = ? AND entity_id = ?", texts({kind, entityId}), "id ASC LIMIT 1");
}

// ---- snapshots and their contents ----
Result<Value> queryGetSnapshots(Text entityId, Json options) {
  Reader r(orEmpty(options), "SnapshotQuery", {"limit"});
  auto limit = count(r, "limit");
  if (!r.ok()) return Err{r.error()};
  Select s{"SELECT * FROM snapshots WHERE entity_id = ? ORDER BY timestamp DESC, id ASC"};
  // Bound before page() adds its limit, because the mark in the head comes first.
  s.params.push(textParam(entityId));
  s.page(limit, std::nullopt);
  return s.done();
}
Value queryCountSnapshots(Text entityId) {
  return statement("SELECT COUNT(*) AS count FROM snapshots WHERE entity_id = ?", texts({entityId}));
}
Value querySnapshotUsage(OptText entityId) {
  std::string sql = "SELECT COUNT(*) AS count, COALESCE(SUM(size), 0) AS bytes FROM snapshots";
  if (!entityId) return statement(sql);
  return statement(sql + " WHERE entity_id = ?", texts({*entityId}));
}
Value queryListSnapshotContents() { return all("snapshot_contents", "id ASC"); }
// Names its columns instead of using * so that the payload, the one column left out, is not loaded
// for a listing.
Value queryListSnapshotContentMetadata() {
  return statement("SELECT id, version, projection_version, canonical_hash, codec, codec_version, uncompressed_bytes, "
                   "encoded_bytes FROM snapshot_contents ORDER BY id ASC");
}
// Lists the snapshots that point at a content; no rows means that no snapshot refers to it.
Value querySnapshotContentReferences(Text contentId) {
  return statement("SELECT id, entity_type, entity_id FROM snapshots WHERE content_id = ? ORDER BY id ASC", texts({contentId}));
}
Value querySnapshotContentUsage() {
  return statement("SELECT COUNT(*) AS count, COALESCE(SUM(encoded_bytes), 0) AS encoded_bytes, "
                   "COALESCE(SUM(uncompressed_bytes), 0) AS uncompressed_bytes FROM snapshot_contents");
}

// ---- conflicts ----
Value queryFileConflictRegions(Text fileId) { return where("conflict_regions", "file_id = ?", texts({fileId})); }
// The flag a file should carry: whether regions are stored for it.
Value queryReconcileFileConflictFlag(Text fileId) {
  // Returns the stored flag beside the computed one and changes nothing; the two can then be
  // compared. An id without a file gives no row.
  return statement("SELECT id, has_conflicts, EXISTS (SELECT 1 FROM conflict_regions WHERE conflict_regions.file_id = files.id) "
                   "AS has_regions FROM files WHERE id = ?",
                   texts({fileId}));
}

// ---- the database as a whole ----
Value queryHasAnyData() {
  // Tables with a leading underscore, which hold bookkeeping, are not counted as data. A new table
  // whose rows should count has to be added here, and all those named must exist, or SQLite
  // refuses the whole statement.
  static constexpr std::string_view kTables[] = {
      "files", "tasks", "tags", "folders", "links", "events", "snapshots", "snapshot_contents", "profiles",
      "oru_memories", "oru_logs", "user_settings", "settings", "contacts", "groups", "conversations", "messages",
      "call_events", "collab_invites", "shared_entities", "activities", "user_stats", "workflow_runs", "media_meta",
      "notifications", "reader_annotations", "templates", "calendar_sources", "integration_accounts",
      "routine_configs", "routine_entries", "subscriptions", "subscription_items", "digests"};
  std::string sql = "SELECT CASE WHEN ";
  for (size_t i = 0; i < std::size(kTables); ++i)
    sql += (i ? " OR " : "") + std::string("EXISTS(SELECT 1 FROM ") + std::string(kTables[i]) + ")";
  // Yields one row in any case, with has_data as 1 or 0.
  return statement(sql + " THEN 1 ELSE 0 END AS has_data");
}

// Reads the number that renderMigration writes at the end of a step; a new SQLite database reports
// 0, which makes the first step pending.
Value querySchemaVersion() { return statement("PRAGMA user_version"); }

}  // namespace fg::store::sql
