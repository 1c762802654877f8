// Reading iCalendar text (imports and outside calendars) with ical.js into
// event fields. A repeat rule the calendar's model follows is kept; one it
// does not (positions like "2MO", BYSETPOS, BYMONTH, HOURLY, …) is never
// half-followed: its occurrences become single events, up to a limit, and a
// warning says so.
import ICAL from "ical.js";
import type { EventInput } from "../model/planning";
import { formatRule, parseRule } from "./rule";

// `uid` is the event's identity in the file: its UID, with the original
// time after "#" for a moved occurrence, or the occurrence's number for one
// of a series outside the model.
export type ReadEvent = Omit<EventInput, "profileId"> & { uid: string; tagNames: string[] };

export interface IcsRead {
  events: ReadEvent[];
  warnings: string[];
  // Events without a start.
  skipped: number;
  // Events that could not be read, by their title (else UID).
  errors: { event: string; error: string }[];
}

export const MAX_EXPANDED = 200;
export const MAX_ICS_BYTES = 8 * 1024 * 1024;
export const ICS_TOO_LARGE = "The calendar file is too large.";

const dayOf = (t: ICAL.Time) => `${String(t.year).padStart(4, "0")}-${String(t.month).padStart(2, "0")}-${String(t.day).padStart(2, "0")}`;

function knownZone(z: string | undefined): string | null {
  if (!z) return null;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: z });
    return z;
  } catch {
    return null;
  }
}

export function readIcs(text: string, options: { horizonDays?: number; now?: Date } = {}): IcsRead {
  if (new TextEncoder().encode(text).length > MAX_ICS_BYTES) throw new Error(ICS_TOO_LARGE);
  let root: ICAL.Component;
  try {
    root = new ICAL.Component(ICAL.parse(text));
  } catch {
    throw new Error("The calendar file could not be read.");
  }
  const calendar = root.name === "vcalendar" ? root : root.getFirstSubcomponent("vcalendar");
  if (!calendar) throw new Error("The calendar file could not be read.");
  for (const tz of calendar.getAllSubcomponents("vtimezone")) {
    try { ICAL.TimezoneService.register(new ICAL.Timezone(tz)); } catch { /* a zone ical.js cannot read leaves its times floating */ }
  }
  const horizon = (options.now ?? new Date()).getTime() + (options.horizonDays ?? 730) * 86_400_000;
  const out: IcsRead = { events: [], warnings: [], skipped: 0, errors: [] };
  for (const comp of calendar.getAllSubcomponents("vevent")) {
    try {
      readEvent(comp, horizon, out);
    } catch (e) {
      const name = String(comp.getFirstPropertyValue("summary") ?? comp.getFirstPropertyValue("uid") ?? "an event");
      out.errors.push({ event: name, error: e instanceof Error ? e.message : String(e) });
    }
  }
  return out;
}

function propText(comp: ICAL.Component, name: string): string | null {
  const v = comp.getFirstPropertyValue(name);
  const s = v === null || v === undefined ? "" : String(v).trim();
  return s === "" ? null : s;
}

function readEvent(comp: ICAL.Component, horizon: number, out: IcsRead) {
  const { events, warnings } = out;
  const ev = new ICAL.Event(comp);
  if (!ev.startDate) {
    out.skipped++;
    return;
  }
  const allDay = ev.startDate.isDate;
  const zone = knownZone(comp.getFirstProperty("dtstart")?.getParameter("tzid") as string | undefined);
  const title = ev.summary ?? "";
  const span = (start: ICAL.Time, end: ICAL.Time | null) => {
    if (allDay) {
      const last = end ? end.clone() : start.clone();
      if (end) last.adjust(-1, 0, 0, 0);
      const first = dayOf(start), lastDay = dayOf(last);
      return { startTime: first, endTime: lastDay < first ? first : lastDay };
    }
    const s = start.toJSDate().getTime();
    const e = end ? end.toJSDate().getTime() : s;
    return { startTime: new Date(s).toISOString(), endTime: new Date(Math.max(s, e)).toISOString() };
  };
  const tagNames = [...new Set(comp.getAllProperties("categories").flatMap((p) => p.getValues().map(String))
    .map((c) => c.trim()).filter(Boolean))];
  const base = {
    uid: ev.uid ?? "", title, allDay, description: ev.description || null, location: ev.location || null,
    timezone: allDay ? null : zone, tagNames, color: propText(comp, "x-apple-calendar-color") ?? propText(comp, "color"),
  };
  const rrule = comp.getFirstPropertyValue("rrule") as ICAL.Recur | null;
  const ruleText = rrule ? rrule.toString() : null;
  if (ev.isRecurrenceException()) {
    const original = comp.getFirstPropertyValue("recurrence-id") as ICAL.Time | null;
    events.push({ ...base, uid: `${base.uid}#${original ? original.toString() : ""}`, ...span(ev.startDate, ev.endDate) });
    return;
  }
  if (!ruleText) {
    events.push({ ...base, ...span(ev.startDate, ev.endDate) });
    return;
  }
  const excluded = comp.getAllProperties("exdate").flatMap((p) => p.getValues() as ICAL.Time[])
    .map((t) => (allDay || !zone ? dayOf(t) : dayOf(t.convertToZone(ICAL.TimezoneService.get(zone) ?? ICAL.Timezone.utcTimezone))));
  const model = parseRule(ruleText);
  if (model) {
    events.push({ ...base, ...span(ev.startDate, ev.endDate), recurrence: formatRule(model), excludeDates: [...new Set(excluded)].sort() });
    return;
  }
  // Outside the model: each occurrence on its own, as ical.js expands it.
  const it = ev.iterator();
  const duration = ev.endDate ? ev.endDate.subtractDate(ev.startDate) : null;
  let n = 0;
  for (let next = it.next(); next && n < MAX_EXPANDED; next = it.next()) {
    if (next.toJSDate().getTime() > horizon) break;
    if (excluded.includes(dayOf(next))) continue;
    const end = duration ? next.clone() : null;
    if (end && duration) end.addDuration(duration);
    events.push({ ...base, uid: `${base.uid}#${n}`, ...span(next, end) });
    n++;
  }
  warnings.push(`“${title || "An event"}” repeats by a rule the calendar does not follow (${ruleText}); ` +
    `${n === 1 ? "its first occurrence was" : `its ${n} occurrences were`} added as single events.`);
}
