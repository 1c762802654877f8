// Event reminders: when each is due, and the scheduler showing each once,
// only those that came due while it ran, as the events change under it.
import { describe, expect, it } from "vitest";
import type { EventRecord, Occurrence } from "../../core/model/planning";
import { MAX_SLEEP_MS, ReminderScheduler, remindersOf, type DueReminder } from "./reminders";

const T0 = Date.parse("2027-03-01T09:00:00.000Z");
const MIN = 60_000;

function occ(id: string, start: number, reminder: number | null, extra: Partial<EventRecord> = {}, allDay = false): Occurrence {
  const event = { id, title: `Event ${id}`, reminder, location: null, ...extra } as EventRecord;
  const iso = new Date(start).toISOString();
  return { id: `${id}_occ_${start}`, seriesId: id, n: 0, start: iso, end: iso, startDay: iso.slice(0, 10), endDay: iso.slice(0, 10), allDay, event };
}

describe("when a reminder is due", () => {
  it.each([
    ["15 min before", occ("a", T0, 15), T0 - 15 * MIN, /^Starts at /],
    ["at start", occ("b", T0, 0), T0, /^Starts now$/],
    ["a day before an all-day event", occ("c", T0, 1440, {}, true), T0 - 1440 * MIN, /^All day, /],
  ])("%s", (_name, o, at, body) => {
    const [r] = remindersOf([o]);
    expect(r.at).toBe(at);
    expect(r.body).toMatch(body);
  });

  it("leaves out events without a reminder, names untitled ones, adds the place", () => {
    const list = remindersOf([occ("n", T0, null), occ("u", T0, 5, { title: "", location: "Room 4" })]);
    expect(list.map((r) => [r.title, r.body.endsWith(" · Room 4")])).toEqual([["Untitled event", true]]);
  });
});

// A host whose clock the test moves; timers run when the clock passes them.
function fakeHost(events: () => Occurrence[]) {
  let now = T0 - 60 * MIN;
  const timers = new Map<number, { at: number; run: () => void }>();
  let n = 0;
  const shown: DueReminder[] = [];
  const host = {
    now: () => now,
    occurrences: async (from: number, to: number) => events().filter((o) => Date.parse(o.start) >= from && Date.parse(o.start) <= to),
    show: (r: DueReminder) => shown.push(r),
    setTimer: (run: () => void, ms: number) => { timers.set(++n, { at: now + ms, run }); return n; },
    clearTimer: (t: unknown) => { timers.delete(t as number); },
  };
  const advance = async (ms: number) => {
    const until = now + ms;
    for (;;) {
      const next = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
      if (!next || next[1].at > until) break;
      timers.delete(next[0]);
      now = next[1].at;
      next[1].run();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
    now = until;
  };
  return { host, shown, advance, pending: () => timers.size };
}

describe("the scheduler", () => {
  it("shows each reminder once, when it falls due, and sleeps at most its limit", async () => {
    const list = [occ("a", T0, 15), occ("b", T0 + 30 * MIN, 0)];
    const f = fakeHost(() => list);
    const s = new ReminderScheduler(f.host);
    await s.look();
    expect(f.shown).toEqual([]);
    await f.advance(44 * MIN);
    expect(f.shown).toEqual([]);
    await f.advance(2 * MIN);
    expect(f.shown.map((r) => r.title)).toEqual(["Event a"]);
    await s.look();
    await f.advance(50 * MIN);
    expect(f.shown.map((r) => r.title)).toEqual(["Event a", "Event b"]);
    // Nothing left: it still looks again within its limit.
    expect(f.pending()).toBe(1);
    s.stop();
    expect(f.pending()).toBe(0);
  });

  it("shows none that fell due before it started, and follows changed events", async () => {
    const list = [occ("past", T0 - 70 * MIN, 0), occ("later", T0 + 3 * 60 * MIN, 60)];
    const f = fakeHost(() => list);
    const s = new ReminderScheduler(f.host);
    await s.look();
    // The event moves earlier, and its reminder setting with it.
    list[1] = occ("later", T0, 10);
    await s.look();
    await f.advance(MAX_SLEEP_MS * 6);
    expect(f.shown.map((r) => r.title)).toEqual(["Event later"]);
    // Removed before its reminder: never shown.
    list.push(occ("gone", T0 + 2 * 60 * MIN, 5));
    await s.look();
    list.pop();
    await s.look();
    await f.advance(3 * 60 * MIN);
    expect(f.shown.length).toBe(1);
    s.stop();
  });
});
