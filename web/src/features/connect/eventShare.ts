// Sharing an event from the composer: the user's upcoming events, each
// series once at its next occurrence, found by title; and the event as it
// goes into the "calendar-invite" payload, moved to that occurrence so
// the recipient gets the date that is coming rather than the series' first.
import type { EventRecord, Occurrence } from "../../core/model/planning";

export const NO_UPCOMING = "No upcoming events.";
export const noMatch = (query: string) => `No events match "${query}".`;
export const UNTITLED = "Untitled event";
export const REPEATS = " Repeats";
// How far ahead the picker looks, and how many it lists.
export const AHEAD_DAYS = 365;
export const MAX_CHOICES = 50;

export interface EventChoice {
  occurrence: Occurrence;
  title: string;
  repeats: boolean;
}

export function eventChoices(occurrences: readonly Occurrence[], query: string, nowMs: number): EventChoice[] {
  const q = query.trim().toLocaleLowerCase();
  const next = new Map<string, Occurrence>();
  for (const o of occurrences) {
    if (Date.parse(o.end) < nowMs) continue;
    const seen = next.get(o.seriesId);
    if (!seen || Date.parse(o.start) < Date.parse(seen.start)) next.set(o.seriesId, o);
  }
  return [...next.values()]
    .map((o) => ({ occurrence: o, title: o.event.title?.trim() || UNTITLED, repeats: !!o.event.recurrence }))
    .filter((c) => !q || c.title.toLocaleLowerCase().includes(q))
    .sort((a, b) => Date.parse(a.occurrence.start) - Date.parse(b.occurrence.start) || a.title.localeCompare(b.title))
    .slice(0, MAX_CHOICES);
}

const DAY_MS = 86_400_000;
const shiftDay = (day: string, days: number) => new Date(Date.parse(`${day.slice(0, 10)}T00:00:00Z`) + days * DAY_MS).toISOString().slice(0, 10);

// The series' own times for its first occurrence; a later one keeps the
// event's length and its form of times (dates for all-day events).
export function eventAt(o: Occurrence): EventRecord {
  const e = o.event;
  if (o.n === 0 || !e.recurrence) return e;
  if (e.allDay) {
    const days = Math.round((Date.parse(`${o.startDay}T00:00:00Z`) - Date.parse(`${e.startTime.slice(0, 10)}T00:00:00Z`)) / DAY_MS);
    return { ...e, startTime: shiftDay(e.startTime, days), endTime: shiftDay(e.endTime, days) };
  }
  const by = Date.parse(o.start) - Date.parse(e.startTime);
  return { ...e, startTime: new Date(Date.parse(e.startTime) + by).toISOString(), endTime: new Date(Date.parse(e.endTime) + by).toISOString() };
}
