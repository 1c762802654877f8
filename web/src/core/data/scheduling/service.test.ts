// The owner's scheduling service on the real store engine over a memory
// store, against a service made of the engine's own service side: busy
// times from repeating events, publication with a version another device
// took, bookings received once on two devices, revocation, and the status
// lines.
import { beforeAll, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadTestStore } from "../../../../scripts/test-store.mjs";
import { loadWasm } from "../../engines/loadWasm";
import { loadPeople, loadPlanning, loadHolidays } from "../../store/planning";
import { loadScheduling, readPublication, type SchedulingLink } from "../../store/scheduling";
import type { RecordStore, RecordTx } from "../../store/records";
import { storeChanges } from "../../workspace/changes";
import { planningService } from "../../workspace/planning";
import { busyTimes, schedulingService, type Requester } from "./service";
import { STATUS, age, statusLine, type LinkCondition } from "./status";
import { withReads } from "../../store/testing/withReads";
import type { Rec } from "../../model/records";

function memoryStore() {
  const collections = new Map<string, Map<string, Rec>>();
  const of = (c: string) => collections.get(c) ?? collections.set(c, new Map()).get(c)!;
  const tx: RecordTx = withReads({
    all: async (c) => [...of(c).values()].map((r) => structuredClone(r)),
    get: async (c, id) => structuredClone(of(c).get(id)),
    put: async (c, r) => void of(c).set(String(r.id), structuredClone(r)),
    readPayload: async () => undefined,
    writePayload: async () => undefined,
  });
  const store: RecordStore = { transaction: (work) => work(tx) };
  return { store, of };
}

let engine: StoreModule;
beforeAll(async () => { engine = await loadTestStore(); });

const NOW = "2026-03-02T06:00:00.000Z";
const J = (s: unknown) => JSON.parse(s as string);

// The schedule routes as the service runs them, on the engine's service side.
function fakeService() {
  const links = new Map<string, { state: string; claims: Rec[]; revoked: boolean }>();
  const calls: string[] = [];
  const answer = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
  const request: Requester = async (path, init) => {
    calls.push(`${init.method} ${path}`);
    const [, slug, rest] = /^\/api\/v1\/schedule\/([^/]+)(\/.*)?$/.exec(path)!;
    const link = links.get(slug);
    if (init.method === "PUT") {
      try {
        const state = engine.v2SchedulingPublishLink!(link?.state ?? null, init.body!, NOW) as string;
        links.set(slug, { state, claims: link?.claims ?? [], revoked: false });
        return answer(200, { version: J(state).version });
      } catch (e) {
        return answer(409, { code: String((e as Error).message).split(":")[0] });
      }
    }
    if (init.method === "DELETE") { if (link) link.revoked = true; return answer(200, { revoked: true }); }
    if (rest === "/claims") return answer(200, { claims: link?.claims ?? [] });
    if (rest === "/coverage") return answer(200, { version: link ? J(link.state).version : 0, revoked: !!link?.revoked, claims: link?.claims.length ?? 0 });
    return answer(404, {});
  };
  // A guest's booking of the first open slot, through the engine's guest side.
  function book(link: SchedulingLink, pick = 0) {
    const entry = links.get(link.slug)!;
    const seed = J(engine.v2SchedulingSnapshotSeed!(entry.state));
    const snap = J(engine.v2SchedulingOpenSnapshot!(seed.ciphertext, link.secret, link.slug, seed.version));
    const slotId = seed.openSlotIds[pick];
    const plan = engine.v2SchedulingPlanClaim!(JSON.stringify(snap), link.slug, link.secret, slotId, JSON.stringify(seed.openSlotIds),
      JSON.stringify({ name: "Ada Guest", email: "ada@example.org", guestTimezone: "UTC" }), NOW);
    const sealed = J(engine.v2SchedulingSealClaim!(plan as string, snap.ownerPub));
    const claimId = `c_${entry.claims.length + 1}`;
    entry.claims.push({ claimId, slotId, sealedBooking: btoa(JSON.stringify(sealed.sealedBooking)), receivedAt: NOW });
    return { claimId, slotId, start: snap.slots.find((s: Rec) => s.id === slotId).start as string };
  }
  return { request, calls, links, book };
}

async function owner(mem = memoryStore(), service = fakeService(), makeRoom?: () => Promise<string>) {
  const handle = loadWasm(async () => engine, "@ferngrove/store-wasm-test");
  const [planning, people, holidays, scheduling] = await Promise.all([loadPlanning(handle), loadPeople(handle), loadHolidays(handle), loadScheduling(handle)]);
  const changes = storeChanges();
  const plan = planningService({ planning, people, holidays, store: mem.store, newId: () => crypto.randomUUID(), now: () => NOW, deviceZone: () => "UTC" }, changes);
  const s = schedulingService({
    store: mem.store, changes, now: () => NOW, engine: async () => scheduling, expand: (e, w) => plan.events.expand(e, w),
    request: service.request, pageOrigin: () => "https://example.test", makeRoom,
  });
  return { s, mem, service, plan };
}

const everyDay = (start: string, end: string) => Array.from({ length: 7 }, () => [{ start, end }]);
const linkInput = (extra: Rec = {}) => ({
  name: "Intro", durationMinutes: 30, timezone: "UTC", weekdayHours: everyDay("09:00", "12:00"), spacingMinutes: 30,
  bufferBeforeMinutes: 0, bufferAfterMinutes: 0, noticeMinutes: 0, horizonDays: 3, perDayLimit: null, blockBusy: true, videoRoom: false, ...extra,
});

describe("busy times", () => {
  it("expands repeating events, marks the link's bookings and drops others when blocking is off", async () => {
    const { s, plan } = await owner();
    const link = await s.save(linkInput());
    await plan.events.create({ profileId: "human", title: "Standup", startTime: "2026-03-02T09:00:00.000Z", endTime: "2026-03-02T09:15:00.000Z", recurrence: "FREQ=DAILY" });
    await plan.events.create({ profileId: "human", title: "Offsite", startTime: "2026-03-03", endTime: "2026-03-03", allDay: true });
    await plan.events.create({ profileId: "human", title: "Old", startTime: "2026-02-01T09:00:00.000Z", endTime: "2026-02-01T10:00:00.000Z" });
    await plan.events.create({ profileId: "human", id: `booking-${link.id}-c_1`, title: "Booked", startTime: "2026-03-04T10:00:00.000Z", endTime: "2026-03-04T10:30:00.000Z" } as never);
    const busy = await s.busy(link);
    // From a day before now to the horizon plus two days: 1 Mar 06:00 to 7 Mar 06:00.
    expect(busy.filter((b) => !b.allDay && b.start.endsWith("09:00:00.000Z")).map((b) => b.start.slice(0, 10)))
      .toEqual(["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06"]);
    expect(busy.find((b) => b.allDay)).toEqual({ start: "2026-03-03", end: "2026-03-03", allDay: true, booking: false });
    expect(busy.filter((b) => b.booking).map((b) => b.start)).toEqual(["2026-03-04T10:00:00.000Z"]);
    expect(busy.map((b) => b.start)).toEqual([...busy.map((b) => b.start)].sort((a, b) => Date.parse(a.length === 10 ? `${a}T00:00:00Z` : a) - Date.parse(b.length === 10 ? `${b}T00:00:00Z` : b)));
    const off = await s.save({ ...linkInput(), blockBusy: false }, link.id);
    expect((await s.busy(off)).map((b) => b.booking)).toEqual([true]);
  });
});

describe("busy times from occurrences", () => {
  const link = { id: "L", horizonDays: 3, timezone: "UTC", blockBusy: true } as SchedulingLink;
  const at = (start: string, end: string, seriesId = "e") => (start.length === 10
    ? { seriesId, allDay: true, startDay: start, endDay: end }
    : { seriesId, allDay: false, start, end });
  const expandTo = (occurrences: Rec[]) => () => ({ occurrences, warnings: [] }) as never;
  it.each([
    ["in order already", [at("2026-03-02T08:00:00.000Z", "2026-03-02T09:00:00.000Z"), at("2026-03-03", "2026-03-03"), at("2026-03-03T09:00:00.000Z", "2026-03-03T10:00:00.000Z")],
      ["2026-03-02T08:00:00.000Z", "2026-03-03", "2026-03-03T09:00:00.000Z/2026-03-03T10:00:00.000Z"]],
    ["out of order, by start then end", [at("2026-03-03T09:00:00.000Z", "2026-03-03T11:00:00.000Z"), at("2026-03-03T09:00:00.000Z", "2026-03-03T10:00:00.000Z"), at("2026-03-03", "2026-03-03"), at("2026-03-02T23:00:00.000Z", "2026-03-02T23:30:00.000Z")],
      ["2026-03-02T23:00:00.000Z", "2026-03-03", "2026-03-03T09:00:00.000Z/2026-03-03T10:00:00.000Z", "2026-03-03T09:00:00.000Z/2026-03-03T11:00:00.000Z"]],
  ])("orders the link's busy times %s", (_what, occurrences, expected) => {
    const busy = busyTimes(link, [], Date.parse(NOW), expandTo(occurrences));
    const shown = busy.map((b) => (b.start.startsWith("2026-03-03T09") ? `${b.start}/${b.end}` : b.start));
    expect(shown).toEqual(expected);
  });
  it("keeps at most 2,000, the earliest", () => {
    const many = Array.from({ length: 2100 }, (_, i) => at(new Date(Date.parse(NOW) + (2100 - i) * 60_000).toISOString(), new Date(Date.parse(NOW) + (2101 - i) * 60_000).toISOString()));
    const busy = busyTimes(link, [], Date.parse(NOW), expandTo(many));
    expect(busy).toHaveLength(2000);
    expect(busy[0].start).toBe(new Date(Date.parse(NOW) + 60_000).toISOString());
  });
});

describe("the publication's text", () => {
  it("is the engine's answer as written, its coverage read from its last field", async () => {
    const { s } = await owner();
    const link = await s.save(linkInput());
    const text = engine.v2SchedulingPublishLinkSealed!(JSON.stringify(link), "[]", 1, NOW) as string;
    const read = readPublication(text);
    expect(read.text).toBe(text);
    expect(read.coverage).toEqual(J(text).coverage);
    expect(read.coverage.slots).toBeGreaterThan(0);
  });
  it.each([
    ["coverage not last", '{"coverage":{"from":"a","until":"b","slots":1},"v":1}', { from: "a", until: "b", slots: 1 }],
    ["a last field that only looks like it", '{"v":1,"coverage":{"from":"a","until":"b","slots":2},"note":",\\"coverage\\":{}"}', { from: "a", until: "b", slots: 2 }],
  ])("falls back to reading the whole text when %s", (_what, text, coverage) => {
    expect(readPublication(text).coverage).toEqual(coverage);
  });
});

describe("publication and bookings", () => {
  it("publishes, continues after another device's version, and writes a booking once on two devices", async () => {
    const service = fakeService();
    const a = await owner(memoryStore(), service);
    const link = await a.s.save(linkInput());
    const published = await a.s.publish(link.id);
    expect(published.publishedVersion).toBe(1);
    expect((await a.s.status(link.id)).text).toBe(STATUS.current);

    // The second device holds the same link record but never saw version 1.
    const b = await owner(memoryStore(), service);
    await b.mem.store.transaction((tx) => tx.put("schedulingLinks", { ...link }));
    expect((await b.s.publish(link.id)).publishedVersion).toBe(2);
    expect(service.calls.filter((c) => c.startsWith("GET") && c.endsWith("/coverage"))).toHaveLength(1);

    const booked = service.book(link, 1);
    expect(await a.s.receive(link.id)).toBe(1);
    expect(await b.s.receive(link.id)).toBe(1);
    expect(await a.s.receive(link.id)).toBe(0);
    for (const device of [a, b]) {
      const events = [...device.mem.of("events").values()];
      expect(events.map((e) => [e.id, e.title, e.startTime, e.description])).toEqual([
        [`booking-${link.id}-${booked.claimId}`, "Intro with Ada Guest", booked.start, "Booked through Intro"]]);
      expect([...device.mem.of("persons").values()].map((p) => p.name)).toEqual(["Ada Guest"]);
      expect([...device.mem.of("participations").values()].map((p) => [p.eventId, p.status])).toEqual([[events[0].id, "accepted"]]);
      expect((device.mem.of("schedulingLinks").get(link.id) as SchedulingLink).claimsSeen).toEqual([booked.claimId]);
    }
    // Both devices' records are the same records, so their sync is one.
    expect([...a.mem.of("persons").keys()]).toEqual([...b.mem.of("persons").keys()]);
    expect([...a.mem.of("participations").keys()]).toEqual([...b.mem.of("participations").keys()]);

    // A booked event the owner deleted is not brought back.
    const id = `booking-${link.id}-${booked.claimId}`;
    await a.mem.store.transaction(async (tx) => tx.put("events", { ...(await tx.get("events", id))!, deleted: true }));
    await a.mem.store.transaction(async (tx) => tx.put("schedulingLinks", { ...(await tx.get("schedulingLinks", link.id))!, claimsSeen: [] }));
    expect(await a.s.receive(link.id)).toBe(0);
  });

  it("makes a link's video room once, and its booking's event carries the room the guest was given", async () => {
    const service = fakeService();
    const made: string[] = [];
    const { s, mem } = await owner(memoryStore(), service, async () => { made.push("abcdefghijklmnop"); return "abcdefghijklmnop"; });
    const link = await s.save(linkInput({ videoRoom: true }));
    expect(link.meetingUrl).toBe(`https://example.test/meet/abcdefghijklmnop#${link.roomSecret}`);
    const edited = await s.save(linkInput({ name: "Longer", videoRoom: true }), link.id);
    expect([made.length, edited.meetingUrl]).toEqual([1, link.meetingUrl]);
    await s.publish(link.id);
    expect(service.calls.join()).not.toContain(link.roomSecret);
    service.book(edited);
    expect(await s.receive(link.id)).toBe(1);
    const [event] = [...mem.of("events").values()];
    expect([event.meetingRoomId, event.meetingUrl]).toEqual(["abcdefghijklmnop", link.meetingUrl]);
    // Off and on again: a new room.
    await s.save(linkInput({ videoRoom: false }), link.id);
    const again = await s.save(linkInput({ videoRoom: true }), link.id);
    expect(made.length).toBe(2);
    expect(again.roomSecret).not.toBe(link.roomSecret);
  });

  it("saves nothing when the video room cannot be made", async () => {
    const { s } = await owner(memoryStore(), fakeService(), async () => { throw new TypeError("offline"); });
    await expect(s.save(linkInput({ videoRoom: true }))).rejects.toThrow("The video room couldn’t be made. Check your connection and try again.");
    expect(await s.links()).toEqual([]);
  });

  it("revokes at the service first and keeps the link when the service cannot be reached", async () => {
    const service = fakeService();
    const { s } = await owner(memoryStore(), { ...service, request: async () => { throw new TypeError("offline"); } });
    const link = await s.save(linkInput());
    await expect(s.revoke(link.id)).rejects.toThrow("The link couldn’t be revoked. Check your connection and try again.");
    expect((await s.links())[0].revokedAt).toBeNull();
    const online = await owner(memoryStore(), service);
    const l2 = await online.s.save(linkInput());
    await online.s.publish(l2.id);
    expect((await online.s.revoke(l2.id)).revokedAt).toBe(NOW);
    expect(service.links.get(l2.slug)!.revoked).toBe(true);
    expect((await online.s.status(l2.id)).text).toBe(STATUS.revoked);
    await expect(online.s.publish(l2.id)).rejects.toThrow("scheduling_link_revoked");
  });

  it("says a publication failed and that changed events wait for the next", async () => {
    const { s } = await owner(memoryStore(), { ...fakeService(), request: async () => new Response("{}", { status: 503 }) });
    const link = await s.save(linkInput());
    expect((await s.status(link.id)).text).toBe(STATUS.unpublished);
    await expect(s.publish(link.id)).rejects.toThrow();
    expect((await s.status(link.id)).text).toBe(STATUS.failed);
    const ok = await owner();
    const l = await ok.s.save(linkInput());
    await ok.s.publish(l.id);
    await ok.plan.events.create({ profileId: "human", title: "New", startTime: "2026-03-02T10:00:00.000Z", endTime: "2026-03-02T11:00:00.000Z" });
    expect((await ok.s.status(l.id)).text).toBe(STATUS.pending);
  });
});

describe("status lines", () => {
  const base: LinkCondition = { activity: null, failed: false, unsupported: false, pending: false, syncing: false, waitingForOthers: false };
  const published = { revokedAt: null, publishedAt: NOW };
  const cov = (state: "current" | "outOfDate") => ({ state, publishedAt: NOW, coveredUntil: NOW, wantedUntil: NOW, ageMinutes: 0, coveredDays: 1, fraction: 1 });
  const now = Date.parse(NOW);
  it.each([
    ["revoked", { revokedAt: NOW, publishedAt: NOW }, null, { failed: true }, STATUS.revoked],
    ["an engine that cannot continue", published, null, { unsupported: true, activity: "publishing" }, STATUS.unsupported],
    ["publishing", published, null, { activity: "publishing", failed: true }, STATUS.publishing],
    ["receiving", published, null, { activity: "receiving" }, STATUS.receiving],
    ["failed", published, null, { failed: true }, STATUS.failed],
    ["never published", { revokedAt: null, publishedAt: null }, null, {}, STATUS.unpublished],
    ["another device published", published, cov("current"), { waitingForOthers: true }, STATUS.waiting],
    ["syncing", published, cov("current"), { syncing: true, pending: true }, STATUS.syncing],
    ["pending", published, cov("current"), { pending: true }, STATUS.pending],
    ["out of date", published, cov("outOfDate"), {}, STATUS.outOfDate],
    ["current", published, cov("current"), {}, STATUS.current],
  ] as const)("%s", (_, link, coverage, c, text) => {
    expect(statusLine(link, coverage, { ...base, ...c }, now).text).toBe(text);
  });
  it.each([[0, "just now"], [59_999, "just now"], [60_000, "1 min ago"], [59 * 60_000, "59 min ago"], [3_600_000, "1 h ago"], [86_400_000, "1 days ago"], [3 * 86_400_000, "3 days ago"]])(
    "an age of %i ms reads %s", (ms, text) => expect(age(new Date(now - ms).toISOString(), now)).toBe(text));
});
