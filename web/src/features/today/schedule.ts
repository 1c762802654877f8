// The day's schedule: occurrences that overlap the viewed day, birthdays
// first, then all-day items, then by start; split into Morning (all-day and
// before 12:00), Afternoon (before 17:00) and Evening.
import { dayEnd, dayStart, todayIso } from "../../core/planning/today";
import { birthdays } from "../../core/planning/layers";
import type { PersonRecord } from "../../core/model/planning";

export interface ScheduleItem {
  id: string;
  title: string;
  allDay: boolean;
  // Instants in ms; all-day items carry their days instead.
  start: number;
  end: number;
  startDay: string;
  endDay: string;
  color?: string | null;
  birthday?: boolean;
  eventId?: string;
}

export type Part = "Morning" | "Afternoon" | "Evening";
export const PARTS: readonly Part[] = ["Morning", "Afternoon", "Evening"];

interface DayBounds { day: string; from: number; to: number; noon: number; five: number }

function boundsOf(day: string): DayBounds {
  const d = dayStart(day);
  const at = (h: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), h).getTime();
  return { day, from: d.getTime(), to: dayEnd(day).getTime(), noon: at(12), five: at(17) };
}

function overlaps(item: ScheduleItem, b: DayBounds): boolean {
  if (item.allDay) return item.startDay <= b.day && b.day <= item.endDay;
  // A zero-length event at the day's first instant still belongs to it.
  return item.start <= b.to && (item.end > b.from || item.start >= b.from);
}

// An event that began the day before counts from the day's start.
function partIn(item: ScheduleItem, b: DayBounds): number {
  if (item.allDay || item.start < b.noon) return 0;
  return item.start < b.five ? 1 : 2;
}

export const overlapsDay = (item: ScheduleItem, day: string) => overlaps(item, boundsOf(day));
export const partOf = (item: ScheduleItem, day: string): Part => PARTS[partIn(item, boundsOf(day))];

export function daySchedule(items: readonly ScheduleItem[], day: string): { part: Part; items: ScheduleItem[] }[] {
  const b = boundsOf(day);
  const kept = items.filter((i) => overlaps(i, b));
  kept.sort((x, y) => Number(!!y.birthday) - Number(!!x.birthday) || Number(y.allDay) - Number(x.allDay) || x.start - y.start);
  const groups: { part: Part; items: ScheduleItem[] }[] = PARTS.map((part) => ({ part, items: [] }));
  for (const i of kept) groups[partIn(i, b)].items.push(i);
  return groups.filter((g) => g.items.length > 0);
}

export const NO_EVENTS_TODAY = "No events scheduled today.";
export const NO_EVENTS_DAY = "No events for this date.";

// Birthdays of the day (the calendar's birthday layer) as schedule items.
export function birthdaysOn(people: readonly PersonRecord[], day: string): ScheduleItem[] {
  return birthdays(people, { from: day, to: day }).map((b) => ({
    id: b.id, title: b.title, allDay: true, start: dayStart(day).getTime(), end: dayEnd(day).getTime(), startDay: day, endDay: day,
    birthday: true, color: b.color,
  }));
}

// The quick-add event's default times: the next full hour today, 09:00 on
// another day; one hour long.
export function defaultEventTimes(day: string, now: Date): { start: Date; end: Date } {
  const isToday = todayIso(now) === day;
  const d = dayStart(day);
  const start = isToday
    ? new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1, 0, 0, 0)
    : new Date(d.getFullYear(), d.getMonth(), d.getDate(), 9, 0, 0, 0);
  return { start, end: new Date(start.getTime() + 3_600_000) };
}

// An end at or before the start becomes the start plus one hour.
export function fixedEnd(start: Date, end: Date): Date {
  return end.getTime() <= start.getTime() ? new Date(start.getTime() + 3_600_000) : end;
}

// "HH:MM" on a day as a local time.
export function atTime(day: string, hhmm: string): Date {
  const m = /^(\d{1,2}):(\d{2})$/.exec(hhmm);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) throw new Error("Enter a time as hours and minutes, such as 09:30.");
  const d = dayStart(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), Number(m[1]), Number(m[2]), 0, 0);
}
