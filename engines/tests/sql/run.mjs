// node run.mjs <engines dist> <fg-store-sql-runner> <schema.dump>
//
// The statement layer as the shipped module exports it: every plan the
// exports build is piped to a small native runner that executes it on a
// keyed SQLCipher database (the SQLCipher of the application's databases),
// so the plans, their parameters and their 64-bit integers are proven on
// the real database, not on a reading of the SQL.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";
import { assert, eq, throwsWith } from "../helpers.mjs";

const [dist, runnerPath, dumpPath] = process.argv.slice(2);
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(new Uint8Array(readFileSync(join(dist, "store", "ferngrove_store.wasm")))));
const checkedInDump = readFileSync(dumpPath, "utf8");
const KEY = "8f".repeat(32);

const EXEC = `BulkDeleteLinks CacheMedia ClearOruMemories ClearSyncState ClearTombstone CreateCallEvent CreateCollabInvite
CreateContact CreateConversation CreateEvent CreateFile CreateFolder CreateGroup CreateLink CreateMessage CreateNotification
CreateProfile CreateReaderAnnotation CreateTag CreateTask CreateWorkflowRun DeleteCallEvent DeleteCollabInvite DeleteContact
DeleteConversation DeleteEntityVv DeleteEvent DeleteFile DeleteFileIfUnchanged DeleteFolder DeleteGroup DeleteKv DeleteLink
DeleteMedia DeleteMessage DeleteNotification DeleteOruLogsOlderThan DeleteOruMemory DeleteProfile DeleteReaderAnnotation
DeleteSharedEntity DeleteSnapshot DeleteTag DeleteTask DeleteTemplate DeleteUnreferencedSnapshotContent EnqueueChange
LogActivity MarkMediaSynced PermanentlyDeleteConversationAlias PermanentlyDeleteEvent PermanentlyDeleteFile
PermanentlyDeleteTask PutActivity PutCalendarSource PutEntityVv PutKv PutOruLog PutOruMemory PutRoutineEntry
PutSnapshotContent PutSubscriptionItem PutTemplate PutUserSettings PutUserStats RecordTombstone RestoreEvent SaveMedia
SaveSnapshot SetFileConflictState SetSyncState UpdateCallEvent UpdateCollabInvite UpdateContact UpdateConversation UpdateEvent
UpdateFile UpdateFolder UpdateGroup UpdateLink UpdateMessage UpdateNotification UpdateProfile UpdateReaderAnnotation
UpdateSharedEntity UpdateTag UpdateTask UpsertSharedEntity`.split(/\s+/).map((n) => `exec${n}`);
const QUERY = `CountSnapshots FileConflictRegions GetActivities GetAllLinks GetCalendarSource GetCalendarSources
GetCalendarSourcesByAccount GetCallEvent GetCallEvents GetCollabInvite GetCollabInviteByGroup GetCollabInvites GetContact
GetContactByAddress GetContacts GetConversation GetConversations GetEntityVv GetEvent GetEventByRemoteId GetEvents GetFile
GetFolders GetGroup GetGroups GetImplicitLinks GetIntegrationAccount GetIntegrationAccounts GetKv GetKvAll GetKvFiltered GetLink
GetLinks GetLinksBetween GetLinksByEdgeType GetLinksToTarget GetMedia GetMessage GetMessages GetNotes GetNotification GetOruLogs
GetOruMemories GetProfile GetProfiles GetReaderAnnotation GetSharedEntity GetSharedEntityByEntity GetSnapshot GetSnapshotContent
GetSnapshots GetSyncState GetTags GetTask GetTasks GetTemplate GetTemplates GetTombstone GetUnsyncedMedia GetUserSettings
GetUserStats GetWorkflowRun GetWorkflowRuns HasAnyData ListAllReaderAnnotations ListEntityVv ListMedia ListNotifications
ListReaderAnnotations ListSharedEntities ListSnapshotContentMetadata ListSnapshotContents ListTombstones MediaUsage
ReconcileFileConflictFlag SchemaVersion Search SearchMessages SnapshotContentReferences SnapshotContentUsage
SnapshotUsage`.split(/\s+/).map((n) => `query${n}`);

// Plans cross to the runner as JSON with every integer's digits, BigInts
// included (JSON.stringify alone refuses them).
const wire = (v) => JSON.stringify(v, (_, x) => (typeof x === "bigint" ? `\u0000big:${x}` : x)).replace(/"\\u0000big:(-?\d+)"/g, "$1");

class Runner {
  constructor(path) {
    this.child = spawn(runnerPath, [path, KEY], { stdio: ["pipe", "pipe", "inherit"] });
    this.lines = createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
  }
  async raw(request) {
    this.child.stdin.write(wire(request) + "\n");
    const { value, done } = await this.lines.next();
    if (done) throw new Error("runner ended");
    return value;
  }
  async ask(request) {
    const answer = JSON.parse(await this.raw(request));
    if ("error" in answer) throw new Error(answer.error);
    return answer.ok;
  }
  run(plan) { return this.ask({ run: plan }); }
  async rows(plan) { return (await this.run(plan)).rows; }
  close() { this.child.stdin.end(); }
}

// The ladder as a host runs it, entirely through the module's exports.
async function migrate(db, upTo = store.getSchemaVersion()) {
  const [{ user_version }] = await db.rows(store.querySchemaVersion());
  for (const step of store.pendingMigrations({ version: user_version })) {
    if (step.version > upTo) break;
    const found = [];
    for (const probe of step.guard_probes) found.push((await db.rows({ sql: probe, params: [] })).length > 0);
    await db.ask({ script: store.renderMigration(step, { found }) });
  }
}

const work = mkdtempSync(join(tmpdir(), "fg-store-sql-"));
let n = 0;
async function withDb(fn) {
  const db = new Runner(join(work, `db${n++}.db`));
  try {
    await migrate(db);
    await fn(db);
  } finally {
    db.close();
  }
}

const cases = [
  ["the module holds the layer's 88 writes and 81 reads, and nothing else by those prefixes", async () => {
    const missing = [...EXEC, ...QUERY].filter((op) => typeof store[op] !== "function");
    eq(missing.join(", "), "", "missing");
    const extra = Object.keys(store).filter((op) => /^(exec|query)[A-Z]/.test(op) && !EXEC.includes(op) && !QUERY.includes(op));
    eq(extra.join(", "), "", "extra");
    eq(EXEC.length + QUERY.length, 169, "count");
    eq(store.getSchemaVersion(), 32, "schema version");
  }],

  ["the ladder through the exports gives the checked-in schema, from nothing and from a version with rows", async () => {
    await withDb(async (db) => {
      eq(await db.ask({ dump: true }), checkedInDump, "schema from version 0");
    });
    const db = new Runner(join(work, "v12.db"));
    try {
      await migrate(db, 12);
      await db.ask({ script: "INSERT INTO notes (id, created_at, updated_at, archived) VALUES ('n', 'c', 'u', 1);" });
      await migrate(db);
      eq(await db.ask({ dump: true }), checkedInDump, "schema from version 12");
      const [row] = await db.rows(store.queryGetFile("n"));
      eq(`${row.deleted_at} ${row.profile_id}`, "u human", "the archived note moved");
    } finally {
      db.close();
    }
  }],

  ["create, update and delete round trips through every kind of record", async () => {
    const trips = [
      ["task", () => store.execCreateTask({ id: "t1", title: "A", createdAt: "c", updatedAt: "u" }), () => store.queryGetTask("t1"),
        () => store.execUpdateTask("t1", { title: "B", completed: true }), () => store.execDeleteTask("t1"), { title: "B", completed: 1 }],
      ["file", () => store.execCreateFile({ id: "f1", content: "x", createdAt: "c", updatedAt: "u" }), () => store.queryGetFile("f1"),
        () => store.execUpdateFile("f1", { tagIds: ["a"] }), () => store.execPermanentlyDeleteFile("f1"), { tag_ids: "[\"a\"]" }],
      ["event", () => store.execCreateEvent({ id: "e1", startDate: "a", endDate: "b" }), () => store.queryGetEvent("e1"),
        () => store.execUpdateEvent("e1", { reminder: 5 }), () => store.execPermanentlyDeleteEvent("e1"), { reminder: 5 }],
      ["folder", () => store.execCreateFolder("d1", "F", null, 1, "c", "human"), () => store.queryGetFolders(),
        () => store.execUpdateFolder("d1", { name: "G" }), () => store.execDeleteFolder("d1"), { name: "G", sort_order: 1 }],
      ["tag", () => store.execCreateTag("g1", "T", null, "c", null), () => store.queryGetTags(),
        () => store.execUpdateTag("g1", { color: "#000" }), () => store.execDeleteTag("g1"), { color: "#000" }],
      ["link", () => store.execCreateLink({ id: "l1", sourceType: "note", sourceId: "s", targetType: "task", targetId: "t" }),
        () => store.queryGetLink("l1"), () => store.execUpdateLink("l1", { implicit: true }), () => store.execBulkDeleteLinks(["l1"]), { implicit: 1 }],
      ["contact", () => store.execCreateContact({ id: "c1" }), () => store.queryGetContact("c1"),
        () => store.execUpdateContact("c1", { nickname: "N" }), () => store.execDeleteContact("c1"), { nickname: "N", status: "pending" }],
      ["group", () => store.execCreateGroup({ id: "g1" }), () => store.queryGetGroup("g1"),
        () => store.execUpdateGroup("g1", { revealedMembers: { a: 1 } }), () => store.execDeleteGroup("g1"), { revealed_members: "{\"a\":1}" }],
      ["conversation", () => store.execCreateConversation({ id: "v1" }), () => store.queryGetConversation("v1"),
        () => store.execUpdateConversation("v1", { muted: true }), () => store.execDeleteConversation("v1"), { muted: 1 }],
      ["message", () => store.execCreateMessage({ id: "m1", conversationId: "v1" }), () => store.queryGetMessage("m1"),
        () => store.execUpdateMessage("m1", { mediaDuration: 2.5 }), () => store.execDeleteMessage("m1"), { media_duration: 2.5 }],
      ["call", () => store.execCreateCallEvent({ id: "k1", conversationId: "v1" }), () => store.queryGetCallEvent("k1"),
        () => store.execUpdateCallEvent("k1", { durationSecs: 3 }), () => store.execDeleteCallEvent("k1"), { duration_secs: 3 }],
      ["invite", () => store.execCreateCollabInvite({ id: "i1" }), () => store.queryGetCollabInvite("i1"),
        () => store.execUpdateCollabInvite("i1", { folderName: "F" }), () => store.execDeleteCollabInvite("i1"), { folder_name: "F" }],
      ["notification", () => store.execCreateNotification({ id: "n1", kind: "k" }), () => store.queryGetNotification("n1"),
        () => store.execUpdateNotification("n1", { status: "read" }), () => store.execDeleteNotification("n1"), { status: "read" }],
      ["profile", () => store.execCreateProfile({ id: "p1" }), () => store.queryGetProfile("p1"),
        () => store.execUpdateProfile("p1", { version: 3 }), () => store.execDeleteProfile("p1"), { version: 3, kind: "human" }],
      ["annotation", () => store.execCreateReaderAnnotation({ id: "a1", fileId: "f", kind: "note" }), () => store.queryGetReaderAnnotation("a1"),
        () => store.execUpdateReaderAnnotation("a1", { chapterIndex: 2 }), () => store.execDeleteReaderAnnotation("a1"), { chapter_index: 2 }],
      ["shared entity", () => store.execUpsertSharedEntity({ id: "s1" }), () => store.queryGetSharedEntity("s1"),
        () => store.execUpdateSharedEntity("s1", { ownerFingerprint: "fp" }), () => store.execDeleteSharedEntity("s1"), { owner_fingerprint: "fp" }],
      ["media", () => store.execSaveMedia({ id: "md1", size: 4 }), () => store.queryGetMedia("md1"),
        () => store.execMarkMediaSynced("md1", "key", "url"), () => store.execDeleteMedia("md1"), { synced: 1, cloud_url: "url" }],
      ["memory", () => store.execPutOruMemory({ id: "o1", lastReferencedAt: "r" }), () => store.queryGetOruMemories(10),
        () => store.execPutOruMemory({ id: "o1", lastReferencedAt: "r", content: "C" }), () => store.execDeleteOruMemory("o1"), { content: "C" }],
      ["key-value", () => store.execPutKv("settings", "k", "{\"a\":1}", "u"), () => store.queryGetKv("settings", "k"),
        () => store.execPutKv("settings", "k", "{\"a\":2}", "u2"), () => store.execDeleteKv("settings", "k"), { data: "{\"a\":2}" }],
      ["template", () => store.execPutTemplate("doc", "t", "{}", "c"), () => store.queryGetTemplate("doc", "t"),
        () => store.execPutTemplate("doc", "t", "{\"x\":1}", "c"), () => store.execDeleteTemplate("doc", "t"), { data: "{\"x\":1}" }],
    ];
    await withDb(async (db) => {
      for (const [kind, create, get, update, remove, after] of trips) {
        const made = await db.run(create());
        const got = await db.rows(get());
        eq(got.length, 1, `${kind}: one row after the create`);
        if (made.rows) eq(JSON.stringify(made.rows), JSON.stringify(got), `${kind}: the create answers the row`);
        await db.run(update());
        const [changed] = await db.rows(get());
        for (const [k, v] of Object.entries(after)) eq(changed[k], v, `${kind}: ${k} after the update`);
        await db.run(remove());
        eq((await db.rows(get())).length, 0, `${kind}: gone after the delete`);
      }
    });
  }],

  ["64-bit integers keep every digit from the record's text to the database and back", async () => {
    await withDb(async (db) => {
      const plan = store.execCreateMessage('{"id":"m","conversationId":"c","mediaSize":9223372036854775807}');
      const size = plan.exec.params.find((p) => typeof p.value === "bigint");
      eq(size?.value, 9223372036854775807n, "an Int too large for a number is a BigInt");
      eq(plan.exec.params.find((p) => p.type === "Int" && typeof p.value === "number")?.value, undefined, "no other Int here");
      await db.run(plan);
      await db.run(store.execUpdateMessage("m", '{"mediaSize":-9223372036854775808}'));
      const answer = await db.raw({ run: store.queryGetMessage("m") });
      assert(answer.includes('"media_size":-9223372036854775808'), `digits kept: ${answer}`);
      eq(store.execSaveMedia({ id: "x", size: 2 ** 53 - 1 }).params[2].value, 2 ** 53 - 1, "a safe integer stays a number");
    });
  }],

  ["patches, limits and patterns follow the layer's rules through the exports", async () => {
    eq(JSON.stringify(store.execUpdateTask("t", {})), '{"operations":[]}', "empty patch");
    eq(store.queryGetOruMemories(3).sql, "SELECT * FROM oru_memories ORDER BY updated_at DESC LIMIT 3", "limit in the text");
    throwsWith(() => store.queryGetOruMemories(3.5), "limit: must be a whole number >= 0", "fractional limit");
    throwsWith(() => store.queryGetNotes({ limit: "1; DROP TABLE files" }), "NoteQuery: field `limit` must be a whole number", "text limit");
    throwsWith(() => store.execCreateTask("[1]"), "tasks (14 fields) expected, got an array", "shape");
    throwsWith(() => store.execUpdateTask("t", { colour: 1 }), "tasks patch: unknown field `colour`", "patch field");
    throwsWith(() => store.renderMigration({ version: 40 }, null), "unknown migration version 40", "unknown step");
    await withDb(async (db) => {
      for (const [id, title] of [["a", "100%"], ["b", "1000"], ["c", "x_y"], ["d", "xzy"]])
        await db.run(store.execCreateFile({ id, title, createdAt: "c", updatedAt: "u" }));
      const ids = async (search) => (await db.rows(store.queryGetNotes({ search, sortBy: "title", sortOrder: "asc" }))).map((r) => r.id).join("");
      eq(await ids("0%"), "a", "a percent sign is literal");
      eq(await ids("x_y"), "c", "an underscore is literal");
      const content = { id: "sc", version: 1, projectionVersion: 1, canonicalHash: "h", codec: "c", codecVersion: 1, payload: "p", uncompressedBytes: 1, encodedBytes: 1 };
      await db.run(store.execPutSnapshotContent(content));
      await db.run(store.execPutSnapshotContent(content));
      eq((await db.rows(store.queryListSnapshotContents())).length, 1, "the same content twice is one row");
      let refused = "";
      await db.run(store.execPutSnapshotContent({ ...content, payload: "other" })).catch((e) => { refused = e.message; });
      assert(refused.includes("snapshot content identity collision"), `collision refused: ${refused}`);
    });
  }],
];

let failed = 0;
try {
  for (const [name, fn] of cases) {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n     ${e.stack ?? e}`);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
