// Devices, each with its own IndexedDB store, its own sign-in session and
// its own sync runtime, against one service double over loopback: three of
// one account, and two or three accounts sharing a group scope. Seeded
// interleavings of about 200 operations (writes, deletes, syncs, offline
// windows, reloads, lost push answers) end with equal stores, and a
// further sync changes nothing.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import { useServiceDouble } from "../workspace/testkit";
import { IDBFactory } from "fake-indexeddb";
import { indexedDbDatabases } from "../store/indexeddb";
import { sessionJson } from "../generation/request";
import { closeDevices, devicesOf as devicesAt, overrides, scopeDevicesOf, writeNote, type Device, type Devices } from "./devices.testkit";
import { openWorkspaceSync } from "./workspace";
import { rng } from "./testkit";
import { recordStoreOver } from "../store/records";
import { PIECE_TARGET } from "../store/payloads";
import { mediaRecordBytes, writeMediaPieces } from "../workspace/media";
import { settledParents } from "../workspace/folders";

const double = useServiceDouble();
const COLLECTIONS = ["tasks", "events"];
const devicesOf = (count: number) => devicesAt(double.d, count, [...COLLECTIONS, "files", "userSettings"]);

async function syncDevice(d: Device) {
  installAuthSession(d.session);
  await d.sync.runtime.requestSync({ collections: COLLECTIONS, retryBlocked: false });
}

async function contents(d: Device) {
  const out: Record<string, unknown[]> = {};
  for (const c of COLLECTIONS) out[c] = await d.db.adapter.query(c, { includeDeleted: true });
  return out;
}

describe("payloads", () => {
  test("a file's body is uploaded before its catalog is pushed and fetched by the other device", async () => {
    const { devices: [a, b] } = await devicesOf(2);
    const body = "# A note\n\nwritten on A";
    const bodyRef = await writeNote(a, "f1", "A note", body, "body-1");
    await a.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    expect(await b.db.adapter.get("files", "f1")).toMatchObject({ title: "A note", bodyRef });
    expect(await b.db.adapter.get("_payloads", bodyRef.id)).toBeNull();
    expect(await b.sync.fetchPayload(bodyRef)).toBe(body);
    await b.db.adapter.purge("_payloads", bodyRef.id);
    // With every file kept on the device, the body comes down in the
    // background without being asked for.
    await b.sync.runtime.selectDeviceStrategy("offline_replica");
    for (let i = 0; i < 50 && !(await b.db.adapter.get("_payloads", bodyRef.id)); i++) await new Promise((r) => setTimeout(r, 50));
    expect(await b.db.adapter.get("_payloads", bodyRef.id)).toMatchObject({ content: body });
    expect(b.sync.runtime.status().hydration).toMatchObject({ completedBytes: bodyRef.byteLength, totalBytes: bodyRef.byteLength });
    await closeDevices([a, b]);
  }, 60_000);
});

describe("sounds kept in pieces", () => {
  test("go up sealed a chunk per piece and come down on the other device piece by piece", async () => {
    const { devices: [a, b] } = await devicesAt(double.d, 2, ["media", "userSettings"]);
    const bytes = new Uint8Array(2 * PIECE_TARGET + 777);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13 + (i >> 10)) & 255;
    // What goes to the object store: the sealed body's length.
    const sent: number[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      if (init?.method === "PUT" && String(input).includes("/objects/")) sent.push(new Blob([init.body as BlobPart]).size);
      return realFetch(input, init);
    }) as typeof fetch;
    installAuthSession(a.session);
    const storeA = recordStoreOver(a.sync.journal.adapter);
    const stored = await writeMediaPieces(storeA, "media-m1", new Blob([bytes]));
    await storeA.transaction(async (tx) => {
      await tx.writePayload(stored.ref, stored.manifest);
      await tx.put("media", { id: "m1", mediaType: "audio/wav", byteLength: bytes.length, sha256: stored.sha256, payloadRef: stored.ref });
    });
    try {
      await a.sync.runtime.requestSync({ collections: ["media"], retryBlocked: false });
    } finally {
      globalThis.fetch = realFetch;
    }
    // A header, the bytes, and a tag per piece.
    expect(sent).toEqual([37 + bytes.length + 3 * 16]);
    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: ["media"], retryBlocked: false });
    const storeB = recordStoreOver(b.db.adapter, { fetchPayload: b.sync.fetchPayload });
    // What comes down: the header, then the chunks as ranges, never the
    // whole sealed object at once.
    const ranges: (string | null)[] = [];
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      if ((init?.method ?? "GET") === "GET" && String(input).includes("/objects/")) ranges.push(new Headers(init?.headers).get("range"));
      return realFetch(input, init);
    }) as typeof fetch;
    let got: Uint8Array | null;
    try {
      got = await storeB.transaction(async (tx) => mediaRecordBytes(tx, (await tx.get("media", "m1"))!));
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(ranges).toEqual(["bytes=0-36", `bytes=37-${37 + bytes.length + 3 * 16 - 1}`]);
    expect(got && Buffer.from(got).equals(Buffer.from(bytes))).toBe(true);
    const rows = await b.db.adapter.query("_payloads", {});
    expect(rows.map((r) => r.id).sort()).toEqual(["media-m1", "media-m1/0", "media-m1/1", "media-m1/2"]);
    await closeDevices([a, b]);
  }, 60_000);
});

describe("bodies that race", () => {
  const refOf = (id: string, text: string) => ({ id, byteLength: new TextEncoder().encode(text).length, mediaType: "text/markdown" });
  const writeBody = (d: Device, fileId: string, ref: ReturnType<typeof refOf>, text: string) => d.sync.journal.adapter.tx(async (ops) => {
    await ops.put("_payloads", { ...ref, content: text });
    await ops.put("files", { id: fileId, title: "Race", bodyRef: ref });
  });
  // A file's body on a device: kept there, else from the service.
  const bodyOf = async (d: Device, file: Record<string, unknown>) => {
    const ref = file.bodyRef as ReturnType<typeof refOf>;
    const kept = await d.db.adapter.get("_payloads", ref.id);
    if (typeof kept?.content === "string") return kept.content;
    installAuthSession(d.session);
    return d.sync.fetchPayload(ref);
  };
  const syncFiles = async (d: Device) => {
    installAuthSession(d.session);
    await d.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
  };

  test("a hydrating read in a transaction fetches the body between transactions and keeps it", async () => {
    const { devices: [a, b] } = await devicesOf(2);
    const ref = refOf("race-open", "# Written on A");
    await writeBody(a, "f-open", ref, "# Written on A");
    await syncFiles(a);
    await syncFiles(b);
    const store = recordStoreOver(b.sync.journal.adapter, { fetchPayload: b.sync.fetchPayload });
    const read = store.transaction(async (tx) => {
      const catalog = await tx.get("files", "f-open");
      return tx.readPayload(catalog!.bodyRef as typeof ref, true);
    });
    expect(await read).toBe("# Written on A");
    expect(await b.db.adapter.get("_payloads", ref.id)).toMatchObject({ content: "# Written on A" });
    // Writes of the page go on meanwhile and afterwards.
    await b.sync.journal.adapter.put("tasks", { id: "after-open", title: "still writable" });
    expect(await store.transaction((tx) => tx.readPayload(refOf("nowhere", "x"), true))).toBeUndefined();
    await closeDevices([a, b]);
  }, 60_000);

  test("a body written elsewhere after the downloads were planned comes down after the pull that brought its file", async () => {
    const { devices: [a, b] } = await devicesOf(2);
    installAuthSession(b.session);
    await b.sync.runtime.selectDeviceStrategy("offline_replica");
    await syncFiles(b);
    const ref = refOf("late-body", "# Late");
    await writeBody(a, "f-late", ref, "# Late");
    await syncFiles(a);
    await syncFiles(b);
    for (let i = 0; i < 50 && !(await b.db.adapter.get("_payloads", ref.id)); i++) await new Promise((r) => setTimeout(r, 50));
    expect(await b.db.adapter.get("_payloads", ref.id)).toMatchObject({ content: "# Late" });
    await closeDevices([a, b]);
  }, 60_000);

  test("two devices editing one note offline end with both edits in it, the same on each", async () => {
    const { devices } = await devicesOf(3);
    const [a, b, c] = devices;
    const base = "# Plan\nmilk\ncheese\neggs\n";
    await writeBody(a, "f-both", refOf("both-0", base), base);
    for (const d of devices) await syncFiles(d);
    // Apart lines merge cleanly; the same line changed apart keeps both.
    const onA = "# Plan\noat milk\ncheese\neggs\n";
    const onB = "# Plan\nmilk\ncheese\neggs (a dozen)\n";
    await writeBody(a, "f-both", refOf("both-a", onA), onA);
    await writeBody(b, "f-both", refOf("both-b", onB), onB);
    await syncFiles(a);
    await syncFiles(b);
    await syncFiles(a);
    await syncFiles(c);
    const texts = [];
    for (const d of devices) {
      const file = await d.sync.journal.adapter.get("files", "f-both");
      texts.push([file!.bodyRef, await bodyOf(d, file!)]);
    }
    expect(texts[0][1]).toBe("# Plan\noat milk\ncheese\neggs (a dozen)\n");
    for (const t of texts) expect(t).toEqual(texts[0]);
    const lines1 = "one\nshared\n";
    await writeBody(a, "f-both", refOf("both-1", lines1), lines1);
    for (const d of [a, b, c, a]) await syncFiles(d);
    await writeBody(a, "f-both", refOf("both-a2", "one\nfrom a\n"), "one\nfrom a\n");
    await writeBody(c, "f-both", refOf("both-c2", "one\nfrom c\n"), "one\nfrom c\n");
    for (const d of [a, c, b, a, c]) await syncFiles(d);
    const merged = await Promise.all(devices.map((d) => d.sync.journal.adapter.get("files", "f-both")));
    for (const m of merged) expect(m).toEqual(merged[0]);
    expect(merged[0]).toMatchObject({ hasConflicts: true });
    const content = await bodyOf(c, merged[0]!);
    expect(content).toContain("from a");
    expect(content).toContain("from c");
    for (const d of devices) expect(await d.sync.journal.hasUnpushed()).toBe(false);
    await closeDevices(devices);
  }, 90_000);

  test("a delete racing an edit keeps the edited note", async () => {
    const { devices: [a, b] } = await devicesOf(2);
    await writeBody(a, "f-del", refOf("del-0", "first"), "first");
    await syncFiles(a);
    await syncFiles(b);
    await a.sync.journal.adapter.delete("files", "f-del");
    await writeBody(b, "f-del", refOf("del-b", "kept edit"), "kept edit");
    for (const d of [a, b, a]) await syncFiles(d);
    for (const d of [a, b]) expect(await d.db.adapter.get("files", "f-del")).toMatchObject({ bodyRef: { id: "del-b" } });
    await closeDevices([a, b]);
  }, 60_000);

  test("an unsent body that wins the merge over a pulled one is uploaded with its push, and a copy already marked sent recovers", async () => {
    const { devices: [a, b] } = await devicesOf(2);
    await writeBody(a, "f-race", refOf("race-0", "zero"), "zero");
    await syncFiles(a);
    await syncFiles(b);
    // B's edit reaches the service first; A's, made twice offline, stamps
    // higher and wins where the two meet.
    await writeBody(b, "f-race", refOf("race-b", "from b"), "from b");
    await syncFiles(b);
    await writeBody(a, "f-race", refOf("race-a1", "from a 1"), "from a 1");
    await writeBody(a, "f-race", refOf("race-a2", "from a 2"), "from a 2");
    await syncFiles(a);
    expect(await a.sync.journal.hasUnpushed()).toBe(false);
    // A store that took an unsent body for sent (as an earlier build did)
    // sends it again when the service says it lacks it.
    await writeBody(a, "f-race", refOf("race-a3", "from a 3"), "from a 3");
    await a.sync.journal.adapter.tx((ops) => ops.put("_syncState", { id: "payload/race-a3", collection: "files", recordId: "f-race", onService: true }));
    await syncFiles(a);
    expect(await a.sync.journal.hasUnpushed()).toBe(false);
    expect(a.sync.runtime.status().models.find((m) => m.collection === "files")).toMatchObject({ held: false });
    await syncFiles(b);
    const file = await b.db.adapter.get("files", "f-race");
    expect(await b.sync.fetchPayload(file!.bodyRef as ReturnType<typeof refOf>)).toBe("from a 3");
    await closeDevices([a, b]);
  }, 60_000);
  // Sealing draws a fresh nonce, so a body sealed again declares other
  // bytes than the first time. The service stored and confirmed the first
  // sealing, but its answer never came (the window closed or signed out
  // meanwhile, or the connection broke): this device never noted the body
  // as on the service, and its next push must still go through.
  test("a body confirmed on the service whose answer was lost goes out at the next sync", async () => {
    const noncing = async () => ({
      seal: (_k: unknown, _r: unknown, plain: Uint8Array) => { const out = crypto.getRandomValues(new Uint8Array(plain.length + 40)); out.set(plain, 40); return out; },
      open: (_k: unknown, _r: unknown, sealed: Uint8Array) => sealed.slice(40),
    });
    const { devices: [a, b] } = await devicesAt(double.d, 2, ["files", "userSettings"], { payloadCodec: noncing });
    const body = "# Lost answer\n\nconfirmed, never noted";
    const bodyRef = await writeNote(a, "f-lost", "Lost answer", body, "body-lost");
    await double.d.control("POST", "faults", { method: "POST", path: "/api/v2/sync/payload/confirm/batch", drop: "after-commit" });
    // The record that cannot go keeps its entry, with why; the sync goes on.
    await a.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    expect(a.sync.runtime.status().models.find((m) => m.collection === "files")?.reason).toBeDefined();
    await double.d.control("DELETE", "faults");
    await a.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    expect(a.sync.runtime.status().models.find((m) => m.collection === "files")).not.toHaveProperty("reason");
    expect(await a.sync.journal.hasUnpushed()).toBe(false);
    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    expect(await b.db.adapter.get("files", "f-lost")).toMatchObject({ title: "Lost answer", bodyRef });
    expect(await b.sync.fetchPayload(bodyRef)).toBe(body);
    await closeDevices([a, b]);
  }, 60_000);
});

type Fact = { recordId: string; versionHash: string };

// Seeded steps on the devices (writes, deletes, offline windows, reloads,
// syncs, pushes whose answer is lost after the service stored them), then
// every device online: the stores end equal, nothing is left to push, no
// fact is stored twice, and a further sync changes nothing.
async function interleave(seed: number, set: Devices, logOf: () => Promise<Fact[]>, pushPath: string) {
  const { devices, open } = set;
  const random = rng(seed);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const ids = ["a", "b", "c", "d", "e", "f"];
  let lostAnswers = 0;
  for (let step = 0; step < 200; step++) {
    const d = pick(devices);
    const r = random();
    installAuthSession(d.session);
    if (d.offline > 0) d.offline--;
    if (r < 0.3) {
      await d.sync.journal.adapter.put("tasks", { id: pick(ids), title: `t${Math.floor(random() * 5)}`, done: random() < 0.5, by: d.name });
    } else if (r < 0.4) {
      await d.sync.journal.adapter.put("events", { id: pick(ids), title: "e", excludeDates: [`2026-01-0${1 + Math.floor(random() * 9)}`] });
    } else if (r < 0.48) {
      await d.sync.journal.adapter.delete(pick(COLLECTIONS), pick(ids));
    } else if (r < 0.52) {
      d.offline = 5 + Math.floor(random() * 10);
    } else if (r < 0.56) {
      // A reload: the window goes away and the same store opens again.
      d.sync.close();
      await d.db.close();
      await open(d);
    } else if (d.offline === 0) {
      if (random() < 0.08) {
        lostAnswers++;
        await double.d.control("POST", "faults", { method: "POST", path: pushPath, drop: "after-commit" });
        await syncDevice(d).catch(() => undefined);
        await double.d.control("DELETE", "faults");
      } else {
        await syncDevice(d);
      }
    }
  }
  // Everyone online: two rounds bring every change everywhere.
  for (let round = 0; round < 2; round++) for (const d of devices) await syncDevice(d);
  const [a, ...others] = await Promise.all(devices.map(contents));
  for (const o of others) expect(o).toEqual(a);
  expect(a.tasks.length).toBeGreaterThan(0);
  for (const d of devices) expect(await d.sync.journal.hasUnpushed()).toBe(false);
  // No duplicate facts: every (record, version) once in the log.
  const facts = await logOf();
  expect(facts.length).toBeGreaterThan(0);
  expect(new Set(facts.map((f) => `${f.recordId}/${f.versionHash}`)).size).toBe(facts.length);
  // A further sync changes nothing and sends no push.
  const before = await contents(devices[0]);
  for (const d of devices) await syncDevice(d);
  expect(await contents(devices[0])).toEqual(before);
  expect((await logOf()).length).toBe(facts.length);
  // The seeds are chosen so the fault plan's lost answers happen.
  expect(lostAnswers).toBeGreaterThan(0);
  await closeDevices(devices);
}

describe("folders", () => {
  // Each device moves one folder into the other while offline, and one of
  // them renames the folder the other moved: both moves and the rename
  // travel (fields merge apart), and every device reads the same tree with
  // no loop, both folders in it.
  test("two devices moving folders into each other offline end with one tree, nothing lost", async () => {
    const { devices: [a, b] } = await devicesAt(double.d, 2, ["folders", "userSettings"]);
    const sync = async (d: Device) => {
      installAuthSession(d.session);
      await d.sync.runtime.requestSync({ collections: ["folders"], retryBlocked: false });
    };
    const folder = (id: string, name: string, parentId: string | null, updatedAt: string) =>
      ({ id, name, parentId, profileId: "human", sortOrder: 0, hidden: false, system: false, createdAt: "2026-01-01T00:00:00.000Z", updatedAt });
    await a.sync.journal.adapter.tx(async (ops) => {
      await ops.put("folders", folder("x", "X", null, "2026-01-01T00:00:00.000Z"));
      await ops.put("folders", folder("y", "Y", null, "2026-01-01T00:00:00.000Z"));
    });
    for (const d of [a, b]) await sync(d);
    await a.sync.journal.adapter.put("folders", folder("x", "X", "y", "2026-01-02T00:00:00.000Z"));
    await a.sync.journal.adapter.put("folders", folder("y", "Y renamed", null, "2026-01-02T00:00:01.000Z"));
    await b.sync.journal.adapter.put("folders", folder("y", "Y", "x", "2026-01-02T00:00:02.000Z"));
    for (const d of [a, b, a]) await sync(d);
    const stored = await Promise.all([a, b].map((d) => d.db.adapter.query("folders")));
    expect(stored[1]).toEqual(stored[0]);
    const byId = Object.fromEntries(stored[0].map((f) => [f.id, f]));
    expect([byId.x.parentId, byId.y.parentId, byId.y.name]).toEqual(["y", "x", "Y renamed"]);
    const parents = Object.fromEntries(settledParents(stored[0]));
    expect(Object.values(parents).filter((p) => p === null)).toHaveLength(1);
    expect(Object.keys(parents).sort()).toEqual(["x", "y"]);
    await closeDevices([a, b]);
  }, 60_000);
});

describe("devices converge through the service", () => {
  test.each([11, 23])("seeded interleaving %i", async (seed) => {
    const set = await devicesOf(3);
    const log = async () => ((await double.d.control("GET", `sync/log?email=${encodeURIComponent(set.email)}&collection=tasks`)) as { facts: Fact[] }).facts;
    await interleave(seed, set, log, "/api/v2/sync/push");
  }, 120_000);
});

describe("members of a shared scope converge through the service", () => {
  const scopeDevices = (count: number) => scopeDevicesOf(double.d, count, [...COLLECTIONS, "files", "userSettings"]);

  test.each([[5, 3], [17, 2]])("seeded interleaving %i across %i accounts", async (seed, count) => {
    const set = await scopeDevices(count);
    // The scope's log as its members pull it.
    const log = async () => {
      const d = set.devices[0];
      installAuthSession(d.session);
      const state = await d.sync.journal.state("tasks");
      // Page by page, as the service answers at most 1,000 facts a pull.
      const facts: Fact[] = [];
      for (let cursor = 0, complete = false; !complete;) {
        const got = await sessionJson(`/api/v2/scopes/${set.scopeId}/pull`, {
          method: "POST", body: { writerId: d.writerId, collection: "tasks", cursor, policyToken: state.policyToken ?? "", limit: 1000 },
        });
        facts.push(...(got.changes as unknown as Fact[]));
        cursor = got.nextCursor as number;
        complete = got.complete === true;
      }
      return facts;
    };
    await interleave(seed, set, log, `/api/v2/scopes/${set.scopeId}/push`);
  }, 120_000);

  test("a scope's records stay in the scope: not in the members' own workspaces, not for outsiders; no bodies travel", async () => {
    const set = await scopeDevices(2);
    const [ann, bob] = set.devices;
    installAuthSession(ann.session);
    await ann.sync.journal.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "t1", title: "Shared chore" });
      await ops.put("files", { id: "f1", title: "Private body", bodyRef: { id: "b1", byteLength: 3, mediaType: "text/plain" } });
    });
    await ann.sync.runtime.requestSync({ collections: ["tasks", "files"], retryBlocked: false });
    // The file names a payload, which a shared scope does not carry: it
    // stays queued with the reason, the task goes.
    expect(ann.sync.runtime.status().models.find((m) => m.collection === "files")?.reason).toBe("v2_scope_payloads_unsupported");
    expect((await ann.sync.journal.pendingCollections()).has("files")).toBe(true);
    installAuthSession(bob.session);
    await bob.sync.runtime.requestSync({ collections: ["tasks", "files"], retryBlocked: false });
    expect(await bob.db.adapter.get("tasks", "t1")).toMatchObject({ title: "Shared chore" });
    expect(await bob.db.adapter.get("files", "f1")).toBeNull();

    // Ann's own workspace has none of it.
    const { facts } = (await double.d.control("GET", `sync/log?email=${encodeURIComponent(set.emails[0])}&collection=tasks`)) as { facts: unknown[] };
    expect(facts).toEqual([]);
    // An account outside the scope, even holding its key, is refused by
    // the service, and its runtime holds the collection with the reason.
    const { devices: [outsider] } = await devicesAt(double.d, 1, ["tasks", "userSettings"]);
    installAuthSession(outsider.session);
    const who = outsider.session.getIdentity()!;
    const db = await indexedDbDatabases({ factory: () => new IDBFactory() }).open(set.scopeId, set.generation);
    const intruder = openWorkspaceSync({
      adapter: db.adapter, identity: { accountId: set.scopeId, deviceId: who.deviceId, generation: set.generation, writerId: "intruder" },
      sharedScope: set.sharedScope, memberAccountId: who.accountId, session: outsider.session, vaultKey: () => set.key, vaultUnlocked: () => true,
      platform: "browser", overrides, enabled: ["tasks", "userSettings"], initial: ["tasks"],
    });
    await expect(intruder.runtime.requestSync({ collections: ["tasks"] })).rejects.toMatchObject({ code: "v2_scope_forbidden", status: 403 });
    expect(intruder.runtime.status().models.find((m) => m.collection === "tasks")).toMatchObject({ held: true, reason: "v2_scope_forbidden" });
    expect(await db.adapter.query("tasks")).toEqual([]);
    intruder.close();
    await db.close();
    await closeDevices([...set.devices, outsider]);
  }, 60_000);
});

describe("the workspace-wide exchange", () => {
  test("a fresh device's first sync of many collections sends their bootstrap and pull steps together", async () => {
    const many = ["tasks", "events", "tags", "folders", "links", "contacts", "persons", "profiles", "taskLists", "userSettings"];
    const { devices: [a] } = await devicesAt(double.d, 1, many);
    installAuthSession(a.session);
    await a.sync.journal.adapter.put("tags", { id: "g1", name: "garden" });
    await double.d.control("DELETE", "requests");
    await a.sync.runtime.requestSync({ collections: many, retryBlocked: false });
    const { requests } = (await double.d.control("GET", "requests")) as { requests: { path: string; status: number }[] };
    const count = (p: string) => requests.filter((r) => r.path.startsWith(p)).length;
    // Start, page, catch-up, hand-off and pull of each collection, carried
    // by far fewer requests than one each.
    expect(count("/api/v2/sync/bootstrap/") + count("/api/v2/sync/pull")).toBe(0);
    expect(count("/api/v2/sync/exchange")).toBeGreaterThan(0);
    expect(count("/api/v2/sync/exchange")).toBeLessThanOrEqual(many.length * 5 / 2);
    expect(requests.every((r) => r.status === 200)).toBe(true);
    expect(a.sync.runtime.status().models.every((m) => !m.held)).toBe(true);
    await closeDevices([a]);
  }, 60_000);
});
