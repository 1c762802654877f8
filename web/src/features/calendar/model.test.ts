// The calendar's own rules: the form's defaults and times, series edits,
// filters, and the grids.
import { Temporal } from "temporal-polyfill";
import { describe, expect, it } from "vitest";
import type { CalendarSettings, EventRecord, Occurrence } from "../../core/model/planning";
import { fieldsOfForm, keepEndAfterStart, newEventForm, reminderFor } from "./form";
import { deletePlan, editAllPatch, editFollowingPlan } from "./series";
import { DEFAULT_FILTERS, eventHidden, filterBadge, readFilters, taskHidden } from "./filters";
import { isoWeek, layoutTimed, monthWeeks, step } from "./grid";
import { readOnlyEvent, writeStatus } from "./outside";
import type { CalendarSourceRecord, ExternalWrite, IntegrationAccountRecord } from "../../core/model/planning";

const settings: CalendarSettings = {
  timezone: "Europe/Berlin", timeFormat: "24h", weekStartsOn: 1, defaultView: "month", defaultEventDuration: 60,
  showWeekNumbers: true, holidayCalendars: [], includeObservances: false,
};

describe("event form", () => {
  it.each([
    [9, 60, "09:00", "10:00"],
    [22, 120, "22:00", "23:00"],
    [23, 60, "23:00", "23:59"],
    [23, 30, "23:00", "23:30"],
  ])("a new event at %i:00 lasting %i minutes runs %s to %s", (hour, duration, start, end) => {
    const f = newEventForm({ day: "2025-05-01", hour, settings: { ...settings, defaultEventDuration: duration as 60 }, tagIds: ["p"] });
    expect([f.startClock, f.endClock, f.reminder, f.repeat, f.interval, f.end, f.count, f.timezone, f.tagIds])
      .toEqual([start, end, "15", "none", 1, "never", 10, "Europe/Berlin", ["p"]]);
  });

  it("moves an end that is not after the start, and builds times in the chosen zone", () => {
    const f = keepEndAfterStart({ ...newEventForm({ day: "2025-05-01", hour: 10, settings, tagIds: [] }), endClock: "10:00" });
    expect(f.endClock).toBe("11:00");
    const fields = fieldsOfForm(Temporal, { ...f, title: " Call ", timezone: "America/New_York", repeat: "weekly", byDay: ["WE", "MO"],
      end: "count", count: 5 });
    expect([fields.startTime, fields.endTime, fields.title, fields.recurrence]).toEqual(
      ["2025-05-01T14:00:00.000Z", "2025-05-01T15:00:00.000Z", "Call", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5"]);
    const allDay = fieldsOfForm(Temporal, { ...f, allDay: true, endDay: "2025-05-03", reminder: "15" });
    expect([allDay.startTime, allDay.endTime, allDay.timezone, allDay.reminder]).toEqual(["2025-05-01", "2025-05-03", null, 0]);
    expect([reminderFor(false, "1440"), reminderFor(true, "60"), reminderFor(true, "none")]).toEqual(["15", "0", "none"]);
  });
});

const series: EventRecord = {
  id: "s", title: "Standup", startTime: "2025-03-03T09:00:00.000Z", endTime: "2025-03-03T09:15:00.000Z", allDay: false, color: null,
  archived: false, location: null, description: null, tagIds: [], recurrence: "FREQ=DAILY;COUNT=20", excludeDates: ["2025-03-04", "2025-03-12"],
  timezone: "UTC", reminder: null, meetingUrl: null, meetingRoomId: null, sourceId: null, remoteEventId: null, createdAt: "",
  updatedAt: "", profileId: "human",
};
const occ = (n: number): Occurrence => {
  const start = new Date(Date.parse(series.startTime) + n * 86_400_000).toISOString();
  return { id: n ? `s_occ_${n}` : "s", seriesId: "s", n, start, end: new Date(Date.parse(start) + 900_000).toISOString(),
    startDay: start.slice(0, 10), endDay: start.slice(0, 10), allDay: false, event: series };
};

describe("series edits", () => {
  it.each([
    ["this", 5, { kind: "patch", patch: { excludeDates: ["2025-03-04", "2025-03-08", "2025-03-12"] } }],
    ["following", 0, { kind: "archive" }],
    ["following", 5, { kind: "patch", patch: { recurrence: "FREQ=DAILY;UNTIL=20250307" } }],
    ["all", 5, { kind: "archive" }],
  ] as const)("deleting %s at occurrence %i", (choice, n, plan) => expect(deletePlan(choice, series, occ(n), "UTC")).toEqual(plan));

  it("splits at a later occurrence and updates from the first", () => {
    expect(editFollowingPlan(series, occ(0), { title: "New" }, "UTC")).toEqual({ kind: "update", patch: { title: "New" } });
    const moved = editFollowingPlan({ ...series, location: "Room 4" }, occ(6), { startTime: "2025-03-09T10:00:00.000Z", endTime: "2025-03-09T10:15:00.000Z" }, "UTC");
    expect(moved).toMatchObject({ kind: "split", request: { following: { title: "Standup", location: "Room 4", recurrence: "FREQ=DAILY;COUNT=14",
      startTime: "2025-03-09T10:00:00.000Z" } } });
    const plan = editFollowingPlan(series, occ(6), { title: "New", recurrence: "FREQ=DAILY" }, "UTC");
    expect(plan).toMatchObject({ kind: "split", request: {
      expectedRecurrence: "FREQ=DAILY;COUNT=20", expectedStartTime: series.startTime, recurrence: "FREQ=DAILY;UNTIL=20250308",
      following: { title: "New", startTime: "2025-03-09T09:00:00.000Z", recurrence: "FREQ=DAILY", excludeDates: ["2025-03-12"] } } });
  });

  it("moves the whole series by the occurrence's change", () => {
    const o = occ(4);
    const patch = editAllPatch(series, o, { startTime: "2025-03-07T10:30:00.000Z", endTime: "2025-03-07T11:00:00.000Z" });
    expect([patch.startTime, patch.endTime]).toEqual(["2025-03-03T10:30:00.000Z", "2025-03-03T11:00:00.000Z"]);
  });
});

describe("filters and grids", () => {
  it("hides by source, by all of an event's tags, and by kind; counts the badge", () => {
    const f = { ...DEFAULT_FILTERS, hiddenSourceIds: ["__ferngrove__"], hiddenTagIds: ["a"], showTasks: false };
    expect(eventHidden({ sourceId: null, tagIds: [], allDay: false }, f)).toBe(true);
    expect(eventHidden({ sourceId: "shared-1", tagIds: ["a", "b"], allDay: false }, f)).toBe(false);
    expect(eventHidden({ sourceId: "shared-1", tagIds: ["a"], allDay: false }, f)).toBe(true);
    expect(eventHidden({ sourceId: "shared-1", tagIds: [], allDay: true }, { ...DEFAULT_FILTERS, showAllDay: false })).toBe(true);
    expect(taskHidden({ tagIds: [] }, { ...DEFAULT_FILTERS, hiddenTagIds: ["a"] })).toBe(false);
    expect(filterBadge(f)).toBe(3);
    expect(readFilters({ getItem: () => "{broken" })).toEqual(DEFAULT_FILTERS);
    expect(readFilters({ getItem: () => '{"showTimed":false,"hiddenTagIds":["x",3]}' })).toMatchObject({ showTimed: false, hiddenTagIds: ["x"] });
  });

  it("lays out months from the week start, weeks by ISO number, and steps months", () => {
    const weeks = monthWeeks("2025-06-15", 1);
    expect([weeks[0][0], weeks.at(-1)![6], weeks.length]).toEqual(["2025-05-26", "2025-07-06", 6]);
    expect(monthWeeks("2026-02-10", 0)[0][0]).toBe("2026-02-01");
    expect([isoWeek("2025-01-01"), isoWeek("2024-12-30"), isoWeek("2021-01-03"), isoWeek("2026-12-31")]).toEqual([1, 1, 53, 53]);
    expect([step("month", "2025-01-31", 1), step("week", "2025-01-31", -1)]).toEqual(["2025-02-28", "2025-01-24"]);
    const placed = layoutTimed([{ s: 540, e: 600 }, { s: 570, e: 630 }, { s: 700, e: 720 }], (i) => ({ start: i.s, end: i.e }));
    expect(placed.map((p) => [p.column, p.columns])).toEqual([[0, 2], [1, 2], [0, 1]]);
  });
});

describe("outside calendars", () => {
  const source = (p: Partial<CalendarSourceRecord> = {}) =>
    ({ id: "src", name: "Work", color: "#000000", kind: "google", hidden: false, readOnly: false, accountId: "acct", ...p }) as CalendarSourceRecord;
  const account = (p: Partial<IntegrationAccountRecord> = {}) => ({ id: "acct", displayName: "Work account", canWrite: true, ...p }) as IntegrationAccountRecord;
  const write = (p: Partial<ExternalWrite>): ExternalWrite =>
    ({ op: "update", state: "pending", accountId: "acct", sourceId: "src", stagedAt: "", attempts: 0, error: null, failedAt: null, ...p });
  it.each([
    ["waiting, by the account", write({}), [source()], [account()], "Waiting for Work account"],
    ["waiting, by the calendar", write({}), [source()], [], "Waiting for Work"],
    ["waiting, by nothing known", write({}), [], [], "Waiting for the calendar"],
    ["a refused create with its reason", write({ op: "create", state: "failed", error: "quota" }), [source()], [], "Work didn't add this event: quota"],
    ["a refused change", write({ state: "failed" }), [source()], [], "Work didn't take the last change."],
    ["a refused delete of an unknown calendar", write({ op: "delete", state: "failed", error: " " }), [], [], "The calendar didn't delete this event."],
  ])("%s", (_name, w, sources, accounts, text) => {
    expect(writeStatus({ sourceId: "src", externalWrite: w }, sources, accounts)?.text).toBe(text);
  });
  it("is read-only where the calendar or its connection does not write", () => {
    expect(readOnlyEvent({ sourceId: "src" }, [source({ readOnly: true })], [account()])).toBe(true);
    expect(readOnlyEvent({ sourceId: "src" }, [source()], [account({ canWrite: false })])).toBe(true);
    expect(readOnlyEvent({ sourceId: "src" }, [source()], [account()])).toBe(false);
    expect(readOnlyEvent({ sourceId: "src" }, [source({ kind: "shared", readOnly: true })], [])).toBe(false);
    // A shared calendar is read-only for a reader, by the reader's role.
    expect(readOnlyEvent({ sourceId: "src" }, [source({ kind: "shared", viewOnly: true })], [])).toBe(true);
  });
});
