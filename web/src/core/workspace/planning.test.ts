// The planning service on the real store engine over a memory store: the
// expansion against rrule as the oracle, series splits, routines, people
// and the settings' fallbacks; an engine without the family fails the
// planning area alone.
import { beforeAll, describe, expect, it } from "vitest";
import { RRule } from "rrule";
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { loadWasm } from "../engines/loadWasm";
import { loadHolidays, loadPeople, loadPlanning } from "../store/planning";
import type { RecordStore, RecordTx } from "../store/records";
import { storeChanges } from "./changes";
import { SERIES_CHANGED, SERIES_GONE, calendarSettings, outsideIdPrefix, planningService, unavailablePlanning } from "./planning";
import type { PlanningService } from "./planningService";
import { withReads } from "../store/testing/withReads";
import type { Rec } from "../model/records";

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

async function service(ids = 0) {
  const handle = loadWasm(async () => engine, "@ferngrove/store-wasm-test");
  const [planning, people, holidays] = await Promise.all([loadPlanning(handle), loadPeople(handle), loadHolidays(handle)]);
  const mem = memoryStore();
  const changes = storeChanges();
  const reported: string[] = [];
  changes.subscribe((names) => reported.push(...names));
  let n = ids;
  const svc = planningService({ planning, people, holidays, store: mem.store, newId: () => `id-${++n}`, now: () => "2025-01-01T00:00:00.000Z",
    deviceZone: () => "UTC" }, changes);
  return { svc, mem, reported };
}

const window = (from: string, to: string) => ({ profileId: "human", from, to, timezone: "UTC" });

describe("expansion against rrule", () => {
  // UTC series, so rrule's floating times and ours are the same instants.
  const cases: [string, string, string, string][] = [
    ["FREQ=DAILY;INTERVAL=3", "2025-01-01T08:00:00Z", "2025-02-01T00:00:00Z", "2025-08-31T23:59:59Z"],
    ["FREQ=WEEKLY;BYDAY=MO,WE,FR;INTERVAL=2", "2025-01-01T08:30:00Z", "2025-01-01T00:00:00Z", "2025-07-31T23:59:59Z"],
    ["FREQ=WEEKLY;BYDAY=TU,SU;COUNT=30", "2025-01-05T20:00:00Z", "2025-01-01T00:00:00Z", "2025-12-31T23:59:59Z"],
    ["FREQ=WEEKLY;INTERVAL=3", "2024-11-13T12:00:00Z", "2025-01-01T00:00:00Z", "2025-07-31T23:59:59Z"],
    ["FREQ=MONTHLY;BYMONTHDAY=31", "2025-01-31T09:00:00Z", "2025-01-01T00:00:00Z", "2025-12-31T23:59:59Z"],
    ["FREQ=MONTHLY;INTERVAL=2;COUNT=4", "2025-01-15T09:00:00Z", "2025-01-01T00:00:00Z", "2026-12-31T23:59:59Z"],
    ["FREQ=YEARLY", "2024-02-29T10:00:00Z", "2024-01-01T00:00:00Z", "2033-01-01T00:00:00Z"],
    ["FREQ=DAILY;UNTIL=20250210T080000Z", "2025-02-01T08:00:00Z", "2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"],
  ];
  it.each(cases)("%s from %s", async (rule, start, from, to) => {
    const { svc } = await service();
    const startMs = Date.parse(start);
    const event = await svc.events.create({ title: "x", startTime: start, endTime: new Date(startMs + 1_800_000).toISOString(), recurrence: rule,
      profileId: "human" });
    const ours = (await svc.events.occurrences({ ...window(from, to), limit: 1000 })).occurrences.map((o) => o.start);
    const oracle = new RRule({ ...RRule.parseString(rule), dtstart: new Date(start) })
      .between(new Date(Date.parse(from) - 1_800_000), new Date(to), true).map((d) => d.toISOString());
    expect(ours).toEqual(oracle);
    expect(ours.length).toBeGreaterThan(0);
    expect(event.recurrence).toBe(rule);
  });
});

describe("planning service", () => {
  it("splits a series where the stored one is as expected, and only then", async () => {
    const { svc, reported } = await service();
    const s = await svc.events.create({ title: "Run", startTime: "2025-03-01T07:00:00.000Z", endTime: "2025-03-01T08:00:00.000Z",
      recurrence: "FREQ=DAILY;COUNT=10", profileId: "human" });
    await expect(svc.events.splitSeries(s.id, { expectedRecurrence: "FREQ=DAILY", expectedStartTime: s.startTime, recurrence: null,
      following: { title: "x", startTime: s.startTime, endTime: s.endTime, profileId: "human" } })).rejects.toThrow(SERIES_CHANGED);
    const { series, following } = await svc.events.splitSeries(s.id, {
      expectedRecurrence: s.recurrence, expectedStartTime: s.startTime, recurrence: "FREQ=DAILY;UNTIL=20250304",
      following: { title: "Run far", startTime: "2025-03-05T06:00:00.000Z", endTime: "2025-03-05T07:30:00.000Z", recurrence: "FREQ=DAILY;COUNT=2",
        profileId: "human" } });
    expect([series.recurrence, following.title]).toEqual(["FREQ=DAILY;UNTIL=20250304", "Run far"]);
    const shown = (await svc.events.occurrences(window("2025-03-01T00:00:00.000Z", "2025-03-31T00:00:00.000Z"))).occurrences;
    expect(shown.map((o) => `${o.event.title} ${o.startDay}`)).toEqual([
      "Run 2025-03-01", "Run 2025-03-02", "Run 2025-03-03", "Run 2025-03-04", "Run far 2025-03-05", "Run far 2025-03-06"]);
    await svc.events.archive(s.id);
    await expect(svc.events.splitSeries(s.id, { expectedRecurrence: series.recurrence, expectedStartTime: s.startTime, recurrence: null,
      following: { title: "x", startTime: s.startTime, endTime: s.endTime, profileId: "human" } })).rejects.toThrow(SERIES_GONE);
    expect(reported).toContain("events");
  });

  it("keeps routines and their entries one per day, and people by address", async () => {
    const { svc } = await service();
    const sleep = await svc.routines.putConfig({ kind: "sleep", name: "Sleep" });
    expect(sleep.id).toMatch(/^routine-\d+-[0-9a-z]{6}$/);
    expect(sleep.config).toMatchObject({ targetBedtime: "22:30", targetWakeTime: "06:30", targetHours: 8 });
    const second = await svc.routines.putConfig({ kind: "custom", name: "Stretch" });
    expect(second.sortOrder).toBe(sleep.sortOrder + 1);
    const e = await svc.routines.putEntry({ routineId: sleep.id, date: "2025-01-02", kind: "sleep", data: { bedtime: "23:00", wakeTime: "07:00" }, completed: true });
    const again = await svc.routines.putEntry({ routineId: sleep.id, date: "2025-01-02", kind: "sleep", data: { bedtime: "23:30", wakeTime: "07:00" }, completed: true });
    expect([e.id, e.data.durationMins, again.data.durationMins]).toEqual([`${sleep.id}-2025-01-02`, 480, 450]);
    expect(await svc.routines.listEntries({ routineId: sleep.id })).toHaveLength(1);
    await expect(svc.routines.putEntry({ routineId: sleep.id, date: "2025-02-30", kind: "sleep" })).rejects.toThrow(/v2_planning_day_key_invalid/);
    const ada = await svc.people.create({ name: "Ada", emails: [{ address: "Ada@Example.com" }], birthday: "1990-05-10" });
    expect((await svc.people.findByEmail("ada@example.COM"))?.id).toBe(ada.id);
    const parts = await svc.participants.apply("ev", { currentPersonIds: [ada.id], initialPersonIds: [] });
    expect(parts.map((p) => p.personId)).toEqual([ada.id]);
    expect(await svc.participants.apply("ev", { currentPersonIds: [], initialPersonIds: [ada.id] })).toEqual([]);
  });

  it("reads settings with their fallbacks and gives holidays of the table", async () => {
    const { svc } = await service();
    expect(calendarSettings({ timezone: "Not/AZone", defaultEventDuration: 45, weekStartsOn: 3, holidayCalendars: ["us", "fr"] }, "Europe/Berlin"))
      .toMatchObject({ timezone: "Europe/Berlin", defaultEventDuration: 60, weekStartsOn: 0, holidayCalendars: ["us"] });
    const put = await svc.settings.put({ weekStartsOn: 1, holidayCalendars: ["us"] });
    expect([put.weekStartsOn, (await svc.settings.get()).holidayCalendars]).toEqual([1, ["us"]]);
    const h = await svc.holidays({ region: "us", from: "2026-07-01", to: "2026-07-31", observances: false });
    expect(h.map((x) => [x.date, x.observed])).toEqual([["2026-07-03", true], ["2026-07-04", false]]);
    expect(await svc.holidays({ region: "xx", from: "2026-07-01", to: "2026-07-31", observances: false })).toEqual([]);
    expect([svc.validDayKey("2024-02-29"), svc.validDayKey("2025-02-30")]).toEqual([true, false]);
  });

  it("keeps all-day events on their dates whatever the zone", async () => {
    const { svc } = await service();
    await svc.events.create({ title: "Trip", allDay: true, startTime: "2025-06-10", endTime: "2025-06-12", profileId: "human" });
    for (const zone of ["Pacific/Kiritimati", "America/Los_Angeles"]) {
      const o = (await svc.events.occurrences({ ...window("2025-06-01T00:00:00.000Z", "2025-06-30T00:00:00.000Z"), timezone: zone })).occurrences;
      expect(o.map((x) => [x.startDay, x.endDay])).toEqual([["2025-06-10", "2025-06-12"]]);
    }
  });

  it("fails only the planning area when the engine lacks it", async () => {
    const old = { ...engine, v2PlanningImportCalendarEvents: undefined } as StoreModule;
    await expect(loadPlanning(loadWasm(async () => old, "@ferngrove/store-wasm-old")))
      .rejects.toThrow("V2 planning requires updated store-WASM: v2PlanningImportCalendarEvents");
    const failing: PlanningService = unavailablePlanning(new Error("V2 planning requires updated store-WASM: v2PlanningCreateEvent"));
    await expect(failing.events.list({ profileId: "human" })).rejects.toThrow("V2 planning requires updated store-WASM: v2PlanningCreateEvent");
    expect(await failing.holidays({ region: "us", from: "2025-01-01", to: "2025-01-31", observances: false })).toEqual([]);
    const partial = { ...engine, v2PlanningEventsOccurring: undefined } as StoreModule;
    await expect(loadPlanning(loadWasm(async () => partial, "@ferngrove/store-wasm-partial")))
      .rejects.toThrow("V2 planning requires updated store-WASM: v2PlanningEventsOccurring");
    expect((await loadPeople(loadWasm(async () => partial, "@ferngrove/store-wasm-partial2"))).createNamedPerson).toBeTypeOf("function");
  });
});

describe("outside calendars, imports and workflow runs", () => {
  const standUp = { uid: "r1", title: "Stand-up", startTime: "2025-01-06T09:00:00.000Z", endTime: "2025-01-06T09:15:00.000Z",
    recurrence: "FREQ=WEEKLY;BYDAY=MO,WE" };

  it("imports a calendar in one go, and again without doubling it", async () => {
    const { svc, mem, reported } = await service();
    const file = [standUp, { uid: "r2", title: "Trip", allDay: true, startTime: "2025-03-10", endTime: "2025-03-12" }];
    const first = await svc.events.importCalendar({ sourceId: null, profileId: "human", events: file, defaultTagIds: ["personal"] });
    expect(first).toMatchObject({ created: 2, updated: 0, unchanged: 0, skipped: [] });
    expect(reported).toContain("events");
    const again = await svc.events.importCalendar({ sourceId: null, profileId: "human", events: [{ ...standUp, title: "Stand-up (new room)" }, file[1]] });
    expect(again).toMatchObject({ created: 0, updated: 1, unchanged: 1 });
    const stored = [...mem.of("events").values()];
    expect(stored.map((e) => [e.title, e.tagIds])).toEqual([["Stand-up (new room)", ["personal"]], ["Trip", ["personal"]]]);
    await expect(svc.events.importCalendar({ sourceId: "nope", profileId: "human", events: [] })).rejects.toThrow("v2_planning_calendar_source_not_found");
  });

  it("stages changes of an outside calendar's events and takes its answers", async () => {
    const { svc } = await service();
    const src = await svc.calendarSources.create({ name: "Work", kind: "google", accountId: "acct", remoteCalendarId: "primary" });
    expect(src.id).toBe("external-4-acct-primary");
    await expect(svc.calendarSources.create({ name: "Again", kind: "google", accountId: "acct", remoteCalendarId: "primary" }))
      .rejects.toThrow("v2_planning_calendarSources_identity_exists");
    const google = src;
    await svc.events.importCalendar({ sourceId: google.id, profileId: "human", events: [standUp] });
    const moved = await svc.events.update("google_r1", { title: "Stand-up, later" });
    expect(moved.externalWrite).toMatchObject({ op: "update", state: "pending", accountId: "acct" });
    expect((await svc.events.pendingExternalWrites()).map((e) => e.id)).toEqual(["google_r1"]);
    // A sync that arrives before the change went out keeps the local change.
    await svc.events.importCalendar({ sourceId: google.id, profileId: "human", events: [standUp], replace: true });
    expect((await svc.events.get("google_r1"))?.title).toBe("Stand-up, later");
    const w = moved.externalWrite!;
    const refused = await svc.events.settleExternalWrite("google_r1", { op: w.op, stagedAt: w.stagedAt, ok: false, error: "rate limited" });
    expect(refused.externalWrite).toMatchObject({ state: "failed", error: "rate limited", attempts: 1 });
    expect((await svc.events.dismissExternalWriteError("google_r1")).externalWrite).toBeNull();

    const made = await svc.events.create({ title: "Lunch", startTime: "2025-01-07T12:00:00.000Z", endTime: "2025-01-07T13:00:00.000Z",
      sourceId: google.id, profileId: "human" });
    expect(made.externalWrite).toMatchObject({ op: "create", state: "pending" });
    const taken = await svc.events.settleExternalWrite(made.id, { op: "create", stagedAt: made.externalWrite!.stagedAt, ok: true }, { remoteEventId: "r9" });
    expect([taken.remoteEventId, taken.externalWrite]).toEqual(["r9", null]);
    const deleting = await svc.events.archive(made.id);
    expect([deleting.archived, deleting.externalWrite?.op]).toEqual([true, "delete"]);
    await expect(svc.events.update("google_r1", { sourceId: null })).rejects.toThrow("v2_planning_external_move_unsupported");

    await svc.calendarSources.update(google.id, { readOnly: true });
    await expect(svc.events.update("google_r1", { title: "x" })).rejects.toThrow("v2_planning_external_target_read_only");
    // A connection that cannot write makes its calendars read-only too.
    const viewer = await svc.integrationAccounts.create({ provider: "caldav", displayName: "Viewer", remoteAccountId: "v", canWrite: false });
    const shown = await svc.calendarSources.create({ name: "Shown", kind: "caldav", accountId: viewer.id, remoteCalendarId: "c" });
    await expect(svc.events.create({ title: "x", startTime: "2025-01-07T12:00:00.000Z", endTime: "2025-01-07T13:00:00.000Z",
      sourceId: shown.id, profileId: "human" })).rejects.toThrow("v2_planning_external_target_read_only");
  });

  it("names outside calendars' events by the FNV-1a of their source's UTF-16 code units", () => {
    const idIn = (source: Rec, uid: string) => (JSON.parse(engine.v2PlanningImportCalendarEvents!(JSON.stringify(source), "[]",
      JSON.stringify({ events: [{ uid, title: "x", startTime: "2025-01-01T00:00:00.000Z", endTime: "2025-01-01T01:00:00.000Z" }] }),
      "2025-01-01T00:00:00.000Z") as string) as { events: Rec[] }).events[0].id;
    // Published FNV-1a 32 values for ASCII; beyond it each UTF-16 code unit
    // counts once (not its UTF-8 bytes), an emoji as its two surrogates.
    expect([
      idIn({ id: "src", kind: "google", accountId: "a" }, "abc"), idIn({ id: "foobar", kind: "caldav", accountId: "a" }, "r1"),
      idIn({ id: "é", kind: "icloud", accountId: "a" }, "r1"), idIn({ id: "😀", kind: "device", accountId: "a" }, "r1"),
    ]).toEqual(["google_abc", "caldav_bf9cf968_r1", "caldav_6c0b6c44_r1", "caldav_cb31c4b8_r1"]);
    expect([{ id: "src", kind: "google" }, { id: "foobar", kind: "caldav" }, { id: "é", kind: "icloud" }, { id: "😀", kind: "device" },
      { id: "x", kind: "shared" }].map(outsideIdPrefix)).toEqual(["google_", "caldav_bf9cf968_", "caldav_6c0b6c44_", "caldav_cb31c4b8_", null]);
  });

  it("imports into an outside calendar over only the events it can meet, with the plan every event gives", async () => {
    const { svc, mem } = await service();
    const src = await svc.calendarSources.create({ name: "Work", kind: "caldav", accountId: "acct", remoteCalendarId: "https://dav.example/w/" });
    const prefix = outsideIdPrefix(src)!;
    const at = (day: number) => ({ startTime: `2025-01-0${day}T09:00:00.000Z`, endTime: `2025-01-0${day}T10:00:00.000Z` });
    await svc.events.importCalendar({ sourceId: src.id, profileId: "human", events: ["a", "b", "c", "g"].map((uid, i) => ({ uid, title: uid, ...at(i + 1) })) });
    await svc.events.create({ title: "Mine", ...at(5), profileId: "human" });
    const events = mem.of("events");
    const change = (id: string, fields: Rec) => events.set(id, { ...events.get(id)!, ...fields });
    // Another calendar's event holding an id this import would make, a
    // deleted one of the source, an archived one it names again, and one
    // of the source under an id of another form.
    change(`${prefix}c`, { sourceId: "elsewhere" });
    change(`${prefix}b`, { deleted: true, deletedAt: "2025-01-01T00:00:00.000Z" });
    change(`${prefix}g`, { archived: true });
    events.set("old-d", { ...events.get(`${prefix}a`)!, id: "old-d", remoteEventId: "d", title: "d before" });
    const file = ["a", "b", "c", "d", "e", "g"].map((uid, i) => ({ uid, title: `${uid} now`, ...at(i + 1) }));
    const planning = await loadPlanning(loadWasm(async () => engine, "@ferngrove/store-wasm-test"));
    const expected = planning.importCalendarEvents({ source: events.get(src.id) ?? (await svc.calendarSources.list()).find((c) => c.id === src.id)!,
      existing: [...events.values()], now: "2025-01-01T00:00:00.000Z",
      import: { events: file, ids: [], profileId: "human", replace: true, defaultTagIds: [] } });
    const result = await svc.events.importCalendar({ sourceId: src.id, profileId: "human", events: file, replace: true });
    const { events: written, ...counts } = expected;
    expect(result).toEqual(counts);
    expect(result).toMatchObject({ created: 1, updated: 3, skipped: [expect.objectContaining({ uid: "b", reason: "v2_planning_events_identity_exists" }),
      expect.objectContaining({ uid: "c", reason: "v2_planning_events_identity_exists" })] });
    for (const e of written) expect(events.get(String(e.id))).toEqual(e);
  });

  it("records workflow runs and gives each routine its latest real run", async () => {
    const { svc } = await service();
    await svc.workflowRuns.record({ workflowId: "wf", routineId: "routine-1", status: "succeeded", startedAt: "2025-01-01T06:00:00.000Z",
      finishedAt: "2025-01-01T06:01:00.000Z" });
    await svc.workflowRuns.record({ workflowId: "wf", routineId: "routine-1", status: "failed", details: ["The sheet is gone"],
      startedAt: "2025-01-02T06:00:00.000Z", finishedAt: "2025-01-02T06:01:00.000Z" });
    await svc.workflowRuns.record({ workflowId: "wf", routineId: "routine-1", status: "succeeded", trigger: "preview",
      startedAt: "2025-01-03T06:00:00.000Z", finishedAt: "2025-01-03T06:01:00.000Z" });
    const latest = (await svc.workflowRuns.latestByRoutine()).get("routine-1");
    expect([latest?.status, latest?.details]).toEqual(["failed", ["The sheet is gone"]]);
    expect((await svc.workflowRuns.list({ routineId: "routine-1", limit: 2 })).map((r) => r.trigger)).toEqual(["preview", "manual"]);
    await expect(svc.workflowRuns.record({ workflowId: "wf", status: "failed", startedAt: "2025-01-02T06:00:00.000Z",
      finishedAt: "2025-01-01T06:00:00.000Z" })).rejects.toThrow("v2_planning_workflow_run_times_invalid");
    const account = await svc.integrationAccounts.create({ provider: "google", displayName: "Work", remoteAccountId: "me@example.com" });
    expect((await svc.integrationAccounts.update(account.id, { lastSyncedAt: "2025-01-02T06:00:00.000Z" })).lastSyncedAt)
      .toBe("2025-01-02T06:00:00.000Z");
  });
});
