// Three devices of one account, each with its own IndexedDB store, its
// own sign-in session and its own sync runtime, against one service double
// over loopback: seeded interleavings of about 200 operations (writes,
// deletes, syncs, offline windows, reloads, lost push answers) end with
// equal stores, and a further sync changes nothing.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import { useServiceDouble } from "../workspace/testkit";
import { closeDevices, devicesOf as devicesAt, type Device } from "./devices.testkit";
import { rng } from "./testkit";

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
    const bodyRef = { id: "body-1", byteLength: new TextEncoder().encode(body).length, mediaType: "text/markdown" };
    installAuthSession(a.session);
    await a.sync.journal.adapter.tx(async (ops) => {
      await ops.put("_payloads", { ...bodyRef, content: body });
      await ops.put("files", { id: "f1", title: "A note", bodyRef });
    });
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

describe("devices converge through the service", () => {
  test.each([11, 23])("seeded interleaving %i", async (seed) => {
    const random = rng(seed);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const { devices, email, open } = await devicesOf(3);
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
          await double.d.control("POST", "faults", { method: "POST", path: "/api/v2/sync/push", drop: "after-commit" });
          await syncDevice(d).catch(() => undefined);
          await double.d.control("DELETE", "faults");
        } else {
          await syncDevice(d);
        }
      }
    }
    // Everyone online: two rounds bring every change everywhere.
    for (let round = 0; round < 2; round++) for (const d of devices) await syncDevice(d);
    const [a, b, c] = await Promise.all(devices.map(contents));
    expect(b).toEqual(a);
    expect(c).toEqual(a);
    expect(a.tasks.length).toBeGreaterThan(0);
    for (const d of devices) expect(await d.sync.journal.hasUnpushed()).toBe(false);
    // No duplicate facts: every (record, version) once in the log.
    const { facts } = (await double.d.control("GET", `sync/log?email=${encodeURIComponent(email)}&collection=tasks`)) as { facts: { recordId: string; versionHash: string }[] };
    expect(facts.length).toBeGreaterThan(0);
    expect(new Set(facts.map((f) => `${f.recordId}/${f.versionHash}`)).size).toBe(facts.length);
    // A further sync changes nothing and sends no push.
    const before = await contents(devices[0]);
    for (const d of devices) await syncDevice(d);
    expect(await contents(devices[0])).toEqual(before);
    const after = (await double.d.control("GET", `sync/log?email=${encodeURIComponent(email)}&collection=tasks`)) as { facts: unknown[] };
    expect(after.facts.length).toBe(facts.length);
    // The seeds are chosen so the fault plan's lost answers happen.
    expect(lostAnswers).toBeGreaterThan(0);
    await closeDevices(devices);
  }, 120_000);
});
