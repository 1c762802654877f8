// The leaf, its leased open and the write queue over the stand-in for the
// native commands (real SQLite), including the native side's freedom to run
// commands in any order.
import { beforeEach, describe, expect, it } from "vitest";
import { INVALID_LEASE_RECEIPT, TRANSACTION_ENDED, WRITE_OUTSIDE_TRANSACTION } from "./errors";
import type { SqlLeaf } from "./leaf";
import { openOwnedLeaf } from "./ownedLeaf";
import { createSqlJsInvoke, type SqlJsInvoke } from "./testing/sqlJsInvoke";
import { queueWrites } from "./writeQueue";

const DB = "fgv2.1.a.1.g";
const LEASE = "9b2f0c4e-1d3a-4f5b-8c6d-7e8f9a0b1c2d";
let fake: SqlJsInvoke;
beforeEach(async () => {
  fake = await createSqlJsInvoke();
});

async function queued(): Promise<SqlLeaf> {
  const leaf = queueWrites(await openOwnedLeaf(fake.invoke, DB, LEASE));
  await leaf.exec("CREATE TABLE t (n INTEGER)");
  fake.calls.length = 0;
  return leaf;
}
const commands = () => fake.calls.map((c) => (c.args.sql as string | undefined) ?? c.command);
const count = () => fake.rows(DB, "SELECT count(*) AS n FROM t")[0].n;

// Releases held commands, oldest first, until `done` has settled.
async function drive<T>(done: Promise<T>): Promise<T> {
  let settled = false;
  done.then(() => (settled = true), () => (settled = true));
  while (!settled) {
    if (fake.pending().length > 0) await fake.release();
    else await new Promise((r) => setTimeout(r, 0));
  }
  return done;
}

describe("the leased open", () => {
  it("sends the lease with every command, never the plain open, and closes under it", async () => {
    const leaf = await openOwnedLeaf(fake.invoke, DB, LEASE);
    await leaf.exec("CREATE TABLE t (n)");
    expect(await leaf.run("INSERT INTO t VALUES (?)", [1])).toEqual({ changes: 1 });
    expect(await leaf.all("SELECT n FROM t")).toEqual([{ n: 1 }]);
    await leaf.close();
    expect(fake.calls.map((c) => [c.command, c.args.db, c.args.leaseId])).toEqual([
      ["scaffold_sql_open_owned", DB, LEASE],
      ["scaffold_sql_exec", DB, LEASE],
      ["scaffold_sql_run", DB, LEASE],
      ["scaffold_sql_query", DB, LEASE],
      ["scaffold_sql_close", DB, LEASE],
    ]);
    expect(fake.calls[1].args.params).toEqual([]);
    expect(fake.openIn()).toEqual([]);
  });

  it.each([
    ["another case", LEASE.toUpperCase()],
    ["no text", null],
  ])("a receipt in %s closes the database and fails the open", async (_, receipt) => {
    fake.intercept((c) => (c.command === "scaffold_sql_open_owned" ? { result: receipt } : undefined));
    await expect(openOwnedLeaf(fake.invoke, DB, LEASE)).rejects.toMatchObject({ code: INVALID_LEASE_RECEIPT });
    expect(fake.calls.at(-1)).toMatchObject({ command: "scaffold_sql_close", args: { db: DB, leaseId: LEASE } });
  });

  it("passes native refusals through unchanged", async () => {
    fake.keyring = false;
    await expect(openOwnedLeaf(fake.invoke, DB, LEASE)).rejects.toThrow(
      /^scaffold: persistent key unavailable: biometric authentication not available$/,
    );
    fake.keyring = true;
    const leaf = await openOwnedLeaf(fake.invoke, DB, LEASE);
    await expect(leaf.exec("CREATE TABLE a (x); CREATE TABLE b (y)", [1])).rejects.toThrow(
      /^scaffold exec: Multiple statements provided$/,
    );
    // A reload took the database over under a new lease.
    await fake.invoke("scaffold_sql_open_owned", { db: DB, leaseId: crypto.randomUUID() });
    await expect(leaf.all("SELECT 1")).rejects.toThrow(/^scaffold: database is owned by another runtime$/);
  });
});

describe("transactions", () => {
  it("commits, or rolls back and raises the work's error while the next write still runs", async () => {
    const leaf = await queued();
    expect(await leaf.transaction(async (tx) => {
      await tx.run("INSERT INTO t VALUES (?)", [1]);
      return "kept";
    })).toBe("kept");
    const failing = leaf.transaction(async (tx) => {
      await tx.run("INSERT INTO t VALUES (?)", [2]);
      throw new Error("work failed");
    });
    const after = leaf.run("INSERT INTO t VALUES (?)", [3]);
    await expect(failing).rejects.toThrow("work failed");
    await after;
    expect(fake.rows(DB, "SELECT n FROM t ORDER BY n")).toEqual([{ n: 1 }, { n: 3 }]);
    expect(commands()).toEqual([
      "BEGIN IMMEDIATE", "INSERT INTO t VALUES (?)", "COMMIT",
      "BEGIN IMMEDIATE", "INSERT INTO t VALUES (?)", "ROLLBACK",
      "INSERT INTO t VALUES (?)",
    ]);
  });

  it("raises a failed COMMIT and ignores a failed ROLLBACK", async () => {
    const leaf = await queued();
    fake.intercept((c) => (c.args.sql === "COMMIT" ? { error: "scaffold exec: disk I/O error" } : c.args.sql === "ROLLBACK" ? { error: "scaffold exec: no transaction" } : undefined));
    await expect(leaf.transaction((tx) => tx.run("INSERT INTO t VALUES (1)"))).rejects.toThrow("scaffold exec: disk I/O error");
    expect(commands().at(-1)).toBe("ROLLBACK");
  });

  it("starts only once the reads already sent have answered", async () => {
    const leaf = await queued();
    fake.hold();
    const read = leaf.all("SELECT count(*) AS n FROM t");
    const tx = leaf.transaction((t) => t.run("INSERT INTO t VALUES (1)"));
    await new Promise((r) => setTimeout(r, 0));
    // The native side would be free to run BEGIN first, and the read inside.
    expect(fake.pending().map((c) => c.args.sql)).toEqual(["SELECT count(*) AS n FROM t"]);
    await fake.release();
    expect(await read).toEqual([{ n: 0 }]);
    await drive(tx);
    expect(count()).toBe(1);
  });

  it("sends the work's statements one at a time and COMMIT after the last has answered", async () => {
    const leaf = await queued();
    fake.hold();
    let inFlight = 0;
    const tx = leaf.transaction(async (t) => {
      // Three statements at once, the last one not even awaited.
      void t.run("INSERT INTO t VALUES (3)");
      await Promise.all([t.run("INSERT INTO t VALUES (1)"), t.run("INSERT INTO t VALUES (2)")]);
    });
    while (!commands().includes("COMMIT")) {
      inFlight = Math.max(inFlight, fake.pending().length);
      if (fake.pending().length > 0) await fake.release();
      else await new Promise((r) => setTimeout(r, 0));
    }
    await drive(tx);
    expect(inFlight).toBe(1);
    expect(count()).toBe(3);
    expect(commands().at(-1)).toBe("COMMIT");
  });

  it("runs nested work inline, refuses writes past it and statements after it", async () => {
    const leaf = await queued();
    let stale: SqlLeaf | undefined;
    await leaf.transaction(async (tx) => {
      stale = tx;
      await tx.transaction((inner) => inner.run("INSERT INTO t VALUES (1)"));
      // The unbound write would wait for this transaction, which waits for it.
      await expect(leaf.run("INSERT INTO t VALUES (2)")).rejects.toMatchObject({ code: WRITE_OUTSIDE_TRANSACTION });
    });
    expect(commands().filter((s) => s === "BEGIN IMMEDIATE")).toHaveLength(1);
    await expect(stale!.run("INSERT INTO t VALUES (3)")).rejects.toMatchObject({ code: TRANSACTION_ENDED });
    expect(count()).toBe(1);
  });

  it("lets reads sent during a transaction wait behind it, and writes queue in call order", async () => {
    const leaf = await queued();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const tx = leaf.transaction(async (t) => {
      await t.run("INSERT INTO t VALUES (1)");
      await gate;
    });
    await new Promise((r) => setTimeout(r, 10));
    const read = leaf.all("SELECT count(*) AS n FROM t");
    release();
    await tx;
    expect(await read).toEqual([{ n: 1 }]);
    fake.hold();
    const writes = [1, 2, 3].map((n) => leaf.run(`INSERT INTO t VALUES (${n + 10})`));
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.pending()).toHaveLength(1);
    await drive(Promise.all(writes));
    expect(fake.rows(DB, "SELECT n FROM t WHERE n > 10 ORDER BY rowid")).toEqual([{ n: 11 }, { n: 12 }, { n: 13 }]);
  });
});
