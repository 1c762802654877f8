// Assistant conversations over the real store engine: two devices of one
// account append to one conversation at the same time and, after syncing
// through the service double in either order, both hold every event; a
// conversation missing from a device's store and trashed ones stay out of
// the list.
import { describe, expect, test } from "vitest";
import { installAuthSession } from "../../api/client";
import { useServiceDouble } from "../../workspace/testkit";
import { closeDevices, devicesOf, type Device } from "../../sync/devices.testkit";
import { recordStoreOver } from "../../store/records";
import { testWorkspace } from "../../workspace/testing/workspace";
import { CONVERSATION_EVENTS_FIELD, conversationStore, loadOruRecords, type MessageEvent } from "./records";
import { oruSlice } from ".";

const double = useServiceDouble();

const say = (id: string, role: "user" | "assistant", at: string, text: string): MessageEvent =>
  ({ id, kind: "message", role, at, parts: [{ type: "text", text }] });

async function storeOf(d: Device, clock: { t: number }) {
  const engine = await loadOruRecords();
  let n = 0;
  return conversationStore({
    store: recordStoreOver(d.sync.journal.adapter), engine, deviceId: d.name,
    newId: () => `${d.name}-${++n}`, now: () => new Date(Date.UTC(2026, 0, 1) + clock.t++ * 1000).toISOString(),
  });
}

async function sync(d: Device) {
  installAuthSession(d.session);
  await d.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
}

describe("a conversation two devices write at once", () => {
  test.each([["A first", 0], ["B first", 1]])("keeps both devices' events (%s)", async (_name, first) => {
    const { devices } = await devicesOf(double.d, 2, ["files", "tags", "userSettings"]);
    const [a, b] = devices;
    const clock = { t: 0 };
    const sa = await storeOf(a, clock);
    const sb = await storeOf(b, clock);
    const made = await sa.create({ title: "Week", provider: "ollama", model: "m" });
    await sa.append(made.id, [say("u1", "user", "2026-01-01T00:00:01.000Z", "Plan my week")]);
    await sync(a);
    await sync(b);
    expect((await sb.get(made.id))?.messages.map((m) => m.id)).toEqual(["u1"]);

    // A reply on A and, before either syncs, a message sent from B.
    await sa.append(made.id, [say("r1", "assistant", "2026-01-01T00:00:02.000Z", "Here is a plan")]);
    await sb.append(made.id, [say("u2", "user", "2026-01-01T00:00:03.000Z", "And Friday?")], { title: "Week ahead" });
    const order = first === 0 ? [a, b, a] : [b, a, b];
    for (const d of order) await sync(d);
    const onA = await sa.get(made.id);
    const onB = await sb.get(made.id);
    expect(onA?.messages.map((m) => m.id)).toEqual(["u1", "r1", "u2"]);
    expect(onB?.messages).toEqual(onA?.messages);
    expect(onA?.title).toBe("Week ahead");

    // Applying what is there already changes nothing and writes nothing.
    const before = await b.db.adapter.get("files", made.id);
    await sb.append(made.id, [say("r1", "assistant", "2026-01-01T00:00:02.000Z", "Here is a plan")]);
    expect(await b.db.adapter.get("files", made.id)).toEqual(before);
    await closeDevices(devices);
  }, 60_000);

  test("a remote user event lands once; a trashed conversation leaves the list", async () => {
    const { devices } = await devicesOf(double.d, 1, ["files", "tags", "userSettings"]);
    const s = await storeOf(devices[0], { t: 0 });
    const c = await s.create({ title: "Phone" });
    const ask = say("ux", "user", "2026-01-01T00:00:05.000Z", "From the phone");
    const args = { senderDeviceId: "phone", baseEventId: null, userEventId: "ux", userEvent: ask };
    expect(await s.remoteUserEvent(c.id, args)).toMatchObject({ outcome: "applied", messageId: "ux" });
    expect(await s.remoteUserEvent(c.id, args)).toMatchObject({ outcome: "unchanged" });
    expect(await s.remoteUserEvent(c.id, { ...args, userEventId: "uy", userEvent: { ...ask, id: "uy" } }))
      .toEqual({ outcome: "rejected", code: "stale_conversation" });
    expect((await s.get(c.id))?.messages.map((m) => m.id)).toEqual(["ux"]);

    const tags = await s.ensureSkillTags();
    expect(tags).toContain("tag-system-oru-skill-accepted");
    expect(await devices[0].db.adapter.get("tags", "tag-system-oru-skill")).toMatchObject({ profileId: "oru", color: "#7950f2" });

    expect((await s.list()).map((x) => x.id)).toEqual([c.id]);
    await s.trash(c.id);
    expect(await s.list()).toEqual([]);
    expect(await s.get(c.id)).toBeNull();
    await expect(s.append("missing", [ask])).rejects.toThrow("v2_oru_conversation_not_found");
    await closeDevices(devices);
  }, 60_000);
});

describe("the workspace's conversations", () => {
  test("are written as the device the workspace was opened on", async () => {
    const { s, store } = await testWorkspace().open({ slices: [oruSlice], deviceId: "laptop-7" });
    const c = await s.oru.conversations();
    const made = await c.create({ title: "Plans" });
    await c.append(made.id, [say("u1", "user", "2026-01-01T00:00:01.000Z", "Hello")]);
    await c.control(made.id, { control: "stop", reason: "turnLimit", turns: 8 });
    const record = await store.transaction((tx) => tx.get("files", made.id));
    const events = record?.[CONVERSATION_EVENTS_FIELD] as { id: string; device?: string }[];
    expect(events.length).toBe(2);
    expect(events.map((e) => e.device)).toEqual(["laptop-7", "laptop-7"]);
  });
});
