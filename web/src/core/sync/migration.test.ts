// The migration stage against the service double: one device stages its
// copy (records, a file's body fetched from the service, an edit not yet
// pushed) into the generation the account moves to; once published, the
// devices still on the old generation halt, and a device opened in the new
// one finds the same records.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import { useServiceDouble } from "../workspace/testkit";
import { closeDevices, devicesOf, testCodec } from "./devices.testkit";
import { stageMigration, stagedChange } from "./migration";

const double = useServiceDouble();
const ENABLED = ["tasks", "files", "userSettings"];

const live = async (d: { db: { adapter: { query(c: string): Promise<Record<string, unknown>[]> } } }, c: string) =>
  (await d.db.adapter.query(c)).map((r) => ({ ...r })).sort((x, y) => String(x.id).localeCompare(String(y.id)));

describe("the migration stage", () => {
  test("a copy staged into the new generation is what the account's devices find there once it is published", async () => {
    const { devices: [a, b], email, key, open } = await devicesOf(double.d, 2, ENABLED);
    const body = "# Plans\n\nrepot the ferns";
    const bodyRef = { id: "body-m", byteLength: new TextEncoder().encode(body).length, mediaType: "text/markdown" };
    installAuthSession(b.session);
    await b.sync.journal.adapter.tx(async (ops) => {
      await ops.put("_payloads", { ...bodyRef, content: body });
      await ops.put("files", { id: "f1", title: "Plans", bodyRef });
      await ops.put("tasks", { id: "t1", title: "Water", done: false });
      await ops.put("tasks", { id: "t2", title: "Prune", done: true });
    });
    await b.sync.runtime.requestSync({ collections: ENABLED, retryBlocked: false });
    installAuthSession(a.session);
    await a.sync.runtime.requestSync({ collections: ENABLED, retryBlocked: false });
    // Edits on A not pushed yet travel too; a deleted record does not.
    await a.sync.journal.adapter.put("tasks", { id: "t1", title: "Water twice", done: false });
    await a.sync.journal.adapter.delete("tasks", "t2");
    expect(await a.db.adapter.get("_payloads", bodyRef.id)).toBeNull();

    const opened = await double.d.control("POST", "sync/migration", { email });
    const who = a.session.getIdentity()!;
    let tokens = 0;
    const progress: string[] = [];
    const report = await stageMigration({
      source: a.db.adapter, accountId: who.accountId, deviceId: who.deviceId, writerId: `stage-${crypto.randomUUID()}`,
      stage: { token: () => { tokens++; return opened.token; }, generation: opened.generation },
      session: a.session, vaultKey: () => key, collections: ENABLED, fetchPayload: a.sync.fetchPayload, payloadCodec: testCodec,
      onProgress: (p) => progress.push(`${p.collection} ${p.staged}/${p.total}`),
    });
    expect(report).toEqual({
      collections: [{ collection: "tasks", records: 1, payloads: 0 }, { collection: "files", records: 1, payloads: 1 }, { collection: "userSettings", records: 0, payloads: 0 }],
      refused: [],
    });
    expect(progress).toEqual(["tasks 0/1", "tasks 1/1", "files 0/1", "files 1/1", "userSettings 0/0"]);
    // The writer, one payload (reserve, upload, confirm: no batches in a
    // stage) and two pushes: a fresh token each time.
    expect(tokens).toBe(6);
    const { requests } = (await double.d.control("GET", "requests")) as { requests: { path: string }[] };
    const staging = requests.filter((r) => r.path.startsWith("/api/v2/migration/stage/"));
    expect(staging.map((r) => r.path.replace("/api/v2/migration/stage/", ""))).toEqual([
      "replica", "push", "payload/reserve", "payload/upload", "payload/confirm", "push",
    ]);

    // Before it is published the account's devices sync the old generation.
    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: ["tasks"], retryBlocked: false });
    await double.d.control("POST", "sync/migration/publish", { email });
    await expect(b.sync.runtime.requestSync({ collections: ["tasks"], retryBlocked: false })).rejects.toMatchObject({ code: "v2_generation_required" });
    expect(b.sync.runtime.halted()).toBe("v2_generation_required");

    // The reload: B opens the new generation in a store of its own.
    b.sync.close();
    await b.db.close();
    await open(b, opened.generation);
    await b.sync.runtime.requestSync({ collections: ENABLED, retryBlocked: false });
    expect((await live(b, "tasks")).map(({ id, title }) => [id, title])).toEqual([["t1", "Water twice"]]);
    expect(await live(b, "files")).toEqual([expect.objectContaining({ id: "f1", title: "Plans", bodyRef })]);
    expect(await b.sync.fetchPayload(bodyRef)).toBe(body);
    await closeDevices([a, b]);
  }, 60_000);

  test("records the stage cannot take are reported and the rest still go; a stale token stops it; a later attempt covers the last", async () => {
    const { devices: [a], email, key } = await devicesOf(double.d, 1, ENABLED);
    await a.sync.journal.adapter.tx(async (ops) => {
      await ops.put("files", { id: "f-gone", title: "No body here", bodyRef: { id: "nowhere", byteLength: 4, mediaType: "text/plain" } });
      await ops.put("files", { id: "f-plain", title: "No body at all" });
    });
    const opened = await double.d.control("POST", "sync/migration", { email });
    const who = a.session.getIdentity()!;
    const args = {
      source: a.db.adapter, accountId: who.accountId, deviceId: who.deviceId, writerId: "stage-w", session: a.session, vaultKey: () => key,
      collections: ["files"], payloadCodec: testCodec,
    };
    const report = await stageMigration({ ...args, stage: { token: () => opened.token, generation: opened.generation } });
    expect(report).toEqual({ collections: [{ collection: "files", records: 1, payloads: 0 }], refused: [{ collection: "files", recordId: "f-gone", code: "v2_payload_not_on_device" }] });

    // A renewed token: a run still holding the old one is stopped.
    const { token } = await double.d.control("POST", "sync/migration/renew", { email });
    await expect(stageMigration({ ...args, stage: { token: () => opened.token, generation: opened.generation } })).rejects.toMatchObject({ code: "v2_migration_token_invalid", status: 409 });
    await expect(stageMigration({ ...args, collections: ["tasks", "tasks"], stage: { token: () => token, generation: opened.generation } })).rejects.toMatchObject({ code: "v2_runtime_model_set_invalid" });
    // A second run after an edit, with the next attempt: its change covers
    // the first run's, so the edit is not taken for the fact stored before.
    await a.sync.journal.adapter.put("files", { id: "f-plain", title: "Renamed" });
    expect((await stageMigration({ ...args, attempt: 2, stage: { token: () => token, generation: opened.generation } })).collections)
      .toEqual([{ collection: "files", records: 1, payloads: 0 }]);
    await double.d.control("POST", "sync/migration/publish", { email });
    const { facts } = (await double.d.control("GET", `sync/log?email=${encodeURIComponent(email)}&collection=files`)) as { facts: { recordId: string; version: unknown }[] };
    expect(facts.map((f) => [f.recordId, f.version])).toEqual([["f-plain", { "stage-w": 1 }], ["f-plain", { "stage-w": 2 }]]);
    await closeDevices([a]);
  }, 60_000);

  test("a staged record is the stage writer's change of its attempt: one version, every field stamped, alive", () => {
    expect(stagedChange("tasks", { id: "t", title: "x" }, "w", 3)).toMatchObject({
      version: { w: 3 }, record: { _sync: { stamps: { title: [3, "w"] }, alive: [{ k: "live", w: "w", n: 3 }] } },
    });
    expect(stagedChange("events", { id: "e1", title: "Fair", excludeDates: ["2026-01-02"] }, "w")).toEqual({
      collection: "events", id: "e1", kind: "put", version: { w: 1 },
      record: {
        id: "e1", title: "Fair", excludeDates: ["2026-01-02"],
        _sync: { stamps: { title: [1, "w"] }, alive: [{ k: "live", w: "w", n: 1 }], unions: { excludeDates: [{ w: "w", n: 1, v: ["2026-01-02"] }] } },
      },
    });
  });
});
