// Events from one iCalendar file, read by the calendar's reader: a
// recurring master becomes one event with its rule and excluded dates, a
// moved occurrence a single event of its own, and a series whose rule the
// calendar does not follow its occurrences as single events, with a
// warning. Each keeps its identity in the file (`uid`), so importing the
// file again updates its events instead of adding them twice.
import { ICS_TOO_LARGE, readIcs } from "../../../core/planning/icsRead";

export interface ImportedEvent {
  uid: string;
  title: string;
  startTime: string;
  endTime: string;
  allDay: boolean;
  recurrence: string | null;
  excludeDates: string[];
  timezone: string | null;
  location: string | null;
  description: string | null;
  color: string | null;
  tagNames: string[];
}

export interface CalendarReadResult {
  entries: ImportedEvent[];
  skipped: number;
  errors: { event: string; error: string }[];
  warnings: string[];
}

export function importCalendarICS(source: string): CalendarReadResult {
  let read;
  try {
    read = readIcs(source);
  } catch (e) {
    const m = e instanceof Error ? e.message : String(e);
    throw new Error(m === ICS_TOO_LARGE ? m : `This is not a readable iCalendar file: ${m}`);
  }
  return {
    entries: read.events.map((e) => ({
      uid: e.uid, title: e.title.trim() || "Untitled event", startTime: e.startTime, endTime: e.endTime, allDay: !!e.allDay,
      recurrence: e.recurrence ?? null, excludeDates: e.excludeDates ?? [], timezone: e.timezone ?? null, location: e.location ?? null,
      description: e.description ?? null, color: e.color ?? null, tagNames: e.tagNames,
    })),
    skipped: read.skipped,
    errors: read.errors,
    warnings: read.warnings,
  };
}
