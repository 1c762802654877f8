// A Fern's schedule as the list shows it, and when a Fern wakes: only while
// the app runs, once per slot, never for slots that passed while it was
// closed (no burst on start), and never while the Fern is paused.
import type { FernSchedule } from "../../core/data/oru/records";

const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const WEEKDAYS = [1, 2, 3, 4, 5];

const parsed = (time: string) => {
  const m = /^(\d{1,2}):(\d{2})$/.exec(time);
  if (!m) return null;
  const h = Number(m[1]), min = Number(m[2]);
  return h < 24 && min < 60 ? { h, min } : null;
};

// "7:30 AM"; a time that is not one is shown as written.
export function clockLabel(time: string): string {
  const t = parsed(time);
  if (!t) return time;
  return `${t.h % 12 === 0 ? 12 : t.h % 12}:${String(t.min).padStart(2, "0")} ${t.h < 12 ? "AM" : "PM"}`;
}

const joined = (names: string[]) => (names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`);

export function scheduleLabel(fern: { paused: boolean; schedule: FernSchedule | null }): string | null {
  if (fern.paused) return "Paused";
  const s = fern.schedule;
  if (!s) return null;
  const at = clockLabel(s.time);
  const days = [...new Set(s.days ?? [])].filter((d) => d >= 0 && d <= 6).sort();
  if (s.every === "day" || days.length === 7) return `Every day at ${at}`;
  if (s.every === "weekday" || (days.length === 5 && WEEKDAYS.every((d) => days.includes(d)))) return `Weekdays at ${at}`;
  if (!days.length) return `At ${at}`;
  return `Every ${joined(days.map((d) => DAYS[d]))} at ${at}`;
}

const slotDays = (s: FernSchedule): number[] =>
  s.every === "day" ? [0, 1, 2, 3, 4, 5, 6] : s.every === "weekday" ? WEEKDAYS : s.days?.length ? s.days : [0, 1, 2, 3, 4, 5, 6];

// The latest slot at or before `now` (local time), or null for a schedule
// without a valid time.
export function latestSlot(s: FernSchedule, now: Date): Date | null {
  const t = parsed(s.time);
  if (!t) return null;
  const days = slotDays(s);
  for (let back = 0; back <= 7; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, t.h, t.min, 0, 0);
    if (d <= now && days.includes(d.getDay())) return d;
  }
  return null;
}

// The slot a Fern should wake for now, or null. `runningSince` is when this
// app started watching; `lastWoken` the last slot it woke for.
export function wakeSlot(fern: { paused: boolean; schedule: FernSchedule | null }, now: Date, runningSince: Date, lastWoken: Date | null): Date | null {
  if (fern.paused || !fern.schedule) return null;
  const slot = latestSlot(fern.schedule, now);
  if (!slot || slot < runningSince) return null;
  if (lastWoken && slot <= lastWoken) return null;
  return slot;
}
