// Every statement plan of the layer, run on a keyed SQLCipher database that
// the ladder built, and the behaviours a host relies on: round trips, the
// patch and paging rules, escaped patterns, immutable snapshot contents and
// the refusals of malformed records.
#include "fixture.hpp"
#include "sql/sql_ops.hpp"

namespace fg::store::test {
namespace {

using namespace fg::store::sql;
// An absent optional argument: the folder without a parent, the tombstone without a version value,
// the usage query without a filter.
const std::optional<std::string> none;
// Wraps a text as a present optional argument. The pointer must not be null, because it goes
// straight into a std::string.
const std::optional<std::string> some(const char* s) { return std::string(s); }

// googletest makes a new fixture object for each test, so every TEST_F below starts from its own
// SetUp. The exact counts and "[]" results in the tests hold only while no other test's rows are
// in the database.
class Plans : public SqlDb {
 protected:
  // Opens the database and takes it up the whole ladder before the test body. A failed ASSERT here
  // makes googletest skip the body, so a broken migration shows up as one clear error and not as a
  // string of missing tables.
  void SetUp() override {
    // This override replaces the base fixture's SetUp, so the base one has to be called by hand,
    // and before open().
    SqlDb::SetUp();
    db_ = open();
    auto m = host::migrate(db_);
    ASSERT_TRUE(m.ok()) << m.error();
  }
  // Gives a plan's rows as JSON text. Tests compare that text whole, so column names, column order
  // and value types (1 against true, null against "") are all part of what is checked.
  std::string q(const Value& p) { return rows(db_, p); }
  host::Db db_;
};

// A full file record shared by three tests. The % in its title and the _ in its tag id are both
// LIKE wildcards, so the search "50%" and the tag filter t_1 in the list below run with characters
// that need care.
const char* kFile = R"({"id":"f1","title":"Plan 50% off","content":"body","tagIds":["t_1"],"createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z"})";

// Each write and read once, in an order where every one has something to
// act on; each must run. The layer's 169 operations are all here.
TEST_F(Plans, EveryOperationsPlanRuns) {
  Value empty = Value::object();
  // The whole list is built before any of it runs, so building a plan cannot depend on rows.
  // Entries wrapped in plan() come from builders that can refuse their input; the others return a
  // plan directly. Order matters: f1, t1, cv1 and gr1 are created first, used by later writes and
  // reads, and removed at the end, so a new entry belongs after whatever creates its rows.
  std::vector<std::pair<const char*, Value>> all = {
      {"execCreateFile", plan(execCreateFile(parse(kFile)))},
      {"execCreateTask", plan(execCreateTask(parse(R"({"id":"t1","title":"Task","createdAt":"c","updatedAt":"u"})")))},
      {"execCreateEvent", plan(execCreateEvent(parse(R"({"id":"e1","startDate":"2026-01-01","endDate":"2026-01-02","remoteEventId":"r1"})")))},
      {"execCreateFolder", plan(execCreateFolder("d1", "Folder", none, 3, "c", some("human")))},
      {"execCreateTag", plan(execCreateTag("g1", "Tag", some("#fff"), "c", none))},
      {"execCreateLink", plan(execCreateLink(parse(R"({"id":"l1","sourceType":"note","sourceId":"f1","targetType":"task","targetId":"t1","implicit":true})")))},
      {"execCreateContact", plan(execCreateContact(parse(R"({"id":"c1","address":"ann@example.org"})")))},
      {"execCreateGroup", plan(execCreateGroup(parse(R"({"id":"gr1","memberFingerprints":["a","b"]})")))},
      {"execCreateConversation", plan(execCreateConversation(parse(R"({"id":"cv1","contactIds":["c1"]})")))},
      {"execCreateMessage", plan(execCreateMessage(parse(R"({"id":"m1","conversationId":"cv1","content":"hello","createdAt":"1"})")))},
      {"execCreateCallEvent", plan(execCreateCallEvent(parse(R"({"id":"k1","conversationId":"cv1","durationSecs":12.5})")))},
      {"execCreateCollabInvite", plan(execCreateCollabInvite(parse(R"({"id":"i1","groupId":"gr1"})")))},
      {"execCreateNotification", plan(execCreateNotification(parse(R"({"id":"n1","kind":"reminder"})")))},
      {"execCreateProfile", plan(execCreateProfile(parse(R"({"id":"p1","name":"Ann"})")))},
      {"execCreateReaderAnnotation", plan(execCreateReaderAnnotation(parse(R"({"id":"a1","fileId":"f1","kind":"highlight","data":{"from":1}})")))},
      {"execCreateWorkflowRun", plan(execCreateWorkflowRun("w1", "tpl", "Template", parse(R"(["x"])"), parse(R"({"q":1})"), "c"))},
      {"execUpdateFile", plan(execUpdateFile("f1", parse(R"({"pinned":true})")))},
      {"execUpdateTask", plan(execUpdateTask("t1", parse(R"({"completed":1})")))},
      {"execUpdateEvent", plan(execUpdateEvent("e1", parse(R"({"title":"E"})")))},
      {"execUpdateFolder", plan(execUpdateFolder("d1", parse(R"({"hidden":true})")))},
      {"execUpdateTag", plan(execUpdateTag("g1", parse(R"({"color":null})")))},
      {"execUpdateLink", plan(execUpdateLink("l1", parse(R"({"label":"rel"})")))},
      {"execUpdateContact", plan(execUpdateContact("c1", parse(R"({"status":"accepted"})")))},
      {"execUpdateGroup", plan(execUpdateGroup("gr1", parse(R"({"name":"G"})")))},
      {"execUpdateConversation", plan(execUpdateConversation("cv1", parse(R"({"unreadCount":2})")))},
      {"execUpdateMessage", plan(execUpdateMessage("m1", parse(R"({"status":"sent"})")))},
      {"execUpdateCallEvent", plan(execUpdateCallEvent("k1", parse(R"({"status":"missed"})")))},
      {"execUpdateCollabInvite", plan(execUpdateCollabInvite("i1", parse(R"({"status":"accepted"})")))},
      {"execUpdateNotification", plan(execUpdateNotification("n1", parse(R"({"readAt":"now"})")))},
      {"execUpdateProfile", plan(execUpdateProfile("p1", parse(R"({"version":2})")))},
      {"execUpdateReaderAnnotation", plan(execUpdateReaderAnnotation("a1", parse(R"({"chapterIndex":4})")))},
      {"execUpsertSharedEntity", plan(execUpsertSharedEntity(parse(R"({"id":"s1","kind":"file","entityId":"f1","members":["a"]})")))},
      {"execUpdateSharedEntity", plan(execUpdateSharedEntity("s1", parse(R"({"docId":"doc"})")))},
      {"execPutKv", plan(execPutKv("settings", "k1", R"({"a":1})", "u"))},
      {"execPutTemplate", plan(execPutTemplate("note", "tp1", "{}", "c"))},
      {"execPutUserSettings", plan(execPutUserSettings(R"({"theme":"dark"})", "u"))},
      {"execPutUserStats", plan(execPutUserStats(parse(R"({"totalKarma":5,"level":"fox"})")))},
      {"execPutCalendarSource", plan(execPutCalendarSource(parse(R"({"id":"cs1","accountId":"acc","data":"{}"})")))},
      {"execPutSubscriptionItem", plan(execPutSubscriptionItem(parse(R"({"id":"si1","subscriptionId":"sub"})")))},
      {"execPutRoutineEntry", plan(execPutRoutineEntry(parse(R"({"id":"re1","routineId":"r"})")))},
      {"execSetSyncState", plan(execSetSyncState("cursor", "7"))},
      {"execEnqueueChange", plan(execEnqueueChange("file", "f1", "upsert", "c"))},
      {"execPutEntityVv", plan(execPutEntityVv("file", "f1", R"({"d":1})"))},
      {"execRecordTombstone", plan(execRecordTombstone("file", "gone", some("{}"), "d"))},
      {"execPutOruMemory", plan(execPutOruMemory(parse(R"({"id":"om1","lastReferencedAt":"r","updatedAt":"u"})")))},
      {"execPutOruLog", plan(execPutOruLog(parse(R"({"id":"ol1","data":{"x":1},"createdAt":"2026"})")))},
      {"execCacheMedia", plan(execCacheMedia(parse(R"({"id":"md1","size":10})")))},
      {"execSaveMedia", plan(execSaveMedia(parse(R"({"id":"md2","size":20})")))},
      {"execMarkMediaSynced", plan(execMarkMediaSynced("md2", some("key"), none))},
      {"execSaveSnapshot", plan(execSaveSnapshot(parse(R"({"id":"sn1","entityType":"file","entityId":"f1","contentId":"sc1","size":3})")))},
      {"execPutSnapshotContent", plan(execPutSnapshotContent(parse(R"({"id":"sc1","version":1,"projectionVersion":1,"canonicalHash":"h","codec":"plain","codecVersion":1,"payload":"p","uncompressedBytes":1,"encodedBytes":1})")))},
      {"execLogActivity", plan(execLogActivity(parse(R"({"id":"ac1","timestamp":"2026","points":3})")))},
      {"execPutActivity", plan(execPutActivity(parse(R"({"id":"ac1","timestamp":"2026","points":4})")))},
      {"execSetFileConflictState", plan(execSetFileConflictState("f1", parse(R"([{"from":0}])"), "now"))},
      // reads
      {"queryGetFile", queryGetFile("f1")}, {"queryGetTask", queryGetTask("t1")}, {"queryGetEvent", queryGetEvent("e1")},
      {"queryGetCallEvent", queryGetCallEvent("k1")}, {"queryGetCollabInvite", queryGetCollabInvite("i1")},
      {"queryGetContact", queryGetContact("c1")}, {"queryGetConversation", queryGetConversation("cv1")},
      {"queryGetGroup", queryGetGroup("gr1")}, {"queryGetLink", queryGetLink("l1")}, {"queryGetMedia", queryGetMedia("md1")},
      {"queryGetMessage", queryGetMessage("m1")}, {"queryGetNotification", queryGetNotification("n1")},
      {"queryGetProfile", queryGetProfile("p1")}, {"queryGetReaderAnnotation", queryGetReaderAnnotation("a1")},
      {"queryGetSharedEntity", queryGetSharedEntity("s1")}, {"queryGetSnapshot", queryGetSnapshot("sn1")},
      {"queryGetSnapshotContent", queryGetSnapshotContent("sc1")}, {"queryGetWorkflowRun", queryGetWorkflowRun("w1")},
      {"queryGetCalendarSource", queryGetCalendarSource("cs1")}, {"queryGetIntegrationAccount", queryGetIntegrationAccount("x")},
      {"queryGetCalendarSources", queryGetCalendarSources()}, {"queryGetIntegrationAccounts", queryGetIntegrationAccounts()},
      {"queryGetCalendarSourcesByAccount", queryGetCalendarSourcesByAccount("acc")},
      {"queryGetCallEvents", queryGetCallEvents("cv1")}, {"queryGetCollabInviteByGroup", queryGetCollabInviteByGroup("gr1")},
      {"queryGetCollabInvites", plan(queryGetCollabInvites(parse(R"({"status":"accepted"})")))},
      {"queryGetContactByAddress", queryGetContactByAddress("ann@example.org")},
      {"queryGetContacts", plan(queryGetContacts(Value()))},
      {"queryGetConversations", plan(queryGetConversations(parse(R"({"includeArchived":true})")))},
      {"queryGetEventByRemoteId", queryGetEventByRemoteId("r1")},
      {"queryGetEvents", plan(queryGetEvents(parse(R"({"from":"2026-01-01","to":"2026-12-31"})")))},
      {"queryGetNotes", plan(queryGetNotes(parse(R"({"folderIds":["d1"],"tagIds":["t_1"],"search":"50%","sortBy":"title","sortOrder":"asc","limit":10,"offset":0})")))},
      {"queryGetTasks", plan(queryGetTasks(parse(R"({"completed":true,"dueBy":"2027","priority":2,"search":"a","offset":5})")))},
      {"queryGetFolders", queryGetFolders()}, {"queryGetTags", queryGetTags()}, {"queryGetGroups", queryGetGroups()},
      {"queryGetProfiles", queryGetProfiles()}, {"queryGetAllLinks", queryGetAllLinks()},
      {"queryGetLinks", queryGetLinks("note", "f1")}, {"queryGetImplicitLinks", queryGetImplicitLinks("note", "f1")},
      {"queryGetLinksBetween", queryGetLinksBetween("note", "f1", "task", "t1")},
      {"queryGetLinksByEdgeType", queryGetLinksByEdgeType("custom")}, {"queryGetLinksToTarget", queryGetLinksToTarget("task", "t1")},
      {"queryGetMessages", plan(queryGetMessages("cv1", parse(R"({"type":"text","before":"m1","limit":20})")))},
      {"querySearchMessages", plan(querySearchMessages("hel", 10))}, {"querySearch", querySearch("Plan")},
      {"queryGetKv", plan(queryGetKv("settings", "k1"))}, {"queryGetKvAll", plan(queryGetKvAll("digests"))},
      {"queryGetKvFiltered", plan(queryGetKvFiltered("subscription_items", "sub"))},
      {"queryGetTemplate", queryGetTemplate("note", "tp1")}, {"queryGetTemplates", queryGetTemplates("note")},
      {"queryGetUserSettings", queryGetUserSettings()}, {"queryGetUserStats", queryGetUserStats()},
      {"queryGetSyncState", queryGetSyncState("cursor")}, {"queryGetEntityVv", queryGetEntityVv("file", "f1")},
      {"queryListEntityVv", queryListEntityVv("file")}, {"queryGetTombstone", queryGetTombstone("file", "gone")},
      {"queryListTombstones", queryListTombstones(some("file"))}, {"queryGetOruMemories", plan(queryGetOruMemories(5))},
      {"queryGetOruLogs", plan(queryGetOruLogs(parse(R"({"limit":3})")))},
      {"queryGetActivities", plan(queryGetActivities(parse(R"({"since":"2000","type":"app_open","limit":1})")))},
      {"queryGetWorkflowRuns", plan(queryGetWorkflowRuns(Value()))}, {"queryListMedia", queryListMedia()},
      {"queryGetUnsyncedMedia", queryGetUnsyncedMedia()}, {"queryMediaUsage", queryMediaUsage()},
      {"queryListNotifications", plan(queryListNotifications(parse(R"({"status":"active","kind":"reminder","limit":5})")))},
      {"queryListReaderAnnotations", queryListReaderAnnotations("f1")},
      {"queryListAllReaderAnnotations", queryListAllReaderAnnotations()}, {"queryListSharedEntities", queryListSharedEntities()},
      {"queryGetSharedEntityByEntity", queryGetSharedEntityByEntity("file", "f1")},
      {"queryGetSnapshots", plan(queryGetSnapshots("f1", parse(R"({"limit":2})")))}, {"queryCountSnapshots", queryCountSnapshots("f1")},
      {"querySnapshotUsage", querySnapshotUsage(none)}, {"queryListSnapshotContents", queryListSnapshotContents()},
      {"queryListSnapshotContentMetadata", queryListSnapshotContentMetadata()},
      {"querySnapshotContentReferences", querySnapshotContentReferences("sc1")},
      {"querySnapshotContentUsage", querySnapshotContentUsage()}, {"queryFileConflictRegions", queryFileConflictRegions("f1")},
      {"queryReconcileFileConflictFlag", queryReconcileFileConflictFlag("f1")}, {"queryHasAnyData", queryHasAnyData()},
      {"querySchemaVersion", querySchemaVersion()},
      // deletes last
      {"execDeleteUnreferencedSnapshotContent", execDeleteUnreferencedSnapshotContent("sc1")},
      {"execDeleteSnapshot", execDeleteSnapshot("sn1")}, {"execDeleteMedia", execDeleteMedia("md1")},
      {"execDeleteOruMemory", execDeleteOruMemory("om1")}, {"execClearOruMemories", execClearOruMemories()},
      {"execDeleteOruLogsOlderThan", execDeleteOruLogsOlderThan("2027")}, {"execClearTombstone", execClearTombstone("file", "gone")},
      {"execDeleteEntityVv", execDeleteEntityVv("file", "f1")}, {"execClearSyncState", execClearSyncState("cursor")},
      {"execDeleteKv", plan(execDeleteKv("settings", "k1"))}, {"execDeleteTemplate", execDeleteTemplate("note", "tp1")},
      {"execDeleteSharedEntity", execDeleteSharedEntity("s1")}, {"execDeleteReaderAnnotation", execDeleteReaderAnnotation("a1")},
      {"execDeleteProfile", execDeleteProfile("p1")}, {"execDeleteNotification", execDeleteNotification("n1")},
      {"execDeleteCollabInvite", execDeleteCollabInvite("i1")}, {"execDeleteCallEvent", execDeleteCallEvent("k1")},
      {"execDeleteMessage", execDeleteMessage("m1")},
      {"execPermanentlyDeleteConversationAlias", execPermanentlyDeleteConversationAlias("cv2", "cv1")},
      {"execDeleteConversation", execDeleteConversation("cv1")}, {"execDeleteGroup", execDeleteGroup("gr1")},
      {"execDeleteContact", execDeleteContact("c1")}, {"execBulkDeleteLinks", plan(execBulkDeleteLinks(parse(R"(["l9"])")))},
      {"execDeleteLink", execDeleteLink("l1")}, {"execDeleteTag", execDeleteTag("g1")}, {"execDeleteFolder", execDeleteFolder("d1")},
      {"execDeleteEvent", execDeleteEvent("e1", "now")}, {"execRestoreEvent", execRestoreEvent("e1", "later")},
      {"execPermanentlyDeleteEvent", execPermanentlyDeleteEvent("e1")}, {"execDeleteTask", execDeleteTask("t9")},
      {"execPermanentlyDeleteTask", execPermanentlyDeleteTask("t1")}, {"execDeleteFile", execDeleteFile("f1", "now")},
      {"execDeleteFileIfUnchanged", execDeleteFileIfUnchanged("f1", "stale")},
      {"execPermanentlyDeleteFile", execPermanentlyDeleteFile("f1")},
  };
  // Counted by name prefix: "exec" is a write, anything else is a read. A new entry has to follow
  // that naming to land in the right total.
  size_t writes = 0, reads = 0;
  for (const auto& [name, p] : all) {
    // Adds the operation's name to any failure inside the loop; the failing line alone would be
    // the same for every entry.
    SCOPED_TRACE(name);
    (std::string_view(name).starts_with("exec") ? writes : reads)++;
    // Calls host::run directly to get the result back as a value, so one failing plan is reported
    // and the loop carries on. A failed create can therefore bring further failures from entries
    // that needed its row.
    auto r = host::run(db_, p);
    // Success means that SQLite accepted and ran the statements, not that a row was touched.
    // Deleting task t9, which was never created, passes as well. What the plans do to rows is
    // checked in the tests that follow.
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // The two totals pin the size of the list, 88 + 81 = 169. Adding or removing an entry means
  // changing one of them.
  EXPECT_EQ(writes, 88u);
  EXPECT_EQ(reads, 81u);
  // Some rows have no delete in the list, such as the workflow run w1 and the user settings, so
  // the database still holds data after the deletes.
  EXPECT_EQ(q(queryHasAnyData()), R"([{"has_data":1}])");
}

// Create, then get; update, then get; delete, then get, for the record
// kinds, each with what its delete leaves behind.
TEST_F(Plans, RoundTrips) {
  // Four plans for one record. A plan is a plain value that can be run more than once: get runs
  // after the create, after the update and after the remove.
  struct Trip {
    Value create, get, update, remove;
    const char* afterUpdate;  // a member the updated row must hold
    const char* afterDelete;  // the get's rows after the delete
  };
  // Each afterUpdate text is a run of neighbouring columns, so it also covers columns the patch
  // left out. For t1 the patch sends title and priority, and the text between them shows
  // description, completed and completed_at unchanged. The message's mediaSize is the largest
  // signed 64-bit integer, which would not survive a trip through a double. The file has a null
  // afterDelete because its row outlives the delete.
  std::vector<Trip> trips = {
      {plan(execCreateTask(parse(R"({"id":"t1","title":"A","tagIds":["x"],"createdAt":"c","updatedAt":"u"})"))),
       queryGetTask("t1"), plan(execUpdateTask("t1", parse(R"({"title":"B","priority":3})"))), execDeleteTask("t1"),
       R"("title":"B","description":"","completed":0,"completed_at":null,"priority":3)", "[]"},
      {plan(execCreateFile(parse(kFile))), queryGetFile("f1"), plan(execUpdateFile("f1", parse(R"({"titleLocked":true})"))),
       execDeleteFile("f1", "gone"), R"("title_locked":1)", nullptr},
      {plan(execCreateEvent(parse(R"({"id":"e1","startDate":"a","endDate":"b","excludeDates":["x"]})"))), queryGetEvent("e1"),
       plan(execUpdateEvent("e1", parse(R"({"allDay":true})"))), execPermanentlyDeleteEvent("e1"),
       R"("all_day":1,"location":null)", "[]"},
      {plan(execCreateMessage(parse(R"({"id":"m1","conversationId":"c","mediaSize":9223372036854775807})"))), queryGetMessage("m1"),
       plan(execUpdateMessage("m1", parse(R"({"mediaDuration":1.5})"))), execDeleteMessage("m1"),
       R"("media_duration":1.5,"media_size":9223372036854775807)", "[]"},
      {plan(execCreateProfile(parse(R"({"id":"p1"})"))), queryGetProfile("p1"),
       plan(execUpdateProfile("p1", parse(R"({"firstName":"Ann"})"))), execDeleteProfile("p1"), R"("first_name":"Ann")", "[]"},
      {plan(execCreateFolder("d1", "F", none, 2, "c", none)), queryGetFolders(),
       plan(execUpdateFolder("d1", parse(R"({"name":"G"})"))), execDeleteFolder("d1"), R"("name":"G","parent_id":null,"sort_order":2)", "[]"},
  };
  // The trips share one database but write to different tables. That matters for the folder, whose
  // get lists all folders: "[]" after its delete holds only because no other trip makes one.
  for (const Trip& t : trips) {
    SCOPED_TRACE(ferngrove::support::json::write(t.create));
    std::string fetched = q(t.create);  // a create answers its row
    // Compares the complete row, so a create must answer with the same columns in the same order
    // as the matching get.
    EXPECT_EQ(q(t.get), fetched);
    run(db_, t.update);
    // Looks for a fragment and not the whole row, as the updated row has more columns than the
    // trip spells out. The streamed row shows what came back when the fragment is not there.
    EXPECT_NE(q(t.get).find(t.afterUpdate), std::string::npos) << q(t.get);
    run(db_, t.remove);
    // The null case must be skipped and not compared, since comparing a std::string with a null
    // pointer is undefined. The file's remaining row is checked after the loop.
    if (t.afterDelete) {
      EXPECT_EQ(q(t.get), t.afterDelete);
    }
  }
  // A file's delete keeps the row, marked.
  EXPECT_EQ(row(db_, "SELECT deleted_at, updated_at FROM files WHERE id = 'f1'"), "gone|gone");
  // The schema's defaults for what a create leaves out.
  EXPECT_EQ(row(db_, "SELECT format, tag_ids, word_count, has_conflicts FROM files"), "markdown|[\"t_1\"]|0|0");
}

// Pins the SQL text itself. Apart from the profile at the end, these plans are built and inspected
// without being run, so a reworded statement fails here even if it would give the same rows.
TEST_F(Plans, TheStatementShapesAHostSees) {
  // Works only on a plan with a top-level `sql` member. A create keeps its insert under `exec`,
  // hence the find("exec") below, and an empty patch is an `operations` list with no `sql` at all.
  auto sql = [](const Value& p) { return p.find("sql")->as_string(); };
  Value task = plan(execCreateTask(parse(R"({"id":"t","createdAt":"c","updatedAt":"u"})")));
  // Sixteen columns but fourteen placeholders: sort_order and archived are written as literal
  // zeros. That agrees with the refusals further down, where a task record has 14 fields and
  // sortOrder is an unknown one.
  EXPECT_EQ(sql(*task.find("exec")),
            "INSERT INTO tasks (id, title, description, completed, completed_at, priority, due_date, recurrence, tag_ids, "
            "parent_id, profile_id, oru_access, sort_order, archived, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, 0, 0, ?, ?)");
  // A patch sets just the fields it names. A null is a value to store, so dueDate is cleared,
  // while a field left out keeps what it had. updated_at is not stamped either; a caller that
  // wants it changed has to send it.
  EXPECT_EQ(sql(plan(execUpdateTask("t", parse(R"({"title":"x","dueDate":null})")))),
            "UPDATE tasks SET title = ?, due_date = ? WHERE id = ?");
  // SQLite has no OFFSET without a LIMIT, so an offset alone gets LIMIT -1, meaning no upper
  // bound. The 1=1 lets each filter be appended as "AND ...". completed:false is still a filter,
  // not an absent one, and the final id keeps the order fixed between pages when the other keys
  // tie.
  EXPECT_EQ(sql(plan(queryGetTasks(parse(R"({"completed":false,"offset":20})")))),
            "SELECT * FROM tasks WHERE 1=1 AND completed = ? ORDER BY sort_order ASC, created_at DESC, id ASC LIMIT -1 OFFSET ?");
  // This limit is written into the text and not bound, so it must be known to be a whole number by
  // then. The refusal of 2.5 below is the other half of that rule.
  EXPECT_EQ(sql(plan(queryGetOruMemories(7))), "SELECT * FROM oru_memories ORDER BY updated_at DESC LIMIT 7");
  // A table name cannot be a bound parameter, so it becomes part of the text and is accepted only
  // from a fixed list; see the refusal of `files` below. REPLACE swaps the whole row for an id
  // that already exists.
  EXPECT_EQ(sql(plan(execPutKv("digests", "d", "{}", "u"))), "INSERT OR REPLACE INTO digests (id, data, updated_at) VALUES (?, ?, ?)");
  // 119 is the exact length of the expected prefix, so the two must change together. The doubled
  // backslash is C++ spelling; the SQL has a single one as its escape character.
  EXPECT_EQ(sql(querySearch("x")).substr(0, 119),
            "SELECT 'file' as entity_type, id, title, substr(content, 1, 200) as excerpt FROM files WHERE title LIKE ? ESCAPE '\\' OR");
  // One search text becomes six bound values, because the plain ? placeholders each take a value
  // of their own.
  EXPECT_EQ(querySearch("x").find("params")->as_array().size(), 6u);
  EXPECT_NE(sql(queryHasAnyData()).find("EXISTS(SELECT 1 FROM digests) THEN 1 ELSE 0 END AS has_data"), std::string::npos);
  // An empty patch is an empty batch, never "SET  WHERE".
  EXPECT_EQ(ferngrove::support::json::write(plan(execUpdateFile("f", Value::object()))), R"({"operations":[]})");
  // An empty id list follows the same rule as an empty patch: a batch with nothing in it, not an
  // error.
  EXPECT_EQ(ferngrove::support::json::write(plan(execBulkDeleteLinks(Value::array()))), R"({"operations":[]})");
  // Profiles' creation time defaults to now when the record has none.
  run(db_, plan(execCreateProfile(parse(R"({"id":"p"})"))));
  // The time itself cannot be predicted, so only its shape is checked: 24 characters with T at
  // position 11 and Z at position 24, as in 2026-01-01T00:00:00.000Z. SQLite's substr counts from
  // 1.
  EXPECT_EQ(row(db_, "SELECT length(created_at), substr(created_at, 11, 1), substr(created_at, 24) FROM profiles"), "24|T|Z");
}

// Search text is matched literally, although the plans use LIKE. The characters to escape are %, _
// and the escape character itself.
TEST_F(Plans, UserTextNeverActsAsAPattern) {
  // Titles come in pairs, one with the special character and one that only a wildcard would match:
  // "50% off" with "500 off", "a_b" with "axb". The last title holds a single backslash once its
  // JSON is read.
  for (const char* f : {R"({"id":"a","title":"50% off","createdAt":"c","updatedAt":"u"})",
                        R"({"id":"b","title":"500 off","createdAt":"c","updatedAt":"u"})",
                        R"({"id":"c","title":"a_b","createdAt":"c","updatedAt":"u"})",
                        R"({"id":"d","title":"axb","createdAt":"c","updatedAt":"u"})",
                        R"({"id":"e","title":"back\\slash","createdAt":"c","updatedAt":"u"})"})
    run(db_, plan(execCreateFile(parse(f))));
  // Joins the ids of the matching notes in title order, so a result such as "ab" checks both which
  // notes matched and how they were sorted.
  auto ids = [&](const char* search) {
    Value o = Value::object();
    o.set("search", Value(search));
    o.set("sortBy", Value("title"));
    o.set("sortOrder", Value("asc"));
    std::string out;
    // The result needs a name of its own: the loop walks rows that live inside it, and a temporary
    // could be gone before the loop body ran.
    Value got = run(db_, plan(queryGetNotes(o)));
    for (const Value& r : got.find("rows")->as_array()) out += r.find("id")->as_string();
    return out;
  };
  // With % as a wildcard, "500 off" would match too and the answer would be "ab".
  EXPECT_EQ(ids("0%"), "a");
  // With _ standing for any one character, "axb" would match as well and d would join c.
  EXPECT_EQ(ids("a_b"), "c");
  // The search is one backslash. Without escaping it would act as the escape character in the
  // pattern and not as text to find.
  EXPECT_EQ(ids("\\"), "e");
  // Both titles contain "off". a comes first because % sorts before 0.
  EXPECT_EQ(ids("off"), "ab");
  // The general search escapes in the same way; a bare wildcard would return all five files. The
  // excerpt is empty because the record was created without content.
  EXPECT_EQ(q(querySearch("%")), R"([{"entity_type":"file","id":"a","title":"50% off","excerpt":""}])");
}

// A note has a tag if its own list names it or if a tag link marked inline points from the note to
// the tag. Three notes cover the list, the inline link and a link that does not count.
TEST_F(Plans, TagsMatchByListOrByInlineLink) {
  run(db_, plan(execCreateFile(parse(R"({"id":"listed","tagIds":["t1"],"createdAt":"c","updatedAt":"u"})"))));
  run(db_, plan(execCreateFile(parse(R"({"id":"inline","createdAt":"c","updatedAt":"u"})"))));
  run(db_, plan(execCreateFile(parse(R"({"id":"plain","createdAt":"c","updatedAt":"u"})"))));
  run(db_, plan(execCreateLink(parse(R"({"id":"l1","sourceType":"note","sourceId":"inline","targetType":"tag","targetId":"t1","edgeType":"tag","metadata":{"inline":true}})"))));
  // Differs from l1 in its source note and in inline being false. That flag is what must keep
  // "plain" out of the result.
  run(db_, plan(execCreateLink(parse(R"({"id":"l2","sourceType":"note","sourceId":"plain","targetType":"tag","targetId":"t1","edgeType":"tag","metadata":{"inline":false}})"))));
  // The notes all have createdAt "c", so the sort key ties. "inline" still comes before "listed",
  // which was written first, so the order does not follow insertion.
  Value r = run(db_, plan(queryGetNotes(parse(R"({"tagIds":["t1"],"sortBy":"createdAt","sortOrder":"asc"})"))));
  std::string ids;
  for (const Value& row : r.find("rows")->as_array()) ids += row.find("id")->as_string() + " ";
  EXPECT_EQ(ids, "inline listed ");
}

TEST_F(Plans, MessagesPageWithoutOverlapAndSearchTheirText) {
  // b and c share createdAt "2", which puts a tie right where the pages meet. a and c hold an
  // envelope, JSON text stored as the message's content, with different type members.
  for (const char* m : {R"({"id":"a","conversationId":"c","createdAt":"1","content":"{\"type\":\"dm_message\",\"content\":\"see you\"}"})",
                        R"({"id":"b","conversationId":"c","createdAt":"2","content":"plain see"})",
                        R"({"id":"c","conversationId":"c","createdAt":"2","content":"{\"type\":\"other\",\"content\":\"see\"}"})",
                        R"({"id":"d","conversationId":"c","createdAt":"3","content":"nothing"})"})
    run(db_, plan(execCreateMessage(parse(m))));
  // The joined ids show the page's order as well as its members. `before` takes a message id, not
  // a time.
  auto page = [&](const char* options) {
    std::string out;
    Value got = run(db_, plan(queryGetMessages("c", parse(options))));
    for (const Value& r : got.find("rows")->as_array()) out += r.find("id")->as_string();
    return out;
  };
  // The full order is d, b, c, a: newest first, with equal times in id order. Two at a time gives
  // "db", then "ca" before b. A cursor comparing only times would lose c, whose time equals b's.
  // Before c just a is left, so the page is short.
  EXPECT_EQ(page(R"({"limit":2})"), "db");
  EXPECT_EQ(page(R"({"before":"b","limit":2})"), "ca");
  EXPECT_EQ(page(R"({"before":"c","limit":2})"), "a");
  auto found = [&](const char* text) {
    std::string out;
    Value got = run(db_, plan(querySearchMessages(text, 10)));
    for (const Value& r : got.find("rows")->as_array()) out += r.find("id")->as_string();
    return out;
  };
  EXPECT_EQ(found("see you"), "a");  // inside the envelope
  EXPECT_EQ(found("dm_message"), "");  // not the envelope's own text
  // The word appears only in c's type member, so the match shows that the whole stored text was
  // searched.
  EXPECT_EQ(found("other"), "c");  // an envelope of another type is matched as it is
}

TEST_F(Plans, SnapshotContentsAreImmutableAndConflictsGoWithTheirFile) {
  const char* content = R"({"id":"sc","version":1,"projectionVersion":1,"canonicalHash":"h","codec":"plain","codecVersion":1,"payload":"p","uncompressedBytes":1,"encodedBytes":1})";
  run(db_, plan(execPutSnapshotContent(parse(content))));
  // Writing the same content again is accepted and changes nothing, so a repeated save does no
  // harm. The count below stays at 1.
  run(db_, plan(execPutSnapshotContent(parse(content))));
  EXPECT_EQ(row(db_, "SELECT count(*) FROM snapshot_contents"), "1");
  Value other = parse(content);
  // Same id, different payload. The write must fail loudly: keeping the old row in silence would
  // leave the caller believing that its own payload was stored.
  other.set("payload", Value("q"));
  auto clash = host::run(db_, plan(execPutSnapshotContent(other)));
  // A fatal check, since the error text read next exists only on a failed result.
  ASSERT_FALSE(clash.ok());
  EXPECT_NE(clash.error().find("snapshot content identity collision"), std::string::npos) << clash.error();
  // A bare UPDATE that goes round the layer's plans, so the refusal has to come from the database
  // itself.
  auto changed = host::run(db_, sql::statement("UPDATE snapshot_contents SET codec = 'z'"));
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("snapshot content is immutable"), std::string::npos);
  // Referenced content stays; unreferenced goes.
  run(db_, plan(execSaveSnapshot(parse(R"({"id":"s","entityType":"file","entityId":"f","contentId":"sc"})"))));
  // A referenced content is not an error for this plan: it succeeds with 0 changes. A caller that
  // needs to know whether the content went must read that count.
  EXPECT_EQ(run(db_, execDeleteUnreferencedSnapshotContent("sc")).find("changes")->as_int(), 0);
  // Deleting the snapshot removes the reference and leaves the content behind; the next line then
  // finds it and deletes it, with 1 change.
  run(db_, execDeleteSnapshot("s"));
  EXPECT_EQ(run(db_, execDeleteUnreferencedSnapshotContent("sc")).find("changes")->as_int(), 1);

  run(db_, plan(execCreateFile(parse(kFile))));
  // One call with a non-empty region list sets the flag on the file and stores the regions in
  // conflict_regions.
  run(db_, plan(execSetFileConflictState("f1", parse(R"([{"at":1}])"), "now")));
  EXPECT_EQ(row(db_, "SELECT has_conflicts FROM files"), "1");
  // Puts the stored flag beside whether regions are really there, so a host can see if the two
  // have drifted apart. Here both are 1.
  EXPECT_EQ(q(queryReconcileFileConflictFlag("f1")), R"([{"id":"f1","has_conflicts":1,"has_regions":1}])");
  // The regions live in a table of their own and have to go with the file's row, or they would be
  // left pointing at an id that no longer exists.
  run(db_, execPermanentlyDeleteFile("f1"));
  EXPECT_EQ(row(db_, "SELECT count(*) FROM conflict_regions"), "0");
}

// Each pair of writes uses one key with different values. One row must remain, holding the second
// value.
TEST_F(Plans, UpsertsKeepOneRowPerKey) {
  run(db_, execPutEntityVv("file", "f", "1"));
  run(db_, execPutEntityVv("file", "f", "2"));
  EXPECT_EQ(q(queryListEntityVv("file")), R"([{"entity_type":"file","entity_id":"f","vv":"2"}])");
  // The first tombstone has no version value and the second has one, so the replacement must cover
  // vv as well as deleted_at.
  run(db_, execRecordTombstone("file", "f", none, "d1"));
  run(db_, execRecordTombstone("file", "f", some("v"), "d2"));
  EXPECT_EQ(q(queryGetTombstone("file", "f")), R"([{"entity_type":"file","entity_id":"f","vv":"v","deleted_at":"d2"}])");
  run(db_, plan(execPutUserStats(parse(R"({"totalKarma":1})"))));
  // The stats are a single row with id 1 and are replaced, not added up: 1 then 9 gives 9, not 10.
  // Fields in neither record show their defaults, such as level "cub".
  run(db_, plan(execPutUserStats(parse(R"({"totalKarma":9,"currentStreak":2})"))));
  EXPECT_EQ(q(queryGetUserStats()),
            R"([{"id":1,"total_karma":9,"level":"cub","current_streak":2,"longest_streak":0,"last_active_date":""}])");
  run(db_, plan(execUpsertSharedEntity(parse(R"({"id":"s","kind":"file"})"))));
  run(db_, plan(execUpsertSharedEntity(parse(R"({"id":"s","kind":"folder"})"))));
  // kind stands beside count(*) without a GROUP BY, which is unambiguous only because the count is
  // 1.
  EXPECT_EQ(row(db_, "SELECT count(*), kind FROM shared_entities"), "1|folder");
}

// A plain TEST with no database: these refusals come from building the plan, before any SQL could
// run.
TEST(PlanRefusals, MalformedRecordsOptionsAndNames) {
  struct Bad {
    wasm::Result<Value> got;
    const char* error;
  };
  // The messages use the record's own field names, such as `sortOrder`, and name the table or
  // query concerned. Values that end up in the SQL text get the strictest checks: a sort key or
  // table name must be on a fixed list, and a limit must be a whole number of at least 0.
  // Whole-number fields also take booleans, so allDay may be true but not 1.5.
  Bad cases[] = {
      {execCreateTask(parse("[1]")), "tasks (14 fields) expected, got an array"},
      {execCreateTask(parse(R"({"title":"x"})")), "tasks: missing field `id`"},
      {execCreateTask(parse(R"({"id":"t","sortOrder":3})")), "tasks: unknown field `sortOrder`"},
      {execCreateTask(parse(R"({"id":"t","priority":"high"})")), "tasks: field `priority` must be a whole number, a boolean or null"},
      {execCreateLink(parse(R"({"id":"l","sourceType":"note","sourceId":"s","targetType":"task"})")), "links: missing field `targetId`"},
      {execCreateFile(parse(R"({"id":7,"createdAt":"c","updatedAt":"u"})")), "files: field `id` must be a text, a list, an object or null"},
      {execUpdateTask("t", parse(R"({"id":"u"})")), "tasks patch: unknown field `id`"},
      {execUpdateTask("t", parse(R"({"colour":"red"})")), "tasks patch: unknown field `colour`"},
      {execUpdateEvent("e", parse(R"({"allDay":1.5})")), "events patch: field `allDay` must be a whole number, a boolean or null"},
      {execCreateFolder("d", "F", none, 1.5, "c", none), "folders: field `sortOrder` must be a whole number"},
      {queryGetNotes(parse(R"({"sortBy":"title; DROP TABLE files"})")), "NoteQuery: field `sortBy` must be one of `title`, `updatedAt`, `createdAt`"},
      {queryGetNotes(parse(R"({"limit":"10; DROP TABLE files"})")), "NoteQuery: field `limit` must be a whole number"},
      {queryGetNotes(parse(R"({"limit":-1})")), "NoteQuery: field `limit` must be a whole number >= 0"},
      {queryGetTasks(parse(R"({"folderId":"x"})")), "TaskQuery: unknown field `folderId`"},
      {queryGetOruMemories(2.5), "limit: must be a whole number >= 0"},
      {querySearchMessages("x", -1), "limit: must be a whole number >= 0"},
      {execPutKv("files", "x", "{}", "u"), "unknown key-value table `files`, expected one of settings, digests, subscriptions, routine_configs, integration_accounts, user_settings"},
      {queryGetKvFiltered("settings", "x"), "unknown key-value table `settings`, expected one of subscription_items, routine_entries, calendar_sources"},
      {execPutTemplate("note", "t", "{", "c"), "data: invalid JSON: EOF while parsing an object at line 1 column 1"},
      {execBulkDeleteLinks(parse(R"([1])")), "link ids: expected a list of texts"},
  };
  for (Bad& b : cases) {
    // Stops at the first input that was wrongly accepted, since there is no error to compare; the
    // expected message tells which case it was.
    ASSERT_FALSE(b.got.ok()) << b.error;
    // Compares the full text, so rewording a message in the layer means changing it here too.
    EXPECT_EQ(b.got.error(), b.error);
  }
}

}  // namespace
}  // namespace fg::store::test
