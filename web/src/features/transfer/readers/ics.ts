// Events from one iCalendar file (RFC 5545, read with ical.js): a
// recurring master becomes one event with its rule and excluded dates, a
// moved occurrence a single event of its own.
import ICAL from "ical.js";

export interface ImportedEvent {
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
}

const pad = (n: number) => String(n).padStart(2, "0");
const dayOf = (t: ICAL.Time) => `${String(t.year).padStart(4, "0")}-${pad(t.month)}-${pad(t.day)}`;

function text(comp: ICAL.Component, name: string): string | null {
  const v = comp.getFirstPropertyValue(name);
  if (v === null || v === undefined) return null;
  const s = String(v).trim();
  return s === "" ? null : s;
}

function zoneOf(t: ICAL.Time): string | null {
  const tz = t.zone?.tzid;
  if (!tz || tz === "floating") return null;
  return tz === "Z" ? "UTC" : tz;
}

function lastDayOfAllDay(start: ICAL.Time, end: ICAL.Time | null): string {
  if (!end || end.compare(start) <= 0) return dayOf(start);
  const last = end.clone();
  last.adjust(-1, 0, 0, 0);
  return dayOf(last.compare(start) < 0 ? start : last);
}

function toEvent(comp: ICAL.Component, withRule: boolean): ImportedEvent | null {
  const event = new ICAL.Event(comp);
  const start = event.startDate;
  if (!start) return null;
  const allDay = start.isDate;
  let end: ICAL.Time | null = event.endDate ?? null;
  if (!comp.hasProperty("dtend") && !comp.hasProperty("duration")) end = null;
  const rule = withRule ? comp.getFirstPropertyValue("rrule") : null;
  const excludeDates: string[] = [];
  if (withRule) {
    for (const p of comp.getAllProperties("exdate"))
      for (const v of p.getValues()) if (v instanceof ICAL.Time) excludeDates.push(dayOf(v));
  }
  const categories = comp.getAllProperties("categories").flatMap((p) => p.getValues().map(String)).map((c) => c.trim()).filter(Boolean);
  return {
    title: text(comp, "summary") ?? "Untitled event",
    startTime: allDay ? dayOf(start) : start.toJSDate().toISOString(),
    endTime: allDay ? lastDayOfAllDay(start, end) : (end ?? start).toJSDate().toISOString(),
    allDay,
    recurrence: rule ? String(rule) : null,
    excludeDates: [...new Set(excludeDates)].sort(),
    timezone: allDay ? null : zoneOf(start),
    location: text(comp, "location"),
    description: text(comp, "description"),
    color: text(comp, "x-apple-calendar-color") ?? text(comp, "color"),
    tagNames: [...new Set(categories)],
  };
}

export function importCalendarICS(source: string): CalendarReadResult {
  let root: ICAL.Component;
  try {
    root = new ICAL.Component(ICAL.parse(source));
  } catch (e) {
    throw new Error(`This is not a readable iCalendar file: ${e instanceof Error ? e.message : String(e)}`);
  }
  const calendar = root.name === "vcalendar" ? root : root.getFirstSubcomponent("vcalendar");
  if (!calendar) throw new Error("This is not a readable iCalendar file: it has no calendar.");
  for (const tz of calendar.getAllSubcomponents("vtimezone")) {
    try { ICAL.TimezoneService.register(tz); } catch { /* a zone ical.js cannot read leaves its times floating */ }
  }
  const result: CalendarReadResult = { entries: [], skipped: 0, errors: [] };
  for (const comp of calendar.getAllSubcomponents("vevent")) {
    const name = text(comp, "summary") ?? text(comp, "uid") ?? "an event";
    try {
      // A moved occurrence is an event of its own; its master keeps the rule.
      const moved = comp.hasProperty("recurrence-id");
      const made = toEvent(comp, !moved);
      if (made) result.entries.push(made);
      else result.skipped++;
    } catch (e) {
      result.errors.push({ event: name, error: e instanceof Error ? e.message : String(e) });
    }
  }
  return result;
}
