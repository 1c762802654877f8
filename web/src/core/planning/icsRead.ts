// Reading iCalendar text (imports and outside calendars) with ical.js into
// event fields. A repeat rule the calendar's model follows is kept; one it
// does not (positions like "2MO", BYSETPOS, BYMONTH, HOURLY, …) is never
// half-followed: its occurrences become single events, up to a limit, and a
// warning says so.
import ICAL from "ical.js";
import { readPlainEvent } from "./icsPlain";
import { formatRule, parseRule, ruleProblem } from "./rule";

import type { ReadEvent } from "./icsEvent";
export type { ReadEvent } from "./icsEvent";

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

// One formatter per zone name, read for every time of an import; null for
// a name this computer does not know.
const zoneFormats = new Map<string, Intl.DateTimeFormat | null>();

function zoneFormat(zone: string): Intl.DateTimeFormat | null {
  let f = zoneFormats.get(zone);
  if (f === undefined) {
    try {
      f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric",
        hour: "numeric", minute: "numeric", second: "numeric" });
    } catch {
      f = null;
    }
    zoneFormats.set(zone, f);
  }
  return f;
}

function knownZone(z: string | undefined): string | null {
  return z && zoneFormat(z) ? z : null;
}

// The wall clock of an instant in a known zone.
function wallOf(ms: number, zone: string) {
  const p = Object.fromEntries(zoneFormat(zone)!.formatToParts(ms).map((x) => [x.type, Number(x.value)]));
  return { y: p.year, m: p.month, d: p.day, utc: Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) };
}

// The instant of a wall time in a zone the runtime knows, for files that
// name a zone without defining it (ical.js would read such times as this
// computer's own).
function instantInZone(t: ICAL.Time, zone: string): number {
  const offsetAt = (ms: number) => wallOf(ms, zone).utc - Math.floor(ms / 1000) * 1000;
  const wall = Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
  // Twice, so a time next to a change of offset lands on the right side.
  return wall - offsetAt(wall - offsetAt(wall));
}

const RULE_SET_ASIDE = "X-FG-RULE-SET-ASIDE";

// What ical.js would take silently, read from the text before it does:
// it folds a repeated rule part into one, drops a zero interval and refuses
// the whole file over a bad week start, and it wraps an offset of +9959
// into another. A rule no calendar agrees on is set aside in its event
// (read back by `readEvent`), and a zone with an offset no zone can have
// (RFC 5545: ±hhmm[ss], hours 00–23, minutes 00–59) is named.
function screenText(text: string): { text: string; badOffsets: Map<string, string> } {
  const lines = text.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
  const badOffsets = new Map<string, string>();
  let inEvent = 0, zoneId: string | null = null, zoneBad: string | null = null;
  const name = (line: string) => line.slice(0, line.search(/[:;]|$/)).toUpperCase();
  const value = (line: string) => line.slice(line.indexOf(":") + 1);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i], key = name(line), upper = line.trim().toUpperCase();
    if (upper === "BEGIN:VEVENT") inEvent++;
    else if (upper === "END:VEVENT") inEvent = Math.max(0, inEvent - 1);
    else if (upper === "BEGIN:VTIMEZONE") { zoneId = null; zoneBad = null; }
    else if (upper === "END:VTIMEZONE") { if (zoneId && zoneBad) badOffsets.set(zoneId, zoneBad); zoneId = null; }
    else if (key === "TZID" && !inEvent) zoneId = value(line).trim();
    else if ((key === "TZOFFSETFROM" || key === "TZOFFSETTO") && !zoneBad) {
      const m = /^[+-](\d\d)(\d\d)(\d\d)?$/.exec(value(line).trim());
      if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3] ?? 0) > 59) zoneBad = value(line).trim();
    } else if (key === "RRULE" && inEvent && line.includes(":") && ruleProblem(value(line))) {
      lines[i] = `${RULE_SET_ASIDE}:${encodeURIComponent(value(line))}`;
    }
  }
  return { text: lines.join("\r\n"), badOffsets };
}

// Whether the text's UTF-8 form is longer than the limit: a UTF-16 unit is
// one to three bytes, so most texts are answered by their length alone.
function tooLarge(text: string): boolean {
  if (text.length * 3 <= MAX_ICS_BYTES) return false;
  if (text.length > MAX_ICS_BYTES) return true;
  return new TextEncoder().encode(text).length > MAX_ICS_BYTES;
}

export type IcsOptions = { horizonDays?: number; now?: Date };

export function readIcs(text: string, options: IcsOptions = {}): IcsRead {
  if (tooLarge(text)) throw new Error(ICS_TOO_LARGE);
  const plain = readPlainEvent(text);
  if (plain) return { events: [plain], warnings: [], skipped: 0, errors: [] };
  return readWithIcal(text, options);
}

// Every text through ical.js (what readIcs does with one that is not a
// plain event; the tests hold the plain reader to it).
export function readWithIcal(text: string, options: IcsOptions = {}): IcsRead {
  const screened = screenText(text);
  let root: ICAL.Component;
  try {
    root = new ICAL.Component(ICAL.parse(screened.text));
  } catch {
    throw new Error("The calendar file could not be read.");
  }
  const calendar = root.name === "vcalendar" ? root : root.getFirstSubcomponent("vcalendar");
  if (!calendar) throw new Error("The calendar file could not be read.");
  const out: IcsRead = { events: [], warnings: [], skipped: 0, errors: [] };
  // The file's zones are known while it is read and no longer: the service
  // is shared, and one file's definitions must not change how the next is read.
  const registered: string[] = [];
  for (const tz of calendar.getAllSubcomponents("vtimezone")) {
    const id = String(tz.getFirstPropertyValue("tzid") ?? "");
    const bad = screened.badOffsets.get(id);
    if (bad) {
      out.warnings.push(`The time zone “${id}” in the file has an offset no zone can have (${bad}), so it was not used.`);
      continue;
    }
    if (!id || ICAL.TimezoneService.has(id)) continue;
    try {
      ICAL.TimezoneService.register(new ICAL.Timezone(tz));
      registered.push(id);
    } catch { /* a zone ical.js cannot read leaves its times floating */ }
  }
  const horizon = (options.now ?? new Date()).getTime() + (options.horizonDays ?? 730) * 86_400_000;
  const unknownZones = new Set<string>();
  try {
    for (const comp of calendar.getAllSubcomponents("vevent")) {
      try {
        readEvent(comp, horizon, out, unknownZones);
      } catch (e) {
        const name = String(comp.getFirstPropertyValue("summary") ?? comp.getFirstPropertyValue("uid") ?? "an event");
        out.errors.push({ event: name, error: e instanceof Error ? e.message : String(e) });
      }
    }
  } finally {
    for (const id of registered) ICAL.TimezoneService.remove(id);
  }
  for (const id of unknownZones)
    out.warnings.push(`The time zone “${id}” is neither defined in the file nor known here, so its events were read in your own time zone.`);
  return out;
}

// A timed value's instant: by the zone the file defines, else by the zone's
// name where this computer knows it, else as a floating (local) time.
function instantOf(t: ICAL.Time, tzid: string | undefined, unknown: Set<string>): number {
  if (t.zone && t.zone.tzid !== "floating") return t.toJSDate().getTime();
  const known = knownZone(tzid);
  if (known) return instantInZone(t, known);
  if (tzid) unknown.add(tzid);
  return t.toJSDate().getTime();
}

function dayInZone(ms: number, zone: string | null): string {
  if (!zone) return new Date(ms).toISOString().slice(0, 10);
  const w = wallOf(ms, zone);
  return `${String(w.y).padStart(4, "0")}-${String(w.m).padStart(2, "0")}-${String(w.d).padStart(2, "0")}`;
}

// Whether a date is one the rule names by month, day of the month or
// weekday. ical.js moves dates a rule cannot have (the 30th of February) to
// the next month; those are dates the rule never names.
function namedByRule(rule: ICAL.Recur, t: ICAL.Time): boolean {
  const parts = rule.parts as Record<string, (number | string)[] | undefined>;
  if (parts.BYMONTH && !parts.BYMONTH.map(Number).includes(t.month)) return false;
  if (parts.BYMONTHDAY) {
    const len = ICAL.Time.daysInMonth(t.month, t.year);
    if (!parts.BYMONTHDAY.map(Number).some((d) => (d > 0 ? d : len + d + 1) === t.day)) return false;
  }
  if (parts.BYDAY) {
    const names = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];
    if (!parts.BYDAY.some((d) => String(d).slice(-2).toUpperCase() === names[t.dayOfWeek() - 1])) return false;
  }
  return true;
}

function propText(comp: ICAL.Component, name: string): string | null {
  const v = comp.getFirstPropertyValue(name);
  const s = v === null || v === undefined ? "" : String(v).trim();
  return s === "" ? null : s;
}

function readEvent(comp: ICAL.Component, horizon: number, out: IcsRead, unknownZones: Set<string>) {
  const { events, warnings } = out;
  const ev = new ICAL.Event(comp);
  if (!ev.startDate) {
    out.skipped++;
    return;
  }
  const allDay = ev.startDate.isDate;
  const tzid = comp.getFirstProperty("dtstart")?.getParameter("tzid") as string | undefined;
  const endTzid = (comp.getFirstProperty("dtend")?.getParameter("tzid") as string | undefined) ?? tzid;
  const zone = knownZone(tzid);
  const title = ev.summary ?? "";
  const span = (start: ICAL.Time, end: ICAL.Time | null) => {
    if (allDay) {
      const last = end ? end.clone() : start.clone();
      if (end) last.adjust(-1, 0, 0, 0);
      const first = dayOf(start), lastDay = dayOf(last);
      return { startTime: first, endTime: lastDay < first ? first : lastDay };
    }
    const s = instantOf(start, tzid, unknownZones);
    const e = end ? instantOf(end, end === ev.endDate ? endTzid : tzid, unknownZones) : s;
    return { startTime: new Date(s).toISOString(), endTime: new Date(Math.max(s, e)).toISOString() };
  };
  const tagNames = [...new Set(comp.getAllProperties("categories").flatMap((p) => p.getValues().map(String))
    .map((c) => c.trim()).filter(Boolean))];
  const base = {
    uid: ev.uid ?? "", title, allDay, description: ev.description || null, location: ev.location || null,
    timezone: allDay ? null : zone, tagNames, color: propText(comp, "x-apple-calendar-color") ?? propText(comp, "color"),
  };
  const setAside = comp.getFirstPropertyValue(RULE_SET_ASIDE.toLowerCase());
  if (setAside) {
    const invalid = ruleProblem(decodeURIComponent(String(setAside)));
    events.push({ ...base, ...span(ev.startDate, ev.endDate) });
    warnings.push(`“${title || "An event"}” repeats by a rule calendars read differently (${invalid}); only its first occurrence was added.`);
    return;
  }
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
  const excluded = comp.getAllProperties("exdate").flatMap((p) => (p.getValues() as ICAL.Time[])
    .map((t) => (allDay || t.isDate ? dayOf(t) : dayInZone(instantOf(t, (p.getParameter("tzid") as string | undefined) ?? tzid, unknownZones), zone))));
  const model = parseRule(ruleText);
  if (model) {
    events.push({ ...base, ...span(ev.startDate, ev.endDate), recurrence: formatRule(model), excludeDates: [...new Set(excluded)].sort() });
    return;
  }
  // Outside the model: each occurrence on its own, as ical.js expands it.
  const it = ev.iterator();
  const duration = ev.endDate ? ev.endDate.subtractDate(ev.startDate) : null;
  let n = 0;
  const single = (next: ICAL.Time) => {
    const end = duration ? next.clone() : null;
    if (end && duration) end.addDuration(duration);
    events.push({ ...base, uid: `${base.uid}#${n}`, ...span(next, end) });
    n++;
  };
  for (let next = it.next(); next && n < MAX_EXPANDED; next = it.next()) {
    if (instantOf(next, tzid, unknownZones) > horizon) break;
    if (excluded.includes(dayOf(next))) continue;
    if (next.compare(ev.startDate) !== 0 && !namedByRule(rrule!, next)) continue;
    single(next);
  }
  // A rule that names no date at all (the 30th of February) still has its
  // event: the start, which is never lost.
  if (n === 0 && !excluded.includes(dayOf(ev.startDate))) single(ev.startDate);
  warnings.push(`“${title || "An event"}” repeats by a rule the calendar does not follow (${ruleText}); ` +
    `${n === 1 ? "its first occurrence was" : `its ${n} occurrences were`} added as single events.`);
}
