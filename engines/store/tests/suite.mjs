// The record store engine through its glue: identity, readers, sealed
// payloads and workspace records as the front end calls them, bad input
// that must fail cleanly, and a module that lacks one operation.
import { assert, eq, throwsWith, utf8, withoutExport } from "../../tests/helpers.mjs";
import { schedulingCases } from "./scheduling.mjs";

// The env the cases take, beside the runner's: store (the engine's
// operations), storeModule (module.js) and storeBytes (the module's bytes).
export async function prepare({ engine, bytes, importDist }) {
  const storeModule = await importDist("store/module.js");
  const { STORE_OPERATIONS } = await importDist("store/operations.js");
  return { storeModule, store: storeModule.createStoreModule(engine), storeBytes: bytes, STORE_OPERATIONS };
}

const NOW = "2026-01-02T03:04:05.000Z";
const ref = (n, id = "pay-1") => JSON.stringify({ id, byteLength: n, mediaType: "application/octet-stream" });
const counting = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) & 255);
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);


export const cases = [
  ...schedulingCases,
  ["store: the module exports exactly the operations of operations.ts", ({ store, STORE_OPERATIONS }) => {
    const listed = Object.values(STORE_OPERATIONS).flat();
    eq(listed.filter((op) => typeof store[op] !== "function").join(", "), "", "listed but not exported");
    eq(Object.keys(store).filter((op) => !listed.includes(op)).join(", "), "",
      "exported but not listed (node scripts/operations.mjs <dist> store --write)");
    eq(store.getSchemaVersion(), 32, "schema version");
    const h = JSON.parse(store.calendarHolidays("US", JSON.stringify({ observances: false }), "2026-07-01", "2026-07-31"));
    eq(h.map((x) => x.date).join(" "), "2026-07-03 2026-07-04", "holidays through the module");
    const c = JSON.parse(store.prepareV2HistoryContent("file", "hello ✓", 1));
    eq(store.openV2HistoryContent(JSON.stringify(c), "file", 1), "hello ✓", "history content round trip");
    const body = store.v2KeychainWrite(null, "k", "secret", "{}", new Uint8Array(32).fill(1), NOW);
    eq(store.v2KeychainRead(body, "k", new Uint8Array(32).fill(1)), "secret", "keychain round trip");
    eq(store.v2KeychainWrite(body, "k", "secret", "{}", new Uint8Array(32).fill(1), NOW), undefined, "unchanged write");
    const made = JSON.parse(store.v2FileCreate(JSON.stringify({ content: "# Hi" }), "f1", NOW,
      JSON.stringify({ body: "p1", audioWaveform: "p2", imageEditStack: "p3" })));
    eq(made.catalog.bodyRef.byteLength, 4, "file body reference");
  }],

  ["store: a file's body merged three ways through the module, with astral text and its regions resolved", ({ store }) => {
    const side = (id, content) => ({ bodyRef: { id, byteLength: utf8(content).length, mediaType: "text/markdown" }, content });
    const input = { file: { id: "f", format: "markdown", titleLocked: false, updatedAt: NOW }, base: side("b", "# Día\nuno\n"),
      local: side("l", "# Día\nuno 😀\n"), remote: side("r", "# Día\nuno ✓\n") };
    const merged = JSON.parse(store.mergeV2File(JSON.stringify(input)));
    eq(merged.hasConflicts, true, "conflicted");
    eq(merged.payloads[0].content, "# Día\nuno 😀\nuno ✓\n", "both sides kept, local first");
    eq(merged.catalog.bodyRef.byteLength, utf8(merged.payloads[0].content).length, "length in UTF-8 bytes");
    eq(JSON.stringify(merged.catalog.conflictRegions), JSON.stringify([{ line: 1, local: "uno 😀", remote: "uno ✓" }]), "regions");
    const resolved = JSON.parse(store.resolveV2File(JSON.stringify({ file: merged.catalog, content: merged.payloads[0].content }), "remote"));
    eq(resolved.content, "# Día\nuno ✓\n", "remote chosen");
    throwsWith(() => store.resolveV2File(JSON.stringify({ file: merged.catalog, content: "" }), "neither"), "v2_file_resolution_choice_invalid", "choice");
    throwsWith(() => store.mergeV2File(JSON.stringify({ ...input, local: side("l", "x"), remote: { ...side("r", "y"), content: "yy" } })),
      "v2_file_invalid_merge_input: a body's length differs from its reference", "length checked");
    const folder = JSON.parse(store.mergeV2Folder(JSON.stringify({ id: "d", name: "A", updatedAt: "2026-01-01" }),
      JSON.stringify({ id: "d", name: "B", updatedAt: "2026-01-02" })));
    eq(folder.name, "B", "later folder copy");
  }],

  ["store: a note's derived title and word count through the module, as a save stores them", ({ store }) => {
    const rows = [
      ["# Plan [[Other]] #idea", "Plan", 3],
      ["---\ntags: a\n---\n- [ ] **Día** 😀 #x", "Día 😀", 7],
      ["  \n", "Untitled", 0],
    ];
    for (const [content, title, words] of rows) {
      eq(store.v2FileDerivedTitle(content), title, `title of ${JSON.stringify(content)}`);
      eq(Number(store.v2FileWordCount(content)), words, `words of ${JSON.stringify(content)}`);
    }
    const made = JSON.parse(store.v2FileCreate(JSON.stringify({ content: rows[1][0] }), "f1", NOW,
      JSON.stringify({ body: "p1", audioWaveform: "p2", imageEditStack: "p3" })));
    eq(`${made.catalog.title} ${made.catalog.derivedTitle} ${made.catalog.wordCount}`, "Día 😀 Día 😀 7", "created");
  }],

  ["store: identity, version and fresh identifiers", ({ store }) => {
    assert(typeof store.version() === "string" && store.version().length > 0, "version text");
    const ids = new Set();
    for (let i = 0; i < 200; i++) {
      const id = store.createId();
      assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), `uuid form: ${id}`);
      ids.add(id);
    }
    eq(ids.size, 200, "no repeats");
  }],

  ["store: records cross as JSON text and readers name the record", ({ store }) => {
    const task = JSON.parse(store.v2WorkspaceCreateTask(JSON.stringify({ title: "Buy ✓", rank: 0.1 + 0.2 }), "t1", NOW, 3));
    eq(task.title, "Buy ✓", "text survives");
    eq(task.rank, 0.1 + 0.2, "double survives");
    eq(task.sortOrder, 3, "sort position");
    // Numbers come back exactly as JSON.stringify writes them.
    const ranks = [1e21, 1e-7, -0, 5e-324, 123456789.125, 2 ** 53 - 1];
    const records = ranks.map((rank, i) => ({ id: `r${i}`, profileId: "human", rank, sortOrder: i }));
    const text = store.v2WorkspaceQueryTasks(JSON.stringify(records), JSON.stringify({ sort: "created" }));
    eq(text, JSON.stringify(records), "numbers written as JSON.stringify writes them");
    throwsWith(() => store.v2WorkspaceCreateTask("[1]", "t", NOW, 0), "V2TaskCreateInput (11 fields) expected, got an array", "shape");
    throwsWith(() => store.v2WorkspaceCreateTask("{}", "t", NOW, 0), "V2TaskCreateInput: missing field `title`", "missing field");
    throwsWith(() => store.v2WorkspaceCreateTask("{\"title\":", "t", NOW, 0), "V2TaskCreateInput: invalid JSON: EOF while parsing a value at line 1 column 9", "malformed");
    throwsWith(() => store.v2WorkspaceCreateTask("{\"title\":\"x\"}", "t", NOW, -1), "v2_workspace_sort_order_invalid: a whole number from 0", "sort order");
    eq(store.v2WorkspaceValidateTaskParent(JSON.stringify(task), "[]"), undefined, "a validator answers nothing");
  }],

  ["store: bad input fails cleanly and the engine keeps working", ({ store }) => {
    const deep = "[".repeat(100000) + "]".repeat(100000);
    throwsWith(() => store.v2WorkspaceQueryTasks(deep, "{}"), "tasks: invalid JSON: nested more than 64 levels", "deep");
    const wide = JSON.stringify(Array.from({ length: 20000 }, (_, i) => ({ id: `x${i}`, profileId: "human", title: "t".repeat(50) })));
    eq(JSON.parse(store.v2WorkspaceQueryTasks(wide, JSON.stringify({ limit: 2 }))).length, 2, "large list");
    throwsWith(() => store.v2WorkspaceQueryTasks("\"\\ud800\"", "{}"), "tasks: invalid JSON: lone leading surrogate in hex escape at line 1 column 2", "lone surrogate");
    throwsWith(() => store.openV2Payload("a", 1, "{}", new Uint8Array(40), new Uint8Array(32)),
      "v2_payload_invalid_reference: V2PayloadRef: missing field `id`", "reference");
    eq(store.createId().length, 36, "still answers");
  }],

  ["store: a received message is planned once per id through the glue", ({ store }) => {
    const fp = "7c496d3e354c85836f1b263d436fc6b0";
    const sender = { id: fp, fingerprint: fp.toUpperCase(), publicKey: "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=", status: "connected" };
    const envelope = { messageId: "m-1", type: "text", content: "hi ✓", sentAt: "2026-01-02T03:00:00.000Z" };
    const req = (existing) => JSON.stringify({ conversation: null, existing, sender, envelope, conversationId: "c", now: NOW });
    const first = JSON.parse(store.v2IdentityReceiveMessage(req(null)));
    eq(first.puts.map((p) => p.collection).join(" "), "conversations messages", "plan order");
    eq(first.puts[1].record.contactId, fp, "sender fingerprint in stored form");
    eq(JSON.parse(store.v2IdentityReceiveMessage(req(first.puts[1].record))).duplicate, true, "second time");
    throwsWith(() => store.v2IdentityReceiveMessage(JSON.stringify({ conversation: null })), "V2MessageReceiveRequest: missing field `sender`", "reader names the record");
    const contracts = JSON.parse(store.canonicalMessagingCollectionContracts());
    eq(contracts.map((c) => c.collection).join(" "), "contacts conversations messages groups messagingIdentity", "canon collections");
  }],
  ["store: sealed payload lengths, chunking and range reads", ({ store }) => {
    const key = counting(32);
    for (const n of [0, 1, 1000]) {
      const plain = counting(n);
      const sealed = store.sealV2Payload("acct", 1, ref(n), plain, key);
      eq(sealed.length, n + 40, `single ${n}`);
      assert(same(store.openV2Payload("acct", 1, ref(n), sealed, key), plain), `opens ${n}`);
    }
    const empty = store.sealV2PayloadChunked("acct", 1, ref(0), new Uint8Array(0), key, 0);
    eq(empty.length, 37 + 16, "an empty payload has one chunk");
    const n = 10000, plain = counting(n);
    const sealed = store.sealV2PayloadChunked("acct", 1, ref(n), plain, key, 1000);
    eq(sealed.length, 37 + n + 16 * 10, "37 + n + 16 per chunk");
    const header = sealed.slice(0, 37);
    eq(JSON.stringify(JSON.parse(store.v2ParseChunkedHeader(header))),
      JSON.stringify({ chunkSize: 1000, chunkCount: 10, plaintextLen: n, sealedLen: sealed.length, headerLen: 37 }), "header");
    const span = JSON.parse(store.v2ChunkedSpanForRange(header, 2500, 4100));
    eq(JSON.stringify(span), JSON.stringify({ firstChunk: 2, chunkCount: 3 }), "covering chunks");
    const bytes = JSON.parse(store.v2ChunkedSpanForChunks(header, span.firstChunk, span.chunkCount));
    const covered = sealed.slice(bytes.sealedStart, bytes.sealedEnd);
    eq(store.openV2PayloadChunks("acct", 1, ref(n), header, 2, 3, covered, key).length, 3000, "chunks authenticated");
    assert(same(store.openV2PayloadRange("acct", 1, ref(n), header, 2500, 4100, covered, key), plain.slice(2500, 4100)), "range");
    throwsWith(() => store.openV2PayloadRange("acct", 1, ref(n), header, 0, n + 1, covered, key), "v2_payload_range_out_of_bounds", "out of bounds");
    throwsWith(() => store.v2ParseChunkedHeader(header.slice(0, 36)), "v2_payload_invalid_header: a header is 37 bytes", "short header");
    throwsWith(() => store.sealV2Payload("acct", 1, ref(3), utf8("abc"), new Uint8Array(16)), "v2_payload_invalid_key: the account key must be 32 bytes", "key");
    eq(store.v2PayloadMode(ref(5)), "single", "small is single");
    eq(store.v2PayloadMode(ref(store.v2DefaultChunkSize() + 1)), "chunked", "large is chunked");
    eq(store.v2ChunkedHeaderLength(), 37, "header length");
  }],

  // A header from the service names a length no payload has (up to 2^64 - 1,
  // which once wrapped the chunk count to 0 and trapped every reader of it).
  ["store: chunked headers with impossible lengths are refused by every reader", ({ store }) => {
    const key = counting(32);
    const sealed = store.sealV2PayloadChunked("acct", 1, ref(10), counting(10), key, 4);
    const withLength = (bytes) => Uint8Array.from(sealed.slice(0, 37), (b, i) => (i >= 5 && i < 13 ? bytes[i - 5] : b));
    const tooLong = "v2_payload_header_mismatch: the length is more than a payload may hold";
    for (const len of [[255, 255, 255, 255, 255, 255, 255, 255], [128, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 16, 0, 0, 0]]) {
      const header = withLength(len);
      throwsWith(() => store.v2ParseChunkedHeader(header), tooLong, `parse ${len}`);
      throwsWith(() => store.v2ChunkedSpanForRange(header, 0, 4), tooLong, `range ${len}`);
      throwsWith(() => store.v2ChunkedSpanForChunks(header, 0, 1), tooLong, `chunks ${len}`);
      throwsWith(() => store.openV2PayloadChunks("acct", 1, ref(10), header, 0, 1, sealed.slice(37, 57), key), tooLong, `open ${len}`);
    }
    eq(JSON.parse(store.v2ParseChunkedHeader(sealed.slice(0, 37))).chunkCount, 3, "the engine answers after them");
  }],

  // A limit past all reason over the whole calendar once ran the module's
  // memory out, and every later call trapped the same way.
  ["store: a huge occurrence limit is capped, and the engine answers after it", ({ store }) => {
    const daily = [{ id: "e", startTime: "0001-01-01T09:00:00.000Z", endTime: "0001-01-01T10:00:00.000Z", recurrence: "FREQ=DAILY" }];
    const range = { from: "0001-01-01T00:00:00.000Z", to: "9999-12-31T23:59:59.000Z", limit: 1e9 };
    const all = JSON.parse(store.v2PlanningEventsOccurring(JSON.stringify(daily), JSON.stringify(range))).occurrences;
    eq(all.length, 100000, "capped");
    eq(all[99999].startDay, "0274-10-16", "the earliest ones");
    eq(JSON.parse(store.v2PlanningEventsOccurring(JSON.stringify(daily), JSON.stringify({ ...range, limit: 2 }))).occurrences.length, 2,
      "the next call");
  }],

  // The statement layer in every runtime that loads the module: plans are
  // script objects, a 64-bit Int beyond a number's reach is a BigInt, the
  // ladder's steps render from the engine's own table.
  ["store: statement plans and migration steps through the glue", ({ store }) => {
    const made = store.execCreateTask({ id: "t", title: "50%", createdAt: "c", updatedAt: "u" });
    eq(made.fetch.sql, "SELECT * FROM tasks WHERE id = ?", "create reads its row back");
    eq(made.exec.params[1].type + " " + made.exec.params[1].value, "Text 50%", "first field after the id");
    const media = store.execSaveMedia('{"id":"m","size":-9223372036854775808}');
    eq(media.params[2].value, -9223372036854775808n, "64-bit Int as a BigInt");
    eq(JSON.stringify(store.execUpdateFile("f", {})), '{"operations":[]}', "empty patch");
    eq(store.querySearch("a_b").params[0].value, "%a\\_b%", "pattern escaped");
    const steps = store.pendingMigrations({ version: 31 });
    eq(steps.map((s) => s.version).join(), "32", "one step left");
    eq(store.renderMigration(steps[0], { found: [true] }), "SAVEPOINT migration_32;\nPRAGMA user_version = 32;\nRELEASE migration_32;\n", "guard found");
    throwsWith(() => store.queryGetNotes({ sortBy: "x" }), "NoteQuery: field `sortBy` must be one of `title`, `updatedAt`, `createdAt`", "bad option");
  }],

  // The recurrence the calendar and every screen expand events with, and
  // the zone database the module carries (nothing of zones from the page).
  ["store: events expand in the module with their zones", ({ store }) => {
    const occurring = (event, range) =>
      JSON.parse(store.v2PlanningEventsOccurring(JSON.stringify([{ id: "e", ...event }]), JSON.stringify(range))).occurrences;
    const days = (event, from, to, timezone = "UTC") => occurring(event, { from, to, timezone }).map((o) => o.startDay).join(" ");
    eq(days({ startTime: "2025-01-01T10:00:00.000Z", endTime: "2025-01-01T11:00:00.000Z", recurrence: "FREQ=WEEKLY;BYDAY=MO,WE" },
      "2024-12-29T00:00:00.000Z", "2025-01-08T00:00:00.000Z"), "2025-01-01 2025-01-06", "no Monday before the first Wednesday");
    const five = occurring({ startTime: "2025-03-01T09:00:00.000Z", endTime: "2025-03-01T09:30:00.000Z", recurrence: "FREQ=DAILY;COUNT=5",
      excludeDates: ["2025-03-03"] }, { from: "2025-03-01T00:00:00.000Z", to: "2025-04-01T00:00:00.000Z" });
    eq(five.map((o) => o.id).join(" "), "e e_occ_1 e_occ_3 e_occ_4", "COUNT=5 less one exclusion");
    eq(days({ startTime: "2025-01-31T09:00:00.000Z", endTime: "2025-01-31T10:00:00.000Z", recurrence: "FREQ=MONTHLY" },
      "2025-04-01T00:00:00.000Z", "2025-04-30T23:59:59.000Z"), "", "no 31 April");
    const ny = occurring({ startTime: "2025-03-08T14:00:00.000Z", endTime: "2025-03-08T15:00:00.000Z", timezone: "America/New_York",
      recurrence: "FREQ=DAILY;COUNT=2" }, { from: "2025-03-01T00:00:00.000Z", to: "2025-04-01T00:00:00.000Z", timezone: "Asia/Tokyo" });
    eq(ny.map((o) => o.start).join(" "), "2025-03-08T14:00:00.000Z 2025-03-09T13:00:00.000Z", "09:00 New York across its change");
    eq(ny.map((o) => o.startDay).join(" "), "2025-03-08 2025-03-09", "days in the window's zone");
    const made = JSON.parse(store.v2PlanningCreateEvent(JSON.stringify({ title: "Day", allDay: true, startTime: "2025-06-10",
      endTime: "2025-06-10" }), "d", NOW));
    eq(made.startTime, "2025-06-10", "all-day events keep their date");
    throwsWith(() => store.v2PlanningCreateEvent(JSON.stringify({ title: "x", startTime: "2025-01-01T00:00:00.000Z",
      endTime: "2025-01-01T01:00:00.000Z", timezone: "Mars/Base" }), "x", NOW), "v2_planning_event_timezone_unknown: Mars/Base", "unknown zone");
    throwsWith(() => store.v2PlanningValidateDayKey("2025-02-30", null), "v2_planning_day_key_invalid: a real day as YYYY-MM-DD", "no 30 February");
    eq(store.v2PlanningValidateDayKey("2024-02-29", "Europe/Berlin"), undefined, "a leap day");
  }],

  // Calendars from elsewhere: an import into an outside calendar's source, a
  // local change sent there and the calendar's answer, and a workflow run.
  ["store: outside calendars import and write through the module", ({ store }) => {
    const source = { id: "src-google", kind: "google", accountId: "acct", readOnly: false };
    const imported = JSON.parse(store.v2PlanningImportCalendarEvents(JSON.stringify(source), "[]", JSON.stringify({
      events: [{ uid: "r1", title: "Stand-up ✓", startTime: "2025-01-06T09:00:00.000Z", endTime: "2025-01-06T09:15:00.000Z",
        recurrence: "FREQ=WEEKLY;BYDAY=MO,WE" }, { uid: "r2", title: "Board", startTime: "2025-01-13T09:00:00.000Z",
        endTime: "2025-01-13T10:00:00.000Z", recurrence: "FREQ=MONTHLY;BYDAY=2MO" }],
      profileId: "p",
    }), NOW));
    eq(imported.events.map((e) => `${e.id}:${e.title}`).join(), "google_r1:Stand-up ✓", "mapped identifier, text intact");
    eq(imported.skipped.map((k) => k.reason).join(), "v2_planning_import_rule_unsupported: BYDAY with a position (2MO) is not supported",
      "a rule outside the model is refused, not half-followed");
    const staged = JSON.parse(store.v2PlanningStageExternalEventUpdate(JSON.stringify(imported.events[0]),
      JSON.stringify({ title: "Stand-up (moved)" }), JSON.stringify(source), NOW));
    eq(`${staged.externalWrite.op}/${staged.externalWrite.state}`, "update/pending", "the change travels");
    const refused = JSON.parse(store.v2PlanningSettleExternalEventWrite(JSON.stringify(staged),
      JSON.stringify({ op: "update", stagedAt: staged.externalWrite.stagedAt, ok: false, error: "rate limited" }), null, NOW));
    eq(refused.externalWrite.error, "rate limited", "the calendar's reason kept");
    eq(JSON.parse(store.v2PlanningDismissExternalWriteError(JSON.stringify(refused), NOW)).externalWrite, null, "dismissed");
    throwsWith(() => store.v2PlanningStageExternalEventCreate(JSON.stringify({ id: "e", startTime: NOW, endTime: NOW }), "acct",
      JSON.stringify({ ...source, readOnly: true }), NOW), "v2_planning_external_target_read_only", "read-only calendar");
    const account = JSON.parse(store.v2PlanningCreateIntegrationMetadata(JSON.stringify({ provider: "caldav", displayName: "Home",
      remoteAccountId: "me@example.com" }), "acct", NOW));
    eq(`${account.id} ${account.status} ${account.canWrite}`, "acct connected false", "account metadata");
    throwsWith(() => store.v2PlanningPatchIntegrationMetadata(JSON.stringify(account), JSON.stringify({ password: "x" }), NOW),
      "IntegrationAccountMetadataPatch: unknown field `password`", "no credentials");
    const run = JSON.parse(store.v2PlanningCreateWorkflowRun(JSON.stringify({ id: "run", workflowId: "wf", routineId: "routine-1",
      status: "succeeded", startedAt: "2026-01-02T03:00:00Z" }), NOW));
    eq(`${run.finishedAt} ${run.trigger}`, `${NOW} manual`, "a run with its defaults");
  }],

  ["store: a module without one operation lacks just that one", async ({ glue, storeModule, storeBytes, loadOptions }) => {
    if (!storeBytes) return;
    const engine = await glue.loadEngine(withoutExport(storeBytes, "v2WorkspaceCreateTask"), loadOptions ?? {});
    const partial = storeModule.createStoreModule(engine);
    eq(partial.v2WorkspaceCreateTask, undefined, "left out");
    eq(typeof partial.v2WorkspaceUpdateTask, "function", "the rest is there");
    eq(partial.createId().length, 36, "and works");
  }],

  ["store: archive objects round trip through the glue and are freed", ({ store, storeModule }) => {
    const { ArchiveReader, ArchiveWriter } = storeModule.createArchiveClasses(store);
    const w = new ArchiveWriter(null, new Uint8Array(16).fill(3));
    let bytes;
    try {
      const entry = JSON.parse(w.put("payloads/p1.bin", utf8("hello ✓")));
      eq(entry.kind + " " + entry.payloadId + " " + entry.byteLength, "payload p1 9", "entry description");
      eq(entry.sha256.length, 64, "digest");
      w.put("manifest.json", utf8(JSON.stringify({ formatVersion: 1, counts: {}, entries: [entry] })));
      throwsWith(() => w.put("payloads/p1.bin", utf8("x")), "archive_path_invalid_or_duplicate: payloads/p1.bin", "duplicate path");
      bytes = w.finish();
    } finally {
      w.free();
    }
    throwsWith(() => w.finish(), "archive object is already freed", "a freed writer");
    const r = new ArchiveReader(bytes, null);
    try {
      assert(same(r.read("payloads/p1.bin"), utf8("hello ✓")), "entry bytes");
      eq(JSON.parse(r.manifest()).entries.length, 1, "manifest");
      throwsWith(() => r.read("payloads/none.bin"), "archive_entry_unreadable: payloads/none.bin is not in the archive", "absent entry");
    } finally {
      r.free();
    }
    throwsWith(() => new ArchiveReader(bytes.slice(0, 40), null), "archive_container_invalid: the entry count does not fit the archive", "cut short");
    eq(store.v2ArchivePayloadPath("p1"), "payloads/p1.bin", "payload path");
    eq(store.v2ArchiveMediaPath("m1", "image/png"), "media/m1.png", "media path");
    assert(store.v2ArchiveMemoryLimit() > 0, "memory limit");
  }],

  ["store: mail records through the module: one identifier per sender, sealed, listed back, removed", ({ store }) => {
    const key = new Uint8Array(32).fill(3);
    const input = JSON.stringify({ accountId: "me@x.test", address: "Früh@News.test", box: "reading" });
    const rec = JSON.parse(store.v2MailWrite("mailSenders", null, input, NOW, key));
    eq(rec.id, store.v2MailRecordId("mailSenders", "me@x.test", "früh@news.test", key), "the identifier a second device computes");
    assert(!JSON.stringify(rec).includes("news"), "the address is sealed");
    eq(store.v2MailValidateRecord("mailSenders", JSON.stringify(rec)), undefined, "valid");
    eq(store.v2MailWrite("mailSenders", JSON.stringify(rec), input, NOW, key), undefined, "unchanged");
    const listed = JSON.parse(store.v2MailList("mailSenders", JSON.stringify([rec]), "me@x.test", key));
    eq(listed.map((r) => `${r.address} ${r.box}`).join(), "früh@news.test reading", "opened");
    const gone = JSON.parse(store.v2MailWrite("mailSenders", JSON.stringify(rec),
      JSON.stringify({ accountId: "me@x.test", address: "früh@news.test", box: null }), NOW, key));
    eq(gone.deleted, true, "removed");
    throwsWith(() => store.v2MailWrite("mailPiles", null, JSON.stringify({ accountId: "me", messageKey: "m1", pile: "x", uid: 1 }), NOW, key),
      "v2_mail_pile_invalid: toReply or keepClose", "refused");
  }],

  ["store: reader annotations and a page turn through the module", ({ store }) => {
    const ids = JSON.stringify({ body: "p1", audioWaveform: "p2", imageEditStack: "p3" });
    const file = JSON.parse(store.v2FileCreate(JSON.stringify({ format: "reader",
      document: { mediaId: "doc-1", documentType: "pdf", position: null, pages: 3 } }), "f1", NOW, ids)).catalog;
    const turned = JSON.parse(store.v2FileUpdate(JSON.stringify(file),
      JSON.stringify({ document: { ...file.document, position: "2" } }), NOW, "null"));
    eq(turned.catalog.document.position, "2", "position stored");
    eq(turned.payloads.length, 0, "no body written");
    const made = store.v2ReaderAnnotationsCreate(JSON.stringify(file),
      JSON.stringify({ id: "bm-1", kind: "bookmark", data: { chapterIndex: 0, page: 2 } }), NOW);
    const rec = JSON.parse(made);
    eq(rec.fileId, "f1", "owned by the file");
    eq(JSON.parse(store.v2ReaderAnnotationsList(JSON.stringify([rec]), "f1")).length, 1, "listed");
    eq(store.v2ReaderAnnotationsValidateRecord(made, "f1"), undefined, "valid");
    eq(store.v2ReaderAnnotationsValidateParent(made, "f1", 3), undefined, "room for it");
    throwsWith(() => store.v2ReaderAnnotationsValidateDelete(JSON.stringify({ id: "f2" }), made),
      "Reader annotation identity collision", "another file");
    throwsWith(() => store.v2ReaderAnnotationsCreate(JSON.stringify(file),
      JSON.stringify({ id: "bm-2", kind: "bookmark", data: { page: 2 ** 53 } }), NOW), "Invalid Reader annotation position", "unsafe position");
    const updated = JSON.parse(store.v2ReaderAnnotationsUpdate(JSON.stringify(file), made, JSON.stringify({ data: { page: 3 } }), NOW));
    eq(updated.data.page, 3, "moved");
  }],
  ["store: file comments through the module: a thread, its reply, the bytes a signature covers, refusals", ({ store }) => {
    const file = JSON.stringify({ id: "n1", format: "markdown", profileId: "human" });
    const author = { fingerprint: "b".repeat(32), name: "Bö" };
    const root = store.v2FileCommentsCreate(file, JSON.stringify({ id: "c1", body: " Plans 🌿 ", anchor: { kind: "passage", from: 2, to: 7, quote: "Plans" }, author }), NOW);
    const parsedRoot = JSON.parse(root);
    eq(parsedRoot.body, "Plans 🌿", "trimmed, astral kept");
    const reply = store.v2FileCommentsCreate(file, JSON.stringify({ id: "r1", body: "Yes", parentId: "c1", anchor: parsedRoot.anchor, author }),
      "2026-01-02T03:04:06.000Z");
    eq(store.v2FileCommentsValidateParent(reply, root, 1), undefined, "a reply to the thread");
    eq(JSON.parse(store.v2FileCommentsList(JSON.stringify([JSON.parse(reply), parsedRoot]), "n1")).map((c) => c.id).join(), "c1,r1", "thread order");
    const bytes = store.v2FileCommentsCanonicalBytes(root);
    assert(bytes instanceof Uint8Array, "bytes");
    // The page's runtimes may lack TextDecoder: the bytes are compared as bytes.
    const at = (part) => {
      const p = utf8(part);
      for (let i = 0; i + p.length <= bytes.length; i++) if (p.every((b, k) => bytes[i + k] === b)) return i;
      return -1;
    };
    eq(at("fg-file-comment-v1\n{"), 0, "framed");
    assert(at('"body":"Plans 🌿"') > 0 && at('"anchor"') < at('"body"'), "canonical: sorted keys, UTF-8 text");
    eq(store.v2FileCommentsVerify(bytes, new Uint8Array(64), new Uint8Array(32)), false, "a zero signature");
    eq(store.v2FileCommentsValidateAnchor(JSON.stringify({ kind: "cell", pageId: "p", rowId: "r", columnId: "c" }), "sheet"), undefined, "cell");
    throwsWith(() => store.v2FileCommentsValidateAnchor(JSON.stringify({ kind: "cell", pageId: "p", rowId: "r", columnId: "c" }), "docs"),
      "v2_file_comment_anchor_kind: cell anchors are not for docs Files", "cell in a Doc");
    eq(store.v2FileCommentsValidateDelete(file, root, JSON.stringify({ actor: author.fingerprint, owner: null })), undefined, "its author");
    throwsWith(() => store.v2FileCommentsValidateDelete(file, root, "null"),
      "v2_file_comment_not_author: Only its author or the File's owner can delete a comment.", "no one named");
    throwsWith(() => store.v2FileCommentsToChannel(root), "v2_file_comment_unsigned: a shared File's comment is signed by its author", "unsigned");
    throwsWith(() => store.v2FileCommentsEdit(file, root, "x", "a".repeat(32), NOW),
      "v2_file_comment_not_author: Only the person who wrote a comment can edit it.", "not the author");
    eq(JSON.parse(store.v2FileCommentsResolve(file, root, true, JSON.stringify(author), NOW)).resolved, true, "resolved");
    throwsWith(() => store.v2FileCommentsResolve(file, reply, true, JSON.stringify(author), NOW),
      "v2_file_comment_reply_not_resolvable: Resolve the thread instead of a reply.", "reply");
    throwsWith(() => store.v2FileCommentsValidateParent(root, root, 1.5), "V2FileComment: the comment count must be a whole number", "count");
    throwsWith(() => store.v2FileCommentsAdmit(null, JSON.stringify({ v: 2 }), "{}", "human", NOW), "v2_file_comment_channel_version", "version");
  }],
  ["store: an assistant conversation's log and a Fern through the module", ({ store }) => {
    const c = store.v2OruConversationCreate("c1", JSON.stringify({ title: "Plans" }), JSON.stringify({ now: NOW }));
    const say = (id, at, text) => ({ id, kind: "message", role: "user", at, parts: [{ type: "text", text }] });
    const once = JSON.parse(store.v2OruConversationApply(c, JSON.stringify([say("m1", NOW, "naïve 🌿 café")]), null, "dev", NOW));
    eq(once.outcome, "applied", "applied");
    const again = JSON.parse(store.v2OruConversationApply(JSON.stringify(once.record), JSON.stringify([say("m1", NOW, "naïve 🌿 café")]), null, "dev", NOW));
    eq(again.outcome, "unchanged", "idempotent");
    const view = JSON.parse(store.v2OruConversationRead(JSON.stringify(once.record), "human"));
    eq(view.messages[0].parts[0].text, "naïve 🌿 café", "text kept");
    const stopped = JSON.parse(store.v2OruConversationAppendControl(JSON.stringify(once.record),
      JSON.stringify({ control: "stop", reason: "turnLimit", turns: 8 }), "s1", "dev", NOW));
    eq(JSON.parse(store.v2OruConversationRead(JSON.stringify(stopped.record), "human")).stop.turns, 8, "stop record");
    const remote = JSON.parse(store.v2OruConversationApplyRemoteUserEvent(JSON.stringify(once.record), "c1", "phone", "m1", "u2",
      JSON.stringify(say("u2", "2026-01-02T03:04:06.000Z", "hi")), NOW));
    eq(remote.outcome, "applied", "remote event");
    eq(JSON.parse(store.v2OruConversationApplyRemoteUserEvent(JSON.stringify(once.record), "c1", "phone", undefined, "u2",
      JSON.stringify(say("u2", NOW, "hi")), NOW)).code, "stale_conversation", "stale base");
    eq(JSON.parse(store.v2OruConversationSetTrashed(c, true, NOW)).trashedAt, NOW, "trashed");
    eq(JSON.parse(store.v2OruSkillTagIds()).length, 7, "skill tags");
    eq(JSON.parse(store.v2OruEnsureSkillTags("[]", NOW)).length, 7, "all made");
    eq(store.v2FernNormalizeName("  Ivy   Leaf "), "Ivy Leaf", "name normalised");
    throwsWith(() => store.v2FernNormalizeName("a/b"), "v2_fern_name_invalid: Names can\u2019t contain slashes or line breaks.", "slash");
    const fern = store.v2FernCreate(JSON.stringify({ name: "Ivy", conversationId: "c1", folderId: "f1", notesFileId: "n1" }), "fern-1", "{}", NOW);
    eq(JSON.parse(store.v2FernUpdate(fern, JSON.stringify({ pinned: true }), NOW)).pinned, true, "pinned");
    eq(JSON.parse(store.v2FernRead(JSON.stringify({ ...JSON.parse(fern), color: "plaid" }))).color, "blue", "unknown colour");
    eq(store.v2FernRead("null"), "null", "no record");
  }],
  ["store: a workflow and a routine's automation through the module: approved, stale, due once, checked", ({ store }) => {
    const wf = store.v2WorkflowCreate(JSON.stringify({ name: "Plan", script: "file-s", templates: { week: "file-t" },
      inputs: { columns: [{ id: "day", type: "date" }], defaults: { day: "today" } } }), "wf-1", "human", undefined, undefined, 2, NOW);
    eq(JSON.parse(store.v2WorkflowReferences(wf)).map((r) => r.slot).join(" "), "script template:week", "references");
    eq(store.v2WorkflowPrepareInputs(wf, "null", "null", "2026-03-02"), JSON.stringify({ day: "2026-03-02" }), "today's input row");
    throwsWith(() => store.v2WorkflowCreate("{}", "wf", "human", undefined, undefined, 1.5, NOW), "v2_workflow_version_invalid: a whole number from 1", "version");
    const files = [{ id: "file-s", format: "stream" }, { id: "file-t", format: "markdown" }];
    eq(JSON.parse(store.v2WorkflowResolve(wf, JSON.stringify({ profileId: "human", files }))).script, "file-s", "resolved");
    const src = JSON.parse(store.v2WorkflowResolveSource(wf, JSON.stringify(files[0]), "fg.createTask('é')",
      JSON.stringify({ week: { id: "file-t", content: "# W" } })));
    assert(/^sha256:[0-9a-f]{64}$/.test(src.codeHash), "code hash");
    const routine = { kind: "custom", name: "Plan", config: {} };
    const auto = JSON.stringify({ workflowId: "wf-1", time: "07:30", timezone: "Asia/Kolkata" });
    const plan = JSON.stringify({ routine, workflowId: "wf-1", workflowVersion: 2, codeHash: src.codeHash,
      mutations: [{ kind: "createTask" }, { kind: "createFile", format: "docs" }] });
    const approved = store.v2RoutineAutomationApprove(auto, plan, JSON.stringify({ approvedAt: "2026-03-01T00:00:00Z" }), NOW);
    eq(JSON.stringify(JSON.parse(approved).approval.effectKinds), '["createFile:docs","createTask"]', "approved kinds");
    const state = (hash) => JSON.stringify({ routine, workflowVersion: 2, codeHash: hash });
    // 07:30 in Kolkata is 02:00 UTC.
    const tick = JSON.parse(store.v2RoutineAutomationPlanTick(approved, state(src.codeHash), "{}", "2026-03-02T02:05:00.000Z", undefined));
    eq(`${tick.status} ${tick.due} ${tick.slot}`, "scheduled true 2026-03-02T02:00:00.000Z", "due at its slot");
    eq(JSON.parse(store.v2RoutineAutomationPlanTick(approved, state("sha256:other"), "{}", NOW, "UTC")).reasons.join(), "code-changed", "stale");
    eq(JSON.parse(store.v2RoutineAutomationCheckEffects(approved, JSON.stringify([{ kind: "link" }]))).newKinds.join(), "link", "new kind");
    eq(store.v2RoutineAutomationUpcoming(auto, NOW, 1), '["2026-01-03T02:00:00.000Z"]', "upcoming");
    eq(store.v2RoutineAutomationArtifactId("r", "k"), store.v2RoutineAutomationArtifactId("r", "k"), "stable artifact id");
    throwsWith(() => store.v2RoutineAutomationNormalize(JSON.stringify({ workflowId: "w", time: "7:30" })),
      "v2_routine_automation_invalid: its time is HH:MM", "bad time");
  }],
  ["store: a workflow bound to a Sheet page, customised, a form's cell and submission through the module", ({ store }) => {
    const wf = store.v2WorkflowCreate(JSON.stringify({ name: "Intake", script: "file-s",
      inputs: { columns: [{ id: "n", type: "number" }], defaults: { n: 1 } } }), "wf-1", "human", undefined, "builtin-intake", 2, NOW);
    const page = { id: "page-1", columns: [{ id: "n", name: "Count", type: "number" }, { id: "ok", name: "OK", type: "checkbox" },
      { id: "sum", type: "number", source: { kind: "formula", expression: "=1" } }], rows: [{ id: "row-1", cells: {} }] };
    const bound = store.v2WorkflowBind(wf, "sheet-1", JSON.stringify(page), NOW);
    eq(JSON.stringify(JSON.parse(bound).inputs.columns.map((c) => `${c.id}:${c.type}`)), '["n:number","ok:boolean"]', "bound columns");
    const copy = JSON.parse(store.v2WorkflowCustomize(JSON.stringify({ workflow: JSON.parse(bound), id: "wf-2", now: NOW, patch: { name: "Mine", defaults: { ok: true } } })));
    eq(`${copy.name} ${copy.sourceId} ${copy.version} ${JSON.stringify(copy.inputs.defaults)}`, 'Mine builtin-intake 1 {"n":1,"ok":true}', "customised copy");
    eq(JSON.parse(store.v2WorkflowSetInput(bound, "4", "0", "page-1", "n", NOW)).value, 4, "one cell");
    throwsWith(() => store.v2WorkflowSetInput(bound, '"four"', "null", "page-1", "n", NOW), "v2_workflow_input_invalid: n is a number", "typed cell");
    const plan = JSON.parse(store.v2WorkflowPlanApplication(JSON.stringify({ workflow: JSON.parse(bound), page, values: { ok: true }, rowId: "row-2", day: "2026-03-02", now: NOW })));
    eq(JSON.stringify([plan.row, plan.input]), '[{"id":"row-2","cells":{"ok":true}},{"n":1,"ok":true}]', "submission");
    throwsWith(() => store.v2WorkflowPlanApplication(JSON.stringify({ workflow: JSON.parse(wf), page, rowId: "r", day: "2026-03-02", now: NOW })),
      "v2_workflow_inputs_unbound: its inputs are not bound to a Sheet page", "unbound");
  }],
  ["store: discovery through the module: one subscription per feed, entities decoded once, only web links", ({ store }) => {
    const a = JSON.parse(store.v2DiscoveryPutSubscription("null", JSON.stringify({ kind: "podcast", title: "Owls &amp; Co", feedUrl: "https://Owls.example/feed" }), NOW));
    const b = JSON.parse(store.v2DiscoveryPutSubscription(JSON.stringify(a), JSON.stringify({ kind: "podcast", feedUrl: "https://owls.example/feed#x" }), NOW));
    eq(b.id, a.id, "same feed, same subscription");
    eq(a.title, "Owls & Co", "title decoded");
    const item = JSON.parse(store.v2DiscoveryUpsertSubscriptionItem("null", JSON.stringify({ subscriptionId: a.id, guid: "e1", title: "&amp;lt;b&amp;gt;", url: "javascript:x" })));
    eq(item.title, "&lt;b&gt;", "decoded once");
    eq(item.url, null, "script link dropped");
    const listed = JSON.parse(store.v2DiscoveryQuerySubscriptionItems(JSON.stringify([item]), JSON.stringify({ subscriptionId: a.id })));
    eq(listed.length, 1, "queried");
    eq(JSON.parse(store.v2DiscoveryDefaultPreferences()).schedule.evening.startHour, 18, "default evening");
    throwsWith(() => store.v2DiscoveryPutPreferences("null", JSON.stringify({ schedule: { morning: "25:00" } })), "v2_discovery_schedule_invalid: morning", "bad hour");
  }],
];
