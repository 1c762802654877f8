// Expanding 500 repeating events over 7 months: the store engine's
// expansion (the one every screen uses, events as JSON text in, the
// occurrences out) against rrule's between() for the same series, in the
// same run. Target: no slower than rrule (ratio ≥ 1.0).
// Usage: node bench/calendar/expand.mjs <engines-dist> <web-dir>
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { time } from "./timing.mjs";

const dist = resolve(process.argv[2] ?? "build/engines-dist");
const webDir = resolve(process.argv[3] ?? "web");
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));
const { RRule } = createRequire(join(webDir, "package.json"))("rrule");

// A mix of the rules the form writes, started over the past two years.
const RULES = ["FREQ=DAILY", "FREQ=DAILY;INTERVAL=2", "FREQ=WEEKLY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH",
  "FREQ=MONTHLY", "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=YEARLY", "FREQ=DAILY;COUNT=400", "FREQ=WEEKLY;BYDAY=SA,SU;UNTIL=20251231"];
const events = Array.from({ length: 500 }, (_, i) => {
  const start = Date.UTC(2024, 0, 1) + ((i * 7919) % 700) * 86_400_000 + ((i * 37) % 24) * 3_600_000;
  return { id: `e${i}`, title: `Series ${i}`, startTime: new Date(start).toISOString(), endTime: new Date(start + 3_600_000).toISOString(),
    allDay: false, recurrence: RULES[i % RULES.length], excludeDates: [] };
});
const from = new Date("2025-06-01T00:00:00.000Z"), to = new Date("2025-12-31T23:59:59.000Z");
const range = JSON.stringify({ from: from.toISOString(), to: to.toISOString(), limit: 1000, timezone: "UTC" });
const eventsText = JSON.stringify(events);

const ours = () => JSON.parse(store.v2PlanningEventsOccurring(eventsText, range)).occurrences.length;
const theirs = () => {
  let n = 0;
  for (const e of events) {
    const start = Date.parse(e.startTime);
    const rule = new RRule({ ...RRule.parseString(e.recurrence), dtstart: new Date(start) });
    // The same look-back of one duration as ours.
    n += rule.between(new Date(from.getTime() - 3_600_000), to, true).length;
  }
  return n;
};

const a = time(ours), b = time(theirs);
console.log(`store engine: ${a.ms.toFixed(2)} ms for ${a.out} occurrences of 500 series over 7 months`);
console.log(`rrule between(): ${b.ms.toFixed(2)} ms for ${b.out} occurrences`);
console.log(`ratio (rrule / ours): ${(b.ms / a.ms).toFixed(2)}× — target ≥ 1.0${a.out === b.out ? "" : " (occurrence counts differ!)"}`);
