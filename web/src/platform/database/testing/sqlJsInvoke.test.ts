import { describe, expect, it } from "vitest";
import { createSqlJsInvoke } from "./sqlJsInvoke";

const DB = "fgv2.4.acct.3.gen";
const LEASE = "0123abcd-0000-4000-8000-00000000beef";

async function opened() {
  const fake = await createSqlJsInvoke();
  await fake.invoke("scaffold_sql_open_owned", { db: DB, leaseId: LEASE });
  const sql = (command: string, text: string, params: unknown[] = []) =>
    fake.invoke(command, { db: DB, sql: text, params, leaseId: LEASE });
  return { fake, sql };
}

describe("the fake native database commands", () => {
  it("answers statements as the native side does", async () => {
    const { sql } = await opened();
    await sql("scaffold_sql_exec", "CREATE TABLE t (a TEXT, b INTEGER, c REAL); INSERT INTO t VALUES ('x', 1, 1.5)");
    expect(await sql("scaffold_sql_run", "INSERT INTO t VALUES (?, ?, ?)", ["y", 2 ** 40, true])).toBe(1);
    expect(await sql("scaffold_sql_query", "SELECT typeof(b) AS z, b, a FROM t ORDER BY a")).toEqual([
      { a: "x", b: 1, z: "integer" },
      { a: "y", b: 2 ** 40, z: "integer" },
    ]);
    // Keys in byte order; a later column of the same name wins.
    const [row] = (await sql("scaffold_sql_query", "SELECT 1 AS b, 2 AS a, 3 AS b")) as object[];
    expect(Object.entries(row)).toEqual([["a", 2], ["b", 3]]);
    expect(await sql("scaffold_sql_query", "SELECT 9e999 AS inf")).toEqual([{ inf: null }]);
    expect(await sql("scaffold_sql_query", "INSERT INTO t VALUES ('z', 3, 0)")).toEqual([]);
  });

  it.each([
    ["scaffold_sql_exec", "CREATE TABLE u (x); INSERT INTO u VALUES (?)", [1], "scaffold exec: Multiple statements provided"],
    ["scaffold_sql_query", "SELECT 1; SELECT 2", [], "scaffold query: Multiple statements provided"],
    ["scaffold_sql_run", "SELECT 1", [], "scaffold run: Execute returned results - did you mean to call query?"],
    ["scaffold_sql_run", "SELECT ?, ?", [1], "scaffold run: Wrong number of parameters passed to query. Got 1, needed 2"],
    ["scaffold_sql_run", "SELECT ?", [1, 2], "scaffold run: Wrong number of parameters passed to query. Got 2, needed 1"],
    ["scaffold_sql_run", "INSERT INTO nope VALUES (?)", [[1, "a"]], 'scaffold: unsupported SQL param [1,"a"]'],
    ["scaffold_sql_query", "SELECT x'00' AS raw", [], "scaffold query: BLOB column 'raw' is unsupported"],
    ["scaffold_sql_query", "SELEC 1", [], 'scaffold query: near "SELEC": syntax error'],
    ["scaffold_sql_exec", "ATTACH 'other.db' AS o", [], "scaffold exec: not authorized"],
  ])("%s %s refuses with the native text", async (command, text, params, error) => {
    const { sql } = await opened();
    await expect(sql(command, text, params as unknown[])).rejects.toBe(error);
  });

  it("keeps the open, lease and window rules", async () => {
    const { fake } = await opened();
    const other = "0123abcd-0000-4000-8000-00000000cafe";
    const q = { db: DB, sql: "SELECT 1 AS one", params: [] };
    await expect(fake.invoke("scaffold_sql_query", q)).rejects.toBe("scaffold: database is owned by another runtime");
    await expect(fake.window("w-1")("scaffold_sql_query", { ...q, leaseId: LEASE })).rejects.toBe(
      `scaffold: database '${DB}' is not open \u2014 scaffold_sql_open first`,
    );
    await expect(fake.invoke("scaffold_sql_open", { db: DB })).rejects.toBe("scaffold: v2 databases require an owned open");
    await expect(fake.invoke("scaffold_sql_open_owned", { db: DB, leaseId: "short" })).rejects.toBe("scaffold: invalid runtime lease");
    await expect(fake.invoke("scaffold_sql_open_owned", { db: "a..b", leaseId: LEASE })).rejects.toBe("scaffold: invalid database name 'a..b'");
    await expect(fake.invoke("scaffold_sql_close", { db: DB })).rejects.toBe("scaffold: database is owned by another runtime");
    // A take-over in the same window: the old lease is refused from then on.
    await fake.invoke("scaffold_sql_open_owned", { db: DB, leaseId: other });
    await expect(fake.invoke("scaffold_sql_query", { ...q, leaseId: LEASE })).rejects.toBe("scaffold: database is owned by another runtime");
    await expect(fake.invoke("scaffold_sql_exec", { db: DB, params: [], leaseId: other })).rejects.toBe(
      "invalid args `sql` for command `scaffold_sql_exec`: command scaffold_sql_exec missing required key sql",
    );
    fake.keyring = false;
    await expect(fake.window("w-2")("scaffold_sql_open_owned", { db: DB, leaseId: LEASE })).rejects.toBe(
      "scaffold: persistent key unavailable: biometric authentication not available",
    );
  });

  it("keeps a transaction on the connection and loses it when the connection closes", async () => {
    const { fake, sql } = await opened();
    await sql("scaffold_sql_exec", "CREATE TABLE t (a)");
    await sql("scaffold_sql_exec", "BEGIN IMMEDIATE");
    await sql("scaffold_sql_run", "INSERT INTO t VALUES (?)", [1]);
    expect(fake.inTransaction(DB)).toBe(true);
    // Another window's connection to the same file waits for the lock.
    await fake.window("w-1")("scaffold_sql_open_owned", { db: DB, leaseId: LEASE });
    await expect(
      fake.window("w-1")("scaffold_sql_run", { db: DB, sql: "INSERT INTO t VALUES (2)", params: [], leaseId: LEASE }),
    ).rejects.toBe("scaffold run: database is locked");
    fake.closeWindow("main");
    expect(fake.rows(DB, "SELECT count(*) AS n FROM t")).toEqual([{ n: 0 }]);
  });

  it("inspects, sets aside and deletes files", async () => {
    const { fake } = await opened();
    fake.addFile("ferngrove_acct_a_scaffold");
    const names = [DB, "ferngrove_acct_a_scaffold", "missing"];
    expect(await fake.invoke("scaffold_sql_inspect", { databases: names })).toEqual([
      { database: DB, state: "readable" },
      { database: "ferngrove_acct_a_scaffold", state: "unknown", reason: "secret_missing" },
      { database: "missing", state: "absent" },
    ]);
    expect(await fake.invoke("scaffold_sql_retire_unreadable", { databases: names.slice(1, 2).concat(names[1]) })).toEqual([
      { database: "ferngrove_acct_a_scaffold", state: "set_aside" },
      { database: "ferngrove_acct_a_scaffold", state: "absent" },
    ]);
    // A generation another window holds stays; the caller's own goes with the file.
    await fake.window("w-1")("scaffold_sql_open_owned", { db: DB, leaseId: LEASE });
    await expect(fake.invoke("scaffold_sql_delete", { db: DB, leaseId: LEASE })).rejects.toBe(
      `scaffold: database '${DB}' is open in another window`,
    );
    await fake.window("w-1")("scaffold_sql_close", { db: DB, leaseId: LEASE });
    await fake.invoke("scaffold_sql_delete", { db: DB, leaseId: LEASE });
    expect(fake.openIn("main")).toEqual([]);
    expect(fake.files()).toEqual([]);
  });

  it("holds commands and runs them in the order a test releases them", async () => {
    const { fake, sql } = await opened();
    await sql("scaffold_sql_exec", "CREATE TABLE t (a)");
    fake.hold();
    const read = sql("scaffold_sql_query", "SELECT count(*) AS n FROM t");
    const write = sql("scaffold_sql_run", "INSERT INTO t VALUES (1)");
    expect(fake.pending().map((c) => c.command)).toEqual(["scaffold_sql_query", "scaffold_sql_run"]);
    await fake.release(1);
    await fake.release(0);
    expect(await write).toBe(1);
    expect(await read).toEqual([{ n: 1 }]);
  });
});
