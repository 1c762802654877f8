// Local calendar days as "YYYY-MM-DD": the key every day-based view uses.
// A day is the device's local date, never the UTC date of an instant.
const pad = (n: number, w: number) => String(n).padStart(w, "0");

// Today in local time as year-month-day, four, two and two digits.
export function todayIso(d = new Date()): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1, 2)}-${pad(d.getDate(), 2)}`;
}

const DAY_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

// The local midnight a day key names, or null when the text is not a day
// key or names no real day: the text must come back unchanged from the
// date it parses to ("2025-02-30" would roll over into March).
export function parseDayKey(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  const m = DAY_KEY.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  d.setFullYear(Number(m[1]));
  return todayIso(d) === text ? d : null;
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

export function addDays(day: string, n: number): string {
  const d = dayStart(day);
  return todayIso(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n));
}

// Whole days from one day key to another (calendar days, so a change of
// daylight saving time in between counts no fraction).
export function daysBetween(from: string, to: string): number {
  const a = dayStart(from);
  const b = dayStart(to);
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86_400_000);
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
