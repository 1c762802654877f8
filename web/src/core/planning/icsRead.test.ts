// Reading iCalendar text: kept rules, all-day spans, exclusions, and rules
// outside the model turned into single events with a warning.
import { describe, expect, it } from "vitest";
import { readIcs } from "./icsRead";

const cal = (...events: string[]) => ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", ...events, "END:VCALENDAR"].join("\r\n");
const vevent = (...lines: string[]) => ["BEGIN:VEVENT", "UID:u1", "DTSTAMP:20250101T000000Z", ...lines, "END:VEVENT"].join("\r\n");
const now = new Date("2025-01-01T00:00:00Z");

describe("reading iCalendar", () => {
  it("keeps a rule the calendar follows, with its exclusions as days", () => {
    const r = readIcs(cal(vevent("SUMMARY:Gym\\, early", "DTSTART:20250106T070000Z", "DTEND:20250106T080000Z",
      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", "EXDATE:20250108T070000Z")), { now });
    expect(r.warnings).toEqual([]);
    expect(r.events).toEqual([expect.objectContaining({ title: "Gym, early", startTime: "2025-01-06T07:00:00.000Z",
      endTime: "2025-01-06T08:00:00.000Z", recurrence: "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", excludeDates: ["2025-01-08"], allDay: false })]);
  });

  it("reads all-day events as their first and last day", () => {
    const r = readIcs(cal(vevent("SUMMARY:Trip", "DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250313")), { now });
    expect(r.events[0]).toMatchObject({ allDay: true, startTime: "2025-03-10", endTime: "2025-03-12", timezone: null });
  });

  it.each([
    ["FREQ=MONTHLY;BYDAY=2MO;COUNT=3", ["2025-01-13", "2025-02-10", "2025-03-10"]],
    ["FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;COUNT=2", ["2025-01-31", "2025-02-28"]],
    ["FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=13;COUNT=3", ["2025-01-13", "2025-07-13", "2026-01-13"]],
  ])("turns %s into single events with a warning", (rule, days) => {
    const r = readIcs(cal(vevent("SUMMARY:Board", "DTSTART:20250113T090000Z", "DTEND:20250113T100000Z", `RRULE:${rule}`)), { now });
    expect(r.events.map((e) => e.startTime.slice(0, 10))).toEqual(days);
    expect(r.events.every((e) => !e.recurrence)).toBe(true);
    expect(r.warnings).toHaveLength(1);
    expect(r.warnings[0]).toContain(`its ${days.length} occurrences were added as single events`);
  });

  it("stops an endless rule outside the model at the limit", () => {
    const r = readIcs(cal(vevent("SUMMARY:Ping", "DTSTART:20250101T000000Z", "RRULE:FREQ=HOURLY")), { now, horizonDays: 3650 });
    expect(r.events).toHaveLength(200);
  });

  it("keeps only the dates a rule names, and the start of a rule that names none", () => {
    // ical.js moves the 30th of February to the 1st or 2nd of March.
    const r = readIcs(cal(vevent("SUMMARY:Never", "DTSTART;VALUE=DATE:20250101", "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30")), { now });
    expect(r.events.map((e) => e.startTime)).toEqual(["2025-01-01"]);
    expect(r.warnings[0]).toContain("its first occurrence was added as single events");
  });

  it.each([
    ["FREQ=DAILY;COUNT=2;COUNT=50", "COUNT is given more than once"],
    ["FREQ=DAILY;INTERVAL=0", "INTERVAL=0 is not a positive whole number"],
    ["FREQ=DAILY;INTERVAL=-3", "INTERVAL=-3 is not a positive whole number"],
    ["FREQ=DAILY;INTERVAL=1.9", "INTERVAL=1.9 is not a positive whole number"],
    ["FREQ=WEEKLY;WKST=XX", "WKST=XX is not a day"],
    ["FREQ=DAILY;COUNT=3;UNTIL=20251231", "COUNT and UNTIL are given together"],
  ])("keeps only the start of %s, which calendars read differently", (rule, why) => {
    const r = readIcs(cal(vevent("SUMMARY:Odd", "DTSTART:20250113T090000Z", "DTEND:20250113T100000Z", `RRULE:${rule}`)), { now });
    expect(r.events).toEqual([expect.objectContaining({ startTime: "2025-01-13T09:00:00.000Z" })]);
    expect(r.events[0].recurrence).toBeUndefined();
    expect(r.warnings).toEqual([`“Odd” repeats by a rule calendars read differently (${why}); only its first occurrence was added.`]);
  });

  it("reads a zone named but not defined by its name, and warns of one unknown anywhere", () => {
    const r = readIcs(cal(
      vevent("SUMMARY:Berlin", "DTSTART;TZID=Europe/Berlin:20250701T090000", "DTEND;TZID=Europe/Berlin:20250701T100000"),
      vevent("UID:u2", "SUMMARY:Lost", "DTSTART;TZID=Atlantis/Capital:20250701T090000"),
    ), { now });
    expect(r.events[0]).toMatchObject({ startTime: "2025-07-01T07:00:00.000Z", endTime: "2025-07-01T08:00:00.000Z", timezone: "Europe/Berlin" });
    expect(r.warnings).toEqual(["The time zone “Atlantis/Capital” is neither defined in the file nor known here, so its events were read in your own time zone."]);
  });

  it("leaves out a defined zone whose offset cannot be, and forgets the file's zones after it", () => {
    const zone = (id: string, offset: string) => ["BEGIN:VTIMEZONE", `TZID:${id}`, "BEGIN:STANDARD", "DTSTART:19700101T000000",
      `TZOFFSETFROM:${offset}`, `TZOFFSETTO:${offset}`, "END:STANDARD", "END:VTIMEZONE"].join("\r\n");
    const bad = readIcs(cal(zone("Odd/Zone", "+9959"), vevent("SUMMARY:x", "DTSTART;TZID=Odd/Zone:20250701T090000")), { now });
    expect(bad.warnings[0]).toBe("The time zone “Odd/Zone” in the file has an offset no zone can have (+9959), so it was not used.");
    const good = readIcs(cal(zone("My/Zone", "+0300"), vevent("SUMMARY:x", "DTSTART;TZID=My/Zone:20250701T090000")), { now });
    expect(good.events[0].startTime).toBe("2025-07-01T06:00:00.000Z");
    const later = readIcs(cal(vevent("SUMMARY:x", "DTSTART;TZID=My/Zone:20250701T090000")), { now });
    expect(later.warnings).toEqual(["The time zone “My/Zone” is neither defined in the file nor known here, so its events were read in your own time zone."]);
  });

  it("refuses text that is no calendar", () => {
    expect(() => readIcs("hello")).toThrow("The calendar file could not be read.");
  });
});
