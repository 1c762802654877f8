// The rules every runtime's record adapter keeps, run against each of them
// (IndexedDB in the browser, the SQL adapter on the desktop): a record read
// back is the record stored, deletion is soft and keeps its first time, a
// put revives, restore writes exactly, and a transaction keeps all or
// nothing.
import { describe, expect, it } from "vitest";
import type { RecordAdapter } from "../backend";
import { recordStoreOver } from "../records";

export interface ContractSubject {
  adapter: RecordAdapter;
  // Opens the same database again (a reload), after closing this one.
  reopen(): Promise<RecordAdapter>;
  // Moves the clock the adapter stamps deletions with.
  setNow(iso: string): void;
}

export function recordAdapterContract(runtime: string, open: () => Promise<ContractSubject>, collection = "tasks", hot = "messages") {
  describe(`${runtime} record adapter`, () => {
    it("stores, reads back after a reopen, and keeps deletion soft", async () => {
      const s = await open();
      const a = s.adapter;
      const stored = await a.put(collection, { id: "t1", title: "Write", deletedAt: "ignored", gone: undefined });
      expect(stored).toEqual({ id: "t1", title: "Write" });
      const fresh = await a.put(collection, { title: "No id" });
      expect(typeof fresh.id).toBe("string");
      await a.put(hot, { id: "m1", body: "hi" });

      s.setNow("2026-01-01T00:00:00.000Z");
      await a.delete(collection, "t1");
      s.setNow("2026-02-02T00:00:00.000Z");
      await a.delete(collection, "t1");
      expect(await a.get(collection, "t1")).toBeNull();
      expect(await a.query(collection, { includeDeleted: true, where: { id: "t1" } })).toEqual([
        { id: "t1", title: "Write", deletedAt: "2026-01-01T00:00:00.000Z" },
      ]);

      const b = await s.reopen();
      expect(await b.get(hot, "m1")).toEqual({ id: "m1", body: "hi" });
      expect((await b.query(collection)).map((r) => r.id)).toEqual([fresh.id]);
      await b.put(collection, { id: "t1", title: "Again" });
      expect(await b.get(collection, "t1")).toEqual({ id: "t1", title: "Again" });
      await b.purge(collection, "t1");
      expect(await b.query(collection, { includeDeleted: true, where: { id: "t1" } })).toEqual([]);
      await b.close();
    });

    it("restores data and deletion exactly, and getMany skips deleted and unknown ids", async () => {
      const { adapter: a } = await open();
      await a.restore(collection, { id: "r1", n: 1, deletedAt: "2025-05-05T00:00:00.000Z" });
      await a.restore(collection, { id: "r2", n: 2 });
      await a.put(collection, { id: "r3", n: 3 });
      expect(await a.query(collection, { includeDeleted: true, orderBy: [{ field: "n", direction: "desc" }] })).toEqual([
        { id: "r3", n: 3 }, { id: "r2", n: 2 }, { id: "r1", n: 1, deletedAt: "2025-05-05T00:00:00.000Z" },
      ]);
      expect(await a.getMany(collection, [])).toEqual([]);
      expect((await a.getMany(collection, ["r3", "r1", "nope", "r2", "r3"])).map((r) => r.id).sort()).toEqual(["r2", "r3"]);
      await expect(a.restore(collection, { n: 4 } as never)).rejects.toThrow(/id is a non-empty text/);
      await expect(a.put(collection, { id: 7 } as never)).rejects.toThrow(/id is a non-empty text/);
      for (const bad of [a.get(collection, undefined as never), a.getMany(collection, ["r1", 3 as never]), a.delete(collection, ""), a.purge(collection, null as never)])
        await expect(bad).rejects.toThrow(/id is a non-empty text/);
      await a.close();
    });

    it("restores a record as its JSON text reads back, plain or not", async () => {
      const { adapter: a } = await open();
      class Point { constructor(readonly x: number) {} }
      const sparse = [1, , 3];
      const named = Object.assign([1, 2], { extra: "dropped" });
      const bare = Object.assign(Object.create(null), { k: "v" });
      const fields: Record<string, unknown> = {
        plain: { a: [1, "two", true, null, { b: 2.5 }] }, date: new Date("2026-01-02T03:04:05.000Z"), missing: undefined,
        nan: NaN, inf: -Infinity, negativeZero: -0, sparse, named, point: new Point(1), own: { toJSON: () => "mine" }, bare,
        deep: Array.from({ length: 80 }).reduce<unknown>((inner) => [inner], "bottom"),
      };
      for (const [name, value] of Object.entries(fields)) {
        const record = { id: `j-${name}`, value };
        await a.restore(collection, record);
        expect(await a.get(collection, record.id), name).toStrictEqual(JSON.parse(JSON.stringify(record)));
      }
      const cyclic: Record<string, unknown> = { id: "j-cycle" };
      cyclic.self = cyclic;
      await expect(a.restore(collection, cyclic as never)).rejects.toThrow(TypeError);
      await a.close();
    });

    it("keeps a transaction all or nothing, across awaits that are not the database's", async () => {
      const { adapter: a } = await open();
      await a.put(collection, { id: "keep", v: 1 });
      await expect(a.tx(async (ops) => {
        await ops.put(collection, { id: "keep", v: 2 });
        await ops.put(hot, { id: "lost" });
        await ops.delete(collection, "keep");
        throw new Error("changed my mind");
      })).rejects.toThrow("changed my mind");
      expect(await a.get(collection, "keep")).toEqual({ id: "keep", v: 1 });
      expect(await a.get(hot, "lost")).toBeNull();

      const seen = await a.tx(async (ops) => {
        await ops.put(collection, { id: "x1" });
        await new Promise((resolve) => setTimeout(resolve, 20));
        await ops.put(hot, { id: "x2" });
        return (await ops.getMany(collection, ["x1", "keep"])).length;
      });
      expect(seen).toBe(2);
      expect(await a.get(hot, "x2")).toEqual({ id: "x2" });
      await a.close();
    });

    it("refuses a write beside a running transaction instead of waiting on it", async () => {
      const { adapter: a } = await open();
      await a.put(collection, { id: "seen" });
      const result = await a.tx(async (ops) => {
        await ops.put(collection, { id: "inside" });
        const outside = await a.put(collection, { id: "outside" }).then(() => "written", (e: Error) => e.message);
        return outside;
      });
      expect(result).toMatch(/^v2_backend_write_outside_transaction: /);
      expect(await a.get(collection, "inside")).toEqual({ id: "inside" });
      expect(await a.get(collection, "outside")).toBeNull();
      await a.put(collection, { id: "after" });
      expect(await a.get(collection, "after")).toEqual({ id: "after" });
      await a.close();
    });

    it("serves the record store: payloads and deleted records survive a transaction round trip", async () => {
      const { adapter: a } = await open();
      const store = recordStoreOver(a);
      const ref = { id: "p1", byteLength: 5, mediaType: "text/markdown" };
      await store.transaction(async (tx) => {
        await tx.writePayload(ref, "hello");
        await tx.put("files", { id: "f1", bodyRef: ref });
        await tx.put("files", { id: "f0", deletedAt: "2025-01-01T00:00:00.000Z" });
      });
      const read = await store.transaction(async (tx) => ({
        all: (await tx.all("files")).map((r) => r.id).sort(),
        live: await tx.get("files", "f0"),
        body: await tx.readPayload(ref, false),
        missing: await tx.readPayload({ ...ref, id: "p2" }, true),
      }));
      expect(read).toEqual({ all: ["f0", "f1"], live: undefined, body: "hello", missing: undefined });

      const fetched = recordStoreOver(a, { fetchPayload: async (r) => `fetched ${r.id}` });
      expect(await fetched.transaction((tx) => tx.readPayload({ ...ref, id: "p3" }, true))).toBe("fetched p3");
      expect(await store.transaction((tx) => tx.readPayload({ ...ref, id: "p3" }, false))).toBe("fetched p3");
      await a.close();
    });
  });
}
