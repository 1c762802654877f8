// Quick capture's reading of a line: the day and time taken out, the rest
// the title; an event's times from them.
import { describe, expect, test } from "vitest";
import { captureEventTimes, parseCapture } from "./capture";

// Wednesday 13 January 2027, 10:20 local time.
const NOW = new Date(2027, 0, 13, 10, 20);

describe("a captured line", () => {
  test.each([
    ["Dentist tomorrow at 3pm", "Dentist", "2027-01-14", "15:00"],
    ["Call mum on Monday", "Call mum", "2027-01-18", null],
    ["Standup wednesday 9:30 am", "Standup", "2027-01-20", "09:30"],
    ["Meeting at 15:00, room 4", "Meeting, room 4", null, "15:00"],
    ["Lunch at noon today", "Lunch", "2027-01-13", "12:00"],
    ["buy compost", "buy compost", null, null],
    ["Pick up 13pm parcel", "Pick up 13pm parcel", null, null],
    ["Water the ferns 25:00", "Water the ferns 25:00", null, null],
    ["tomorrow", "tomorrow", "2027-01-14", null],
  ])("%s", (line, title, day, time) => {
    expect(parseCapture(line, NOW)).toEqual({ title, day, time });
  });
});

describe("an event's times", () => {
  const local = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
  test.each([
    ["a day and a time", { title: "x", day: "2027-01-14", time: "15:00" }, { startTime: local(2027, 1, 14, 15), endTime: local(2027, 1, 14, 16), allDay: false }],
    ["a time still to come today", { title: "x", day: null, time: "11:00" }, { startTime: local(2027, 1, 13, 11), endTime: local(2027, 1, 13, 12), allDay: false }],
    ["a time already passed: tomorrow", { title: "x", day: null, time: "09:00" }, { startTime: local(2027, 1, 14, 9), endTime: local(2027, 1, 14, 10), allDay: false }],
    ["a day alone: all day", { title: "x", day: "2027-01-18", time: null }, { startTime: "2027-01-18", endTime: "2027-01-18", allDay: true }],
    ["nothing: the next full hour", { title: "x", day: null, time: null }, { startTime: local(2027, 1, 13, 11), endTime: local(2027, 1, 13, 12), allDay: false }],
  ])("%s", (_name, c, times) => {
    expect(captureEventTimes(c, NOW)).toEqual(times);
  });
});
