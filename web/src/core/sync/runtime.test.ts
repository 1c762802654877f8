// The runtime over a real IndexedDB store, an in-memory service and a fake
// clock: shared and serialised requests, the gate's usable rule, the
// catch-up period, the offline local-copy fallback, halts and the policy.
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it, vi } from "vitest";
import { indexedDbDatabases } from "../store/indexeddb";
import { syncJournal } from "./journal";
import { createSyncRuntime, type LocalOverrides, type SyncRuntimeDeps } from "./runtime";
import { FakeService, fakeClock } from "./testkit";
import { ExchangeError } from "./exchange/errors";

// The fake clock lets storage work run through many turns of the event loop
// at every step: on a loaded machine a test takes longer than the runner's
// default.
vi.setConfig({ testTimeout: 30_000 });

function overrides(start: Record<string, unknown> = {}): LocalOverrides & { values: Record<string, unknown> } {
  const values = { ...start };
  return { values, read: (k) => values[k], write: (k, v) => void (values[k] = v), remove: (k) => void delete values[k] };
}

async function subject(options: { service?: FakeService; factory?: IDBFactory; writerId?: string; visible?: boolean; online?: boolean; deps?: Partial<SyncRuntimeDeps> } = {}) {
  const service = options.service ?? new FakeService();
  const clock = fakeClock(0, () => 0.5);
  const db = await indexedDbDatabases({ factory: () => options.factory ?? new IDBFactory() }).open("acc", "g1");
  const writerId = options.writerId ?? "w-a";
  const journal = syncJournal(db.adapter, { writerId });
  const page = { online: options.online ?? true, visible: options.visible ?? false, fire: { online: () => undefined, visible: () => undefined } as { online(): void; visible(): void } };
  let accountCalls = 0;
  const runtime = createSyncRuntime({
    identity: { accountId: "acc", deviceId: "dev", generation: "g1", writerId },
    journal,
    client: (c) => service.client(c),
    registerReplica: async () => ({}),
    heads: async (cursors) => service.heads(cursors),
    account: async () => { accountCalls++; if (service.faults.failWith) throw service.faults.failWith; return { accountId: "acc" }; },
    assertAuthority: () => undefined,
    platform: "browser",
    overrides: overrides(),
    clock,
    cooldownMs: () => 0,
    enabled: ["tasks", "tags", "userSettings"],
    page: {
      online: () => page.online,
      visible: () => page.visible,
      listen: (on) => { page.fire = on; return () => undefined; },
    },
    warn: () => undefined,
    ...options.deps,
  });
  return { service, clock, db, journal, runtime, page, accountCalls: () => accountCalls };
}

describe("requestSync", () => {
  it("makes a collection usable; a second ask for a usable one sends nothing; two asks at once share one run", async () => {
    const s = await subject();
    expect(s.runtime.isUsable("tasks")).toBe(false);
    const [one, two] = [s.runtime.requestSync({ collections: ["tasks"], intent: "prepare" }), s.runtime.requestSync({ collections: ["tasks"], intent: "prepare" })];
    expect(one).toBe(two);
    await one;
    expect(s.runtime.isUsable("tasks")).toBe(true);
    const sent = s.service.requests.length;
    await s.runtime.requestSync({ collections: ["tasks"], intent: "prepare" });
    expect(s.service.requests.length).toBe(sent);
    expect(s.accountCalls()).toBe(1);
    expect(s.runtime.status().models.find((m) => m.collection === "tasks")).toEqual({ collection: "tasks", cursor: 0, observedHead: 0, held: false });
  });

  it("after a reload, complete copies with nothing to push are confirmed by one heads request", async () => {
    const factory = new IDBFactory();
    const first = await subject({ factory });
    await first.runtime.requestSync({ collections: ["tasks", "tags", "userSettings"] });
    await first.journal.adapter.put("tags", { id: "local" });
    first.runtime.close();
    await first.db.close();
    const s = await subject({ factory, service: first.service });
    s.service.requests = [];
    const heads = s.service.headsRequests;
    await s.runtime.requestSync({ collections: ["tasks", "tags", "userSettings"] });
    expect(s.service.headsRequests - heads).toBe(1);
    // Only the collection with something to push went further.
    expect([...new Set(s.service.requests.map((r) => r.collection))]).toEqual(["tags"]);
    expect(["tasks", "tags", "userSettings"].every((c) => s.runtime.isUsable(c))).toBe(true);
  });

  it.each([
    [{ collections: ["nope"] }, "v2_runtime_model_not_enabled"],
    [{ collections: ["tasks", "tasks"] }, "v2_runtime_model_not_enabled"],
  ])("refuses %j with %s", async (request, code) => {
    const s = await subject();
    await expect(s.runtime.requestSync(request)).rejects.toMatchObject({ code });
  });

  it("after close every call fails with the authority code", async () => {
    const s = await subject();
    s.runtime.close();
    await expect(s.runtime.requestSync()).rejects.toMatchObject({ code: "v2_runtime_authority_changed" });
    expect(s.runtime.isUsable("tasks")).toBe(false);
  });

  it("a halting code halts once and refuses every later sync with it", async () => {
    const s = await subject();
    const statuses: (string | null)[] = [];
    s.runtime.subscribe((st) => statuses.push(st.halted));
    s.service.faults.failWith = new ExchangeError("v2_device_not_found", { status: 404 });
    await expect(s.runtime.requestSync({ collections: ["tasks"] })).rejects.toMatchObject({ code: "v2_device_not_found" });
    expect(s.runtime.halted()).toBe("v2_device_not_found");
    await expect(s.runtime.requestSync({ collections: ["tags"] })).rejects.toMatchObject({ code: "v2_device_not_found" });
    expect(statuses.filter((h) => h === "v2_device_not_found").length).toBeGreaterThan(0);
    expect(s.runtime.status().models.find((m) => m.collection === "tasks")).toMatchObject({ held: true, reason: "v2_device_not_found" });
  });

  it("offline, a prepare request serves a complete local copy and retries every 30 s; without one it fails", async () => {
    const factory = new IDBFactory();
    const first = await subject({ factory });
    await first.runtime.requestSync({ collections: ["tasks"] });
    first.runtime.close();
    await first.db.close();

    const s = await subject({ factory, service: first.service, online: false });
    s.service.faults.failWith = new TypeError("Failed to fetch");
    const report = await s.runtime.requestSync({ collections: ["tasks"], intent: "prepare" });
    expect(report.local).toEqual(["tasks"]);
    expect(s.runtime.isUsable("tasks")).toBe(true);
    await expect(s.runtime.requestSync({ collections: ["tags"], intent: "prepare" })).rejects.toThrow("Failed to fetch");
    expect(s.runtime.isUsable("tags")).toBe(false);
    // Back online: the 30 s retry syncs it for real.
    s.service.faults.failWith = null;
    s.page.online = true;
    const before = s.accountCalls();
    await s.clock.advance(30_000);
    expect(s.accountCalls()).toBe(before + 1);
    expect(s.runtime.status().models.find((m) => m.collection === "tasks")?.held).toBe(false);
  });

  it("the 30 s retry tries every collection served from the local copy, not only the first request's", async () => {
    const factory = new IDBFactory();
    const first = await subject({ factory });
    await first.runtime.requestSync({ collections: ["tasks", "tags"] });
    first.runtime.close();
    await first.db.close();

    const s = await subject({ factory, service: first.service, online: false });
    s.service.faults.failWith = new TypeError("Failed to fetch");
    expect((await s.runtime.requestSync({ collections: ["tasks"], intent: "prepare" })).local).toEqual(["tasks"]);
    await s.clock.advance(10_000);
    expect((await s.runtime.requestSync({ collections: ["tags"], intent: "prepare" })).local).toEqual(["tags"]);
    // The service answers again without the page saying so; no scheduler
    // runs (the start never came), so only the retry syncs them.
    s.service.faults.failWith = null;
    s.page.online = true;
    await s.clock.advance(20_000);
    const held = (c: string) => s.runtime.status().models.find((m) => m.collection === c)?.held;
    expect([held("tasks"), held("tags")]).toEqual([false, false]);
    // Synced: nothing is retried any more.
    const calls = s.accountCalls();
    await s.clock.advance(60_000);
    expect(s.accountCalls()).toBe(calls);
  });

  it("waits out the rate window up to the limit when asked to", async () => {
    const s = await subject();
    let failures = 2;
    const limited = await subject({ service: s.service, deps: { account: async () => {
      if (failures-- > 0) throw new ExchangeError("v2_sync_rate_limited", { status: 429 });
      return { accountId: "acc" };
    } } });
    const pending = limited.runtime.requestSync({ collections: ["tasks"], awaitRateWindow: true });
    await limited.clock.advance(2_000);
    await pending;
    expect(limited.runtime.isUsable("tasks")).toBe(true);
  });
});

describe("catch-up scheduling", () => {
  it("with nothing changing the period grows 30, 60, 120, 240, 300, 300 s, one heads request a tick", async () => {
    const s = await subject();
    await s.runtime.start();
    await s.clock.advance(2_000);
    const ticks: number[] = [];
    const startHeads = s.service.headsRequests;
    for (let i = 0; i < 6; i++) {
      ticks.push(s.runtime.scheduler.period);
      await s.clock.advance(s.runtime.scheduler.period);
    }
    expect(ticks).toEqual([30_000, 60_000, 120_000, 240_000, 300_000, 300_000]);
    expect(s.service.headsRequests - startHeads).toBe(6);
  });

  it("a halting answer to heads halts the runtime and stops the ticks", async () => {
    const s = await subject();
    await s.runtime.start();
    await s.clock.advance(2_000);
    s.service.faults.failWith = new ExchangeError("v2_writer_retired", { status: 409 });
    await s.clock.advance(30_000);
    expect(s.runtime.halted()).toBe("v2_writer_retired");
    expect(s.runtime.scheduler.active).toBe(false);
  });

  it("a local commit resets the period and pushes the written collection a second later", async () => {
    const s = await subject();
    await s.runtime.start();
    await s.clock.advance(2_000);
    await s.clock.advance(30_000);
    await s.clock.advance(60_000);
    expect(s.runtime.scheduler.period).toBe(120_000);
    await s.journal.adapter.put("tasks", { id: "t", title: "new" });
    expect(s.runtime.scheduler.period).toBe(30_000);
    await s.clock.advance(1_000);
    expect(s.service.log("tasks").map((f) => f.recordId)).toEqual(["t"]);
  });

  it("a change on the service reaches the other device at its next tick", async () => {
    const service = new FakeService();
    const a = await subject({ service, writerId: "w-a" });
    const b = await subject({ service, writerId: "w-b", visible: true });
    await a.runtime.start();
    await b.runtime.start();
    await a.clock.advance(2_000);
    await b.clock.advance(2_000);
    await a.journal.adapter.put("tasks", { id: "shared", title: "from A" });
    await a.clock.advance(1_000);
    // Visible without a real-time channel: B ticks within 15 s + jitter.
    await b.clock.advance(16_500);
    expect(await b.db.adapter.get("tasks", "shared")).toMatchObject({ title: "from A" });
  });

  it("a start the service refused stays blocked until a later request syncs the initial collections, then runs as a ready one", async () => {
    const s = await subject();
    s.service.faults.failWith = new ExchangeError("v2_sync_unavailable", { status: 503 });
    await s.runtime.start();
    expect(s.runtime.status().initial).toEqual({ state: "blocked", capability: "catalog:userSettings", code: "v2_sync_unavailable" });
    expect(s.runtime.scheduler.active).toBe(false);
    // A retry that fails again changes nothing.
    await expect(s.runtime.requestSync({ retryBlocked: false })).rejects.toMatchObject({ code: "v2_sync_unavailable" });
    expect(s.runtime.status().initial.state).toBe("blocked");
    delete s.service.faults.failWith;
    // A view's request that gets through tries the start's collections again.
    await s.runtime.requestSync({ collections: ["tasks"] });
    await s.clock.advance(10);
    expect(s.runtime.status().initial).toEqual({ state: "ready" });
    expect(s.runtime.scheduler.active).toBe(true);
    await s.journal.adapter.put("tasks", { id: "t", title: "after the retry" });
    await s.clock.advance(1_000);
    expect(s.service.log("tasks").map((f) => f.recordId)).toEqual(["t"]);
  });

  // Records written in one transaction whose commit no queued sync
  // followed: they wait in the outbox and still go out, all of them, within
  // the time given. The old scheduler dropped such commits, and the change
  // stayed here until the next write of the same collection.
  const both = (s: Awaited<ReturnType<typeof subject>>, id: string) => s.journal.adapter.tx(async (ops) => {
    await ops.put("tasks", { id, title: "written with its tag" });
    await ops.put("tags", { id, name: "written with its task" });
  });
  it.each([
    ["before the start's own sync ended, the collections usable through a view's request first", 2_000, async () => {
      const factory = new IDBFactory();
      const first = await subject({ factory });
      await first.runtime.requestSync();
      first.runtime.close();
      await first.db.close();
      const s = await subject({ factory, service: first.service });
      // The view's gate asks before the start does: confirmed by heads.
      await s.runtime.requestSync({ collections: ["tasks", "tags"], intent: "prepare" });
      await both(s, "r1");
      expect(s.runtime.status().initial.state).toBe("pending");
      await s.runtime.start();
      expect(s.runtime.status().initial).toEqual({ state: "ready" });
      return s;
    }],
    ["while automatic delivery was off, once it is on again", 2_000, async () => {
      const s = await subject();
      await s.runtime.start();
      await s.clock.advance(2_000);
      s.runtime.setAutomaticDelivery(false);
      await both(s, "r1");
      await s.clock.advance(60_000);
      expect(s.service.log("tasks")).toEqual([]);
      s.runtime.setAutomaticDelivery(true);
      return s;
    }],
    ["while a sync of another collection failed (which empties the queue), at the next tick", 31_000, async () => {
      let release = () => undefined as void;
      const stalled = new Promise<void>((r) => { release = r; });
      const service = new FakeService();
      const s = await subject({ service, deps: {
        client: (c) => {
          const real = service.client(c);
          if (c !== "userSettings") return real;
          return { ...real, async pullPage(cursor, token, limit) {
            if (stall) { await stalled; throw new ExchangeError("v2_sync_unavailable", { status: 503 }); }
            return real.pullPage(cursor, token, limit);
          } };
        },
      } });
      let stall = false;
      await s.runtime.start();
      await s.clock.advance(2_000);
      stall = true;
      await s.journal.adapter.put("userSettings", { id: "u" });
      await s.clock.advance(1_000);
      // The settings' sync waits on the service while the two are written.
      await both(s, "r1");
      release();
      await s.clock.advance(2_000);
      expect(s.runtime.status().models.find((m) => m.collection === "userSettings")?.reason).toBe("v2_sync_unavailable");
      expect(s.service.log("tasks")).toEqual([]);
      stall = false;
      return s;
    }],
  ])("a change written %s goes out", async (_when, within, arrange) => {
    const s = await arrange();
    await s.clock.advance(within);
    expect(s.service.log("tasks").map((f) => f.recordId)).toEqual(["r1"]);
    expect(s.service.log("tags").map((f) => f.recordId)).toEqual(["r1"]);
    expect(await s.journal.pendingCollections()).toEqual(new Set());
  });

  // A collection whose first sync (the rest's, after the start) failed is
  // tried again by the ticks, at their growing period, and what another
  // device wrote meanwhile comes in with no view asking for it. The old
  // scheduler retried only usable collections, so such a one waited for a
  // view.
  it.each([
    ["refused it once", new ExchangeError("v2_sync_unavailable", { status: 503 }), 1, [30_000]],
    ["could not be reached for it at the first sync and the next two ticks", new TypeError("Failed to fetch"), 3, [30_000, 90_000, 210_000]],
  ])("a collection whose first sync failed is tried at the ticks: the service %s", async (_how, fault, failures, ticks) => {
    const service = new FakeService();
    const b = await subject({ service, writerId: "w-b" });
    await b.runtime.start();
    await b.clock.advance(2_000);
    let left = failures;
    const tried: number[] = [];
    // The first request of a fresh copy of tags fails while `left` lasts.
    const a = await subject({ service, deps: {
      client: (c) => {
        const real = service.client(c);
        if (c !== "tags") return real;
        return { ...real, async start(req) {
          tried.push(a.clock.now());
          if (left-- > 0) throw fault;
          return real.start(req);
        } };
      },
    } });
    await a.runtime.start();
    await a.clock.advance(2_000);
    expect(tried).toHaveLength(1);
    expect(a.runtime.status().models.find((m) => m.collection === "tags")).toMatchObject({ held: true, reason: expect.any(String) });
    await b.journal.adapter.put("tags", { id: "from-b", name: "written on the other device" });
    await b.clock.advance(1_000);
    expect(service.log("tags").map((f) => f.recordId)).toEqual(["from-b"]);
    // Each tick tries it once; a failure doubles the period as any other
    // failed tick does.
    await a.clock.advance((ticks.at(-1) as number) - a.clock.now() + 1_000);
    expect(tried.slice(1)).toEqual(ticks);
    expect(await a.db.adapter.get("tags", "from-b")).toMatchObject({ name: "written on the other device" });
    expect(a.runtime.status().models.find((m) => m.collection === "tags")).toEqual({ collection: "tags", cursor: 1, observedHead: 1, held: false });
    // Synced: the ticks after it try it no more.
    await a.clock.advance(600_000);
    expect(tried).toHaveLength(ticks.length + 1);
  });

  it("turning automatic delivery off stops the scheduler and is kept as the local override", async () => {
    const s = await subject();
    await s.runtime.start();
    s.runtime.setAutomaticDelivery(false);
    expect(s.runtime.scheduler.active).toBe(false);
    expect(s.runtime.status().automaticDelivery).toBe(false);
    s.runtime.setAutomaticDelivery(true);
    expect(s.runtime.scheduler.active).toBe(true);
  });
});

describe("device policy", () => {
  it("starts per platform, takes the next revision and refuses stale or invalid ones", async () => {
    const s = await subject();
    expect(s.runtime.status().policy).toEqual({ revision: 1, strategy: "on_demand" });
    await expect(s.runtime.setDevicePolicy({ revision: 3, strategy: "working_set" })).rejects.toMatchObject({ code: "v2_device_policy_stale" });
    await expect(s.runtime.setDevicePolicy({ revision: 2, strategy: "working_set", overrides: { colour: "red" } })).rejects.toMatchObject({ code: "v2_device_policy_invalid" });
    await expect(s.runtime.selectDeviceStrategy("everything")).rejects.toMatchObject({ code: "v2_device_strategy_unknown" });
    await s.runtime.setDevicePolicy({ revision: 2, strategy: "working_set", overrides: { media: "all" } });
    expect(s.runtime.status().effective).toMatchObject({ bodies: "working_set", media: "all", network: "unmetered" });
    await s.runtime.selectDeviceStrategy("offline_replica");
    expect(s.runtime.status().policy).toEqual({ revision: 3, strategy: "offline_replica" });
  });
});
