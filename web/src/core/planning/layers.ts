// What the calendar and Today show beside the user's events, derived from
// other records: cycle phases and medication doses of routines, birthdays
// of people, public holidays, tasks with due dates and the notes of a day.
import type { Holiday, PersonRecord, RoutineConfig, RoutineEntry } from "../model/planning";
import { addDays, daysBetween, parseDayKey } from "./days";

// One derived entry on the calendar: all-day entries span days, timed ones
// carry local times of day.
export interface LayerItem {
  id: string;
  kind: "period" | "prediction" | "fertile" | "ovulation" | "low" | "dose" | "birthday" | "holiday" | "task" | "note";
  title: string;
  color: string;
  sourceId: string;
  startDay: string;
  endDay: string;
  // Timed entries: minutes from the day's midnight and length.
  minutes?: number;
  duration?: number;
  description?: string;
  refId?: string;
  done?: boolean;
}

export interface DayWindow {
  from: string;
  to: string;
}

export const PHASE_COLORS = { period: "#f43f5e", prediction: "#f9a8b8", fertile: "#fb923c", ovulation: "#ea580c", low: "#4ade80" };
export const HOLIDAY_COLOR = "#37b24d";
export const BIRTHDAY_COLOR = "#868e96";
export const TASK_DUE_COLOR = "#f59e0b";
export const BIRTHDAYS_SOURCE = "source-birthdays";
export const holidaySource = (country: string) => `source-holidays-${country}`;
export const routineSource = (routineId: string) => `routine:${routineId}`;

const overlaps = (a: { startDay: string; endDay: string }, w: DayWindow) => a.endDay >= w.from && a.startDay <= w.to;
const num = (v: unknown, def: number) => (typeof v === "number" && Number.isFinite(v) ? v : def);

// Day-1 starts of the recorded periods, with the configured last start.
export function periodStarts(config: RoutineConfig, entries: readonly RoutineEntry[]): string[] {
  const starts = new Set(entries.filter((e) => e.routineId === config.id && e.completed && e.data?.day === 1).map((e) => e.date));
  const last = config.config?.lastPeriodStart;
  if (typeof last === "string" && parseDayKey(last)) starts.add(last);
  return [...starts].sort();
}

// Past periods, predicted ones and the phases of the cycles from the last
// start (its first day counted as day 0).
export function cyclePhases(config: RoutineConfig, entries: readonly RoutineEntry[], w: DayWindow, today: string): LayerItem[] {
  const cycle = Math.max(1, Math.round(num(config.config?.cycleLength, 28)));
  const period = Math.max(1, Math.round(num(config.config?.periodDuration, 5)));
  const starts = periodStarts(config, entries);
  if (!starts.length) return [];
  const source = routineSource(config.id);
  const out: LayerItem[] = [];
  const add = (kind: LayerItem["kind"], title: string, startDay: string, endDay: string) => {
    const item = { id: `${source}:${kind}:${startDay}`, kind, title, color: PHASE_COLORS[kind as keyof typeof PHASE_COLORS], sourceId: source, startDay, endDay };
    if (overlaps(item, w)) out.push(item);
  };
  for (const s of starts) add("period", `Period · ${period} days`, s, addDays(s, period - 1));
  const last = starts[starts.length - 1];
  const ovulation = cycle - 14, fertileStart = ovulation - 4;
  for (let k = 0; k <= 4; k++) {
    const start = addDays(last, k * cycle);
    if (k >= 1 && !starts.includes(start) && addDays(start, period - 1) >= today)
      add("prediction", `Period (predicted) · ${period} days`, start, addDays(start, period - 1));
    if (fertileStart > period) add("low", "Low fertility", addDays(start, period), addDays(start, fertileStart - 1));
    if (ovulation >= 0) {
      add("fertile", "Fertile window", addDays(start, Math.max(0, fertileStart)), addDays(start, ovulation + 1));
      add("ovulation", "Ovulation (estimated)", addDays(start, ovulation), addDays(start, ovulation));
    }
  }
  return out;
}

const PHASE_ORDER: LayerItem["kind"][] = ["period", "prediction", "ovulation", "fertile", "low"];

// The one phase colour a month cell shows: Period, then Ovulation, Fertile, Low.
export function phaseColorOn(items: readonly LayerItem[], day: string): string | null {
  let best: LayerItem | null = null;
  for (const i of items) {
    const rank = PHASE_ORDER.indexOf(i.kind);
    if (rank < 0 || day < i.startDay || day > i.endDay) continue;
    if (!best || rank < PHASE_ORDER.indexOf(best.kind)) best = i;
  }
  return best?.color ?? null;
}

export const DOSE_TIMES: Record<string, string> = { morning: "08:00", afternoon: "13:00", evening: "18:00", bedtime: "22:00" };
// How a day's entry lists a dose as taken.
export const doseKey = (medication: string, time: string) => `${medication}|${time}`;

export function medicationDoses(config: RoutineConfig, entries: readonly RoutineEntry[], w: DayWindow): LayerItem[] {
  const meds = Array.isArray(config.config?.medications) ? (config.config.medications as { name?: string; dosage?: string | null; times?: string[] }[]) : [];
  const mine = entries.filter((e) => e.routineId === config.id);
  const firstDay = [String(config.createdAt ?? "").slice(0, 10), ...mine.map((e) => e.date)].filter((d) => parseDayKey(d)).sort()[0];
  if (!firstDay || !meds.length) return [];
  const byDay = new Map(mine.map((e) => [e.date, e]));
  const source = routineSource(config.id);
  const out: LayerItem[] = [];
  const from = firstDay > w.from ? firstDay : w.from;
  for (let day = from; day <= w.to; day = addDays(day, 1)) {
    const taken = new Set(Array.isArray(byDay.get(day)?.data?.taken) ? (byDay.get(day)!.data.taken as string[]) : []);
    for (const med of meds) {
      const name = String(med.name ?? "").trim();
      if (!name) continue;
      for (const t of med.times?.length ? med.times : ["morning"]) {
        const clock = DOSE_TIMES[t] ?? t;
        const m = /^(\d{2}):(\d{2})$/.exec(clock);
        if (!m) continue;
        const done = taken.has(doseKey(name, t));
        const label = config.private ? config.name : name + (med.dosage ? ` · ${med.dosage}` : "");
        out.push({
          id: `${source}:dose:${day}:${name}:${t}`, kind: "dose", title: (done ? "✓ " : "") + label, color: config.color,
          sourceId: source, startDay: day, endDay: day, minutes: Number(m[1]) * 60 + Number(m[2]), duration: 30,
          description: done ? `${label} · Taken` : undefined, done,
        });
      }
    }
  }
  return out;
}

export function birthdays(persons: readonly PersonRecord[], w: DayWindow): LayerItem[] {
  const out: LayerItem[] = [];
  const fromYear = Number(w.from.slice(0, 4)), toYear = Number(w.to.slice(0, 4));
  for (const p of persons) {
    if (p.blocked || p.removed || p.deleted || !p.birthday) continue;
    const m = /^(\d{4}|-)-?(\d{2})-(\d{2})$/.exec(p.birthday);
    if (!m) continue;
    const born = m[1] === "-" ? null : Number(m[1]);
    for (let y = fromYear; y <= toYear; y++) {
      let day = `${y}-${m[2]}-${m[3]}`;
      // The 29th of February falls on the 28th outside leap years.
      if (!parseDayKey(day)) day = `${y}-02-28`;
      if (day < w.from || day > w.to || (born !== null && y < born)) continue;
      const name = p.name?.trim() || "Someone";
      out.push({
        id: `birthday:${p.id}:${y}`, kind: "birthday", title: `${name}'s birthday${born !== null ? ` turns ${y - born}` : ""}`,
        color: BIRTHDAY_COLOR, sourceId: BIRTHDAYS_SOURCE, startDay: day, endDay: day, refId: p.id,
      });
    }
  }
  return out;
}

export function holidayItems(entries: readonly Holiday[], country = "us"): LayerItem[] {
  return entries.map((h) => ({
    id: `holiday:${h.id}`, kind: "holiday" as const, title: h.name, color: HOLIDAY_COLOR, sourceId: holidaySource(country),
    startDay: h.date, endDay: h.date,
    description: h.observance ? "Observance, not a day off." : h.observed
      ? "The holiday falls on a weekend this year, so it is observed on this weekday." : "US federal holiday.",
  }));
}

interface TaskLike { id: string; title?: unknown; dueDate?: unknown; completed?: unknown; archivedAt?: unknown; deleted?: unknown; tagIds?: unknown }
interface NoteLike { id: string; title?: unknown; derivedTitle?: unknown; dailyDate?: unknown; createdAt?: unknown; trashedAt?: unknown }

// A due date as its local day (dates as they are, times in this zone).
export function dueDay(due: unknown): string | null {
  if (typeof due !== "string") return null;
  if (parseDayKey(due.slice(0, 10)) && due.length === 10) return due;
  const t = Date.parse(due);
  if (!Number.isFinite(t)) return null;
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function taskItems(tasks: readonly TaskLike[], w: DayWindow, accent = TASK_DUE_COLOR): LayerItem[] {
  const out: LayerItem[] = [];
  for (const t of tasks) {
    if (t.deleted || t.archivedAt) continue;
    const day = dueDay(t.dueDate);
    if (!day || day < w.from || day > w.to) continue;
    out.push({ id: `task:${t.id}`, kind: "task", title: String(t.title ?? ""), color: accent, sourceId: "tasks", startDay: day, endDay: day,
      refId: t.id, done: t.completed === true });
  }
  return out;
}

export function noteItems(notes: readonly NoteLike[], w: DayWindow, accent: string): LayerItem[] {
  const out: LayerItem[] = [];
  for (const n of notes) {
    if (n.trashedAt) continue;
    const day = typeof n.dailyDate === "string" && n.dailyDate ? n.dailyDate : dueDay(n.createdAt);
    if (!day || day < w.from || day > w.to) continue;
    const title = String(n.title || n.derivedTitle || (n.dailyDate ? "Daily note" : "Untitled"));
    out.push({ id: `note:${n.id}`, kind: "note", title, color: accent, sourceId: "notes", startDay: day, endDay: day, refId: n.id });
  }
  return out;
}

// The span the layers are computed for around a shown month: two months
// before it to the end of the fourth month after it.
export function layerWindow(monthFirstDay: string): DayWindow {
  const [y, m] = monthFirstDay.split("-").map(Number);
  const from = new Date(Date.UTC(y, m - 3, 1)).toISOString().slice(0, 10);
  const to = new Date(Date.UTC(y, m + 4, 0)).toISOString().slice(0, 10);
  return { from, to };
}

export const daySpan = (a: string, b: string) => daysBetween(a, b) + 1;
