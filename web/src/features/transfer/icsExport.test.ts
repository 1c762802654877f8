import ICAL from "ical.js";
import { beforeAll, describe, expect, it } from "vitest";
import { exportCalendarIcs } from "./icsExport";
import { importCalendarICS } from "./readers/ics";

const now = new Date("2024-06-09T12:00:00Z");
const events = [
  { id: "e1", title: "Standup, daily; \"team\"", startTime: "2024-03-12T14:00:00.000Z", endTime: "2024-03-12T14:15:00.000Z", allDay: false,
    timezone: "America/New_York", recurrence: "FREQ=DAILY;COUNT=5", excludeDates: ["2024-03-13"], tagIds: ["t1"], color: "#ff0000",
    description: "line 1\nline 2", createdAt: "2024-01-01T00:00:00Z", updatedAt: "2024-01-02T00:00:00Z" },
  { id: "e2", title: "Trip", startTime: "2024-04-01", endTime: "2024-04-02", allDay: true, timezone: null, location: "Beach" },
  { id: "e3", title: "Gone", startTime: "2024-04-01T00:00:00Z", endTime: "2024-04-01T01:00:00Z", allDay: false, archived: true },
  { id: "e4", title: "é".repeat(60), startTime: "2024-11-03T12:00:00.000Z", endTime: "2024-11-03T13:00:00.000Z", allDay: false, timezone: "UTC" },
];

describe("calendar export", () => {
  let file: Awaited<ReturnType<typeof exportCalendarIcs>>;
  beforeAll(async () => { file = await exportCalendarIcs(events, [{ id: "t1", name: "work" }], { now }); });

  it("names the file and frames the calendar", () => {
    expect(file).toMatchObject({ name: "ferngrove-calendar-2024-06-09.ics", type: "text/calendar" });
    expect(file.text.startsWith("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//ferngrove//ferngrove v1//EN\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n")).toBe(true);
    expect(file.text).toContain("UID:e1@ferngrove.app");
    expect(file.text).not.toContain("Gone");
    for (const line of file.text.split("\r\n")) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(75);
  });

  it("ical.js reads back the same instants, days, rules and texts", () => {
    const comp = new ICAL.Component(ICAL.parse(file.text));
    for (const tz of comp.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(tz);
    const [e1, e2, e4] = comp.getAllSubcomponents("vevent").map((c) => new ICAL.Event(c));
    expect(e1.startDate.toJSDate().toISOString()).toBe("2024-03-12T14:00:00.000Z");
    expect(e1.startDate.zone?.tzid).toBe("America/New_York");
    expect(e1.summary).toBe("Standup, daily; \"team\"");
    expect(e1.description).toBe("line 1\nline 2");
    expect(String(e1.component.getFirstPropertyValue("rrule"))).toBe("FREQ=DAILY;COUNT=5");
    expect(e2.startDate.isDate && e2.startDate.toString()).toBe("2024-04-01");
    expect(e2.endDate.toString()).toBe("2024-04-03");
    expect(e4.summary).toBe("é".repeat(60));
    // And our own reader takes it back as it was written.
    const back = importCalendarICS(file.text).entries;
    expect(back[0]).toMatchObject({ startTime: "2024-03-12T14:00:00.000Z", excludeDates: ["2024-03-13"], timezone: "America/New_York", color: "#ff0000", tagNames: ["work"] });
    expect(back[1]).toMatchObject({ allDay: true, startTime: "2024-04-01", endTime: "2024-04-02", location: "Beach" });
  });

});
