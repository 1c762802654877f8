// Routines: the figures shown for one routine from its entries, the sleep
// and cycle arithmetic, and new configurations and entries.
import { addDays, daysBetween, todayIso } from "../../core/planning/today";
import type { RoutineConfig, RoutineEntry, RoutineKind } from "../../core/model/planning";
import { periodStarts } from "../../core/planning/layers";

export { periodStarts };

export type { RoutineKind };
export type Entry = RoutineEntry;
export type Config = RoutineConfig;
// What the figures read of an entry.
export type EntryLike = Pick<Entry, "date" | "data" | "completed">;

const completedByDateDesc = <E extends EntryLike>(entries: readonly E[]) =>
  entries.filter((e) => e.completed).sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));

// Consecutive completed days back from the latest, which must be today or
// yesterday.
export function streak(entries: readonly EntryLike[], today: string): number {
  const days = [...new Set(completedByDateDesc(entries).map((e) => e.date))];
  if (days.length === 0 || (days[0] !== today && days[0] !== addDays(today, -1))) return 0;
  let n = 1;
  while (n < days.length && days[n] === addDays(days[n - 1], -1)) n++;
  return n;
}

// Completed entries of the last 30 days (today included) out of 30.
export function completionRate(entries: readonly EntryLike[], today: string): number {
  const from = addDays(today, -29);
  const days = new Set(entries.filter((e) => e.completed && e.date >= from && e.date <= today).map((e) => e.date));
  return Math.round((days.size / 30) * 100);
}

const numeric = (e: EntryLike, field: string) => {
  const v = e.data[field];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
};

function lastWith(entries: readonly EntryLike[], field: string, n: number): number[] {
  const out: number[] = [];
  for (const e of completedByDateDesc(entries)) {
    const v = numeric(e, field);
    if (v === null) continue;
    out.push(v);
    if (out.length === n) break;
  }
  return out;
}

// The mean of the last 7 completed entries with the field, one decimal.
export function average(entries: readonly EntryLike[], field: string): number | null {
  const values = lastWith(entries, field, 7);
  if (values.length === 0) return null;
  return Math.round((values.reduce((a, b) => a + b, 0) / values.length) * 10) / 10;
}

const QUALITY_SCORE: Record<string, number> = { poor: 1, fair: 2, good: 3, great: 4 };
export type Grade = "Great" | "Good" | "Fair" | "Poor";

export function sleepGrade(entries: readonly EntryLike[]): Grade | null {
  const scores: number[] = [];
  for (const e of completedByDateDesc(entries)) {
    const q = QUALITY_SCORE[String(e.data.quality)];
    if (q === undefined) continue;
    scores.push(q);
    if (scores.length === 7) break;
  }
  if (scores.length === 0) return null;
  const avg = scores.reduce((a, b) => a + b, 0) / scores.length;
  return avg >= 3.5 ? "Great" : avg >= 2.5 ? "Good" : avg >= 1.5 ? "Fair" : "Poor";
}

export type Trend = "rising" | "falling" | "stable";

// The later half of the last 14 values against the earlier half.
export function trend(entries: readonly EntryLike[], field: string): Trend | null {
  const values = lastWith(entries, field, 14).reverse();
  if (values.length < 4) return null;
  const half = Math.floor(values.length / 2);
  const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const earlier = mean(values.slice(0, half));
  const later = mean(values.slice(half));
  if (earlier === 0) return later > 0 ? "rising" : "stable";
  const change = (later - earlier) / Math.abs(earlier);
  return change > 0.05 ? "rising" : change < -0.05 ? "falling" : "stable";
}

// Sleep --------------------------------------------------------------------

export const minutesOf = (hhmm: string): number | null => {
  const m = /^(\d{1,2}):(\d{2})$/.exec(hhmm);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
};

// Wake minus bed time, a day added when that is not positive: 23:00 to
// 07:00 is 480 minutes, equal times a whole day.
export function sleepMinutes(bedtime: string, wakeTime: string): number | null {
  const bed = minutesOf(bedtime);
  const wake = minutesOf(wakeTime);
  if (bed === null || wake === null) return null;
  const d = wake - bed;
  return d > 0 ? d : d + 1440;
}

export const sleepColor = (hours: number) => (hours >= 7 ? "#22c55e" : hours >= 6 ? "#eab308" : "#ef4444");

export function formatHours(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

export const SLEEP_QUALITIES = ["poor", "fair", "good", "great"] as const;

// Choosing a quality: the same one again clears it; with no times set the
// target times are filled in.
export function chooseQuality(data: Record<string, unknown>, quality: string, config: Record<string, unknown>): Record<string, unknown> {
  if (data.quality === quality) {
    const { quality: _gone, ...rest } = data;
    return rest;
  }
  const next: Record<string, unknown> = { ...data, quality };
  if (!next.bedtime && !next.wakeTime) {
    next.bedtime = String(config.targetBedtime ?? "22:30");
    next.wakeTime = String(config.targetWakeTime ?? "06:30");
  }
  return withSleepDuration(next);
}

export function withSleepDuration(data: Record<string, unknown>): Record<string, unknown> {
  const mins = typeof data.bedtime === "string" && typeof data.wakeTime === "string" ? sleepMinutes(data.bedtime, data.wakeTime) : null;
  if (mins === null) return data;
  return { ...data, durationMins: mins, duration: mins / 60 };
}

// Whether the alarm rings today (its time is still ahead) or tomorrow.
export function alarmDay(alarmTime: string, now: Date): "today" | "tomorrow" {
  const t = minutesOf(alarmTime);
  return t !== null && t > now.getHours() * 60 + now.getMinutes() ? "today" : "tomorrow";
}

// Cycle --------------------------------------------------------------------

// The mean of the gaps of 15 to 60 days between consecutive starts, else
// the configured length.
export function learnedCycleLength(starts: readonly string[], configured: number): number {
  if (starts.length < 2) return configured;
  const gaps: number[] = [];
  for (let i = 1; i < starts.length; i++) {
    const g = daysBetween(starts[i - 1], starts[i]);
    if (g >= 15 && g <= 60) gaps.push(g);
  }
  if (gaps.length === 0) return configured;
  return Math.round(gaps.reduce((a, b) => a + b, 0) / gaps.length);
}

export type CyclePhase =
  | { kind: "untracked" }
  | { kind: "active"; day: number; of: number }
  | { kind: "waiting"; next: string; cycleLength: number };

export function cyclePhase(entries: readonly Entry[], routine: Config, today: string): CyclePhase {
  const config = routine.config;
  const starts = periodStarts(routine, entries);
  if (starts.length === 0) return { kind: "untracked" };
  const configured = positive(config.cycleLength, 28);
  const duration = positive(config.periodDuration, 5);
  const cycle = learnedCycleLength(starts, configured);
  const last = starts[starts.length - 1];
  const since = daysBetween(last, today);
  if (since >= 0 && since < duration) return { kind: "active", day: since + 1, of: duration };
  const ahead = cycle - (((since % cycle) + cycle) % cycle);
  return { kind: "waiting", next: addDays(today, ahead), cycleLength: cycle };
}

const positive = (v: unknown, fallback: number) => (typeof v === "number" && v > 0 ? v : fallback);

export function phaseText(phase: CyclePhase, locale = "en-US"): string {
  if (phase.kind === "untracked") return "Not tracked yet";
  if (phase.kind === "active") return `Day ${phase.day} of ${phase.of}`;
  const [y, m, d] = phase.next.split("-").map(Number);
  return `Next: ${new Date(y, m - 1, d).toLocaleDateString(locale, { month: "short", day: "numeric" })}`;
}

// Flow for a backfilled day of a period: days 1 and 2 heavy, day 3 medium,
// later days light.
export const backfillFlow = (day: number) => (day <= 2 ? "heavy" : day === 3 ? "medium" : "light");

// Entries for each past day of the period that began at `start`, up to
// yesterday and at most `periodDuration` days.
export function backfillPeriod(routineId: string, start: string, duration: number, today: string, now: string): Entry[] {
  const out: Entry[] = [];
  for (let i = 0; i < duration; i++) {
    const date = addDays(start, i);
    if (date >= today) break;
    out.push(entryFor(routineId, "period", date, { day: i + 1, flow: backfillFlow(i + 1) }, true, now));
  }
  return out;
}

// A toggle chip: a second tap clears.
export function toggled(data: Record<string, unknown>, field: string, value: string): Record<string, unknown> {
  if (data[field] === value) {
    const { [field]: _gone, ...rest } = data;
    return rest;
  }
  return { ...data, [field]: value };
}

// Entries and configurations ----------------------------------------------

export function entryFor(routineId: string, kind: RoutineKind, date: string, data: Record<string, unknown>, completed: boolean, now: string): Entry {
  return { id: `${routineId}-${date}`, routineId, date, kind, data, completed, createdAt: now, updatedAt: now };
}

export interface Preset {
  id: "sleep" | "hydration" | "period" | "medication" | "custom";
  name: string;
  icon: string;
  color: string;
  private: boolean;
  description: string;
}

export const PRESETS: readonly Preset[] = [
  { id: "sleep", name: "Sleep", icon: "moon", color: "#6366f1", private: false, description: "Track your sleep each night" },
  { id: "hydration", name: "Hydration", icon: "droplets", color: "#38bdf8", private: false, description: "Track your daily water intake" },
  { id: "period", name: "Cycle", icon: "heart", color: "#f43f5e", private: true, description: "Track your cycle privately" },
  { id: "medication", name: "Medication", icon: "pill", color: "#14b8a6", private: true, description: "Track your daily medications" },
  { id: "custom", name: "Custom", icon: "target", color: "#6366f1", private: false, description: "Anything you want to check off daily" },
];

export const ALARM_SOUNDS = ["shimmer", "warm-pulse", "lo-fi", "deep-drone", "pink-noise", "tape-haze"] as const;
export const GRADUAL_WAKE = [0, 5, 10, 15, 30] as const;

export function defaultConfig(kind: RoutineKind): Record<string, unknown> {
  switch (kind) {
    case "sleep": return { targetBedtime: "22:30", targetWakeTime: "06:30", targetHours: 8, alarmEnabled: false, alarmTime: "06:30", alarmSound: "shimmer", alarmGradualWake: 5, alarmDevices: [] };
    case "hydration": return { dailyGoal: 8, unit: "glasses", glassSize: 8 };
    case "period": return { cycleLength: 28, periodDuration: 5 };
    case "medication": return { medications: [] };
    default: return {};
  }
}

// The sleep target follows the two times (a whole day when they are equal).
export function sleepTargetHours(config: Record<string, unknown>): number {
  const mins = typeof config.targetBedtime === "string" && typeof config.targetWakeTime === "string"
    ? sleepMinutes(config.targetBedtime, config.targetWakeTime) : null;
  return mins === null ? 8 : mins / 60;
}

export function newRoutineId(nowMs: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `routine-${nowMs}-${tail}`;
}

export function newRoutine(preset: Preset, existing: readonly Config[], config: Record<string, unknown>, now: Date, name?: string): Config {
  const kind: RoutineKind = preset.id;
  const at = now.toISOString();
  const merged = { ...defaultConfig(kind), ...config };
  if (kind === "sleep") {
    merged.targetHours = sleepTargetHours(merged);
    if (!config.alarmTime) merged.alarmTime = merged.targetWakeTime;
  }
  return {
    id: newRoutineId(now.getTime()),
    kind, name: name?.trim() || preset.name, color: preset.color, icon: preset.icon,
    enabled: true, private: preset.private, showOnCalendar: !preset.private, showOnToday: true,
    sortOrder: existing.reduce((m, c) => Math.max(m, c.sortOrder), -1) + 1,
    config: merged, createdAt: at, updatedAt: at,
  };
}

export const NAME_A_MEDICATION = "Name a medication to start tracking.";

export const isToday = (day: string, now = new Date()) => todayIso(now) === day;
