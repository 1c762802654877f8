// Scheduling links, each against an anchor in the same run:
//   1. the booking page's grouping of 60 days of 15-minute slots by day in
//      the guest's zone (v2SchedulingSlotsInTimezone, JSON in and out)
//      against the same grouping with temporal-polyfill;
//   2. publishing a link bookable a year ahead over a year of repeating
//      events through the calendar's own code (the expansion into busy
//      times, the slots, the sealed snapshot; publish-bench.ts) against
//      rrule expanding the same rules over the same year.
// Target for both: ours / anchor ≤ 1.0.
// Usage: node bench/calendar/schedule.mjs <engines-dist> <web-dir>
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { runInNode } from "../node-bundle.mjs";
import { time } from "./timing.mjs";

const dist = resolve(process.argv[2] ?? "build/engines-dist");
const webDir = resolve(process.argv[3] ?? "web");
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));
const require = createRequire(join(webDir, "package.json"));
const { Temporal } = require("temporal-polyfill");

const report = (what, a, b, anchor) => {
  console.log(`${what}: ours ${a.ms.toFixed(2)} ms, ${anchor} ${b.ms.toFixed(2)} ms` +
    ` — ratio ${(a.ms / b.ms).toFixed(2)}× (target ≤ 1.0)${a.out === b.out ? "" : ` (counts differ: ${a.out} vs ${b.out})`}`);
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
// Through the calendar's own code, bundled for Node.
process.env.FG_ENGINES_DIST ??= dist;
await runInNode(webDir, join(import.meta.dirname, "publish-bench.ts"));
