// The iCalendar writer against ical.js as the reader: what it parses back,
// folded lines, escaping, zones and their VTIMEZONE, and the file name.
import ICAL from "ical.js";
import { Temporal } from "temporal-polyfill";
import { describe, expect, it } from "vitest";
import type { EventRecord } from "../model/planning";
import { foldLine, icsFileName, writeIcsWith } from "./ics";

const base: EventRecord = {
  id: "ev-1", title: "Planning", startTime: "2025-03-05T09:00:00.000Z", endTime: "2025-03-05T10:00:00.000Z", allDay: false,
  color: null, archived: false, location: null, description: null, tagIds: [], recurrence: null, excludeDates: [],
  timezone: null, reminder: null, meetingUrl: null, meetingRoomId: null, sourceId: null, remoteEventId: null,
  createdAt: "2025-01-01T00:00:00.000Z", updatedAt: "2025-01-01T00:00:00.000Z", profileId: "human",
};
const opts = { domain: "ferngrove.app", now: new Date("2025-02-01T12:34:56.789Z") };
const write = (e: Partial<EventRecord>, o = {}) => writeIcsWith(Temporal, { ...base, ...e }, { ...opts, ...o });
const parse = (text: string) => {
  const comp = new ICAL.Component(ICAL.parse(text));
  for (const tz of comp.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(new ICAL.Timezone(tz));
  return new ICAL.Event(comp.getFirstSubcomponent("vevent")!);
};
const bytes = (s: string) => new TextEncoder().encode(s).length;

describe("iCalendar writer", () => {
  it("writes a long, escaped event that ical.js reads back, no line over 75 bytes", () => {
    const description = "Agenda; budget, hiring\\ and the plan — ".repeat(8) + "\nSecond line ✓ 日本語テキスト";
    const text = write({ title: "Quarterly review, part 1; draft", description, location: "Room 4, Building B" }, {
      organizer: { name: "Ada \"The\" Lovelace", email: "ada@example.com" },
      attendees: [{ name: "Bob; Builder", email: "bob@example.com" }, { email: "cy@example.com" }],
    });
    const lines = text.split("\r\n");
    expect(lines.every((l) => bytes(l) <= 75)).toBe(true);
    expect(lines.some((l) => l.startsWith(" "))).toBe(true);
    expect(lines.slice(0, 5)).toEqual(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//ferngrove//ferngrove.app//EN",
      "CALSCALE:GREGORIAN", "METHOD:PUBLISH"]);
    const ev = parse(text);
    expect(ev.summary).toBe("Quarterly review, part 1; draft");
    expect(ev.description).toBe(description);
    expect(ev.location).toBe("Room 4, Building B");
    expect(ev.uid).toBe("ev-1@ferngrove.app");
    expect(ev.startDate.toJSDate().toISOString()).toBe("2025-03-05T09:00:00.000Z");
    expect(ev.endDate.toJSDate().toISOString()).toBe("2025-03-05T10:00:00.000Z");
    expect(text).toContain("DTSTAMP:20250201T123456Z");
    const unfolded = text.replace(/\r\n /g, "");
    expect(unfolded).toContain("ORGANIZER;CN=Ada 'The' Lovelace:mailto:ada@example.com");
    expect(unfolded).toContain('ATTENDEE;CN="Bob; Builder";RSVP=TRUE;PARTSTAT=NEEDS-ACTION;ROLE=REQ-PARTICIPANT:mailto:bob@example.com');
    expect(unfolded).toContain("ATTENDEE;RSVP=TRUE;PARTSTAT=NEEDS-ACTION;ROLE=REQ-PARTICIPANT:mailto:cy@example.com");
  });

  it("folds by bytes and never inside a character", () => {
    const line = "DESCRIPTION:" + "é".repeat(100);
    const parts = foldLine(line).split("\r\n ");
    expect(bytes(parts[0])).toBeLessThanOrEqual(75);
    expect(parts.slice(1).every((p) => bytes(p) <= 74)).toBe(true);
    expect(parts.join("")).toBe(line);
  });

  it("writes all-day series as dates with the day after the last day", () => {
    const text = write({ allDay: true, startTime: "2025-07-03", endTime: "2025-07-05", recurrence: "FREQ=WEEKLY;UNTIL=20250830",
      excludeDates: ["2025-07-10"] });
    expect(text).toContain("DTSTART;VALUE=DATE:20250703\r\nDTEND;VALUE=DATE:20250706\r\nRRULE:FREQ=WEEKLY;UNTIL=20250830");
    expect(text).toContain("EXDATE;VALUE=DATE:20250710");
    const ev = parse(text);
    expect(ev.startDate.isDate).toBe(true);
    const it = ev.iterator();
    const got: string[] = [];
    for (let next = it.next(); next && got.length < 4; next = it.next())
      if (!ev.component.getAllProperties("exdate").some((p) => String(p.getFirstValue()) === next!.toString())) got.push(next.toString());
    expect(got).toEqual(["2025-07-03", "2025-07-17", "2025-07-24", "2025-07-31"]);
  });

  it("writes a repeating timed event in its zone with a VTIMEZONE found by scanning", () => {
    const text = write({ startTime: "2025-03-03T14:00:00.000Z", endTime: "2025-03-03T15:30:00.000Z", timezone: "America/New_York",
      recurrence: "FREQ=DAILY;UNTIL=20250312", excludeDates: ["2025-03-05"] });
    expect(text).toContain("DTSTART;TZID=America/New_York:20250303T090000");
    expect(text).toContain("RRULE:FREQ=DAILY;UNTIL=20250313T035959Z");
    expect(text).toContain("EXDATE;TZID=America/New_York:20250305T090000");
    expect(text).toContain("RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU");
    expect(text).toContain("RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU");
    expect(text).toContain("TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400");
    const ev = parse(text);
    // 09:00 New York stays 09:00 after the change of 9 March.
    const it = ev.iterator();
    const starts: string[] = [];
    for (let next = it.next(); next; next = it.next()) starts.push(next.toJSDate().toISOString());
    expect(starts.slice(0, 2)).toEqual(["2025-03-03T14:00:00.000Z", "2025-03-04T14:00:00.000Z"]);
    expect(starts).toContain("2025-03-10T13:00:00.000Z");
    expect(starts.at(-1)).toBe("2025-03-12T13:00:00.000Z");
  });

  it("lists the transitions of zones without a yearly pair, and one block for a zone without changes", () => {
    const fixed = write({ timezone: "Asia/Tokyo", recurrence: "FREQ=WEEKLY" });
    expect(fixed).toContain("BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD");
    expect(parse(fixed).startDate.toJSDate().toISOString()).toBe("2025-03-05T09:00:00.000Z");
    const south = write({ timezone: "Australia/Sydney", recurrence: "FREQ=WEEKLY" });
    expect(south).toContain("BYMONTH=4;BYDAY=1SU");
    expect(south).toContain("BYMONTH=10;BYDAY=1SU");
  });

  it.each([
    ["Team sync", "Team sync.ics"],
    ["!!!", "event.ics"],
    ["   ", "event.ics"],
    ["Café: 2 pm / Zoë", "Café 2 pm  Zoë.ics"],
  ])("names the file of %j %j", (title, name) => expect(icsFileName(title)).toBe(name));
});
