// The commonest calendar resource read without ical.js: one event of plain
// text fields between two UTC times or two dates, as servers keep each
// event they hold. A month of an outside calendar is thousands of these,
// and ical.js builds a component tree for each. Anything past that shape
// (a zone, a rule, a parameter, a folded line, an alarm, a second event,
// an odd character) answers null and is read by ical.js, so this reader
// only ever gives what ical.js would: the tests hold the two side by side.
import type { ReadEvent } from "./icsEvent";

// ical.js's own unescaping of a text value.
const ESCAPES = /\\\\|\\;|\\,|\\[Nn]/g;
const unescaped = (s: string) => s.replace(ESCAPES, (m) => (m === "\\\\" ? "\\" : m === "\\;" ? ";" : m === "\\," ? "," : "\n"));

// A text value ical.js reads as it is but for those escapes: no control
// character (a tab included) and no other use of a backslash.
const PLAIN_TEXT = /^(?:[^\\\u0000-\u001f\u007f]|\\[\\;,nN])*$/;

// The VCALENDAR's own properties, which the event does not read.
const CALENDAR_PROPS: ReadonlySet<string> = new Set(["VERSION", "PRODID", "CALSCALE", "METHOD"]);
// The event's properties that are not read, by the form their values must
// take for ical.js to keep them without a word.
const UTC_STAMP = /^\d{8}T\d{6}Z$/;
const IGNORED: ReadonlyMap<string, RegExp> = new Map([
  ["DTSTAMP", UTC_STAMP], ["CREATED", UTC_STAMP], ["LAST-MODIFIED", UTC_STAMP],
  ["SEQUENCE", /^\d{1,9}$/], ["STATUS", /^[A-Z-]{1,40}$/], ["TRANSP", /^[A-Z-]{1,40}$/], ["CLASS", /^[A-Z-]{1,40}$/],
]);
const TEXTS: ReadonlySet<string> = new Set(["UID", "SUMMARY", "DESCRIPTION", "LOCATION"]);

const UTC_TIME = /^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/;
const DATE = /^(\d{4})(\d\d)(\d\d)$/;

// The instant of a valid date (and time), or null. Years before 1000 go to
// ical.js, whose way with them is its own.
function instant(m: RegExpExecArray, timed: boolean): number | null {
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, mi, s] = timed ? [Number(m[4]), Number(m[5]), Number(m[6])] : [0, 0, 0];
  if (y < 1000 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return null;
  const ms = Date.UTC(y, mo - 1, d, h, mi, s);
  return new Date(ms).getUTCDate() === d ? ms : null;
}

const day = (ms: number) => new Date(ms).toISOString().slice(0, 10);

// Reads a time property's parameters and value: a UTC time bare, a date
// after ";VALUE=DATE" alone.
function time(params: string, value: string): { ms: number; date: boolean } | null {
  if (params === "") {
    const m = UTC_TIME.exec(value);
    const ms = m && instant(m, true);
    return ms === null ? null : { ms, date: false };
  }
  if (params !== ";VALUE=DATE") return null;
  const m = DATE.exec(value);
  const ms = m && instant(m, false);
  return ms === null ? null : { ms, date: true };
}

export function readPlainEvent(text: string): ReadEvent | null {
  // Lines end in CR LF or, as an XML answer hands them over, LF alone. A
  // bare CR, a folded line or an empty one (but the last) goes to ical.js.
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  for (let i = 0; i < lines.length; i++) if (lines[i].endsWith("\r")) lines[i] = lines[i].slice(0, -1);
  if (lines.length < 5 || lines[0] !== "BEGIN:VCALENDAR" || lines[lines.length - 1] !== "END:VCALENDAR") return null;
  const texts = new Map<string, string>();
  let start: { ms: number; date: boolean } | null = null;
  let end: { ms: number; date: boolean } | null = null;
  let events = 0, inEvent = false;
  const seen = new Set<string>();
  for (let i = 1; i < lines.length - 1; i++) {
    const line = lines[i];
    if (line === "BEGIN:VEVENT") {
      if (inEvent || ++events > 1) return null;
      inEvent = true;
      continue;
    }
    if (line === "END:VEVENT") {
      if (!inEvent) return null;
      inEvent = false;
      continue;
    }
    const colon = line.indexOf(":");
    if (colon <= 0 || line.includes("\r")) return null;
    const head = line.slice(0, colon), value = line.slice(colon + 1);
    const semi = head.indexOf(";");
    // Every name is one of the few below, written as they are.
    const name = semi < 0 ? head : head.slice(0, semi), params = semi < 0 ? "" : head.slice(semi);
    if (!inEvent) {
      if (!CALENDAR_PROPS.has(name) || params || !PLAIN_TEXT.test(value)) return null;
      continue;
    }
    if (seen.has(name)) return null;
    seen.add(name);
    if (TEXTS.has(name)) {
      if (params || !PLAIN_TEXT.test(value)) return null;
      texts.set(name, unescaped(value));
    } else if (name === "DTSTART" || name === "DTEND") {
      const t = time(params, value);
      if (!t) return null;
      if (name === "DTSTART") start = t;
      else end = t;
    } else {
      const form = IGNORED.get(name);
      if (!form || params || !form.test(value)) return null;
    }
  }
  if (inEvent || events !== 1 || !start || !end || start.date !== end.date || !texts.get("UID")) return null;
  const allDay = start.date;
  let span: { startTime: string; endTime: string };
  if (allDay) {
    // The end date is the day after the last one.
    const first = day(start.ms), last = day(end.ms - 86_400_000);
    span = { startTime: first, endTime: last < first ? first : last };
  } else {
    span = { startTime: new Date(start.ms).toISOString(), endTime: new Date(Math.max(start.ms, end.ms)).toISOString() };
  }
  return {
    uid: texts.get("UID")!, title: texts.get("SUMMARY") ?? "", allDay, description: texts.get("DESCRIPTION") || null,
    location: texts.get("LOCATION") || null, timezone: null, tagNames: [], color: null, ...span,
  };
}
