// Publishing a scheduling link bookable a year ahead over a year of 12
// repeating events, through the calendar's own code: the events' expansion
// (the planning service's), the busy times made of it, the sealed
// publication the engine writes and whose text goes to the service as it
// is; against rrule's between() expanding the same rules over the same
// year. Target: ours / rrule ≤ 1.0. Run by schedule.mjs.
import { createRequire } from "node:module";
import { time } from "./timing.mjs";
import { loadTestStore } from "../../web/scripts/test-store.mjs";
import { bindOperations } from "../../web/src/core/store/adapter";
import { PLANNING_AREA, planningAdapter } from "../../web/src/core/store/planning";
import { schedulingFrom } from "../../web/src/core/store/scheduling";
import { expandEvents } from "../../web/src/core/workspace/planning";
import { busyTimes } from "../../web/src/core/data/scheduling/service";
import type { EventRecord } from "../../web/src/core/model/planning";

const NOW = "2026-03-01T00:00:00.000Z";
const ZONE = "America/New_York";
const RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", "FREQ=MONTHLY;BYMONTHDAY=15",
  "FREQ=WEEKLY;BYDAY=TU", "FREQ=DAILY;INTERVAL=3"];
const DAY = 86_400_000;

export async function main(): Promise<void> {
  const module = await loadTestStore();
  const planning = planningAdapter(bindOperations(module, PLANNING_AREA));
  const scheduling = schedulingFrom(module);
  const events = Array.from({ length: 12 }, (_, i) => {
    const start = Date.UTC(2025, 6, 1) + i * DAY + (13 + (i % 5)) * 3_600_000;
    return { id: `e${i}`, title: `Series ${i}`, startTime: new Date(start).toISOString(), endTime: new Date(start + 1_800_000).toISOString(),
      allDay: false, recurrence: RULES[i % RULES.length], excludeDates: [] };
  }) as unknown as EventRecord[];
  // Built under web/node_modules, so rrule resolves from the front end's packages.
  const { RRule } = createRequire(import.meta.url)("rrule");
  const link = scheduling.createLink({ input: { name: "Office hours", timezone: ZONE, horizonDays: 365, noticeMinutes: 0 } as never, existing: null, now: NOW });
  const now = Date.parse(NOW);

  const ours = () => {
    const busy = busyTimes(link, events, now, (e, w) => expandEvents(planning, e, w, ZONE));
    const publication = scheduling.publishLinkSealed({ link, busy, version: 1, now: NOW });
    if (!publication.coverage.until || !publication.text) throw new Error("no publication");
    return busy.length;
  };
  const from = new Date(now - DAY), to = new Date(now + 367 * DAY);
  const rrule = () => {
    let n = 0;
    for (const e of events) {
      const rule = new RRule({ ...RRule.parseString(String(e.recurrence)), dtstart: new Date(String(e.startTime)) });
      n += rule.between(new Date(from.getTime() - 1_800_000), to, true).length;
    }
    return Math.min(n, 2000);
  };
  // Taking turns, so load on the machine falls on both alike.
  const a: number[] = [], b: number[] = [];
  let counts = "";
  for (let r = 0; r < 5; r++) {
    const x = time(ours, 15), y = time(rrule, 15);
    a.push(x.ms); b.push(y.ms);
    if (x.out !== y.out) counts = ` (counts differ: ${x.out} vs ${y.out})`;
  }
  const med = (v: number[]) => [...v].sort((p, q) => p - q)[v.length >> 1];
  console.log(`publishing a year-long link over a year of repeating events: ours ${med(a).toFixed(2)} ms, rrule between() ${med(b).toFixed(2)} ms` +
    ` — ratio ${(med(a) / med(b)).toFixed(2)}× (target ≤ 1.0)${counts}`);
}
