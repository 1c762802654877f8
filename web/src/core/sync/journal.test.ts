// The journal and the driver over a real IndexedDB store (fake-indexeddb)
// and an in-memory service: outbox and cursor written with what they cover,
// counters that two windows never hand out twice, own pushes coming back,
// short and lost push answers, and pull answers that must leave nothing.
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createSqlJsInvoke } from "../../platform/database/testing/sqlJsInvoke";
import type { LocalDatabases } from "../store/backend";
import { indexedDbDatabases } from "../store/indexeddb";
import { nativeDatabases } from "../store/native";
import { syncCollection } from "./driver";
import { syncJournal, type SyncJournal } from "./journal";
import { FakeService } from "./testkit";
import { requireAuthor } from "./exchange/changes";
import { readLocalIdentity } from "../generation/generation";

// Each test talks to the service double (or seals and opens many facts): on a
// loaded machine that takes longer than the runner's default.
vi.setConfig({ testTimeout: 30_000 });

// Each device's own local databases: the browser's IndexedDB, or the
// desktop's stack (leased native database, write queue, SQL adapter) over
// SQLite. A "factory" is one device's storage, kept over reloads.
type Backend = { name: string; storage(): Promise<unknown>; databases(storage: unknown, window?: string): LocalDatabases };
type SqlStorage = Awaited<ReturnType<typeof createSqlJsInvoke>>;
const BACKENDS: Backend[] = [
  { name: "IndexedDB", storage: async () => new IDBFactory(), databases: (f) => indexedDbDatabases({ factory: () => f as IDBFactory }) },
  {
    name: "IndexedDB, every transaction's writes in packs", storage: async () => new IDBFactory(),
    databases: (f) => indexedDbDatabases({ factory: () => f as IDBFactory, keyRange: IDBKeyRange, packing: { from: 1, size: 2 } }),
  },
  {
    name: "desktop SQL", storage: () => createSqlJsInvoke(),
    databases: (f, window) => nativeDatabases({ invoke: window ? (f as SqlStorage).window(window) : (f as SqlStorage).invoke }),
  },
];
let backend: Backend = BACKENDS[0];

async function device(factory?: unknown, writerId = "w-a", window?: string) {
  factory ??= await backend.storage();
  const db = await backend.databases(factory, window).open("acc", "g1");
  await db.adapter.init();
  const journal = syncJournal(db.adapter, { writerId, now: () => "2026-03-01T00:00:00.000Z" });
  return { factory, db, journal, adapter: journal.adapter };
}

const sync = (journal: SyncJournal, service: FakeService, collection = "tasks") =>
  syncCollection({ journal, client: service.client(collection) }, collection);

const tasks = async (d: { db: { adapter: { query: (c: string, q: object) => Promise<unknown[]> } } }) =>
  (await d.db.adapter.query("tasks", { includeDeleted: true })) as Record<string, unknown>[];

describe.each(BACKENDS)("$name", (b) => {
  beforeEach(() => { backend = b; });

  describe("local writes", () => {
    it("queue the record in the transaction that writes it, and a failed transaction keeps neither", async () => {
      const d = await device();
      await d.adapter.put("tasks", { id: "t1", title: "one" });
      await expect(d.adapter.tx(async (ops) => {
        await ops.put("tasks", { id: "t2", title: "two" });
        throw new Error("boom");
      })).rejects.toThrow("boom");
      expect((await d.journal.outbox("tasks")).map((e) => e.recordId)).toEqual(["t1"]);
      expect((await tasks(d)).map((t) => t.id)).toEqual(["t1"]);
    });

    it("a write reuses the row its transaction read; a read after the write reads again", async () => {
      const d = await device();
      const body = (id: string) => ({ id, byteLength: 1, mediaType: "text/markdown" });
      await d.adapter.put("files", { id: "f", title: "a", bodyRef: body("b1") });
      await sync(d.journal, new FakeService(), "files");
      const reads: string[] = [];
      const tx = d.db.adapter.tx.bind(d.db.adapter);
      d.db.adapter.tx = (work) => tx((ops) => work({ ...ops, get: (c, id) => { reads.push(`${c}/${id}`); return ops.get(c, id); } }));
      await d.adapter.tx(async (ops) => {
        const f = await ops.get("files", "f");
        f!.title = "changed in place";
        await ops.put("files", { ...f!, bodyRef: body("b2") });
        expect((await ops.get("files", "f"))?.title).toBe("changed in place");
      });
      expect(reads.filter((r) => r === "files/f")).toEqual(["files/f", "files/f"]);
      const [entry] = await d.journal.outbox("files");
      const change = await d.journal.changeFor(entry);
      expect([change?.record?.title, (change?.record?.syncBase as { bodyRef?: { id: string } })?.bodyRef?.id]).toEqual(["changed in place", "b1"]);
      expect(change?.version).toEqual({ "w-a": 2 });
    });

    it.each([
      ["distinct records, new, tracked, deleted and untracked", ["n1", "live", "gone", "bare", "n2"]],
      ["an id named twice", ["n1", "live", "n1"]],
    ])("a put of many leaves the store as the same puts in turn: %s", async (_name, ids) => {
      const seeded = async () => {
        const d = await device();
        await d.adapter.put("tasks", { id: "live", title: "live" });
        await d.adapter.put("tasks", { id: "gone", title: "gone" });
        await d.adapter.delete("tasks", "gone");
        await d.db.adapter.tx((ops) => ops.restore("tasks", { id: "bare", title: "bare" }));
        await d.adapter.put("tags", { id: "other" });
        return d;
      };
      const records = ids.map((id, i) => ({ id, title: `${id} ${i}`, n: i }));
      const [one, many] = [await seeded(), await seeded()];
      const answers = await one.adapter.tx(async (ops) => {
        const out = [];
        for (const r of records) out.push(await ops.put("tasks", r));
        return out;
      });
      expect(await many.adapter.tx((ops) => ops.putMany!("tasks", records))).toEqual(answers);
      const dump = (d: typeof one) => Promise.all(["tasks", "_syncRecords", "_syncOutbox", "_syncState"].map(
        async (c) => (await d.db.adapter.query(c, { includeDeleted: true })).sort((a, b) => a.id.localeCompare(b.id))));
      expect(await dump(many)).toEqual(await dump(one));
      expect((await many.journal.outbox("tasks")).map((e) => e.recordId)).toEqual((await one.journal.outbox("tasks")).map((e) => e.recordId));
    });

    it("stamps and stores a record as its JSON form, whether it is one already or not", async () => {
      const [given, asJson] = [await device(), await device()];
      const when = new Date("2025-01-02T03:04:05.000Z");
      const odd = [{ id: "t1", title: "odd", due: when, gone: undefined, tags: ["a", undefined] }, { id: "t2", title: "plain", tags: ["b"] }];
      await given.adapter.tx((ops) => ops.putMany!("tasks", odd));
      await given.adapter.put("tasks", { id: "t3", at: when, left: undefined });
      await asJson.adapter.tx((ops) => ops.putMany!("tasks", JSON.parse(JSON.stringify(odd))));
      await asJson.adapter.put("tasks", JSON.parse(JSON.stringify({ id: "t3", at: when, left: undefined })));
      // What the caller does with its records afterwards is not stored.
      odd[1].tags.push("later");
      const dump = (d: typeof given) => Promise.all(["tasks", "_syncRecords", "_syncOutbox"].map(
        async (c) => (await d.db.adapter.query(c, { includeDeleted: true })).sort((a, b) => a.id.localeCompare(b.id))));
      expect(await dump(given)).toEqual(await dump(asJson));
      expect((await given.adapter.get("tasks", "t2"))?.tags).toEqual(["b"]);
    });

    it("two windows of one writer never give the same counter", async () => {
      const factory = await backend.storage();
      const [a, b] = [await device(factory, "shared"), await device(factory, "shared", "w-1")];
      await a.adapter.put("tasks", { id: "t", n: 0 });
      // Racing writes: each that lands takes the next counter; one the store
      // refuses (a busy database between windows) takes none.
      const outcomes = await Promise.allSettled(Array.from({ length: 10 }, (_, i) => (i % 2 ? a : b).adapter.put("tasks", { id: "t", n: i + 1 })));
      const landed = outcomes.filter((o) => o.status === "fulfilled").length;
      expect(landed).toBeGreaterThan(0);
      const [entry] = await a.journal.outbox("tasks");
      expect(entry.version).toEqual({ shared: 1 + landed });
    });

    it("a change made while its push was on the way keeps its outbox entry", async () => {
      const d = await device();
      await d.adapter.put("tasks", { id: "t", title: "first" });
      const [entry] = await d.journal.outbox("tasks");
      const pushing = await d.journal.changeFor(entry);
      await d.adapter.put("tasks", { id: "t", title: "second" });
      await d.journal.settlePushed("tasks", [{ recordId: "t", version: pushing!.version }]);
      expect((await d.journal.outbox("tasks")).map((e) => e.version)).toEqual([{ "w-a": 2 }]);
    });

    it("a write that is not synced leaves the outbox alone; local commits name what they wrote", async () => {
      const d = await device();
      const heard: string[][] = [];
      d.journal.onLocalCommit((c) => heard.push([...c]));
      await d.adapter.put("_system", { id: "x" });
      await d.adapter.tx(async (ops) => { await ops.put("tasks", { id: "a" }); await ops.put("tags", { id: "b" }); });
      expect(heard).toEqual([["tasks", "tags"]]);
      expect(await d.journal.hasUnpushed()).toBe(true);
      expect(await d.journal.outbox("_system")).toEqual([]);
    });
  });

  describe("two devices through one service", () => {
    it("converge: edits, a delete against an edit, and a further sync changes nothing", async () => {
      const service = new FakeService();
      const a = await device(await backend.storage(), "w-a");
      const b = await device(await backend.storage(), "w-b");
      await a.adapter.put("tasks", { id: "t1", title: "one", done: false });
      await a.adapter.put("tasks", { id: "t2", title: "two" });
      await sync(a.journal, service);
      await sync(b.journal, service);
      // Concurrent: A edits the title and deletes t2, B marks t1 done and edits t2.
      await a.adapter.put("tasks", { id: "t1", title: "ONE", done: false });
      await a.adapter.delete("tasks", "t2");
      await b.adapter.put("tasks", { id: "t1", title: "one", done: true });
      await b.adapter.put("tasks", { id: "t2", title: "two!" });
      await sync(a.journal, service);
      await sync(b.journal, service);
      await sync(a.journal, service);
      expect(await tasks(a)).toEqual(await tasks(b));
      expect((await tasks(a)).find((t) => t.id === "t1")).toMatchObject({ title: "ONE", done: true });
      expect((await tasks(a)).find((t) => t.id === "t2")?.deletedAt).toBeTruthy();
      const logLength = service.log("tasks").length;
      const again = await sync(b.journal, service);
      expect(again.pushed + again.pulled).toBe(0);
      expect(service.log("tasks").length).toBe(logLength);
    });

    it("recognises its own pushes when they come back and moves the cursor over them", async () => {
      const service = new FakeService();
      const a = await device();
      await a.adapter.put("tasks", { id: "t1", title: "one" });
      const first = await sync(a.journal, service);
      expect(first).toMatchObject({ pushed: 1, cursor: 1 });
      // A second device's fact lands between; A's next push is not contiguous,
      // so A pulls, and its own earlier fact counts as known.
      const b = await device(await backend.storage(), "w-b");
      await sync(b.journal, service);
      await b.adapter.put("tasks", { id: "t2" });
      await sync(b.journal, service);
      await a.journal.writeState("tasks", { cursor: 0 });
      const outcome = await a.journal.applyRemote("tasks", (await service.client("tasks").pullPage(0, "pol_test")).changes);
      expect(outcome).toEqual({ applied: 1, known: 1 });
    });

    it("a short accepted list pushes the rest again; a lost answer leaves no duplicate", async () => {
      const service = new FakeService();
      const a = await device();
      for (const id of ["a", "b", "c"]) await a.adapter.put("tasks", { id });
      service.faults.maxAccept = 1;
      expect((await sync(a.journal, service)).pushed).toBe(3);
      service.faults.maxAccept = undefined;
      await a.adapter.put("tasks", { id: "a", title: "edited" });
      service.faults.loseNextPushAnswer = true;
      await expect(sync(a.journal, service)).rejects.toThrow("Failed to fetch");
      expect(await a.journal.outbox("tasks")).toHaveLength(1);
      await sync(a.journal, service);
      expect(service.log("tasks").map((f) => f.recordId)).toEqual(["a", "b", "c", "a"]);
      expect(await a.journal.hasUnpushed()).toBe(false);
    });

    it("offline edits survive a reload and are pushed later", async () => {
      const service = new FakeService();
      const factory = await backend.storage();
      const a = await device(factory);
      await a.adapter.put("tasks", { id: "offline", title: "kept" });
      await a.db.close();
      const again = await device(factory);
      expect(await again.journal.hasUnpushed()).toBe(true);
      await sync(again.journal, service);
      expect(service.log("tasks").map((f) => f.recordId)).toEqual(["offline"]);
    });
  });

  describe("a store admitted as another device", () => {
    // Signed out with changes kept, then signed in again: the service gives
    // this device a new id, and the writer the old id registered is not
    // this one's to use.
    it("takes a new writer once, hands it every pending change, and converges with its old writer's facts", async () => {
      const service = new FakeService();
      const factory = await backend.storage();
      const open = async (deviceId: string, ids: string[]) => {
        const db = await backend.databases(factory).open("acc", "g1");
        await db.adapter.init();
        const identity = await readLocalIdentity(db.adapter, { accountId: "acc", deviceId }, "g1", () => ids.shift() as string);
        const journal = syncJournal(db.adapter, { writerId: identity.writerId, now: () => "2026-03-01T00:00:00.000Z" });
        return { db, journal, adapter: journal.adapter, identity };
      };
      const before = await open("dev-1", ["w-old"]);
      expect(before.identity).toMatchObject({ writerId: "w-old", lastDeviceId: "dev-1" });
      for (const id of ["edited", "deleted", "lost"]) await before.adapter.put("tasks", { id, title: id });
      await sync(before.journal, service);
      await before.adapter.put("tasks", { id: "edited", title: "edited offline" });
      await before.adapter.delete("tasks", "deleted");
      await before.adapter.put("tasks", { id: "new", title: "new offline" });
      // Stored by the service, its answer lost: it stays in the outbox.
      await before.adapter.put("tasks", { id: "lost", title: "answer lost" });
      service.faults.loseNextPushAnswer = true;
      await expect(sync(before.journal, service)).rejects.toThrow("Failed to fetch");
      await before.adapter.put("tasks", { id: "edited", title: "edited offline" });
      await before.db.close();

      const after = await open("dev-2", ["w-new", "never"]);
      expect(after.identity).toMatchObject({ writerId: "w-new", lastDeviceId: "dev-2" });
      const pending = await after.journal.outbox("tasks");
      expect(pending.map((e) => e.recordId).sort()).toEqual(["deleted", "edited", "lost", "new"]);
      for (const entry of pending) {
        const change = await after.journal.changeFor(entry);
        expect(() => requireAuthor(change!.version, "w-new")).not.toThrow();
        expect(change!.version["w-old"]).toBeGreaterThan(0);
      }
      await sync(after.journal, service);
      expect(await after.journal.hasUnpushed()).toBe(false);
      // The facts of both writers, pulled again, are this copy's own.
      await after.journal.writeState("tasks", { cursor: 0 });
      const { changes } = await service.client("tasks").pullPage(0, "pol_test");
      expect(await after.journal.applyRemote("tasks", changes)).toEqual({ applied: 0, known: changes.length });
      expect(await after.journal.hasUnpushed()).toBe(false);

      const other = await device(await backend.storage(), "w-b");
      await sync(other.journal, service);
      expect(await tasks(other)).toEqual(await tasks(after));
      expect((await tasks(other)).map((t) => [t.id, t.title, !!t.deletedAt])).toEqual([
        ["deleted", "deleted", true], ["edited", "edited offline", false], ["lost", "answer lost", false], ["new", "new offline", false],
      ]);
      // A later edit of the new writer reaches the other device.
      await after.adapter.put("tasks", { id: "new", title: "after signing in again" });
      await sync(after.journal, service);
      await sync(other.journal, service);
      expect((await tasks(other)).find((t) => t.id === "new")).toMatchObject({ title: "after signing in again" });
      await after.db.close();

      // Opened again as the same device, it keeps that writer.
      const again = await open("dev-2", ["unused"]);
      expect(again.identity.writerId).toBe("w-new");
      await again.db.close();
    });

    it("two windows opening it at once agree on one new writer, and each pending change gets one step of it", async () => {
      const factory = await backend.storage();
      const first = await device(factory, "w-old");
      await readLocalIdentity(first.db.adapter, { accountId: "acc", deviceId: "dev-1" }, "g1", () => "w-old");
      await first.adapter.put("tasks", { id: "t", title: "pending" });
      await first.db.close();
      const windows = await Promise.all(["w-1", "w-2"].map(async (window) => {
        const db = await backend.databases(factory, window).open("acc", "g1");
        await db.adapter.init();
        return db;
      }));
      // A window the other one's transaction kept out (the desktop's busy
      // database) opens the store again; it must not take a writer of its own.
      const read = (db: (typeof windows)[number], id: string) =>
        readLocalIdentity(db.adapter, { accountId: "acc", deviceId: "dev-2" }, "g1", () => id);
      const outcomes = await Promise.allSettled(windows.map((db, i) => read(db, `w-new-${i}`)));
      const writers = new Set<string>();
      for (const [i, o] of outcomes.entries()) writers.add(o.status === "fulfilled" ? o.value.writerId : (await read(windows[i], `w-late-${i}`)).writerId);
      expect(writers.size).toBe(1);
      const [writer] = writers;
      expect(writer).toMatch(/^w-new-/);
      const [entry] = await syncJournal(windows[0].adapter, { writerId: writer }).outbox("tasks");
      expect(entry.version).toEqual({ "w-old": 1, [writer]: 1 });
      for (const db of windows) await db.close();
    });
  });

  describe("where the sync state is kept", () => {
    const meta = (writer: string, n: number, kind: "live" | "deleted" = "live") => ({
      version: { [writer]: n }, stamps: { title: [n, writer] }, unions: {},
      alive: [kind === "live" ? { k: "live", w: writer, n } : { k: "deleted", w: writer, n, at: "2026-02-01T00:00:00.000Z" }],
    });
    const raw = (d: Awaited<ReturnType<typeof device>>, c: string, id: string) =>
      d.db.adapter.query(c, { where: { id }, includeDeleted: true, limit: 1 }).then((r) => r[0] ?? null);

    it("a live record carries it in its own row, a deleted one in a row beside it; readers never see it", async () => {
      const d = await device();
      await d.adapter.put("tasks", { id: "t", title: "one" });
      expect(await raw(d, "tasks", "t")).toMatchObject({ title: "one", _syncMeta: { version: { "w-a": 1 } } });
      expect(await raw(d, "_syncRecords", "tasks/t")).toBeNull();
      const shown = { id: "t", title: "one" };
      expect(await d.adapter.get("tasks", "t")).toEqual(shown);
      expect(await d.adapter.getMany("tasks", ["t"])).toEqual([shown]);
      expect(await d.adapter.query("tasks")).toEqual([shown]);
      expect(await d.adapter.tx((ops) => ops.get("tasks", "t"))).toEqual(shown);

      await d.adapter.delete("tasks", "t");
      expect(await raw(d, "tasks", "t")).not.toHaveProperty("_syncMeta");
      expect(await raw(d, "_syncRecords", "tasks/t")).toMatchObject({ deleted: true, meta: { version: { "w-a": 2 } } });
      await d.adapter.put("tasks", { id: "t", title: "back" });
      expect(await raw(d, "tasks", "t")).toMatchObject({ title: "back", _syncMeta: { version: { "w-a": 3 } } });
      expect(await raw(d, "_syncRecords", "tasks/t")).toBeNull();
      // A field of that name in a written record is never taken for the state.
      await d.adapter.put("tasks", { id: "t", title: "back", _syncMeta: { version: { forged: 9 } } });
      expect((await d.journal.outbox("tasks"))[0].version).toEqual({ "w-a": 4 });
    });

    it("a store written with the state in rows of its own still opens, and a record moves on its next write", async () => {
      const factory = await backend.storage();
      const old = await device(factory);
      // The earlier layout, written bare: every record's state is a row of its own.
      await old.db.adapter.tx(async (ops) => {
        await ops.restore("tasks", { id: "kept", title: "kept" });
        await ops.restore("tasks", { id: "gone", title: "gone", deletedAt: "2026-02-01T00:00:00.000Z" });
        await ops.put("_syncRecords", { id: "tasks/kept", collection: "tasks", recordId: "kept", meta: meta("w-old", 3), deleted: false });
        await ops.put("_syncRecords", { id: "tasks/gone", collection: "tasks", recordId: "gone", meta: meta("w-old", 2, "deleted"), deleted: true });
        await ops.put("_syncOutbox", { id: "tasks/kept", collection: "tasks", recordId: "kept", version: { "w-old": 3 }, order: 1 });
        await ops.put("_syncState", { id: "~outbox", next: 1 });
      });
      await old.db.close();
      const d = await device(factory);
      expect(await d.journal.adoptUntracked()).toBe(0);
      expect(await d.adapter.get("tasks", "kept")).toEqual({ id: "kept", title: "kept" });
      const [entry] = await d.journal.outbox("tasks");
      expect(await d.journal.changeFor(entry)).toMatchObject({ kind: "put", version: { "w-old": 3 }, record: { title: "kept", _sync: { stamps: { title: [3, "w-old"] } } } });
      // What the service already has of either record is known, not merged again.
      const remote = (id: string, n: number, kind: "live" | "deleted") => ({
        collection: "tasks", id, kind: kind === "live" ? "put" as const : "delete" as const, version: { "w-old": n },
        record: { id, title: id, _sync: (({ version: _v, ...rest }) => rest)(meta("w-old", n, kind)) },
      });
      expect(await d.journal.applyRemote("tasks", [remote("kept", 3, "live"), remote("gone", 2, "deleted")])).toEqual({ applied: 0, known: 2 });
      expect(await d.adapter.get("tasks", "gone")).toBeNull();

      await d.adapter.put("tasks", { id: "kept", title: "edited" });
      expect((await d.journal.outbox("tasks"))[0].version).toEqual({ "w-a": 1, "w-old": 3 });
      expect(await raw(d, "_syncRecords", "tasks/kept")).toBeNull();
      expect(await raw(d, "tasks", "kept")).toMatchObject({ title: "edited", _syncMeta: { version: { "w-a": 1, "w-old": 3 } } });
      // A newer remote change revives the deleted one and moves its state too.
      expect(await d.journal.applyRemote("tasks", [remote("gone", 4, "live")])).toEqual({ applied: 1, known: 0 });
      expect(await d.adapter.get("tasks", "gone")).toEqual({ id: "gone", title: "gone" });
      expect(await raw(d, "_syncRecords", "tasks/gone")).toBeNull();
    });
  });

  describe("pull answers", () => {
    it("an invalid change leaves the store and the cursor untouched", async () => {
      const a = await device();
      await a.journal.writeState("tasks", { cursor: 3, bootstrapped: true, policyToken: "p" });
      const good = { collection: "tasks", id: "ok", kind: "put" as const, version: { x: 1 }, record: { id: "ok" } };
      const bad = { ...good, id: "bad", record: { id: "bad", _sync: { stamps: { title: "no" }, alive: [] } } };
      await expect(a.journal.applyRemote("tasks", [good, bad], { cursor: 9 })).rejects.toThrow("v2_sync_meta_invalid");
      expect((await a.journal.state("tasks")).cursor).toBe(3);
      expect(await tasks(a)).toEqual([]);
    });

    it("a crash between applying and writing the cursor re-applies without change", async () => {
      const service = new FakeService();
      const b = await device(await backend.storage(), "w-b");
      await b.adapter.put("tasks", { id: "t", title: "x" });
      await sync(b.journal, service);
      const a = await device();
      await sync(a.journal, service);
      const before = await tasks(a);
      // The cursor is lost (as if the transaction with it never committed):
      // the same facts arrive again and change nothing.
      await a.journal.writeState("tasks", { cursor: 0 });
      const { changes } = await service.client("tasks").pullPage(0, "pol_test");
      expect(await a.journal.applyRemote("tasks", changes, { cursor: 1 })).toEqual({ applied: 0, known: 1 });
      expect(await tasks(a)).toEqual(before);
    });
  });
});
