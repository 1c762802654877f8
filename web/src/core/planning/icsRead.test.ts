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

  it("refuses text that is no calendar", () => {
    expect(() => readIcs("hello")).toThrow("The calendar file could not be read.");
  });
});
