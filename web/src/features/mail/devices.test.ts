// Mail sorting between two devices of one account, through the service
// double: a decision made on one shows on the other, and both deciding one
// sender at once leave one record that both read alike.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../../core/api/client";
import { loadMail, mailRecordKey } from "../../core/store/mail";
import { recordStoreOver } from "../../core/store/records";
import { closeDevices, devicesOf, type Device } from "../../core/sync/devices.testkit";
import { useServiceDouble } from "../../core/workspace/testkit";
import { SortingStore } from "./sortingStore";

const double = useServiceDouble();
const MAIL = ["mailSenders", "mailPiles", "mailNotes"];

async function sortingOf(d: Device, vault: Uint8Array) {
  const key = await mailRecordKey(vault, d.session.getIdentity()!.accountId);
  return new SortingStore({
    engine: await loadMail(), store: recordStoreOver(d.sync.journal.adapter), key: async () => key, accountId: "me@x.test",
  });
}

async function sync(d: Device) {
  installAuthSession(d.session);
  await d.sync.runtime.requestSync({ collections: MAIL, retryBlocked: false });
}

describe("mail sorting on two devices", () => {
  test("a decision, a pile and a note made on one show on the other; one sender decided on both is one record", async () => {
    const { devices, key } = await devicesOf(double.d, 2, ["files", "tags", "userSettings", ...MAIL]);
    const [a, b] = devices;
    const onA = await sortingOf(a, key);
    const onB = await sortingOf(b, key);
    await onA.decide("news@list.test", "reading");
    await onA.togglePile({ messageKey: "m12icdcjwk5t", uid: 9, subject: "Lease", from: "Landlord" }, "keepClose");
    await onA.setNote("m12icdcjwk5t", "renew by March");
    await sync(a);
    await sync(b);
    await onB.load();
    const seen = onB.state().sorting;
    expect(seen.senders.get("news@list.test")?.box).toBe("reading");
    expect(seen.piles.map((p) => [p.messageKey, p.pile, p.uid])).toEqual([["m12icdcjwk5t", "keepClose", 9]]);
    expect(seen.notes.get("m12icdcjwk5t")?.text).toBe("renew by March");

    // Both let one new sender in before either syncs: one record, and the
    // later decision on both.
    await onA.decide("ann@x.test", "letters");
    await onB.decide("ann@x.test", "receipts");
    for (const d of [a, b, a]) await sync(d);
    await onA.load();
    await onB.load();
    expect(onA.state().sorting.senders.get("ann@x.test")?.box).toBe(onB.state().sorting.senders.get("ann@x.test")?.box);
    const ids = async (d: Device) => (await d.db.adapter.query("mailSenders", {})).map((r) => r.id).sort();
    expect(await ids(a)).toEqual(await ids(b));
    expect(await ids(a)).toHaveLength(2);
    await closeDevices(devices);
  }, 60_000);
});
