// Derived calendar layers: cycle phases by day, doses, birthdays, holidays
// and the window they are computed for.
import { describe, expect, it } from "vitest";
import type { PersonRecord, RoutineConfig, RoutineEntry } from "../model/planning";
import { birthdays, cyclePhases, holidayItems, layerWindow, medicationDoses, phaseColorOn, PHASE_COLORS } from "./layers";
import { addDays, parseDayKey } from "./days";

const routine = (kind: RoutineConfig["kind"], config: Record<string, unknown>, extra: Partial<RoutineConfig> = {}): RoutineConfig => ({
  id: "routine-1", kind, name: "Routine", color: "#14b8a6", icon: "pill", enabled: true, private: false, showOnCalendar: true,
  showOnToday: true, sortOrder: 0, config, createdAt: "2025-03-01T08:00:00.000Z", updatedAt: "2025-03-01T08:00:00.000Z", ...extra,
});
const entry = (date: string, data: Record<string, unknown>): RoutineEntry => ({
  id: `routine-1-${date}`, routineId: "routine-1", date, kind: "period", data, completed: true, createdAt: "", updatedAt: "",
});

describe("cycle phases", () => {
  it("puts a 28-day cycle's ovulation on day 14, fertile days 10-15 and low fertility 5-9", () => {
    const c = routine("period", { cycleLength: 28, periodDuration: 5, lastPeriodStart: "2025-03-01" });
    const items = cyclePhases(c, [], { from: "2025-03-01", to: "2025-03-28" }, "2025-03-01");
    const color = (n: number) => phaseColorOn(items, addDays("2025-03-01", n));
    expect([0, 4].map(color)).toEqual([PHASE_COLORS.period, PHASE_COLORS.period]);
    expect([5, 9].map(color)).toEqual([PHASE_COLORS.low, PHASE_COLORS.low]);
    expect([10, 13, 15].map(color)).toEqual([PHASE_COLORS.fertile, PHASE_COLORS.fertile, PHASE_COLORS.fertile]);
    expect(color(14)).toBe(PHASE_COLORS.ovulation);
    expect(color(16)).toBeNull();
    expect(color(28)).toBeNull(); // outside the window asked for
  });

  it("predicts the next periods from the last recorded start, not over a real one or one already over", () => {
    const c = routine("period", { cycleLength: 30, periodDuration: 4 });
    const entries = [entry("2025-01-01", { day: 1 }), entry("2025-01-31", { day: 1 }), entry("2025-02-01", { day: 2 })];
    const items = cyclePhases(c, entries, { from: "2024-12-01", to: "2025-07-31" }, "2025-04-05");
    expect(items.filter((i) => i.kind === "period").map((i) => [i.startDay, i.endDay, i.title])).toEqual([
      ["2025-01-01", "2025-01-04", "Period · 4 days"], ["2025-01-31", "2025-02-03", "Period · 4 days"]]);
    // Those of 2 March and 1 April (to 4 April) ended before today.
    expect(items.filter((i) => i.kind === "prediction").map((i) => i.startDay)).toEqual(["2025-05-01", "2025-05-31"]);
    expect(items.every((i) => i.sourceId === "routine:routine-1")).toBe(true);
  });
});

describe("doses, birthdays and holidays", () => {
  it("gives every dose time of every day from the routine's first day, marking those taken", () => {
    const c = routine("medication", { medications: [{ name: "Iron", dosage: "50 mg", times: ["morning", "21:30"] }] });
    const e = { ...entry("2025-03-02", { taken: ["Iron|morning"] }), kind: "medication" as const };
    const doses = medicationDoses(c, [e], { from: "2025-02-20", to: "2025-03-02" });
    expect(doses.map((d) => [d.startDay, d.minutes, d.title])).toEqual([
      ["2025-03-01", 480, "Iron · 50 mg"], ["2025-03-01", 1290, "Iron · 50 mg"],
      ["2025-03-02", 480, "✓ Iron · 50 mg"], ["2025-03-02", 1290, "Iron · 50 mg"]]);
    expect(doses[2].description).toBe("Iron · 50 mg · Taken");
    expect(medicationDoses({ ...c, private: true }, [], { from: "2025-03-01", to: "2025-03-01" })[0].title).toBe("Routine");
  });

  it("shows each known person's birthday with the age when the year is known", () => {
    const p = (id: string, name: string | null, birthday: string, extra: Partial<PersonRecord> = {}) =>
      ({ id, name, birthday, emails: [], phones: [], contactFingerprint: null, blocked: false, removed: false, createdAt: "", updatedAt: "", ...extra }) as PersonRecord;
    const items = birthdays([p("a", "Ada", "1990-05-10"), p("b", null, "--05-11"), p("c", "Cy", "1980-05-12", { blocked: true }),
      p("d", "Dee", "2000-02-29")], { from: "2025-01-01", to: "2025-12-31" });
    expect(items.map((i) => [i.startDay, i.title])).toEqual([
      ["2025-05-10", "Ada's birthday turns 35"], ["2025-05-11", "Someone's birthday"], ["2025-02-28", "Dee's birthday turns 25"]]);
  });

  it("describes holidays by their kind", () => {
    const items = holidayItems([
      { id: "2026-independence-day", name: "Independence Day", date: "2026-07-04", observed: false, observance: false },
      { id: "2026-independence-day-observed", name: "Independence Day (observed)", date: "2026-07-03", observed: true, observance: false },
      { id: "2026-halloween", name: "Halloween", date: "2026-10-31", observed: false, observance: true }]);
    expect(items.map((i) => [i.id, i.description])).toEqual([
      ["holiday:2026-independence-day", "US federal holiday."],
      ["holiday:2026-independence-day-observed", "The holiday falls on a weekend this year, so it is observed on this weekday."],
      ["holiday:2026-halloween", "Observance, not a day off."]]);
  });

  it("computes layers from two months before the shown month to the end of the fourth after", () => {
    expect(layerWindow("2025-01-01")).toEqual({ from: "2024-11-01", to: "2025-05-31" });
    expect(parseDayKey("2025-02-30")).toBeNull();
  });
});
