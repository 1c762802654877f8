// The desktop's generation databases over the stand-in for the native
// commands: opening under a lease, the handle's guard and close, erase,
// legacy inspection and how a failure is reported.
import { beforeEach, describe, expect, it } from "vitest";
import { HANDLE_CLOSED } from "../../platform/database/errors";
import { createSqlJsInvoke, type SqlJsInvoke } from "../../platform/database/testing/sqlJsInvoke";
import type { CollectionDefinition } from "./backend";
import { failureDetail, generationTransitionFailure } from "./failure";
import { INSPECTION_PENDING, SCAFFOLD_TARGET_MISSING, inspectLegacyDatabases, legacyTargets, settledLegacyInspection } from "./legacy";
import { nativeDatabases, type OwnedNativeDatabase } from "./native";
import { ERASE_UNSUPPORTED, RUNTIME_UNSUPPORTED, databasesFor } from "./runtimeDatabases";

const declared = (collection: string, extra: Partial<CollectionDefinition> = {}): CollectionDefinition => ({
  collection, version: 1, tier: "shared", plaintextFields: [], convergence: { mode: "mutable_fields", concurrentDelete: "remove_wins" }, ...extra,
});
const COLLECTIONS = [
  declared("tasks", { fields: { due: { indexed: true, sorted: true } } }),
  declared("messages", { tier: "hot" }),
];
const NAME = "fgv2.4.acct.3.gen";

let fake: SqlJsInvoke;
beforeEach(async () => {
  fake = await createSqlJsInvoke();
});
const databases = (invoke = fake.invoke) => nativeDatabases({ invoke, collections: COLLECTIONS });
const sent = () => fake.calls.map((c) => c.command);

async function opened(invoke = fake.invoke): Promise<OwnedNativeDatabase> {
  const db = (await databases(invoke).open("acct", "gen")) as OwnedNativeDatabase;
  await db.adapter.init();
  return db;
}

describe("the desktop's generation database", () => {
  it.each([
    ["a" + "b".repeat(48), "gen", "v2_backend_account_not_filename_safe"],
    ["-acct", "gen", "v2_backend_account_not_filename_safe"],
    ["acct", "g..1", "v2_backend_generation_not_filename_safe"],
  ])("refuses %s / %s before sending anything", async (account, generation, code) => {
    await expect(databases().open(account, generation)).rejects.toThrow(code);
    await expect(databases().erase(account, generation)).rejects.toThrow(code);
    expect(fake.calls).toEqual([]);
  });

  it("keeps records across a restart of the program, in their tables", async () => {
    const db = await opened();
    expect(db.databaseName).toBe(NAME);
    expect(db.adapter.name).toBe(`desktop:${NAME}`);
    await db.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "t1", due: 3 });
      await ops.put("tasks", { id: "t2", due: 1 });
      await ops.put("messages", { id: "m1", body: "hi" });
    });
    await db.adapter.delete("tasks", "t1");
    await db.close();
    expect(fake.calls.at(-1)).toMatchObject({ command: "scaffold_sql_close", args: { db: NAME } });

    fake.restart();
    const again = await opened();
    expect(fake.calls.filter((c) => c.command === "scaffold_sql_open_owned").map((c) => c.args.leaseId)).toHaveLength(2);
    expect(await again.adapter.query("tasks", { limit: 5 })).toEqual([{ id: "t2", due: 1 }]);
    expect(await again.adapter.get("messages", "m1")).toEqual({ id: "m1", body: "hi" });
    expect(fake.rows(NAME, "SELECT id FROM records_messages")).toEqual([{ id: "m1" }]);
    await again.close();
  });

  it("drains operations under way before the leased close, and refuses new ones", async () => {
    const db = await opened();
    fake.hold();
    const put = db.adapter.put("tasks", { id: "t1" });
    const closing = db.close();
    expect(() => db.adapter.validateQuery("tasks", {})).toThrow(HANDLE_CLOSED);
    await expect(db.adapter.get("tasks", "t1")).rejects.toMatchObject({ code: HANDLE_CLOSED });
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.pending().map((c) => c.command)).not.toContain("scaffold_sql_close");
    await fake.resume();
    await put;
    await closing;
    expect(sent().filter((c) => c === "scaffold_sql_close")).toHaveLength(1);
    await db.close();
    await db.adapter.closeOwned();
    expect(sent().filter((c) => c === "scaffold_sql_close")).toHaveLength(1);
    expect(fake.rows(NAME, "SELECT id FROM records")).toEqual([{ id: "t1" }]);
  });

  it("raises the first failure of drain and close and counts as closed", async () => {
    const db = await opened();
    fake.intercept((c) => (c.command === "scaffold_sql_close" ? { error: "scaffold: database close failed: unable to close" } : undefined));
    await expect(db.close()).rejects.toThrow("scaffold: database close failed: unable to close");
    await expect(db.adapter.query("tasks")).rejects.toMatchObject({ code: HANDLE_CLOSED });
  });

  it("erases only a generation no window holds any more", async () => {
    const db = await opened();
    // This window's own handle still holds it: the native side refuses.
    await expect(databases().erase("acct", "gen")).rejects.toThrow("scaffold: database is owned by another runtime");
    await db.close();
    await databases().erase("acct", "gen");
    expect(fake.calls.at(-1)).toEqual({ window: "main", command: "scaffold_sql_delete", args: { db: NAME } });
    expect(fake.files()).toEqual([]);
  });

  it("answers a runtime without local databases with its codes", async () => {
    const none = databasesFor("phone");
    await expect(none.open("acct", "gen")).rejects.toMatchObject({ code: RUNTIME_UNSUPPORTED });
    await expect(none.erase("acct", "gen")).rejects.toMatchObject({ code: ERASE_UNSUPPORTED });
  });
});

describe("a failure the user sees", () => {
  it("is a one-line detail of the error's name and message, cut to 240 characters", () => {
    expect(generationTransitionFailure(new Error("scaffold: persistent key unavailable:\n  biometric\tauthentication not available "))).toEqual({
      kind: "blocked",
      code: "generation_transition_failed",
      detail: "Error: scaffold: persistent key unavailable: biometric authentication not available",
    });
    expect(failureDetail("  plain   text ")).toBe("plain text");
    const long = failureDetail("é".repeat(300));
    expect([...long]).toHaveLength(240);
  });
});

describe("the legacy databases", () => {
  const pageHas = (...names: string[]) => async () => new Set(names);

  it("sets aside the native scaffold copy it cannot read and reports the retirement", async () => {
    fake.addFile("ferngrove_acct_acct_scaffold");
    const targets = legacyTargets("acct", true);
    const inspection = await inspectLegacyDatabases({ targets, invoke: fake.invoke, indexedDb: pageHas("ferngrove_acct_acct") });
    expect(inspection.targets.map((t) => [t.id, t.state, t.reason])).toEqual([
      ["main", "readable", undefined],
      ["scaffold", "absent", undefined],
      ["queue", "absent", undefined],
      ["queue-clocks", "absent", undefined],
      ["scaffold-native", "set_aside", undefined],
    ]);
    expect(inspection.targets[3].database).toBe("ferngrove-sync-queue:ferngrove_acct_acct_scaffold:device-clocks");
    expect(inspection.settled).toBe(false);
    expect(sent()).toEqual(["scaffold_sql_inspect", "scaffold_sql_retire_unreadable"]);
    expect(fake.files()).toEqual([]);
  });

  it("sends no retirement when all is readable, and stays pending on a probe that gave nothing", async () => {
    const targets = legacyTargets(null, true);
    await expect(settledLegacyInspection({ targets, invoke: fake.invoke, indexedDb: pageHas() })).resolves.toHaveLength(5);
    expect(sent()).toEqual(["scaffold_sql_inspect"]);
    fake.intercept(() => ({ result: [{ database: "other", state: "readable" }] }));
    const pending = await inspectLegacyDatabases({ targets, invoke: fake.invoke, indexedDb: async () => null });
    expect(pending.targets.map((t) => t.reason)).toEqual(["probe_missing", "probe_missing", "probe_missing", "probe_missing", "probe_failed"]);
    await expect(settledLegacyInspection({ targets, invoke: fake.invoke, indexedDb: async () => null })).rejects.toThrow(INSPECTION_PENDING);
    fake.intercept(() => ({ result: [{ database: "ferngrove_local_scaffold", state: "blocked", reason: "probe_failed", detail: "locked" }] }));
    const detailed = await inspectLegacyDatabases({ targets, invoke: fake.invoke, indexedDb: pageHas() });
    expect(detailed.targets[4].reason).toBe("probe_failed (locked)");
    await expect(inspectLegacyDatabases({ targets: targets.filter((t) => t.id !== "scaffold"), invoke: fake.invoke, indexedDb: pageHas() }))
      .rejects.toThrow(SCAFFOLD_TARGET_MISSING);
  });
});
