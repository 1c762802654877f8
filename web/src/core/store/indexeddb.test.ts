// The browser's local databases over fake-indexeddb: the shared adapter
// rules, the database's name, adding collections by a version upgrade, and
// erase.
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import type { CollectionDefinition, RecordAdapter, RecordOperations, StoredRecord } from "./backend";
import { recordCollections } from "./declarations";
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

  it("refuse a collection name that would mix with the packs' member keys", () => {
    const base = recordCollections()[0];
    for (const name of ["tasks/old", "~packs"]) {
      expect(() => indexedDbDatabases({ collections: [base, { ...base, collection: name }] })).toThrow(`idb-adapter: '${name}' cannot name a collection`);
    }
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

// The same steps on a store that keeps every record in a row of its own and
// on one that packs any transaction's writes of four or more records, in
// packs of three: every read answers the same, and the packs hold what the
// rules say (no record in two packs, a purged one in none).
describe("IndexedDB packs answer as rows do", () => {
  const T = "tasks";
  const id = (n: number) => `t${String(n).padStart(3, "0")}`;
  const rec = (n: number, extra: Record<string, unknown> = {}): StoredRecord => ({ id: id(n), n, rank: n % 4, ...extra });
  type Step = (a: RecordAdapter) => Promise<unknown>;
  const page = (ns: number[], extra: Record<string, unknown> = {}): Step => (a) =>
    a.tx((ops) => Promise.all(ns.map((n) => ops.restore(T, rec(n, extra)))));
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

  async function layout(factory: IDBFactory, name: string) {
    const db = await new Promise<IDBDatabase>((resolve) => {
      const q = factory.open(name);
      q.onsuccess = () => resolve(q.result);
    });
    const all = <T,>(store: string) => new Promise<T[]>((resolve) => {
      const q = db.transaction(store).objectStore(store).getAll();
      q.onsuccess = () => resolve(q.result as T[]);
    });
    const rows = (await all<StoredRecord>(T)).map((r) => r.id);
    const packs = (await all<{ collection: string; members: string[]; records: string[] }>("~packs")).map((p) => {
      const ids = p.records.map((text) => (JSON.parse(text) as StoredRecord).id);
      // The index's entries name exactly the records the pack holds.
      expect(p.members).toEqual(ids.map((x) => `${T}/${x}`));
      return ids;
    });
    db.close();
    return { rows, packs, packed: packs.flat() };
  }

  async function both(steps: Step[]) {
    const open = async (packing?: { from: number; size: number }) => {
      const factory = new IDBFactory();
      let now = 0;
      const clock = () => new Date(Date.UTC(2026, 0, 1, 0, 0, ++now)).toISOString();
      const owned = await indexedDbDatabases({ factory: () => factory, keyRange: IDBKeyRange, now: clock, packing }).open("a", "g");
      for (const step of steps) await step(owned.adapter);
      return { factory, owned };
    };
    const rows = await open({ from: Number.MAX_SAFE_INTEGER, size: 1 });
    const packed = await open({ from: 4, size: 3 });
    const reads = async (a: RecordOperations) => ({
      everything: await a.query(T, { includeDeleted: true }),
      live: await a.query(T),
      filtered: await a.query(T, { where: { rank: { in: [1, 2] } }, after: id(5), limit: 7 }),
      ordered: await a.query(T, { orderBy: [{ field: "rank", direction: "desc" }], after: (await a.query(T))[2].id, includeDeleted: true }),
      offset: await a.query(T, { orderBy: [{ field: "rank" }], offset: 3, limit: 5 }),
      one: await Promise.all(range(0, 45).map((n) => a.get(T, id(n)))),
      fewIds: await a.getMany(T, [id(2), id(3), id(5), id(40), id(99)]),
      manyIds: (await a.getMany(T, range(0, 60).map(id))).sort((x, y) => x.id.localeCompare(y.id)),
    });
    const expected = await reads(rows.owned.adapter);
    expect(await reads(packed.owned.adapter)).toEqual(expected);
    // A transaction's own reads see the same.
    expect(await packed.owned.adapter.tx(reads)).toEqual(expected);
    const shape = await layout(packed.factory, packed.owned.databaseName);
    expect(new Set(shape.packed).size).toBe(shape.packed.length);
    await rows.owned.close();
    await packed.owned.close();
    return { expected, shape };
  }

  const cases: [string, Step[], (r: Awaited<ReturnType<typeof both>>) => void][] = [
    ["a page is packed; a later single put is a row of its own and wins", [
      page(range(0, 20)),
      (a) => a.put(T, rec(5, { title: "edited" })),
      (a) => a.tx((ops) => ops.put(T, rec(6, { title: "in a transaction" }))),
      // A read answers a record of its own: changing it changes nothing kept.
      async (a) => void Object.assign((await a.get(T, id(9)))!, { n: -1 }),
    ], ({ shape, expected }) => {
      expect(shape.packs.length).toBe(7);
      expect(shape.rows).toEqual([id(5), id(6)]);
      expect(expected.one[5]).toMatchObject({ title: "edited" });
    }],
    ["rows first, then a page holding them: the page's versions win, as rows", [
      (a) => a.put(T, rec(3, { title: "old" })),
      (a) => a.restore(T, rec(4, { title: "old", deletedAt: "2025-01-01T00:00:00.000Z" })),
      page(range(0, 12), { title: "new" }),
    ], ({ shape, expected }) => {
      expect(shape.rows).toEqual([id(3), id(4)]);
      expect(shape.packed).not.toContain(id(3));
      expect(expected.everything.every((r) => r.title === "new" && r.deletedAt === undefined)).toBe(true);
    }],
    ["a newer page over an older one: the newer wins and the older pack lets the record go", [
      page(range(0, 9), { v: 1 }),
      page(range(6, 15), { v: 2 }),
    ], ({ shape, expected }) => {
      expect(shape.rows).toEqual([]);
      expect(shape.packed.sort()).toEqual(range(0, 15).map(id));
      expect(expected.everything.map((r) => r.v)).toEqual([...range(0, 6).map(() => 1), ...range(6, 15).map(() => 2)]);
    }],
    ["delete, restore and purge of packed records", [
      page(range(0, 10)),
      (a) => a.delete(T, id(1)),
      (a) => a.delete(T, id(1)),
      (a) => a.restore(T, { id: id(2), only: "this" }),
      (a) => a.purge(T, id(3)),
      (a) => a.tx(async (ops) => {
        await ops.purge(T, id(4));
        await ops.delete(T, id(5));
        await ops.restore(T, rec(6, { deletedAt: "2025-05-05T00:00:00.000Z" }));
      }),
    ], ({ shape, expected }) => {
      expect(shape.packed).not.toContain(id(3));
      expect(shape.packed).not.toContain(id(4));
      expect(shape.rows.sort()).toEqual([id(1), id(2), id(5), id(6)]);
      expect(expected.everything.find((r) => r.id === id(1))?.deletedAt).toBe("2026-01-01T00:00:01.000Z");
      expect(expected.one[2]).toEqual({ id: id(2), only: "this" });
      expect(expected.everything.find((r) => r.id === id(6))?.deletedAt).toBe("2025-05-05T00:00:00.000Z");
    }],
    ["a purged record never comes back from a pack, and a later page brings it back as new", [
      page(range(0, 8)),
      (a) => a.put(T, rec(2, { title: "row over the pack copy" })),
      (a) => a.purge(T, id(2)),
      page(range(20, 30)),
      page([2, 40, 41, 42], { title: "again" }),
    ], ({ shape, expected }) => {
      expect(shape.packed.filter((x) => x === id(2))).toEqual([id(2)]);
      expect(expected.one[2]).toMatchObject({ title: "again" });
    }],
    ["deleted records in a page, and reads inside the writing transaction", [
      page(range(0, 6), { deletedAt: "2025-02-02T00:00:00.000Z" }),
      (a) => a.tx(async (ops) => {
        for (const n of range(10, 20)) void ops.restore(T, rec(n));
        // Read while the page is still held: it is written first.
        expect((await ops.query(T)).length).toBe(10);
        for (const n of range(15, 25)) void ops.put(T, rec(n, { again: true }));
        expect(await ops.get(T, id(24))).toMatchObject({ again: true });
        await ops.purge(T, id(16));
      }),
    ], ({ shape, expected }) => {
      expect(shape.packed).not.toContain(id(16));
      expect(expected.live.length).toBe(14);
    }],
  ];
  for (const [name, steps, check] of cases) it(name, async () => check(await both(steps)));

  it("a store written before packs opens, reads its rows and packs from then on", async () => {
    const factory = new IDBFactory();
    await new Promise<void>((resolve) => {
      const q = factory.open("fgv2.1.a.1.g", 3);
      q.onupgradeneeded = () => {
        for (const c of recordCollections()) q.result.createObjectStore(c.collection, { keyPath: "id" });
        q.transaction!.objectStore(T).put({ id: id(1), n: 1, deletedAt: "2025-01-01T00:00:00.000Z" });
        q.transaction!.objectStore(T).put({ id: id(2), n: 2 });
      };
      q.onsuccess = () => {
        q.result.close();
        resolve();
      };
    });
    const owned = await indexedDbDatabases({ factory: () => factory, keyRange: IDBKeyRange, packing: { from: 4, size: 3 } }).open("a", "g");
    expect(await owned.adapter.query(T, { includeDeleted: true })).toEqual([{ id: id(1), n: 1, deletedAt: "2025-01-01T00:00:00.000Z" }, { id: id(2), n: 2 }]);
    await page(range(2, 8))(owned.adapter);
    expect((await owned.adapter.query(T)).map((r) => r.n)).toEqual(range(2, 8));
    await owned.close();
    expect(await names(factory)).toEqual([["fgv2.1.a.1.g", 4]]);
    expect((await layout(factory, "fgv2.1.a.1.g")).packed.sort()).toEqual(range(3, 8).map(id));
  });

  it("two tabs on one database see each other's packs, edits and purges", async () => {
    const factory = new IDBFactory();
    const open = () => indexedDbDatabases({ factory: () => factory, keyRange: IDBKeyRange, packing: { from: 4, size: 3 } }).open("a", "g");
    const [a, b] = [await open(), await open()];
    await page(range(0, 10))(a.adapter);
    await b.adapter.purge(T, id(4));
    await b.adapter.put(T, rec(5, { by: "b" }));
    await page(range(8, 14), { by: "b" })(b.adapter);
    expect((await a.adapter.query(T)).map((r) => [r.n, r.by ?? "a"])).toEqual([
      ...[0, 1, 2, 3].map((n) => [n, "a"]), [5, "b"], [6, "a"], [7, "a"], ...range(8, 14).map((n) => [n, "b"]),
    ]);
    expect(await a.adapter.get(T, id(4))).toBeNull();
    expect((await layout(factory, a.databaseName)).packed.sort()).toEqual(range(0, 14).filter((n) => n !== 4).map(id));
    await a.close();
    await b.close();
  });

  it("a failed transaction keeps none of its packs, and a page is kept whole or not at all", async () => {
    const factory = new IDBFactory();
    const owned = await indexedDbDatabases({ factory: () => factory, keyRange: IDBKeyRange, packing: { from: 4, size: 3 } }).open("a", "g");
    await page(range(0, 6))(owned.adapter);
    await expect(owned.adapter.tx(async (ops) => {
      for (const n of range(3, 12)) await ops.restore(T, rec(n, { lost: true }));
      await ops.purge(T, id(0));
      throw new Error("changed my mind");
    })).rejects.toThrow("changed my mind");
    expect(await owned.adapter.query(T)).toEqual(range(0, 6).map((n) => rec(n)));
    await owned.close();
  });
});
