// Importing a calendar of 2,000 events: the store engine's one import call
// (every event matched against the source's stored ones by its uid) against
// the engine's event creation called once per event, as an import wrote them
// before, in the same run; and importing the same calendar again, matched
// against the 2,000 it wrote. No target: it shows what one transaction per
// batch costs next to the per-event path.
// Usage: node bench/calendar/import.mjs <engines-dist>
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { time } from "./timing.mjs";

const dist = resolve(process.argv[2] ?? "build/engines-dist");
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(readFileSync(join(dist, "store", "ferngrove_store.wasm"))));

const NOW = "2026-01-02T03:04:05.000Z";
const RULES = [null, "FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=DAILY;COUNT=10", "FREQ=MONTHLY;BYMONTHDAY=15", null];
const events = Array.from({ length: 2000 }, (_, i) => {
  const start = Date.UTC(2025, 0, 1) + ((i * 7919) % 365) * 86_400_000 + ((i * 37) % 24) * 3_600_000;
  return { uid: `uid-${i}@example.com`, title: `Event ${i}`, description: i % 3 ? null : "Agenda: the usual, and one more thing.",
    startTime: new Date(start).toISOString(), endTime: new Date(start + 3_600_000).toISOString(), allDay: false,
    recurrence: RULES[i % RULES.length], excludeDates: [], timezone: i % 2 ? "Europe/Berlin" : null, location: null, tagIds: ["personal"] };
});
const ids = events.map((_, i) => `ev-${i}`);
const importText = JSON.stringify({ events, ids, profileId: "human" });

const batch = () => JSON.parse(store.v2PlanningImportCalendarEvents(null, "[]", importText, NOW)).events;
const perEvent = () => events.map(({ uid: _uid, ...fields }, i) =>
  JSON.parse(store.v2PlanningCreateEvent(JSON.stringify({ ...fields, profileId: "human" }), ids[i], NOW)));
const stored = JSON.stringify(batch());
const again = () => JSON.parse(store.v2PlanningImportCalendarEvents(null, stored, importText, NOW)).unchanged;

const a = time(batch), b = time(perEvent), c = time(again);
console.log(`one import call: ${a.ms.toFixed(2)} ms for ${a.out.length} new events`);
console.log(`one create call per event: ${b.ms.toFixed(2)} ms for ${b.out.length} events`);
console.log(`the same calendar again: ${c.ms.toFixed(2)} ms, ${c.out} found unchanged`);
console.log(`ratio (per event / one import): ${(b.ms / a.ms).toFixed(2)}×`);
