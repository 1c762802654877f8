// The browser's local databases over fake-indexeddb: the shared adapter
// rules, the database's name, adding collections by a version upgrade, and
// erase.
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import type { CollectionDefinition } from "./backend";
import { indexedDbDatabases } from "./indexeddb";
import { recordAdapterContract } from "./testing/adapterContract";

function subject(factory = new IDBFactory()) {
  let now = "2026-01-01T00:00:00.000Z";
  const databases = indexedDbDatabases({ factory: () => factory, now: () => now });
  return { factory, databases, setNow: (iso: string) => void (now = iso) };
}

for (const [runtime, packing] of [["IndexedDB", undefined], ["IndexedDB, every transaction's writes in packs of two", { from: 1, size: 2 }]] as const) {
  recordAdapterContract(runtime, async () => {
    let now = "2026-01-01T00:00:00.000Z";
    const databases = indexedDbDatabases({ factory: () => factory, now: () => now, keyRange: IDBKeyRange, packing });
    const factory = new IDBFactory();
    let owned = await databases.open("acct-1", "gen-1");
    return {
      adapter: owned.adapter,
      setNow: (iso: string) => void (now = iso),
      async reopen() {
        await owned.close();
        owned = await databases.open("acct-1", "gen-1");
        return owned.adapter;
      },
    };
  });
}

const names = async (factory: IDBFactory) => (await factory.databases()).map((d) => [d.name, d.version]);

describe("IndexedDB local databases", () => {
  it("read many ids by their key range when it holds few others, else one by one, with the same answer", async () => {
    const factory = new IDBFactory();
    const owned = await indexedDbDatabases({ factory: () => factory, keyRange: IDBKeyRange }).open("a", "g");
    const id = (n: number) => `t${String(n).padStart(5, "0")}`;
    await owned.adapter.tx(async (ops) => {
      for (let n = 0; n < 3000; n += 10) await ops.put("tasks", { id: id(n), title: `task ${n}` });
      await ops.put("tasks", { id: id(1001), title: "gone" });
      await ops.delete("tasks", id(1001));
    });
    const titles = async (ids: string[]) => (await owned.adapter.getMany("tasks", ids)).map((r) => r.title).sort();
    // A page of ids right after the stored ones: its range holds none.
    expect(await titles(Array.from({ length: 100 }, (_, i) => id(5000 + i)))).toEqual([]);
    // Consecutive ids among the stored: the range holds a tenth of them as records.
    const consecutive = Array.from({ length: 100 }, (_, i) => id(1000 + i));
    expect(await titles(consecutive)).toEqual(Array.from({ length: 10 }, (_, i) => `task ${1000 + 10 * i}`).sort());
    // Ids spread over the whole store: the range holds many others.
    const spread = Array.from({ length: 40 }, (_, i) => id(i * 70));
    expect(await titles(spread)).toEqual(spread.filter((_, i) => (i * 70) % 10 === 0).map((x) => `task ${Number(x.slice(1))}`).sort());
    // Inside a transaction, and without a key range, the same answers.
    expect((await owned.adapter.tx((ops) => ops.getMany("tasks", consecutive))).length).toBe(10);
    await owned.close();
    const plain = await indexedDbDatabases({ factory: () => factory }).open("a", "g");
    expect((await plain.adapter.getMany("tasks", consecutive)).length).toBe(10);
    await plain.close();
  });

  it("name the database after the generation and refuse unsafe ids before opening anything", async () => {
    const { factory, databases } = subject();
    const owned = await databases.open("acct_1", "g.2");
    expect(owned.databaseName).toBe("fgv2.6.acct_1.3.g.2");
    await owned.close();
    for (const [account, generation, code] of [
      ["a".repeat(49), "g", "v2_backend_account_not_filename_safe"],
      ["-a", "g", "v2_backend_account_not_filename_safe"],
      ["a", "x..y", "v2_backend_generation_not_filename_safe"],
    ]) await expect(databases.open(account, generation)).rejects.toThrow(code);
    expect(await names(factory)).toEqual([["fgv2.6.acct_1.3.g.2", 1]]);
  });

  it("add a newly declared collection and index by the next version, keeping the records", async () => {
    const factory = new IDBFactory();
    const tasks: CollectionDefinition = {
      collection: "tasks", version: 1, tier: "shared", plaintextFields: [],
      convergence: { mode: "mutable_fields", concurrentDelete: "remove_wins" },
    };
    const first = await indexedDbDatabases({ factory: () => factory, collections: [tasks] }).open("a", "g");
    await first.adapter.put("tasks", { id: "t1", due: 3 });
    await expect(first.adapter.get("notes", "n1")).rejects.toThrow("idb-adapter: unknown collection 'notes'");
    await first.close();
    await expect(first.adapter.get("tasks", "t1")).rejects.toThrow(/is closed/);

    const grown = [{ ...tasks, fields: { due: { indexed: true } } }, { ...tasks, collection: "notes" }];
    const second = await indexedDbDatabases({ factory: () => factory, collections: grown }).open("a", "g");
    expect(await second.adapter.get("tasks", "t1")).toEqual({ id: "t1", due: 3 });
    await second.adapter.put("notes", { id: "n1" });
    await second.close();
    expect(await names(factory)).toEqual([["fgv2.1.a.1.g", 2]]);
  });

  it("erase removes the generation's database even while this page holds it open", async () => {
    const { factory, databases } = subject();
    const owned = await databases.open("a", "g");
    await owned.adapter.put("tasks", { id: "t1" });
    await databases.erase("a", "g");
    expect(await names(factory)).toEqual([]);
    await expect(owned.adapter.get("tasks", "t1")).rejects.toThrow("idb-adapter: fgv2.1.a.1.g is closed");
    const again = await databases.open("a", "g");
    expect(await again.adapter.get("tasks", "t1")).toBeNull();
  });
});
