// In-memory query answers against SQLite itself: the order of json_extract
// values must be exactly SQLite's, or a page cut in SQL differs from the
// page cut here.
import initSqlJs, { type Database } from "sql.js";
import { beforeAll, describe, expect, it } from "vitest";
import type { RecordQuery, StoredRecord } from "./backend";
import { compareText, evaluateQuery, validateRecordQuery } from "./query";

let db: Database;
beforeAll(async () => {
  db = new (await initSqlJs()).Database();
});

// Values of every JSON type, including texts whose UTF-16 order differs
// from their byte order (an astral character against U+FFFD).
const VALUES: unknown[] = [
  null, undefined, true, false, 0, -1, 2.5, 10, 1e21, "", "a", "B", "b", "é", "\u{1F600}", "\uFFFD", "10", { b: 1, a: [1] }, [2, "x"], [],
];
const FIXTURE: StoredRecord[] = VALUES.flatMap((v, i) => [
  { id: `r${String(i).padStart(2, "0")}`, ...(v === undefined ? {} : { v }) },
  { id: `s${String(i).padStart(2, "0")}`, ...(v === undefined ? {} : { v }) },
]).reverse();

function sqliteOrder(direction: "ASC" | "DESC"): string[] {
  db.run("DROP TABLE IF EXISTS t; CREATE TABLE t (id TEXT PRIMARY KEY, data TEXT NOT NULL)");
  for (const r of FIXTURE) db.run("INSERT INTO t VALUES (?, ?)", [r.id, JSON.stringify(r)]);
  const [result] = db.exec(`SELECT id FROM t ORDER BY json_extract(data, '$.v') ${direction}, id ASC`);
  return result.values.map((row) => String(row[0]));
}

describe("order", () => {
  it.each(["asc", "desc"] as const)("by a field %s is SQLite's json_extract order, then id", (direction) => {
    const ours = evaluateQuery(FIXTURE, { orderBy: [{ field: "v", direction }] }).map((r) => r.id);
    expect(ours).toEqual(sqliteOrder(direction === "asc" ? "ASC" : "DESC"));
  });

  it("text compares by UTF-8 bytes", () => {
    const texts = ["\uFFFD", "\u{1F600}", "z", "\uE000", "é"];
    const bytes = (s: string) => [...new TextEncoder().encode(s)];
    const byBytes = (a: string, b: string) => {
      const [x, y] = [bytes(a), bytes(b)];
      const i = x.findIndex((v, k) => v !== y[k]);
      return i < 0 ? x.length - y.length : x[i] - (y[i] ?? -1);
    };
    expect([...texts].sort(compareText)).toEqual([...texts].sort(byBytes));
  });
});

describe("filters and paging", () => {
  const records: StoredRecord[] = [
    { id: "a", n: 1, t: "x", done: true },
    { id: "b", n: 5, t: "y", done: false },
    { id: "c", n: "5", t: "z" },
    { id: "d", n: 7, t: null },
    { id: "e", n: 9, t: "y", deletedAt: "2026-01-01T00:00:00.000Z" },
    { id: "f", n: true },
  ];
  const ids = (q: RecordQuery) => evaluateQuery(records, q).map((r) => r.id);

  it.each<[string, RecordQuery, string[]]>([
    ["equality keeps JSON types apart", { where: { n: 5 } }, ["b"]],
    ["a text never equals a number", { where: { n: "5" } }, ["c"]],
    ["a number bound skips texts and booleans", { where: { n: { gte: 1 } } }, ["a", "b", "d"]],
    ["a text bound skips numbers", { where: { n: { gt: "" } } }, ["c"]],
    ["both bounds", { where: { n: { gt: 1, lte: 7 } } }, ["b", "d"]],
    ["null matches null and absent", { where: { t: null } }, ["d", "f"]],
    ["eq and in", { where: { t: { eq: "y" }, n: { in: [5, 7, "5"] } } }, ["b"]],
    ["booleans", { where: { done: false } }, ["b"]],
    ["deleted records only when asked", { where: { n: 9 }, includeDeleted: true }, ["e"]],
    ["offset and limit", { offset: 1, limit: 2 }, ["b", "c"]],
    ["after a cursor in id order", { after: "b", limit: 2 }, ["c", "d"]],
    ["after a cursor that is no longer there", { after: "bb" }, ["c", "d", "f"]],
    ["after a cursor in field order", { orderBy: [{ field: "n", direction: "desc" }], after: "d" }, ["b", "a", "f"]],
    ["limit 0", { limit: 0 }, []],
  ])("%s", (_name, query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it("a field cursor that is gone is placed by the record the caller found", () => {
    const cursor = { id: "gone", n: 5 };
    expect(evaluateQuery(records, { orderBy: [{ field: "n" }], after: "gone" }, { cursor }).map((r) => r.id)).toEqual(["d", "c"]);
    expect(() => evaluateQuery(records, { orderBy: [{ field: "n" }], after: "gone" })).toThrow(/cursor 'gone'/);
  });

  it("does not read inherited properties", () => {
    expect(ids({ where: { constructor: null } })).toEqual(["a", "b", "c", "d", "f"]);
  });
});

describe("refused queries", () => {
  it.each<[string, unknown, RegExp]>([
    ["a path in a field name", { where: { "a.b": 1 } }, /field name "a.b" is not allowed/],
    ["a quote in a field name", { orderBy: [{ field: "a')--" }] }, /is not allowed/],
    ["a leading digit", { where: { "1a": 1 } }, /is not allowed/],
    ["an unknown operator", { where: { n: { like: "x" } } }, /unknown operator 'like'/],
    ["an operator object without operators", { where: { n: {} } }, /no operator/],
    ["a boolean bound", { where: { n: { gt: true } } }, /gt on 'n' takes a text or a number/],
    ["a negative limit", { limit: -1 }, /limit is a whole number/],
    ["a fractional offset", { offset: 1.5 }, /offset is a whole number/],
    ["a bad direction", { orderBy: [{ field: "n", direction: "up" }] }, /"asc" or "desc"/],
  ])("%s", (_name, query, message) => {
    expect(() => validateRecordQuery(query as RecordQuery)).toThrow(message);
  });
});
