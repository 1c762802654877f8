// Reading iCalendar text (imports and outside calendars) with ical.js into
// event fields. A repeat rule the calendar's model follows is kept; one it
// does not (positions like "2MO", BYSETPOS, BYMONTH, HOURLY, …) is never
// half-followed: its occurrences become single events, up to a limit, and a
// warning says so.
import ICAL from "ical.js";
import type { EventInput } from "../workspace/planningTypes";
import { formatRule, parseRule } from "./rule";

export type ReadEvent = Omit<EventInput, "profileId"> & { uid: string };

export interface IcsRead {
  events: ReadEvent[];
  warnings: string[];
}

export const MAX_EXPANDED = 200;
export const MAX_ICS_BYTES = 8 * 1024 * 1024;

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
  if (new TextEncoder().encode(text).length > MAX_ICS_BYTES) throw new Error("The calendar file is too large.");
  let root: ICAL.Component;
  try {
    root = new ICAL.Component(ICAL.parse(text));
  } catch {
    throw new Error("The calendar file could not be read.");
  }
  for (const tz of root.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(new ICAL.Timezone(tz));
  const horizon = (options.now ?? new Date()).getTime() + (options.horizonDays ?? 730) * 86_400_000;
  const events: ReadEvent[] = [];
  const warnings: string[] = [];
  for (const comp of root.getAllSubcomponents("vevent")) {
    const ev = new ICAL.Event(comp);
    if (!ev.startDate) continue;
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
    const base = {
      uid: ev.uid ?? "", title, allDay, description: ev.description || null, location: ev.location || null,
      timezone: allDay ? null : zone,
    };
    const rrule = comp.getFirstPropertyValue("rrule") as ICAL.Recur | null;
    const ruleText = rrule ? rrule.toString() : null;
    if (!ruleText || ev.isRecurrenceException()) {
      events.push({ ...base, ...span(ev.startDate, ev.endDate) });
      continue;
    }
    const excluded = comp.getAllProperties("exdate").flatMap((p) => p.getValues() as ICAL.Time[])
      .map((t) => (allDay || !zone ? dayOf(t) : dayOf(t.convertToZone(ICAL.TimezoneService.get(zone) ?? ICAL.Timezone.utcTimezone))));
    const model = parseRule(ruleText);
    if (model) {
      events.push({ ...base, ...span(ev.startDate, ev.endDate), recurrence: formatRule(model), excludeDates: [...new Set(excluded)].sort() });
      continue;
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
  return { events, warnings };
}
