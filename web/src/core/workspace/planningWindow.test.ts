// An occurrence window reads only the events that can occur in it, through
// the events' indexes on the desktop's SQL stack: over generated events its
// answer is the one every event's expansion gives, for windows in several
// zones, and a series that began long before a window still recurs into it.
import { beforeAll, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { loadWasm } from "../engines/loadWasm";
import { createSqlJsInvoke } from "../../platform/database/testing/sqlJsInvoke";
import type { Send } from "../../platform/database/nativeLeaf";
import { nativeDatabases } from "../store/native";
import { readOnce, recordStoreOver } from "../store/records";
import { loadHolidays, loadPeople, loadPlanning, type PlanningAdapter } from "../store/planning";
import { live, type Rec } from "../model/records";
import type { EventRecord, Expansion } from "../model/planning";
import { storeChanges } from "./changes";
import { eventsInWindow, expandEvents, planningService } from "./planning";

let engine: StoreModule;
beforeAll(async () => { engine = await loadTestStore(); });

// A small deterministic generator, so a failing case can be read again.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x9e3779b9) >>> 0;
    return s / 2 ** 32;
  };
}

const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();
const day = (ms: number) => iso(ms).slice(0, 10);
const compact = (ms: number) => iso(ms).slice(0, 19).replace(/[-:]/g, "");
// The same instant written with another offset.
function withOffset(ms: number, minutes: number): string {
  const local = iso(ms + minutes * 60_000).slice(0, 19);
  const sign = minutes < 0 ? "-" : "+";
  const a = Math.abs(minutes);
  return `${local}${sign}${String(Math.floor(a / 60)).padStart(2, "0")}:${String(a % 60).padStart(2, "0")}`;
}

const BASE = Date.UTC(2025, 2, 1);
const ZONES = [null, "America/New_York", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kolkata"];
const RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,TH", "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=YEARLY", "FREQ=DAILY;INTERVAL=9"];

function generated(count: number, seed: number): Rec[] {
  const r = random(seed);
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(r() * xs.length)];
  const out: Rec[] = [];
  for (let i = 0; i < count; i++) {
    const start = BASE + Math.round((r() - 0.6) * 500) * DAY + Math.floor(r() * 96) * 15 * 60_000;
    const kind = pick(["timed", "offset", "allDay", "allDayInstant", "long", "series", "series", "series"] as const);
    const e: Rec = { id: `e${i}`, title: `Event ${i}`, profileId: r() < 0.1 ? "agent" : "human", archived: r() < 0.08, timezone: pick(ZONES),
      recurrence: null, excludeDates: [] };
    if (r() < 0.06) e.deleted = true;
    const length = kind === "long" ? Math.floor(r() * 60) * DAY : Math.floor(r() * 8) * 30 * 60_000;
    switch (kind) {
      case "timed": case "long": case "series":
        e.allDay = false; e.startTime = iso(start); e.endTime = iso(start + length); break;
      case "offset": {
        const minutes = pick([-600, -330, 330, 780, 840]);
        e.allDay = false; e.startTime = withOffset(start, minutes); e.endTime = withOffset(start + length, minutes); break;
      }
      case "allDay": e.allDay = true; e.startTime = day(start); e.endTime = day(start + Math.floor(r() * 4) * DAY); break;
      case "allDayInstant": e.allDay = true; e.startTime = iso(start - (start % DAY)); e.endTime = iso(start - (start % DAY) + DAY - 1000); break;
    }
    if (kind === "series") {
      if (r() < 0.3) { e.allDay = true; e.startTime = day(start); e.endTime = day(start + Math.floor(r() * 12) * DAY); }
      const end = pick(["until-day", "until-utc", "until-wall", "count", "none", "broken", "until-before-start"] as const);
      const until = start + Math.round(r() * 400) * DAY;
      const rule = pick(RULES);
      e.recurrence = end === "until-day" ? `${rule};UNTIL=${compact(until).slice(0, 8)}`
        : end === "until-utc" ? `${rule};UNTIL=${compact(until)}Z`
        : end === "until-wall" ? `${rule};UNTIL=${compact(until)}`
        : end === "count" ? `${rule};COUNT=${1 + Math.floor(r() * 40)}`
        : end === "broken" ? `${rule};COUNT=3;UNTIL=${compact(until)}Z`
        : end === "until-before-start" ? `${rule};UNTIL=${compact(start - 30 * DAY)}Z`
        : rule;
      e.excludeDates = [day(start + 7 * DAY), day(BASE + Math.round(r() * 20) * DAY)];
    }
    if (r() < 0.03) delete e.endTime;
    else if (r() < 0.03) e.endTime = null;
    out.push(e);
  }
  return out;
}

interface Window { from: string; to: string; timezone: string; limit?: number }
const WINDOWS: [string, Window][] = [
  ["a UTC day", { from: "2025-03-10T00:00:00.000Z", to: "2025-03-10T23:59:59.999Z", timezone: "UTC" }],
  ["a day of the zone fourteen hours ahead", { from: "2025-03-09T10:00:00.000Z", to: "2025-03-10T09:59:59.999Z", timezone: "Pacific/Kiritimati" }],
  ["a day of the zone eleven hours behind", { from: "2025-03-10T11:00:00.000Z", to: "2025-03-11T10:59:59.999Z", timezone: "Pacific/Pago_Pago" }],
  ["the reminders' hours", { from: "2025-03-01T07:55:00.000Z", to: "2025-03-02T08:00:00.000Z", timezone: "Europe/Berlin" }],
  ["a week", { from: "2025-02-23T05:00:00.000Z", to: "2025-03-02T04:59:59.999Z", timezone: "America/New_York" }],
  ["a month's grid", { from: "2025-01-26T00:00:00.000Z", to: "2025-03-08T23:59:59.999Z", timezone: "UTC", limit: 500 }],
  ["a day long past", { from: "2019-06-01T00:00:00.000Z", to: "2019-06-01T23:59:59.999Z", timezone: "UTC" }],
  ["a year ahead", { from: "2026-01-01T00:00:00.000Z", to: "2026-12-31T23:59:59.999Z", timezone: "UTC" }],
];

async function desktop(events: readonly Rec[]) {
  const fake = await createSqlJsInvoke();
  const sent: string[] = [];
  const invoke: Send = (command, args) => {
    if (typeof args.sql === "string") sent.push(args.sql);
    return fake.invoke(command, args);
  };
  const owned = await nativeDatabases({ invoke }).open("a", "g");
  await owned.adapter.init();
  const store = recordStoreOver(owned.adapter);
  await store.transaction((tx) => tx.putMany("events", events));
  const handle = loadWasm(async () => engine, "@ferngrove/store-wasm-test");
  const [planning, people, holidays] = await Promise.all([loadPlanning(handle), loadPeople(handle), loadHolidays(handle)]);
  const svc = planningService({ planning, people, holidays, store, newId: () => "unused", now: () => "2025-03-01T00:00:00.000Z",
    deviceZone: () => "UTC" }, storeChanges());
  return { svc, store, planning, sent, close: () => owned.close() };
}

// What every event's expansion shows, as the service answered before.
function fullRead(planning: PlanningAdapter, all: readonly Rec[], w: Window): Expansion {
  const shown = all.filter((e) => live(e) && e.profileId === "human" && !e.archived) as EventRecord[];
  return expandEvents(planning, shown, w, "UTC");
}

const plain = (x: Expansion) => ({
  occurrences: x.occurrences.map(({ event, ...o }) => ({ ...o, title: event.title })),
  warnings: x.warnings,
});

describe("occurrences of a window read through the events' indexes", () => {
  it.each(WINDOWS)("are those of every event for %s", async (_name, w) => {
    const events = generated(600, 41);
    const d = await desktop(events);
    const all = await d.store.transaction((tx) => tx.all("events"));
    const narrowed = await d.svc.events.occurrences({ profileId: "human", ...w });
    expect(plain(narrowed)).toEqual(plain(fullRead(d.planning, all, w)));
    // The read was narrowed, and by the indexes, not by reading every event.
    const read = await readOnce(d.store, (tx) => eventsInWindow(tx, w));
    expect(read.length).toBeLessThan(all.length);
    const reads = d.sent.filter((s) => s.includes("'events'") && s.startsWith("SELECT"));
    expect(reads.some((s) => s.includes("INDEXED BY \"idx_records_events_endTime\""))).toBe(true);
    expect(reads.some((s) => s.includes("INDEXED BY \"idx_records_events_recurrence\""))).toBe(true);
    await d.close();
  });

  it("keep a series whose first occurrence ended long before the window, and times written in far zones", async () => {
    const series: Rec[] = [
      { id: "weekly", title: "Weekly", profileId: "human", allDay: false, startTime: "2023-01-02T09:00:00Z", endTime: "2023-01-02T10:00:00Z",
        recurrence: "FREQ=WEEKLY;BYDAY=MO", excludeDates: [], timezone: null },
      // Forty days long, its last start weeks before the window: it still runs into it.
      { id: "long", title: "Long", profileId: "human", allDay: true, startTime: "2024-12-01", endTime: "2025-01-09",
        recurrence: "FREQ=MONTHLY;UNTIL=20250215", excludeDates: [], timezone: null },
      // Written in zones far from the window's: their dates' texts lie outside it.
      { id: "behind", title: "Behind", profileId: "human", allDay: false, startTime: "2025-03-02T19:00:00-10:00", endTime: "2025-03-02T20:00:00-10:00",
        recurrence: null, excludeDates: [], timezone: null },
      { id: "ahead", title: "Ahead", profileId: "human", allDay: false, startTime: "2025-03-10T08:00:00+14:00", endTime: "2025-03-10T09:00:00+14:00",
        recurrence: null, excludeDates: [], timezone: null },
      { id: "ended", title: "Ended", profileId: "human", allDay: false, startTime: "2023-01-02T09:00:00Z", endTime: "2023-01-02T10:00:00Z",
        recurrence: "FREQ=DAILY;UNTIL=20250201T000000Z", excludeDates: [], timezone: null },
    ];
    const d = await desktop(series);
    const w = { from: "2025-03-03T00:00:00.000Z", to: "2025-03-09T23:59:59.999Z", timezone: "UTC" };
    const shown = await d.svc.events.occurrences({ profileId: "human", ...w });
    expect(shown.occurrences.map((o) => `${o.seriesId} ${o.startDay}`)).toEqual(["long 2025-02-01", "behind 2025-03-03", "weekly 2025-03-03", "ahead 2025-03-09"]);
    expect((await readOnce(d.store, (tx) => eventsInWindow(tx, w))).map((e) => e.id).sort()).toEqual(["ahead", "behind", "long", "weekly"]);
    await d.close();
  });

  it("read every event for a window whose bounds have no day text", async () => {
    const d = await desktop(generated(40, 7));
    const w = { from: "not a time", to: "2025-03-09T23:59:59.999Z", timezone: "UTC" };
    expect(await readOnce(d.store, (tx) => eventsInWindow(tx, w))).toHaveLength(40);
    await expect(d.svc.events.occurrences({ profileId: "human", ...w })).rejects.toThrow("v2_planning_range_invalid");
    await d.close();
  });
});
