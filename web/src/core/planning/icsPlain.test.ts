// The plain event reader against ical.js: every text it takes reads as
// ical.js reads it, and every text past its shape is left to ical.js.
import { describe, expect, it } from "vitest";
import { readPlainEvent } from "./icsPlain";
import { readIcs, readWithIcal } from "./icsRead";

const cal = (...lines: string[]) => ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", "BEGIN:VEVENT", ...lines,
  "END:VEVENT", "END:VCALENDAR", ""].join("\r\n");
const timed = (...lines: string[]) => cal("UID:u1", "DTSTAMP:20250101T000000Z", "DTSTART:20250106T070000Z", "DTEND:20250106T080000Z", ...lines);

// What ical.js reads: one event and nothing else said.
function viaIcal(text: string) {
  const r = readWithIcal(text);
  expect(r.warnings).toEqual([]);
  expect(r.errors).toEqual([]);
  expect(r.skipped).toBe(0);
  expect(r.events).toHaveLength(1);
  return r.events[0];
}

// A small deterministic generator, so a failing case can be read again.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  return { next, pick: <T>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)], int: (n: number) => Math.floor(next() * n) };
}
const PIECES = ["a", "Z", "7", " ", "  ", "\\n", "\\N", "\\,", "\\;", "\\\\", ",", ";", ":", "=", "\"", "é", "😀", "日本", "#", "/", "'", "-"];
const pad = (n: number, w = 2) => String(n).padStart(w, "0");

describe("reading a plain event without ical.js", () => {
  it.each([
    ["a timed event", timed("SUMMARY:Stand-up")],
    ["escapes and marks in its texts", timed("SUMMARY:Lunch\\, then \\;plans\\; a\\\\b: c", "DESCRIPTION:Line one\\nLine two\\N3",
      "LOCATION:Room 4\\, floor 2")],
    ["empty texts", timed("SUMMARY:", "DESCRIPTION:", "LOCATION:")],
    ["no title", timed()],
    ["blanks kept around a title", timed("SUMMARY:  spaced  ")],
    ["an end before its start", cal("UID:u1", "DTSTART:20250106T090000Z", "DTEND:20250106T080000Z")],
    ["the properties it does not read", timed("SEQUENCE:3", "STATUS:CONFIRMED", "TRANSP:OPAQUE", "CLASS:PUBLIC",
      "CREATED:20240101T000000Z", "LAST-MODIFIED:20240102T000000Z")],
    ["an all-day event", cal("UID:u1", "DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250313", "SUMMARY:Trip")],
    ["an all-day event ending on its start", cal("UID:u1", "DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250310")],
    ["a leap day across a month", cal("UID:u1", "DTSTART;VALUE=DATE:20240229", "DTEND;VALUE=DATE:20240302")],
    ["no final line break", timed("SUMMARY:x").slice(0, -2)],
    ["line feeds alone, as an XML answer gives them", timed("SUMMARY:x").replaceAll("\r\n", "\n")],
    ["line ends of both kinds", timed("SUMMARY:x").replace("\r\nSUMMARY", "\nSUMMARY")],
  ])("%s reads as ical.js reads it", (_name, text) => {
    const plain = readPlainEvent(text);
    expect(plain).not.toBeNull();
    expect(plain).toEqual(viaIcal(text));
    expect(readIcs(text)).toEqual(readWithIcal(text));
  });

  it("reads generated events as ical.js reads them", () => {
    const r = random(60);
    for (let n = 0; n < 400; n++) {
      const text = () => Array.from({ length: r.int(6) }, () => r.pick(PIECES)).join("");
      const y = 1990 + r.int(60), mo = 1 + r.int(12), d = 1 + r.int(28), h = r.int(24), mi = r.int(60);
      const allDay = r.next() < 0.3;
      const times = allDay
        ? [`DTSTART;VALUE=DATE:${y}${pad(mo)}${pad(d)}`, `DTEND;VALUE=DATE:${y}${pad(mo)}${pad(Math.min(28, d + r.int(3)))}`]
        : [`DTSTART:${y}${pad(mo)}${pad(d)}T${pad(h)}${pad(mi)}00Z`, `DTEND:${y}${pad(mo)}${pad(d)}T${pad(Math.min(23, h + r.int(3)))}${pad(r.int(60))}59Z`];
      const lines = [`UID:${r.int(1e6)}@x${text()}`, ...times, `SUMMARY:${text()}`];
      if (r.next() < 0.5) lines.push(`DESCRIPTION:${text()}`);
      if (r.next() < 0.5) lines.push(`LOCATION:${text()}`);
      const ics = r.next() < 0.5 ? cal(...lines) : cal(...lines).replaceAll("\r\n", "\n");
      const plain = readPlainEvent(ics);
      expect(plain, ics).not.toBeNull();
      expect(plain, ics).toEqual(viaIcal(ics));
    }
  });

  it.each([
    ["a zone", cal("UID:u1", "DTSTART;TZID=Europe/Berlin:20250106T070000", "DTEND;TZID=Europe/Berlin:20250106T080000")],
    ["a floating time", cal("UID:u1", "DTSTART:20250106T070000", "DTEND:20250106T080000")],
    ["a rule", timed("RRULE:FREQ=DAILY;COUNT=2")],
    ["an exclusion", timed("EXDATE:20250107T070000Z")],
    ["a moved occurrence", timed("RECURRENCE-ID:20250106T070000Z")],
    ["categories", timed("CATEGORIES:Work")],
    ["a colour", timed("COLOR:red")],
    ["an alarm", timed("BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M", "END:VALARM")],
    ["a folded line", timed("SUMMARY:Long", " er")],
    ["a property of its own", timed("X-MY-THING:1")],
    ["a parameter on a text", timed("SUMMARY;LANGUAGE=en:Hi")],
    ["a name in lower case", timed("summary:Hi")],
    ["a tab in a text", timed("SUMMARY:a\tb")],
    ["a backslash of no escape", timed("SUMMARY:C:\\temp")],
    ["a property twice", timed("SUMMARY:a", "SUMMARY:b")],
    ["no end", cal("UID:u1", "DTSTART:20250106T070000Z")],
    ["no uid", cal("DTSTART:20250106T070000Z", "DTEND:20250106T080000Z")],
    ["a date and a time", cal("UID:u1", "DTSTART;VALUE=DATE:20250106", "DTEND:20250106T080000Z")],
    ["a day no month has", cal("UID:u1", "DTSTART:20250230T070000Z", "DTEND:20250230T080000Z")],
    ["a year before 1000", cal("UID:u1", "DTSTART:09990106T070000Z", "DTEND:09990106T080000Z")],
    ["a bare CR", timed("SUMMARY:a\rb")],
    ["a folded line after a line feed", timed("SUMMARY:Long", " er").replaceAll("\r\n", "\n")],
    ["a blank line", timed("", "SUMMARY:x")],
    ["a zone definition", timed().replace("BEGIN:VEVENT", "BEGIN:VTIMEZONE\r\nTZID:X\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT")],
    ["two events", timed().replace("END:VCALENDAR", "BEGIN:VEVENT\r\nUID:u2\r\nDTSTART:20250106T070000Z\r\nDTEND:20250106T080000Z\r\nEND:VEVENT\r\nEND:VCALENDAR")],
  ])("leaves %s to ical.js", (_name, text) => {
    expect(readPlainEvent(text)).toBeNull();
  });
});
