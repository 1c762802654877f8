// A version of a File kept by one device is pushed and read back on
// another: its content record names the payload that holds the text, so
// the change carries exactly that one payload (a peer refuses a history
// content that binds none), and the other device fetches the text when the
// version is opened there.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import { useServiceDouble } from "../workspace/testkit";
import { loadFiles } from "../store/files";
import { loadHistory } from "../store/history";
import { recordStoreOver } from "../store/records";
import { storeChanges } from "../workspace/changes";
import { historyService } from "../workspace/history";
import { closeDevices, devicesOf, type Device } from "./devices.testkit";

const double = useServiceDouble();
const HISTORY = ["historyContents", "historySnapshots"];
const ENABLED = ["userSettings", ...HISTORY];

async function historyOf(d: Device) {
  const store = recordStoreOver(d.sync.journal.adapter, { fetchPayload: (ref) => d.sync.fetchPayload(ref) });
  let n = 0;
  return historyService({
    history: await loadHistory(), files: await loadFiles(), store,
    newId: () => `${d.name}-${++n}-${crypto.randomUUID()}`, now: () => new Date().toISOString(),
  }, storeChanges());
}

describe("history contents over sync", () => {
  test("a kept version is pushed with its text as a payload and opens on another device", async () => {
    const { devices: [a, b], email } = await devicesOf(double.d, 2, ENABLED);
    const text = "# Draft\n\nthe words a later save replaced ✓";
    installAuthSession(a.session);
    const kept = await (await historyOf(a)).record("file", "f1", { content: text, title: "Draft" }, "auto");
    // The same text kept again shares the content already there.
    const again = await (await historyOf(a)).record("file", "f1", { content: text, title: "Draft" }, "manual");
    expect(again.contentId).toBe(kept.contentId);

    await a.sync.runtime.requestSync({ collections: HISTORY, retryBlocked: false });
    const status = a.sync.runtime.status();
    expect(status.models.filter((m) => m.reason !== undefined)).toEqual([]);
    expect(await a.sync.journal.hasUnpushed()).toBe(false);
    const { facts } = await double.d.control<{ facts: { recordId: string; payloadRef?: { id: string } }[] }>(
      "GET", `sync/log?email=${encodeURIComponent(email)}&collection=historyContents`);
    expect(facts.map((f) => f.recordId)).toEqual([kept.contentId]);
    const stored = await a.db.adapter.get("historyContents", kept.contentId);
    expect(stored?.payloadRef).toBeTruthy();
    expect(stored?.payload).toBeUndefined();
    expect(facts[0].payloadRef?.id).toBe((stored!.payloadRef as { id: string }).id);

    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: HISTORY, retryBlocked: false });
    const onB = await historyOf(b);
    expect((await onB.snapshotsForEntity("file", "f1")).map((s) => s.id).sort()).toEqual([kept.id, again.id].sort());
    // B holds the record only; opening the version fetches its text.
    expect(await b.db.adapter.get("_payloads", (stored!.payloadRef as { id: string }).id)).toBeFalsy();
    expect((await onB.resolve(kept.id)).content).toBe(text);
    await closeDevices([a, b]);
  }, 60_000);

  // The content's id comes from its text, its payload's id does not: two
  // devices keeping the same text each push a record naming a payload of
  // their own, and both end with the one the merge keeps.
  test("the same text kept on two devices at once converges on one content that opens on both", async () => {
    const { devices: [a, b] } = await devicesOf(double.d, 2, ENABLED);
    const keep = async (d: Device) => {
      installAuthSession(d.session);
      return (await historyOf(d)).record("file", "f1", { content: "same words", title: "T" }, "auto");
    };
    const sync = async (d: Device) => {
      installAuthSession(d.session);
      await d.sync.runtime.requestSync({ collections: HISTORY, retryBlocked: false });
    };
    const [onA, onB] = [await keep(a), await keep(b)];
    expect(onA.contentId).toBe(onB.contentId);
    await sync(a);
    await sync(b);
    await sync(a);
    for (const d of [a, b]) {
      expect(d.sync.runtime.status().models.filter((m) => m.reason !== undefined)).toEqual([]);
      expect(await d.sync.journal.hasUnpushed()).toBe(false);
    }
    const [ra, rb] = [await a.db.adapter.get("historyContents", onA.contentId), await b.db.adapter.get("historyContents", onA.contentId)];
    expect(ra?.payloadRef).toEqual(rb?.payloadRef);
    installAuthSession(a.session);
    expect((await (await historyOf(a)).resolve(onB.id)).content).toBe("same words");
    installAuthSession(b.session);
    expect((await (await historyOf(b)).resolve(onA.id)).content).toBe("same words");
    await closeDevices([a, b]);
  }, 60_000);

  test("a content kept before its text went apart, inline in the record, still opens", async () => {
    const { devices: [a] } = await devicesOf(double.d, 1, ENABLED);
    installAuthSession(a.session);
    const prepared = (await loadHistory()).prepareContent("file", "older words");
    const snapshot = {
      id: "s-old", entityType: "file", entityId: "f1", contentId: String(prepared.id), trigger: "auto",
      createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z", size: 11, title: "Old", deleted: false,
    };
    await a.sync.journal.adapter.tx(async (ops) => {
      await ops.put("historyContents", prepared);
      await ops.put("historySnapshots", snapshot);
    });
    expect((await (await historyOf(a)).resolve("s-old")).content).toBe("older words");
    await closeDevices([a]);
  }, 60_000);
});
