// The task orders kept beside the tasks on the desktop's SQL stack (leased
// leaf, write queue, SQL adapter over real SQLite): after every kind of
// write, and after sync applies another device's changes, each row equals
// what the task screens work out from the records themselves; an older
// database, and one last filled on another wall clock, is filled again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSqlJsInvoke, type SqlJsInvoke } from "../../../platform/database/testing/sqlJsInvoke";
import { nativeDatabases } from "../native";
import type { OwnedDatabase } from "../backend";
import { recordCollections } from "../declarations";
import { createSqlRecordAdapter } from "./adapter";
import { openOwnedLeaf } from "../../../platform/database/ownedLeaf";
import { syncCollection } from "../../sync/driver";
import { syncJournal, type SyncJournal } from "../../sync/journal";
import { FakeService } from "../../sync/testkit";
import type { TaskRecord } from "../../model/records";
import { effectiveDue, indexTasks, isArchived, startOfDay, storedOrder } from "../../tasks/tree";
import { ORDERED_LANES, TASK_ORDER_TABLE, TASK_ORDER_VERSION, firstLanes } from "./taskOrder";
import { buildViews } from "../../../features/tasks/views";
import { addDays, depthFirst } from "../../tasks/tree";

vi.setConfig({ testTimeout: 60_000 });

let fake: SqlJsInvoke;
const zone = process.env.TZ;
beforeEach(async () => { fake = await createSqlJsInvoke(); });
afterEach(() => { if (zone === undefined) delete process.env.TZ; else process.env.TZ = zone; });

async function open(storage = fake): Promise<OwnedDatabase> {
  const db = await nativeDatabases({ invoke: storage.invoke }).open("acc", "g1");
  await db.adapter.init();
  return db;
}

// A small seeded generator, so that a failure comes back the same.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => ((s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0) / 2 ** 32);
  return { next, pick: <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] };
}

const DUES = [
  undefined, null, "", "soon", "2026-13-45", 7,
  "2026-03-01", "2026-03-02", "2026-02-28T23:30:00.000+11:00", "2026-03-01T00:15:00-05:00", "2026-03-01T09:30:00.000Z",
  "2026-03-01T23:59:59.999Z", "2025-12-31T12:00:00Z", "2026-03-29T01:30:00.000+01:00", "2026-11-01T01:30:00.000-04:00", "March 3, 2026",
];

function generated(count: number, seed: number): TaskRecord[] {
  const r = random(seed);
  const ids = Array.from({ length: count }, (_, i) => `t${String(i).padStart(4, "0")}`);
  return ids.map((id, i) => {
    const t: TaskRecord = { id, title: id, completed: r.next() < 0.15, profileId: r.pick(["human", "human", "human", "agent"]) };
    const due = r.pick(DUES);
    if (due !== undefined) t.dueDate = due as string;
    // Mostly an earlier task, else a later one (parents arriving after
    // their subtasks), a missing one, itself or none.
    const roll = r.next();
    if (i > 0 && roll < 0.5) t.parentId = ids[Math.floor(r.next() * i)];
    else if (roll < 0.6) t.parentId = r.pick(ids);
    else if (roll < 0.65) t.parentId = "ghost";
    else if (roll < 0.67) t.parentId = id;
    if (r.next() < 0.1) t.archived = true;
    if (r.next() < 0.03) t.archivedAt = "2026-01-01T00:00:00.000Z";
    if (r.next() < 0.6) t.rank = Math.floor(r.next() * 50) / 4;
    else t.sortOrder = Math.floor(r.next() * 40);
    if (r.next() < 0.3) t.listId = r.pick(["l1", "l2"]);
    return t;
  });
}

interface Expected { id: string; shown: number; completed: number; listed: number; list: string | null; manual: number | null; due: number | null; day: number | null }

// What the screens work out from the records: the listed tasks of each
// profile (live and not archived), each task's effective due through them.
async function fromRecords(db: OwnedDatabase): Promise<Expected[]> {
  const all = (await db.adapter.query("tasks", { includeDeleted: true })) as TaskRecord[];
  const listed = all.filter((t) => !t.deletedAt && !isArchived(t));
  const byProfile = new Map<unknown, TaskRecord[]>();
  for (const t of listed) (byProfile.get(t.profileId ?? null) ?? byProfile.set(t.profileId ?? null, []).get(t.profileId ?? null)!).push(t);
  const index = new Map([...byProfile].map(([p, tasks]) => [p, indexTasks(tasks)]));
  return all.map((t) => {
    const due = effectiveDue(t, index.get(t.profileId ?? null) ?? new Map());
    const manual = storedOrder(t);
    return {
      id: t.id, shown: listed.includes(t) ? 1 : 0, completed: t.completed ? 1 : 0, listed: t.listId ? 1 : 0,
      list: typeof t.listId === "string" ? t.listId : null, manual: Number.isFinite(manual) ? manual : null,
      due, day: due === null ? null : startOfDay(new Date(due)).getTime(),
    };
  }).sort((a, b) => (a.id < b.id ? -1 : 1));
}

const stored = (db: OwnedDatabase, storage = fake): Expected[] =>
  storage.rows(db.databaseName, `SELECT id, shown, completed, listed, list_id AS list, manual, due, day FROM ${TASK_ORDER_TABLE} ORDER BY id`)
    .map((r) => ({ ...r, due: r.due === null ? null : Number(r.due), day: r.day === null ? null : Number(r.day) }) as unknown as Expected);

describe("the task orders kept beside the tasks", () => {
  it("equal the screens' own working out after every kind of write, over a generated tree", async () => {
    const db = await open();
    const tasks = generated(240, 7);
    // Written in pieces, each kind of write: a batch, single puts, a
    // transaction of several.
    await db.adapter.tx((ops) => ops.putMany!("tasks", tasks.slice(0, 100)));
    for (const t of tasks.slice(100, 140)) await db.adapter.put("tasks", t);
    await db.adapter.tx(async (ops) => { for (const t of tasks.slice(140)) await ops.put("tasks", t); });
    expect(stored(db)).toEqual(await fromRecords(db));

    const r = random(11);
    const current = new Map(tasks.map((t) => [t.id, t]));
    const some = () => current.get(r.pick([...current.keys()]))!;
    const steps: [string, () => Promise<void>][] = [
      ["a due changed", async () => { const t = some(); await db.adapter.put("tasks", { ...t, dueDate: r.pick(DUES) ?? null }); }],
      ["a due removed", async () => { const { dueDate: _, ...t } = some(); await db.adapter.put("tasks", t); }],
      ["a parent changed", async () => { const t = some(); await db.adapter.put("tasks", { ...t, parentId: some().id }); }],
      ["archived", async () => { const t = some(); await db.adapter.put("tasks", { ...t, archived: !t.archived }); }],
      ["deleted", async () => { await db.adapter.delete("tasks", some().id); }],
      ["restored", async () => { const t = some(); await db.adapter.restore("tasks", { ...t }); }],
      ["restored deleted", async () => { const t = some(); await db.adapter.restore("tasks", { ...t, deletedAt: "2026-02-01T00:00:00.000Z" }); }],
      ["purged", async () => { await db.adapter.purge("tasks", some().id); }],
      ["ranked", async () => { const t = some(); await db.adapter.put("tasks", { ...t, rank: r.next() * 10, completed: !t.completed }); }],
      ["several in one transaction", async () => {
        await db.adapter.tx(async (ops) => {
          for (let i = 0; i < 5; i++) { const t = some(); await ops.put("tasks", { ...t, dueDate: r.pick(DUES) ?? null, parentId: some().id }); }
        });
      }],
    ];
    for (let i = 0; i < 120; i++) {
      const [name, step] = r.pick(steps);
      await step();
      for (const t of (await db.adapter.query("tasks", { includeDeleted: true })) as TaskRecord[]) current.set(t.id, t);
      const want = await fromRecords(db);
      expect(stored(db), `step ${i}: ${name}`).toEqual(want);
    }
  });

  it("leave nothing of a write whose transaction rolled back", async () => {
    const db = await open();
    await db.adapter.tx((ops) => ops.putMany!("tasks", [{ id: "p", title: "p", completed: false, dueDate: "2026-03-01" }, { id: "c", title: "c", completed: false, parentId: "p" }]));
    const before = stored(db);
    await expect(db.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "p", title: "p", completed: false, dueDate: "2026-04-01" });
      throw new Error("undo");
    })).rejects.toThrow("undo");
    expect(stored(db)).toEqual(before);
    expect(before.find((r) => r.id === "c")?.due).toBe(new Date(2026, 2, 1).getTime());
  });

  it("are filled when an older database has none, or one of another version or wall clock", async () => {
    // Tasks written before the orders were kept: the adapter alone.
    const leaf = await openOwnedLeaf(fake.invoke, "fgv2.3.acc.2.g1");
    const bare = createSqlRecordAdapter({ name: "old", leaf, collections: recordCollections() });
    await bare.init();
    const tasks = generated(80, 3);
    await bare.tx((ops) => ops.putMany!("tasks", tasks));
    await bare.close();
    process.env.TZ = "America/New_York";
    let db = await open();
    expect(db.databaseName).toBe("fgv2.3.acc.2.g1");
    const newYork = stored(db);
    expect(newYork).toHaveLength(80);
    expect(newYork).toEqual(await fromRecords(db));
    await db.close();

    // Read on another clock, a wall-clock date falls on another instant.
    process.env.TZ = "Asia/Tokyo";
    db = await open();
    const tokyo = stored(db);
    expect(tokyo).toEqual(await fromRecords(db));
    expect(tokyo).not.toEqual(newYork);
    await db.close();

    // A table of an older version is filled again, whatever it held.
    fake.rows("fgv2.3.acc.2.g1", `UPDATE derived_orders SET version = ${TASK_ORDER_VERSION - 1}`);
    fake.rows("fgv2.3.acc.2.g1", `UPDATE ${TASK_ORDER_TABLE} SET due = 1, day = 1, shown = 0`);
    db = await open();
    expect(stored(db)).toEqual(tokyo);
  });

  it("follow a clock changed while the database is open", async () => {
    process.env.TZ = "Europe/Berlin";
    const db = await open();
    await db.adapter.tx((ops) => ops.putMany!("tasks", generated(40, 5)));
    process.env.TZ = "Pacific/Auckland";
    await db.adapter.put("tasks", { id: "new", title: "n", completed: false, dueDate: "2026-03-01" });
    expect(stored(db)).toEqual(await fromRecords(db));
  });
});

// Two desktops of one account through one service: the subtask's row on
// the other device follows its parent's changes as sync applies them.
describe("the task orders on two devices", () => {
  async function device(writerId: string) {
    const storage = await createSqlJsInvoke();
    const db = await open(storage);
    const journal = syncJournal(db.adapter, { writerId, now: () => "2026-03-01T00:00:00.000Z" });
    return { storage, db, journal, adapter: journal.adapter };
  }
  const sync = (journal: SyncJournal, service: FakeService) => syncCollection({ journal, client: service.client("tasks") }, "tasks");
  const rowOf = (d: Awaited<ReturnType<typeof device>>, id: string) => stored(d.db, d.storage).find((r) => r.id === id);

  it("move an undated subtask when its parent arrives, changes its date, is archived or deleted on the other device", async () => {
    const service = new FakeService();
    const a = await device("w-a");
    const b = await device("w-b");
    const task = (id: string, extra: Partial<TaskRecord> = {}): TaskRecord => ({ id, title: id, completed: false, profileId: "human", ...extra });
    const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

    // The subtask arrives before its parent: undated, for now.
    await a.adapter.put("tasks", task("child", { parentId: "parent" }));
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "child")).toMatchObject({ shown: 1, due: null, day: null });

    await a.adapter.put("tasks", task("parent", { dueDate: "2026-03-05" }));
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "child")).toMatchObject({ due: day(2026, 3, 5), day: day(2026, 3, 5) });

    await a.adapter.put("tasks", task("parent", { dueDate: "2026-03-01T18:00:00.000+01:00" }));
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "child")).toMatchObject({ due: new Date(2026, 2, 1, 18).getTime(), day: day(2026, 3, 1) });

    await a.adapter.put("tasks", task("parent", { dueDate: "2026-03-01T18:00:00.000+01:00", archived: true }));
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "child")).toMatchObject({ due: null, day: null });

    await a.adapter.put("tasks", task("parent", { dueDate: "2026-04-01" }));
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "child")).toMatchObject({ day: day(2026, 4, 1) });

    await a.adapter.delete("tasks", "parent");
    await sync(a.journal, service);
    await sync(b.journal, service);
    expect(rowOf(b, "parent")).toMatchObject({ shown: 0 });
    expect(rowOf(b, "child")).toMatchObject({ shown: 1, due: null });
    expect(stored(b.db, b.storage)).toEqual(await fromRecords(b.db));
  });
});

// The first screen read in SQL against the lanes worked out from every task,
// over generated trees (ancestors dated and not, ranks and creation orders,
// lists, tags, dates written in several zones) read on several clocks.
describe("the first lanes read in SQL", () => {
  const LISTS = ["l2", "l1"];
  const NEAR = [
    undefined, null, "bad", "2026-03-01", "2026-03-02", "2026-02-27", "2026-03-01T23:30:00.000+05:30", "2026-03-01T00:10:00-08:00",
    "2026-03-01T18:00:00.000Z", "2026-03-02T02:00:00.000Z", "2026-02-28T23:00:00.000Z", "2026-03-09", "2026-04-01T12:00:00+01:00",
  ];
  function tree(count: number, seed: number): TaskRecord[] {
    const r = random(seed);
    const ids = Array.from({ length: count }, (_, i) => `k${String(i).padStart(3, "0")}`);
    return ids.map((id, i) => {
      const t: TaskRecord = { id, title: `task ${id}`, completed: r.next() < 0.2, profileId: r.next() < 0.9 ? "human" : "agent" };
      const due = r.pick(NEAR);
      if (due !== undefined) t.dueDate = due as string;
      const roll = r.next();
      if (i > 0 && roll < 0.55) t.parentId = ids[Math.floor(r.next() * i)];
      else if (roll < 0.62) t.parentId = r.pick(ids);
      else if (roll < 0.64) t.parentId = id;
      if (r.next() < 0.08) t.archived = true;
      if (r.next() < 0.5) t.rank = Math.floor(r.next() * 8);
      else t.sortOrder = Math.floor(r.next() * 8);
      if (r.next() < 0.35) t.listId = r.pick(["l1", "l2", "l3"]);
      if (r.next() < 0.5) t.tagIds = r.pick([["g1"], ["g2"], ["g1", "g2"], []]);
      return t;
    });
  }

  it.each([
    ["America/New_York", 1], ["Asia/Kolkata", 2], ["Pacific/Chatham", 3], ["Europe/London", 4],
  ])("equal the whole read's lanes, counts and subtasks on %s", async (tz, seed) => {
    process.env.TZ = tz;
    const db = await open();
    const tasks = tree(220, seed);
    await db.adapter.tx((ops) => ops.putMany!("tasks", tasks));
    const now = new Date(2026, 2, 1, 10);
    const tomorrow = addDays(new Date(2026, 2, 1), 1).getTime();
    const listed = ((await db.adapter.query("tasks", {})) as TaskRecord[]).filter((t) => t.profileId === "human" && !isArchived(t));
    const lists = LISTS.map((id, i) => ({ id, name: id, color: null, sortOrder: i, profileId: "human" }));
    const sql = { all: async (text: string, params?: readonly (string | number)[]) => fake.rows(db.databaseName, text, params) as never };
    for (const tags of [[], ["g1"]]) {
      const whole = buildViews({ tasks: listed, lists, tags, now, lingering: new Set() });
      for (const roots of [3, 1000]) {
        const first = (await firstLanes(sql, "records", { profile: "human", tomorrow, lists: LISTS, tags, roots }))!;
        const byId = new Map([...first.records].map(([id, t]) => [id, t as TaskRecord]));
        for (const lane of ORDERED_LANES) {
          const { ids, whole: all, count } = first.lanes[lane];
          const rows = depthFirst(ids.map((id) => byId.get(id)!), byId);
          const want = whole[lane].slice(0, all ? undefined : rows.length);
          const shape = (list: typeof rows) => list.map((r) => [r.task.id, r.depth, r.context]);
          expect(shape(rows), `${lane}, ${roots} heads, tags ${tags}`).toEqual(shape(want));
          expect(count).toBe(whole[lane].length);
          expect(all ? rows.length : Math.min(roots, rows.length)).toBeLessThanOrEqual(whole[lane].length);
          for (const r of rows) expect(first.subtasks.get(r.task.id) ?? { done: 0, total: 0 }).toEqual(whole.subtasks.get(r.task.id) ?? { done: 0, total: 0 });
        }
        expect(first.counts).toEqual(whole.counts);
        expect(first.listCounts).toEqual(new Map(LISTS.map((id) => [id, whole.listCounts.get(id)])));
      }
    }
  });

  it("give way to the whole read where a shown task's order is not a number", async () => {
    const db = await open();
    await db.adapter.put("tasks", { id: "odd", title: "odd", completed: false, profileId: "human", sortOrder: "first" });
    const sql = { all: async (text: string, params?: readonly (string | number)[]) => fake.rows(db.databaseName, text, params) as never };
    expect(await firstLanes(sql, "records", { profile: "human", tomorrow: Date.now(), lists: [], tags: [], roots: 24 })).toBeNull();
  });
});
