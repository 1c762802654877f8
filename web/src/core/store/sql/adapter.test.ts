// The SQL record adapter over real SQLite: the shared adapter rules, the
// tables and indexes it makes, the statements a query sends, and answers
// that equal the in-memory evaluation whatever SQL decided.
import initSqlJs, { type Database } from "sql.js";
import { beforeAll, describe, expect, it } from "vitest";
import type { SqlLeaf, SqlParams, SqlRow } from "../../../platform/database/leaf";
import type { CollectionDefinition, RecordQuery, StoredRecord } from "../backend";
import { RECORD_COLLECTIONS } from "../declarations";
import { evaluateQuery } from "../query";
import { recordAdapterContract } from "../testing/adapterContract";
import { createSqlRecordAdapter } from "./adapter";

let SQL: Awaited<ReturnType<typeof initSqlJs>>;
beforeAll(async () => {
  SQL = await initSqlJs();
});

interface Sent { sql: string; params: SqlParams }

function sqlJsLeaf(db: Database, sent: Sent[], name = "fgv2.1.a.1.g"): SqlLeaf {
  const rows = (sql: string, params: SqlParams): SqlRow[] => {
    const stmt = db.prepare(sql);
    stmt.bind([...params]);
    const out: SqlRow[] = [];
    while (stmt.step()) out.push(stmt.getAsObject() as SqlRow);
    stmt.free();
    return out;
  };
  const leaf: SqlLeaf = {
    databaseName: name,
    async exec(sql, params = []) {
      sent.push({ sql, params });
      if (params.length === 0) db.exec(sql);
      else db.run(sql, [...params]);
    },
    async all(sql, params = []) {
      sent.push({ sql, params });
      return rows(sql, params);
    },
    async run(sql, params = []) {
      sent.push({ sql, params });
      db.run(sql, [...params]);
      return { changes: db.getRowsModified() };
    },
    async transaction(work) {
      await leaf.exec("BEGIN IMMEDIATE");
      try {
        const result = await work(leaf);
        await leaf.exec("COMMIT");
        return result;
      } catch (error) {
        await leaf.exec("ROLLBACK").catch(() => undefined);
        throw error;
      }
    },
    async close() {},
  };
  return leaf;
}

const declared = (collection: string, extra: Partial<CollectionDefinition> = {}): CollectionDefinition => ({
  collection, version: 1, tier: "shared", plaintextFields: [], convergence: { mode: "mutable_fields", concurrentDelete: "remove_wins" }, ...extra,
});

function subject(collections: readonly CollectionDefinition[] = RECORD_COLLECTIONS) {
  const db = new SQL.Database();
  const sent: Sent[] = [];
  let now = "2026-01-01T00:00:00.000Z";
  const open = () => createSqlRecordAdapter({ name: "desktop:test", leaf: sqlJsLeaf(db, sent), collections, now: () => now });
  return { db, sent, open, setNow: (iso: string) => void (now = iso) };
}

const tables = (db: Database) =>
  db.exec("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name")[0]?.values.map((r) => r.join(" ")) ?? [];

recordAdapterContract("SQL", async () => {
  const s = subject();
  const adapter = s.open();
  await adapter.init();
  return {
    adapter,
    setNow: s.setNow,
    async reopen() {
      const again = s.open();
      await again.init();
      return again;
    },
  };
});

describe("SQL adapter tables", () => {
  it("keep shared collections in records and hot ones, encoded, in their own, with live and field indexes", async () => {
    const s = subject([declared("tasks", { fields: { due: { indexed: true } } }), declared("chat log", { tier: "hot" }), declared("messages", { tier: "hot" })]);
    const a = s.open();
    await a.init();
    await a.put("tasks", { id: "t" });
    await a.put("chat log", { id: "c" });
    await a.get("messages", "m");
    await a.put("undeclared", { id: "u" });
    expect(tables(s.db)).toEqual([
      "index idx_records___hex_63686174206c6f67_live",
      "index idx_records_live",
      "index idx_records_messages_live",
      "index idx_records_tasks_due",
      "table records",
      "table records___hex_63686174206c6f67",
      "table records_messages",
    ]);
    expect(s.db.exec("SELECT collection, id FROM records ORDER BY id")[0].values).toEqual([["tasks", "t"], ["undeclared", "u"]]);
    // Each schema statement runs once per adapter.
    const before = s.sent.length;
    await a.put("chat log", { id: "c2" });
    expect(s.sent.slice(before).map((x) => x.sql.split(" (")[0])).toEqual(["INSERT INTO records___hex_63686174206c6f67"]);
  });

  it("forget a table created in a transaction that rolled back", async () => {
    const s = subject();
    const a = s.open();
    await a.init();
    await expect(a.tx(async (ops) => {
      await ops.put("messages", { id: "m1" });
      throw new Error("undo");
    })).rejects.toThrow("undo");
    expect(tables(s.db)).not.toContain("table records_messages");
    await a.put("messages", { id: "m2" });
    expect(await a.get("messages", "m2")).toEqual({ id: "m2" });
  });

  it("refuse the isolated tier and unsafe field names", async () => {
    const s = subject([declared("vault", { tier: "isolated" })]);
    const a = s.open();
    const text = "sql-adapter: collection 'vault' uses tier 'isolated', which is not implemented; tier 'hot' gives a collection its own table";
    expect(() => a.validateQuery("vault", {})).toThrow(text);
    await expect(a.put("vault", { id: "x" })).rejects.toThrow(text);
    expect(() => subject([declared("tasks", { fields: { "due')--": { indexed: true } } })]).open()).toThrow(/field name "due'\)--" is not allowed/);
    await expect(s.open().query("tasks", { where: { "x') OR 1=1 --": 1 } })).rejects.toThrow(/is not allowed/);
  });

  it("store a put record without deletedAt and with deleted_at NULL", async () => {
    const s = subject();
    const a = s.open();
    await a.init();
    await a.restore("tasks", { id: "t", v: 0, deletedAt: "2025-01-01T00:00:00.000Z" });
    await a.put("tasks", { id: "t", v: 1, deletedAt: "2025-02-02T00:00:00.000Z" });
    expect(s.db.exec("SELECT data, deleted_at FROM records")[0].values).toEqual([['{"id":"t","v":1}', null]]);
  });

  it("ask for a long id list in parts within the parameter limit", async () => {
    const s = subject();
    const a = s.open();
    await a.init();
    await a.tx(async (ops) => {
      for (let i = 0; i < 2500; i++) await ops.put("tasks", { id: `t${i}` });
    });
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
    const a = s.open();
    await a.init();
    for (let i = 0; i < 30; i++) await a.put("items", { id: `i${String(i).padStart(2, "0")}`, n: i, other: i });

    s.sent.length = 0;
    const page = await a.query("items", { where: { n: { gte: 5 } }, limit: 20 });
    expect(page.map((r) => r.n)).toEqual(Array.from({ length: 20 }, (_, i) => i + 5));
    expect(selects(s.sent)).toEqual([{
      sql: "SELECT data, deleted_at FROM records WHERE collection = ? AND deleted_at IS NULL"
        + " AND (json_extract(data, '$.n') >= ? AND json_type(data, '$.n') IN ('integer', 'real'))"
        + " ORDER BY id ASC LIMIT ? OFFSET ?",
      params: ["items", 5, 20, 0],
    }]);

    s.sent.length = 0;
    const next = await a.query("items", { where: { n: { gte: 5 } }, after: "i24", limit: 20 });
    expect(next.map((r) => r.n)).toEqual([25, 26, 27, 28, 29]);
    expect(selects(s.sent)[0].sql).not.toContain("LIMIT");

    s.sent.length = 0;
    expect((await a.query("items", { where: { other: 3 }, limit: 5 })).map((r) => r.id)).toEqual(["i03"]);
    expect(selects(s.sent)).toEqual([{
      sql: "SELECT data, deleted_at FROM records WHERE collection = ? AND deleted_at IS NULL",
      params: ["items"],
    }]);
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
    ["booleans stay in memory", { where: { n: true }, limit: 2 }],
    ["a field cursor on a deleted record", { orderBy: [{ field: "rank" }], after: "a4", limit: 4 }],
  ])("%s", async (_name, query) => {
    const s = subject(collections);
    const a = s.open();
    await a.init();
    for (const r of FIXTURE) await a.put("items", r);
    await a.delete("items", "a4");
    const all = await a.query("items", { includeDeleted: true });
    const cursor = all.find((r) => r.id === query.after);
    expect(await a.query("items", query)).toEqual(evaluateQuery(all, query, { cursor }));
  });
});
