// The iCalendar text of one event: the date lines in the event's zone (with
// the zone's VTIMEZONE, found by scanning its offsets), escaped text values
// and lines folded at 75 bytes.
import type { EventRecord } from "../model/planning";
import { formatRule, parseRule } from "./rule";
import { loadTemporal, type TemporalApi } from "./temporal";

export interface IcsPerson {
  name?: string | null;
  email: string;
}

export interface IcsOptions {
  domain: string;
  // null: no METHOD line, as a calendar server stores an event.
  method?: string | null;
  // The event's UID where another calendar named it (default: id@domain).
  uid?: string;
  now?: Date;
  deviceZone?: string;
  organizer?: IcsPerson | null;
  attendees?: IcsPerson[];
}

export function escapeText(v: string): string {
  return v.replace(/\\/g, "\\\\").replace(/;/g, "\\;").replace(/,/g, "\\,").replace(/\r\n|\r|\n/g, "\\n");
}

// A UID is a text value; one from another calendar keeps its characters but never breaks its line.
const escapeUid = (v: string) => v.replace(/[\r\n]+/g, "");

function cn(name: string): string {
  const v = name.replace(/\r\n|\r|\n/g, " ").replace(/"/g, "'");
  return /[;:,]/.test(v) ? `"${v}"` : v;
}

const encoder = new TextEncoder();

// CR LF and one blank before every 74 bytes after the first 75, never
// inside a character.
export function foldLine(line: string): string {
  if (encoder.encode(line).length <= 75) return line;
  const parts: string[] = [];
  let current = "";
  let bytes = 0;
  let max = 75;
  for (const ch of line) {
    const n = encoder.encode(ch).length;
    if (bytes + n > max) {
      parts.push(current);
      current = "";
      bytes = 0;
      max = 74;
    }
    current += ch;
    bytes += n;
  }
  parts.push(current);
  return parts.join("\r\n ");
}

// The file a shared event is saved as: the title's letters, digits and
// blanks, "event" when none is left (a title like "!!!").
export function icsFileName(title: string): string {
  const kept = title.replace(/[^\p{L}\p{N} ]/gu, "").trim();
  return `${kept || "event"}.ics`;
}

const p2 = (n: number) => String(n).padStart(2, "0");
const basicUtc = (ms: number) => new Date(ms).toISOString().replace(/[-:]/g, "").replace(/\.\d{3}Z$/, "Z");
const basicDate = (day: string) => day.replaceAll("-", "");

function nextDay(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + 1)).toISOString().slice(0, 10);
}

function offsetText(ns: number): string {
  const mins = Math.round(ns / 6e10);
  const sign = mins < 0 ? "-" : "+";
  const a = Math.abs(mins);
  return `${sign}${p2(Math.floor(a / 60))}${p2(a % 60)}`;
}

function knownZone(T: TemporalApi, zone: string | null | undefined): string | null {
  if (!zone) return null;
  try {
    T.Now.zonedDateTimeISO(zone);
    return zone;
  } catch {
    return null;
  }
}

interface Transition {
  at: number; // ms
  from: number; // offset ns
  to: number;
}

function offsetAt(T: TemporalApi, zone: string, ms: number): number {
  return T.Instant.fromEpochMilliseconds(ms).toZonedDateTimeISO(zone).offsetNanoseconds;
}

// Offset changes between two instants: day by day, each change narrowed
// to the minute.
export function scanTransitions(T: TemporalApi, zone: string, fromMs: number, toMs: number): Transition[] {
  const out: Transition[] = [];
  const day = 86_400_000;
  let prev = offsetAt(T, zone, fromMs);
  for (let t = fromMs + day; t <= toMs + day; t += day) {
    const off = offsetAt(T, zone, t);
    if (off === prev) continue;
    let lo = t - day, hi = t;
    while (hi - lo > 60_000) {
      const mid = lo + Math.floor((hi - lo) / 120_000) * 60_000;
      if (offsetAt(T, zone, mid) === prev) lo = mid;
      else hi = mid;
    }
    if (hi >= fromMs && hi < toMs) out.push({ at: hi, from: prev, to: off });
    prev = off;
  }
  return out;
}

function localBasic(T: TemporalApi, ms: number, zone: string): string {
  const z = T.Instant.fromEpochMilliseconds(ms).toZonedDateTimeISO(zone);
  return `${z.year}${p2(z.month)}${p2(z.day)}T${p2(z.hour)}${p2(z.minute)}${p2(z.second)}`;
}

// Wall time just before the change, as the block's DTSTART is written.
function onsetBasic(t: Transition): string {
  const wall = new Date(t.at + t.from / 1e6);
  return `${wall.getUTCFullYear()}${p2(wall.getUTCMonth() + 1)}${p2(wall.getUTCDate())}T${p2(wall.getUTCHours())}${p2(wall.getUTCMinutes())}${p2(wall.getUTCSeconds())}`;
}

const ICS_DAYS = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];

export function vtimezone(T: TemporalApi, zone: string, year: number): string[] {
  const start = (y: number) => Date.UTC(y, 0, 1) - 14 * 3_600_000;
  const lines = ["BEGIN:VTIMEZONE", `TZID:${zone}`];
  const block = (t: Transition, rule: string | null) => {
    const kind = t.to > t.from ? "DAYLIGHT" : "STANDARD";
    lines.push(`BEGIN:${kind}`, `DTSTART:${onsetBasic(t)}`, `TZOFFSETFROM:${offsetText(t.from)}`, `TZOFFSETTO:${offsetText(t.to)}`);
    if (rule) lines.push(rule);
    lines.push(`END:${kind}`);
  };
  const last = scanTransitions(T, zone, start(year - 1), start(year));
  if (last.length === 2) {
    for (const t of last) {
      const wall = new Date(t.at + t.from / 1e6);
      const d = wall.getUTCDate(), m = wall.getUTCMonth() + 1;
      const days = new Date(Date.UTC(wall.getUTCFullYear(), m, 0)).getUTCDate();
      const week = d + 7 > days ? -1 : Math.ceil(d / 7);
      block(t, `RRULE:FREQ=YEARLY;BYMONTH=${m};BYDAY=${week}${ICS_DAYS[wall.getUTCDay()]}`);
    }
  } else {
    const all = scanTransitions(T, zone, start(year - 1), start(year + 3));
    if (all.length) for (const t of all) block(t, null);
    else {
      const off = offsetText(offsetAt(T, zone, start(year)));
      lines.push("BEGIN:STANDARD", "DTSTART:19700101T000000", `TZOFFSETFROM:${off}`, `TZOFFSETTO:${off}`, "END:STANDARD");
    }
  }
  lines.push("END:VTIMEZONE");
  return lines;
}

function untilInstant(T: TemporalApi, day: string, zone: string): string {
  const z = T.PlainDateTime.from(`${day}T23:59:59`).toZonedDateTime(zone);
  return basicUtc(z.epochMilliseconds);
}

// An event's date and rule lines, and the zone they are written in (its
// VTIMEZONE goes before the event); the calendar export writes many events
// with them.
export function eventDateLines(T: TemporalApi, e: EventRecord, deviceZone?: string): { zone: string | null; year: number; lines: string[] } {
  const body: string[] = [];
  const model = parseRule(e.recurrence);
  if (e.allDay) {
    const first = e.startTime.slice(0, 10), last = e.endTime.slice(0, 10);
    body.push(`DTSTART;VALUE=DATE:${basicDate(first)}`, `DTEND;VALUE=DATE:${basicDate(nextDay(last))}`);
    if (e.recurrence) {
      const rule = model && model.untilKind === "utc" && model.until
        ? formatRule({ ...model, until: model.until.slice(0, 10), untilKind: "date" })
        : model ? formatRule(model) : e.recurrence.replace(/^RRULE:/i, "");
      body.push(`RRULE:${rule}`);
    }
    for (const d of e.excludeDates ?? []) body.push(`EXDATE;VALUE=DATE:${basicDate(d)}`);
    return { zone: null, year: Number(first.slice(0, 4)), lines: body };
  }
  const start = Date.parse(e.startTime), end = Date.parse(e.endTime);
  const zone = e.recurrence ? knownZone(T, e.timezone) ?? knownZone(T, deviceZone) : null;
  if (!zone) {
    body.push(`DTSTART:${basicUtc(start)}`, `DTEND:${basicUtc(end)}`);
    if (e.recurrence) body.push(`RRULE:${e.recurrence.replace(/^RRULE:/i, "")}`);
    return { zone: null, year: new Date(start).getUTCFullYear(), lines: body };
  }
  body.push(`DTSTART;TZID=${zone}:${localBasic(T, start, zone)}`, `DTEND;TZID=${zone}:${localBasic(T, end, zone)}`);
  const rule = model
    ? formatRule(model.untilKind === "date" && model.until ? { ...model, until: null, untilKind: null } : model) +
      (model.untilKind === "date" && model.until && !model.count ? `;UNTIL=${untilInstant(T, model.until, zone)}` : "")
    : e.recurrence!.replace(/^RRULE:/i, "");
  body.push(`RRULE:${rule}`);
  const time = localBasic(T, start, zone).slice(8);
  for (const d of e.excludeDates ?? []) body.push(`EXDATE;TZID=${zone}:${basicDate(d)}${time}`);
  return { zone, year: T.Instant.fromEpochMilliseconds(start).toZonedDateTimeISO(zone).year, lines: body };
}

export function writeIcsWith(T: TemporalApi, e: EventRecord, o: IcsOptions): string {
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", `PRODID:-//ferngrove//${o.domain}//EN`, "CALSCALE:GREGORIAN"];
  if (o.method !== null) lines.push(`METHOD:${o.method ?? "PUBLISH"}`);
  const dated = eventDateLines(T, e, o.deviceZone);
  if (dated.zone) lines.push(...vtimezone(T, dated.zone, dated.year));
  const body = dated.lines;
  lines.push("BEGIN:VEVENT", `UID:${escapeUid(o.uid ?? `${e.id}@${o.domain}`)}`, `DTSTAMP:${basicUtc((o.now ?? new Date()).getTime())}`, ...body,
    `SUMMARY:${escapeText(e.title ?? "")}`);
  if (o.organizer) lines.push(`ORGANIZER${o.organizer.name ? `;CN=${cn(o.organizer.name)}` : ""}:mailto:${o.organizer.email}`);
  for (const a of o.attendees ?? [])
    lines.push(`ATTENDEE${a.name ? `;CN=${cn(a.name)}` : ""};RSVP=TRUE;PARTSTAT=NEEDS-ACTION;ROLE=REQ-PARTICIPANT:mailto:${a.email}`);
  if (e.location) lines.push(`LOCATION:${escapeText(e.location)}`);
  if (e.description) lines.push(`DESCRIPTION:${escapeText(e.description)}`);
  lines.push("END:VEVENT", "END:VCALENDAR");
  return lines.map(foldLine).join("\r\n");
}

export async function writeIcs(e: EventRecord, o: IcsOptions): Promise<string> {
  return writeIcsWith(await loadTemporal(), e, o);
}
