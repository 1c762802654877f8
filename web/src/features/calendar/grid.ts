// The month, week and day grids: which days they show, ISO week numbers,
// and the columns of overlapping timed entries in a day.
import { addDays, addMonths, monthEnd, monthStart, weekdayOf } from "../../core/planning/days";

export type ViewMode = "month" | "week" | "day";

export function weekStart(day: string, weekStartsOn: 0 | 1): string {
  return addDays(day, -((weekdayOf(day) - weekStartsOn + 7) % 7));
}

// Whole weeks from the week of the month's first day to that of its last.
export function monthWeeks(day: string, weekStartsOn: 0 | 1): string[][] {
  const first = weekStart(monthStart(day), weekStartsOn), last = monthEnd(day);
  const weeks: string[][] = [];
  for (let d = first; d <= last; d = addDays(d, 7)) weeks.push(Array.from({ length: 7 }, (_, i) => addDays(d, i)));
  return weeks;
}

export function weekDays(day: string, weekStartsOn: 0 | 1): string[] {
  const first = weekStart(day, weekStartsOn);
  return Array.from({ length: 7 }, (_, i) => addDays(first, i));
}

export function isoWeek(day: string): number {
  const [y, m, d] = day.split("-").map(Number);
  const t = new Date(Date.UTC(y, m - 1, d));
  const dow = (t.getUTCDay() + 6) % 7;
  t.setUTCDate(t.getUTCDate() - dow + 3); // the week's Thursday
  const yearStart = Date.UTC(t.getUTCFullYear(), 0, 1);
  return Math.ceil(((t.getTime() - yearStart) / 86_400_000 + 1) / 7);
}

// The days a view spans.
export function viewRange(mode: ViewMode, day: string, weekStartsOn: 0 | 1): { from: string; to: string } {
  if (mode === "day") return { from: day, to: day };
  if (mode === "week") {
    const days = weekDays(day, weekStartsOn);
    return { from: days[0], to: days[6] };
  }
  const weeks = monthWeeks(day, weekStartsOn);
  return { from: weeks[0][0], to: weeks[weeks.length - 1][6] };
}

export function step(mode: ViewMode, day: string, n: number): string {
  if (mode === "day") return addDays(day, n);
  if (mode === "week") return addDays(day, 7 * n);
  const target = addMonths(day, n);
  // Keep the day of the month where the month has it.
  const want = Number(day.slice(8, 10)), last = Number(monthEnd(target).slice(8, 10));
  return `${target.slice(0, 8)}${String(Math.min(want, last)).padStart(2, "0")}`;
}

export interface Placed<T> {
  item: T;
  top: number; // minutes from midnight
  height: number;
  column: number;
  columns: number;
}

// Overlapping entries side by side: each cluster of entries that overlap
// shares its width among as many columns as it needs.
export function layoutTimed<T>(items: readonly T[], span: (i: T) => { start: number; end: number }): Placed<T>[] {
  const sorted = [...items].map((item) => ({ item, ...span(item) }))
    .sort((a, b) => a.start - b.start || b.end - a.end);
  const out: Placed<T>[] = [];
  let cluster: Placed<T>[] = [];
  let clusterEnd = -1;
  let colEnds: number[] = [];
  const close = () => {
    for (const p of cluster) p.columns = colEnds.length;
    cluster = [];
    colEnds = [];
  };
  for (const s of sorted) {
    const end = Math.max(s.end, s.start + 15);
    if (s.start >= clusterEnd) close();
    let col = colEnds.findIndex((e) => e <= s.start);
    if (col < 0) {
      col = colEnds.length;
      colEnds.push(end);
    } else colEnds[col] = end;
    const p = { item: s.item, top: s.start, height: end - s.start, column: col, columns: 1 };
    cluster.push(p);
    out.push(p);
    clusterEnd = Math.max(clusterEnd, end);
  }
  close();
  return out;
}
