// The day key of a local calendar day, "YYYY-MM-DD", as the day-based
// views read it: a day is the device's local date, never the UTC date of an
// instant. The arithmetic on keys is days.ts.
import { addDays, daysBetween, dayKeyOf, localMidnight, parseDayKey as dayParts } from "./days";

export { addDays, daysBetween };

// Today in local time as year-month-day, four, two and two digits.
export const todayIso = (d = new Date()): string => dayKeyOf(d);

// The local midnight a day key names, or null when the text is not a day
// key or names no real day ("2025-02-30" would roll over into March).
export function parseDayKey(text: unknown): Date | null {
  return typeof text === "string" && dayParts(text) ? localMidnight(text) : null;
}

// The day a day-selecting parameter asks for, else today.
export function dayFromParam(param: string | null | undefined, now = new Date()): string {
  return param && parseDayKey(param) ? param : todayIso(now);
}

// The local start of a day and the last millisecond before the next one.
export function dayStart(day: string): Date {
  const d = parseDayKey(day);
  if (!d) throw new Error(`not a day: ${day}`);
  return d;
}

export function dayEnd(day: string): Date {
  const d = dayStart(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999);
}

// The local day an instant falls on.
export function dayOf(instant: string | number | Date): string {
  return todayIso(new Date(instant));
}

export const LONG_DATE: Intl.DateTimeFormatOptions = { weekday: "long", month: "long", day: "numeric", year: "numeric" };

// "Monday, March 3, 2025": the long form of a day.
export function longDate(day: string, locale = "en-US"): string {
  return dayStart(day).toLocaleDateString(locale, LONG_DATE);
}
