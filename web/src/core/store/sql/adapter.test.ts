// The SQL record adapter over real SQLite: the shared adapter rules, the
// tables and indexes it makes, the statements a query sends, and answers
// that equal the in-memory evaluation whatever SQL decided.
import { beforeEach, describe, expect, it } from "vitest";
import type { SqlLeaf, SqlParams } from "../../../platform/database/leaf";
import type { Send } from "../../../platform/database/nativeLeaf";
import { openOwnedLeaf } from "../../../platform/database/ownedLeaf";
import { createSqlJsInvoke, type SqlJsInvoke } from "../../../platform/database/testing/sqlJsInvoke";
import type { CollectionDefinition, RecordQuery, StoredRecord } from "../backend";
import { recordCollections } from "../declarations";
import { countMatches, evaluateQuery } from "../query";
import { recordAdapterContract } from "../testing/adapterContract";
import { nativeDatabases } from "../native";
import { createSqlRecordAdapter } from "./adapter";
import { readOnce, recordStoreOver } from "../records";

const DB = "fgv2.1.a.1.g";
let fake: SqlJsInvoke;
beforeEach(async () => {
  fake = await createSqlJsInvoke();
});

interface Sent { sql: string; params: SqlParams }

// The leased leaf over the stand-in, noting every statement it sends.
function invokeLeaf(sent: Sent[]): Promise<SqlLeaf> {
  const invoke: Send = (command, args) => {
    if (typeof args.sql === "string") sent.push({ sql: args.sql, params: args.params as SqlParams });
    return fake.invoke(command, args);
  };
  return openOwnedLeaf(invoke, DB);
}

const declared = (collection: string, extra: Partial<CollectionDefinition> = {}): CollectionDefinition => ({
  collection, version: 1, tier: "shared", plaintextFields: [], convergence: { mode: "mutable_fields", concurrentDelete: "remove_wins" }, ...extra,
});

function subject(collections: readonly CollectionDefinition[] = recordCollections()) {
  const sent: Sent[] = [];
  let now = "2026-01-01T00:00:00.000Z";
  const open = async () => createSqlRecordAdapter({ name: `desktop:${DB}`, leaf: await invokeLeaf(sent), collections, now: () => now });
  return { sent, open, setNow: (iso: string) => void (now = iso) };
}

const tables = () =>
  fake.rows(DB, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name").map((r) => `${r.type} ${r.name}`);
const rows = (sql: string) => fake.rows(DB, sql).map((r) => Object.values(r));

// The desktop's whole stack: leased leaf, write queue, in-flight guard.
recordAdapterContract("SQL", async () => {
  let now = "2026-01-01T00:00:00.000Z";
  const databases = nativeDatabases({ invoke: fake.invoke, now: () => now });
  let owned = await databases.open("a", "g");
  await owned.adapter.init();
  return {
    adapter: owned.adapter,
    setNow: (iso) => void (now = iso),
    async reopen() {
      await owned.close();
      owned = await databases.open("a", "g");
      await owned.adapter.init();
      return owned.adapter;
    },
  };
});

describe("SQL adapter tables", () => {
  it("keep shared collections in records and hot ones, encoded, in their own, with live and field indexes", async () => {
    const s = subject([declared("tasks", { fields: { due: { indexed: true } } }), declared("chat log", { tier: "hot" }), declared("messages", { tier: "hot" })]);
    const a = await s.open();
    await a.init();
    await a.put("tasks", { id: "t" });
    await a.put("chat log", { id: "c" });
    await a.get("messages", "m");
    await a.put("undeclared", { id: "u" });
    expect(tables()).toEqual([
      "index idx_records___hex_63686174206c6f67_live",
      "index idx_records_live",
      "index idx_records_messages_live",
      "index idx_records_tasks_due",
      "table records",
      "table records___hex_63686174206c6f67",
      "table records_messages",
    ]);
    expect(rows("SELECT collection, id FROM records ORDER BY id")).toEqual([["tasks", "t"], ["undeclared", "u"]]);
    // Each schema statement runs once per adapter.
    const before = s.sent.length;
    await a.put("chat log", { id: "c2" });
    expect(s.sent.slice(before).map((x) => x.sql.split(" (")[0])).toEqual(["INSERT INTO records___hex_63686174206c6f67"]);
  });

  it("forget a table created in a transaction that rolled back", async () => {
    const s = subject();
    const a = await s.open();
    await a.init();
    await expect(a.tx(async (ops) => {
      await ops.put("messages", { id: "m1" });
      throw new Error("undo");
    })).rejects.toThrow("undo");
    expect(tables()).not.toContain("table records_messages");
    await a.put("messages", { id: "m2" });
    expect(await a.get("messages", "m2")).toEqual({ id: "m2" });
  });

  it("refuse the isolated tier and unsafe field names", async () => {
    const s = subject([declared("vault", { tier: "isolated" })]);
    const a = await s.open();
    const text = "sql-adapter: collection 'vault' uses tier 'isolated', which is not implemented; tier 'hot' gives a collection its own table";
    expect(() => a.validateQuery("vault", {})).toThrow(text);
    await expect(a.put("vault", { id: "x" })).rejects.toThrow(text);
    await expect(subject([declared("tasks", { fields: { "due')--": { indexed: true } } })]).open()).rejects.toThrow(/field name "due'\)--" is not allowed/);
    await expect((await s.open()).query("tasks", { where: { "x') OR 1=1 --": 1 } })).rejects.toThrow(/is not allowed/);
  });

  it("store a put record without deletedAt and with deleted_at NULL", async () => {
    const s = subject();
    const a = await s.open();
    await a.init();
    await a.restore("tasks", { id: "t", v: 0, deletedAt: "2025-01-01T00:00:00.000Z" });
    await a.put("tasks", { id: "t", v: 1, deletedAt: "2025-02-02T00:00:00.000Z" });
    expect(rows("SELECT data, deleted_at FROM records")).toEqual([['{"id":"t","v":1}', null]]);
  });

  // An unpaged read comes as one joined text: the same records as read a
  // row at a time, deletions in their place, numbers and texts exact.
  it("read an unpaged collection as one text, each record as a row of its own reads", async () => {
    const s = subject();
    const a = await s.open();
    await a.init();
    expect(await a.query("tasks", { includeDeleted: true })).toEqual([]);
    const kept = [
      { id: "a", rank: 0.30000000000000004, big: 1e21, tiny: 5e-324, text: "quote \" and \\ and \u{1F600} and \u2028", list: [1, [2], { x: null }] },
      { id: "b", rank: -17, nested: { deep: [true, false] } },
      { id: "c", empty: "" },
    ];
    for (const r of kept) await a.put("tasks", r);
    await a.delete("tasks", "b");
    // A row an older writer left with deletedAt inside its text.
    fake.rows(DB, `INSERT INTO records VALUES ('tasks', 'd', '{"id":"d","deletedAt":"stale"}', NULL)`);
    s.sent.length = 0;
    const all = await a.query("tasks", { includeDeleted: true });
    expect(s.sent.filter((x) => x.sql.startsWith("SELECT")).map((x) => x.sql.includes("group_concat"))).toEqual([true]);
    const one = (id: string) => all.find((r) => r.id === id);
    expect(one("a")).toEqual(kept[0]);
    expect(Object.is(one("a")?.tiny, 5e-324)).toBe(true);
    expect(one("b")).toEqual({ ...kept[1], deletedAt: "2026-01-01T00:00:00.000Z" });
    expect(one("c")).toEqual(kept[2]);
    expect(one("d")).toEqual({ id: "d" });
    expect(all.map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
    // A page is read a row at a time and gives the same records.
    expect(await a.query("tasks", { includeDeleted: true, orderBy: [{ field: "id", direction: "asc" }], limit: 10 })).toEqual(all);
    expect((await a.query("tasks", {})).map((r) => r.id)).toEqual(["a", "c", "d"]);
  });

  it("ask for a long id list in parts within the parameter limit", async () => {
    const s = subject();
    const a = await s.open();
    await a.init();
    fake.rows(DB, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499) "
      + "INSERT INTO records SELECT 'tasks', 't' || i, json_object('id', 't' || i), NULL FROM n");
    await a.delete("tasks", "t7");
    const ids = Array.from({ length: 2600 }, (_, i) => `t${i}`);
    s.sent.length = 0;
    const found = await a.getMany("tasks", ids);
    expect(found).toHaveLength(2499);
    expect(s.sent.map((x) => x.params.length)).toEqual([999, 999, 605]);
  });
});

describe("SQL adapter queries", () => {
  const collections = [declared("items", { fields: { n: { indexed: true }, rank: { sorted: true } } })];
  const selects = (sent: Sent[]) => sent.filter((x) => x.sql.startsWith("SELECT"));

  it("push an indexed range with its page, and page in memory after a cursor or on other fields", async () => {
    const s = subject(collections);
    const a = await s.open();
    await a.init();
    for (let i = 0; i < 30; i++) await a.put("items", { id: `i${String(i).padStart(2, "0")}`, n: i, other: i });

    s.sent.length = 0;
    const page = await a.query("items", { where: { n: { gte: 5 } }, limit: 20 });
    expect(page.map((r) => r.n)).toEqual(Array.from({ length: 20 }, (_, i) => i + 5));
    expect(selects(s.sent)).toEqual([{
      sql: "SELECT data, deleted_at FROM records WHERE collection = 'items' AND deleted_at IS NULL"
        + " AND (json_extract(data, '$.n') >= ? AND json_type(data, '$.n') IN ('integer', 'real'))"
        + " ORDER BY id ASC LIMIT ? OFFSET ?",
      params: [5, 20, 0],
    }]);

    s.sent.length = 0;
    const next = await a.query("items", { where: { n: { gte: 5 } }, after: "i24", limit: 20 });
    expect(next.map((r) => r.n)).toEqual([25, 26, 27, 28, 29]);
    expect(selects(s.sent)[0].sql).not.toContain("LIMIT");

    s.sent.length = 0;
    expect((await a.query("items", { where: { other: 3 }, limit: 5 })).map((r) => r.id)).toEqual(["i03"]);
    expect(selects(s.sent)).toEqual([{
      sql: "SELECT '[' || group_concat(data, ',') || ']' AS data, json_group_array(deleted_at) AS deleted FROM records"
        + " WHERE collection = 'items' AND deleted_at IS NULL",
      params: [],
    }]);

    // A page in a sorted order walks that field's index, unless an equality
    // on another indexed field narrows the rows first.
    s.sent.length = 0;
    await a.query("items", { where: { n: { ne: 3 } }, orderBy: [{ field: "rank", direction: "desc" }], limit: 3 });
    await a.query("items", { where: { n: 3 }, orderBy: [{ field: "rank", direction: "desc" }], limit: 3 });
    expect(selects(s.sent).map((x) => x.sql.includes(`FROM records INDEXED BY "idx_records_items_rank" WHERE`))).toEqual([true, false]);

    // A whole answer of a range walks the range's index, the same rows.
    s.sent.length = 0;
    expect((await a.query("items", { where: { n: { gte: 27 }, other: { lt: 29 } } })).map((r) => r.id)).toEqual(["i27", "i28"]);
    expect(selects(s.sent)[0].sql).toContain(`FROM records INDEXED BY "idx_records_items_n" WHERE`);
  });

  // Values of every type in an indexed and a sorted field: whatever SQL
  // decides, the answer is the in-memory answer over the whole collection.
  const MIXED = [3, "3", true, false, null, 1.5, "b", "", { x: 1 }, [3], -2, "\u{1F600}", "\uFFFD", 0, 3];
  const FIXTURE: StoredRecord[] = MIXED.flatMap((v, i) => [
    { id: `a${i}`, n: v, rank: MIXED[(i * 7) % MIXED.length] },
    { id: `b${i}`, n: MIXED[(i * 4) % MIXED.length], ...(i % 3 ? { rank: v } : {}) },
  ]).concat([
    // Ahead of an equal-looking value of another type in id order.
    { id: "0true", n: true }, { id: "1one", n: 1 }, { id: "0array", n: [3] }, { id: "1text", n: "[3]" },
  ]);

  it.each<[string, RecordQuery]>([
    ["a number bound with a short page", { where: { n: { gte: 0 } }, limit: 3 }],
    ["a text bound", { where: { n: { lt: "c" } }, limit: 4, offset: 1 }],
    ["equal to a number (not true)", { where: { n: 1 }, limit: 1 }],
    ["equal to a number that is also a text", { where: { n: 3 }, limit: 10 }],
    ["equal to a text that is also JSON", { where: { n: "[3]" }, limit: 1 }],
    ["a sorted field, descending, paged", { orderBy: [{ field: "rank", direction: "desc" }], limit: 7, offset: 3 }],
    ["a sorted field with a bound", { where: { rank: { gt: -5, lte: 3 } }, orderBy: [{ field: "rank" }], limit: 5 }],
    ["two bounds of different types", { where: { n: { gt: 0, lt: "z" } }, limit: 5 }],
    ["an id and deleted ones", { where: { id: "a3" }, includeDeleted: true, limit: 1 }],
    ["an offset alone", { offset: 25 }],
    ["equal to true (not 1)", { where: { n: true }, limit: 2 }],
    ["equal to null or absent", { where: { rank: null } }],
    ["not equal to a text", { where: { n: { ne: "b" } }, limit: 6 }],
    ["not equal to a number", { where: { n: { ne: 3 } }, limit: 9 }],
    ["not equal to true", { where: { n: { ne: true } } }],
    ["not null", { where: { rank: { ne: null } }, orderBy: [{ field: "rank" }], limit: 8 }],
    ["among texts", { where: { n: { in: ["b", "", "[3]", "3"] } } }],
    ["none of the texts, in a sorted page", { where: { n: { notIn: ["b", "3"] } }, orderBy: [{ field: "rank", direction: "desc" }], limit: 6 }],
    ["an id range, deleted ones too", { where: { id: { gt: "a5", lte: "b3" } }, includeDeleted: true, limit: 5 }],
    ["fields of a sorted page", { where: { n: { ne: null } }, orderBy: [{ field: "rank" }], limit: 5, fields: ["n"] }],
    ["fields ordered in memory", { orderBy: [{ field: "n" }, { field: "rank" }], limit: 7, fields: ["rank"] }],
    ["fields where a condition stays in memory", { where: { n: { in: [true, 3] } }, fields: ["rank", "absent"] }],
    ["a field cursor on a deleted record", { orderBy: [{ field: "rank" }], after: "a4", limit: 4 }],
  ])("%s", async (_name, query) => {
    const s = subject(collections);
    const a = await s.open();
    await a.init();
    for (const r of FIXTURE) await a.put("items", r);
    await a.delete("items", "a4");
    const all = await a.query("items", { includeDeleted: true });
    const cursor = all.find((r) => r.id === query.after);
    expect(await a.query("items", query)).toEqual(evaluateQuery(all, query, { cursor }));
    expect(await a.count("items", query)).toBe(countMatches(all, query));
  });
});

// A read of the record store outside a transaction, over the desktop's
// whole stack: it waits behind a transaction under way and answers what
// that committed, never its rows before the commit.
describe("reads outside a transaction", () => {
  it("wait behind a running transaction and see what it committed", async () => {
    const owned = await nativeDatabases({ invoke: fake.invoke }).open("a", "g");
    await owned.adapter.init();
    const store = recordStoreOver(owned.adapter);
    let release!: () => void;
    const held = new Promise<void>((r) => { release = r; });
    let putDone!: () => void;
    const put = new Promise<void>((r) => { putDone = r; });
    const writing = store.transaction(async (tx) => {
      await tx.put("tasks", { id: "t1", title: "One" });
      putDone();
      await held;
      await tx.put("tasks", { id: "t2", title: "Two" });
    });
    await put;
    let answered: string[] | null = null;
    const reading = readOnce(store, (tx) => tx.all("tasks")).then((rows) => { answered = rows.map((r) => String(r.id)).sort(); });
    await new Promise((r) => setTimeout(r, 20));
    expect(answered).toBeNull();
    release();
    await writing;
    await reading;
    expect(answered).toEqual(["t1", "t2"]);
    await owned.close();
  });
});
