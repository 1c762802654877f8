// Scheduling links, each against an anchor in the same run:
//   1. the booking page's grouping of 60 days of 15-minute slots by day in
//      the guest's zone (v2SchedulingSlotsInTimezone, JSON in and out)
//      against the same grouping with temporal-polyfill;
//   2. publishing a link bookable a year ahead over a year of repeating
//      events (the expansion into busy times, the slots, the sealed
//      snapshot) against rrule expanding the same rules over the same year.
// Target for both: ours / anchor ≤ 1.0.
// Usage: node bench/calendar/schedule.mjs <engines-dist> <web-dir>
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const dist = resolve(process.argv[2] ?? "build/engines-dist");
const webDir = resolve(process.argv[3] ?? "web");
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));
const require = createRequire(join(webDir, "package.json"));
const { Temporal } = require("temporal-polyfill");
const { RRule } = require("rrule");

function time(fn, rounds = 10) {
  fn();
  const runs = [];
  let count = 0;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    count = fn();
    runs.push(performance.now() - t);
  }
  runs.sort((a, b) => a - b);
  return { ms: runs[Math.floor(runs.length / 2)], count };
}
const report = (what, a, b, anchor) => {
  console.log(`${what}: ours ${a.ms.toFixed(2)} ms, ${anchor} ${b.ms.toFixed(2)} ms` +
    ` — ratio ${(a.ms / b.ms).toFixed(2)}× (target ≤ 1.0)${a.count === b.count ? "" : ` (counts differ: ${a.count} vs ${b.count})`}`);
};

// --- 1. grouping in the guest's zone ---------------------------------------
const NOW = "2026-03-01T00:00:00.000Z";
const start0 = Date.parse("2026-03-01T05:00:00.000Z");
const slots = Array.from({ length: 60 * 96 }, (_, i) => {
  const s = start0 + i * 900_000;
  return { id: (i.toString(16).padStart(8, "0")).repeat(4), start: new Date(s).toISOString(), end: new Date(s + 1_800_000).toISOString() };
});
const open = slots.filter((_, i) => i % 7 !== 3).map((s) => s.id);
const zone = "America/New_York";

const oursGroup = () => {
  const r = JSON.parse(store.v2SchedulingSlotsInTimezone(JSON.stringify(slots), JSON.stringify(open), zone, NOW));
  return r.days.reduce((n, d) => n + d.slots.length, 0);
};
const theirsGroup = () => {
  const now = Temporal.Instant.from(NOW);
  const openSet = new Set(open);
  const days = new Map();
  for (const s of slots) {
    if (!openSet.has(s.id)) continue;
    const at = Temporal.Instant.from(s.start);
    if (Temporal.Instant.compare(at, now) <= 0) continue;
    const z = at.toZonedDateTimeISO(zone);
    const key = z.toPlainDate().toString();
    let d = days.get(key);
    if (!d) days.set(key, (d = { day: key, weekday: z.dayOfWeek % 7, slots: [] }));
    d.slots.push({ id: s.id, start: s.start, end: s.end, time: z.toPlainTime().toString({ smallestUnit: "minute" }) });
  }
  return [...days.values()].sort((a, b) => a.day.localeCompare(b.day)).reduce((n, d) => n + d.slots.length, 0);
};
report("slots of 60 days grouped in the guest's zone", time(oursGroup), time(theirsGroup), "temporal-polyfill");

// --- 2. publication over a year of repeating events -------------------------
const RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", "FREQ=MONTHLY;BYMONTHDAY=15",
  "FREQ=WEEKLY;BYDAY=TU", "FREQ=DAILY;INTERVAL=3"];
const events = Array.from({ length: 12 }, (_, i) => {
  const start = Date.UTC(2025, 6, 1) + i * 86_400_000 + (13 + (i % 5)) * 3_600_000;
  return { id: `e${i}`, title: `Series ${i}`, startTime: new Date(start).toISOString(), endTime: new Date(start + 1_800_000).toISOString(),
    allDay: false, recurrence: RULES[i % RULES.length], excludeDates: [] };
});
const link = JSON.parse(store.v2SchedulingCreateLink(JSON.stringify({ name: "Office hours", timezone: zone, horizonDays: 365, noticeMinutes: 0 }), null, NOW));
const DAY = 86_400_000;
const from = new Date(Date.parse(NOW) - DAY), to = new Date(Date.parse(NOW) + 367 * DAY);
const range = JSON.stringify({ from: from.toISOString(), to: to.toISOString(), limit: 2000, timezone: zone });
const linkText = JSON.stringify(link);
const eventsText = JSON.stringify(events);

const oursPublish = () => {
  const { occurrences } = JSON.parse(store.v2PlanningEventsOccurring(eventsText, range));
  const busy = occurrences.map((o) => ({ start: o.start, end: o.end, allDay: false, booking: false }));
  JSON.parse(store.v2SchedulingPublishLinkSealed(linkText, JSON.stringify(busy), 1, NOW));
  return busy.length;
};
const theirsExpand = () => {
  let n = 0;
  for (const e of events) {
    const rule = new RRule({ ...RRule.parseString(e.recurrence), dtstart: new Date(e.startTime) });
    n += rule.between(new Date(from.getTime() - 1_800_000), to, true).length;
  }
  return Math.min(n, 2000);
};
report("publishing a year-long link over a year of repeating events", time(oursPublish), time(theirsExpand), "rrule between()");
