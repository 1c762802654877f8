// The schedule labels of the Ferns list, and the wake rule.
import { describe, expect, test } from "vitest";
import { clockLabel, scheduleLabel, wakeSlot } from "./schedule";

describe("schedule labels", () => {
  test.each([
    [{ days: [1, 2, 3, 4, 5], time: "07:30" }, false, "Weekdays at 7:30 AM"],
    [{ every: "weekday" as const, time: "18:15" }, false, "Weekdays at 6:15 PM"],
    [{ days: [0, 1, 2, 3, 4, 5, 6], time: "09:00" }, false, "Every day at 9:00 AM"],
    [{ every: "day" as const, time: "00:05" }, false, "Every day at 12:05 AM"],
    [{ time: "12:00" }, false, "At 12:00 PM"],
    [{ days: [3, 1], time: "12:00" }, false, "Every Monday and Wednesday at 12:00 PM"],
    [{ days: [5, 1, 3], time: "7:00" }, false, "Every Monday, Wednesday and Friday at 7:00 AM"],
    [{ days: [6], time: "25:00" }, false, "Every Saturday at 25:00"],
    [{ days: [1], time: "07:30" }, true, "Paused"],
  ])("%j (paused %s)", (schedule, paused, label) => {
    expect(scheduleLabel({ paused, schedule })).toBe(label);
  });
  test("times", () => {
    expect(["0:00", "11:59", "12:01", "23:59", "7:5", "ab"].map(clockLabel)).toEqual(["12:00 AM", "11:59 AM", "12:01 PM", "11:59 PM", "7:5", "ab"]);
  });
});

describe("waking", () => {
  const fern = { paused: false, schedule: { every: "day" as const, time: "08:00" } };
  const at = (d: number, h: number, m = 0) => new Date(2027, 0, d, h, m);
  test("once per slot, only for slots while the app ran, never paused", () => {
    const started = at(10, 7);
    expect(wakeSlot(fern, at(10, 7, 59), started, null)).toBeNull();
    const slot = wakeSlot(fern, at(10, 8, 1), started, null);
    expect(slot).toEqual(at(10, 8));
    expect(wakeSlot(fern, at(10, 9), started, slot)).toBeNull();
    expect(wakeSlot(fern, at(11, 8), started, slot)).toEqual(at(11, 8));
    // Opened after three days closed: nothing fires for the missed mornings.
    expect(wakeSlot(fern, at(14, 9), at(14, 8, 30), slot)).toBeNull();
    expect(wakeSlot(fern, at(15, 8), at(14, 8, 30), slot)).toEqual(at(15, 8));
    expect(wakeSlot({ ...fern, paused: true }, at(15, 8), at(14, 8, 30), slot)).toBeNull();
    // Weekdays skip the weekend (9 January 2027 is a Saturday).
    expect(wakeSlot({ paused: false, schedule: { every: "weekday", time: "08:00" } }, at(9, 9), at(9, 7), null)).toBeNull();
  });
});
