// Repeating tasks: the form the editor shows for a rule and the next
// occurrence after a due date. The rule text itself is read and written by
// the one rule model the calendar's event form uses too.
//
// Dates are worked out on the wall clock of the series' own zone, the one
// its due date is written in (an offset, "Z", or a bare date), never the
// device's: two devices completing the same occurrence then arrive at the
// same next date and the same identifier.
import { WEEKDAYS, formatRule, parseRule, type Freq, type RuleModel, type Weekday } from "../planning/rule";

export { WEEKDAYS, type Weekday };
export type Frequency = Freq;

// A calendar day without a zone.
export interface Day {
  y: number;
  m: number; // 1-12
  d: number;
}

const daysIn = (y: number, m: number) => new Date(Date.UTC(y, m, 0)).getUTCDate();
const serial = (day: Day) => Date.UTC(day.y, day.m - 1, day.d) / 86_400_000;
const fromSerial = (n: number): Day => {
  const t = new Date(n * 86_400_000);
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() };
};
// Monday 0 … Sunday 6.
const weekday = (day: Day) => (new Date(serial(day) * 86_400_000).getUTCDay() + 6) % 7;
export const dayKey = (day: Day) => `${String(day.y).padStart(4, "0")}${String(day.m).padStart(2, "0")}${String(day.d).padStart(2, "0")}`;

// A due date split into its wall-clock day and the rest of its text (time
// and zone designator), so the next occurrence is written the same way.
export interface ZonedDue {
  day: Day;
  rest: string;
}

const DUE = /^(\d{4})-(\d{2})-(\d{2})(T.*)?$/;

export function splitDue(due: string): ZonedDue | null {
  const m = DUE.exec(due);
  if (!m) return null;
  const day = { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) };
  if (day.m < 1 || day.m > 12 || day.d < 1 || day.d > daysIn(day.y, day.m)) return null;
  return { day, rest: m[4] ?? "" };
}

export const joinDue = (z: ZonedDue) =>
  `${String(z.day.y).padStart(4, "0")}-${String(z.day.m).padStart(2, "0")}-${String(z.day.d).padStart(2, "0")}${z.rest}`;

// Month days of a rule in one month, ascending; negative days count from
// the end; days the month does not have are left out.
function monthDays(wanted: number[], y: number, m: number): number[] {
  const n = daysIn(y, m);
  const days = wanted.map((w) => (w > 0 ? w : n + 1 + w)).filter((d) => d >= 1 && d <= n);
  return [...new Set(days)].sort((a, b) => a - b);
}

// The first day of the rule strictly after `after`, searched up to
// 8 × interval years ahead; null when there is none.
export function nextDay(rule: RuleModel, after: Day): Day | null {
  const limit = serial({ y: after.y + 8 * rule.interval, m: after.m, d: Math.min(after.d, 28) });
  const start = serial(after);
  const byDay = rule.byDay.map((d) => WEEKDAYS.indexOf(d));
  const ok = (day: Day) => !byDay.length || byDay.includes(weekday(day));
  let found: Day | null = null;
  if (rule.freq === "DAILY") {
    for (let n = start + rule.interval; n <= limit && !found; n += rule.interval) if (ok(fromSerial(n))) found = fromSerial(n);
  } else if (rule.freq === "WEEKLY") {
    const days = byDay.length ? [...byDay].sort() : [weekday(after)];
    const monday = start - weekday(after);
    for (let w = monday; w <= limit && !found; w += 7 * rule.interval)
      for (const wd of days) if (w + wd > start) { found = fromSerial(w + wd); break; }
  } else if (rule.freq === "MONTHLY") {
    const wanted = [rule.byMonthDay ?? after.d];
    for (let i = 0; !found; i += rule.interval) {
      const idx = after.y * 12 + (after.m - 1) + i;
      const y = Math.floor(idx / 12), m = (idx % 12) + 1;
      if (serial({ y, m, d: 1 }) > limit) break;
      for (const d of monthDays(wanted, y, m)) {
        const day = { y, m, d };
        if (serial(day) > start && ok(day)) { found = day; break; }
      }
    }
  } else {
    const months = [after.m];
    const wanted = [rule.byMonthDay ?? after.d];
    for (let y = after.y; y <= after.y + 8 * rule.interval && !found; y += rule.interval)
      for (const m of months) {
        for (const d of monthDays(wanted, y, m)) {
          const day = { y, m, d };
          if (serial(day) > start && ok(day)) { found = day; break; }
        }
        if (found) break;
      }
  }
  if (!found || serial(found) > limit) return null;
  if (rule.until && dayKey(found) > rule.until.slice(0, 10).replaceAll("-", "")) return null;
  return found;
}

export interface NextOccurrence {
  dueDate: string;
  recurrence: string;
  // YYYYMMDD of the new due date on the series' wall clock.
  key: string;
}

// The next occurrence after a due date, or null when the series ends: a
// count of one or less ends it, otherwise the count goes down by one.
export function nextOccurrence(recurrence: string, dueDate: string): NextOccurrence | null {
  const rule = parseRule(recurrence);
  const due = splitDue(dueDate);
  if (!rule || !due) return null;
  if (rule.count !== null && rule.count <= 1) return null;
  const day = nextDay(rule, due.day);
  if (!day) return null;
  const following: RuleModel = rule.count !== null ? { ...rule, count: rule.count - 1 } : rule;
  return { dueDate: joinDue({ day, rest: due.rest }), recurrence: rule.count !== null ? formatRule(following) : recurrence, key: dayKey(day) };
}

// The series an occurrence belongs to: its id without one trailing
// "-due-" and eight digits, so the next id replaces the date instead of
// stacking a second suffix.
export const seriesId = (id: string) => id.replace(/-due-\d{8}$/, "");
export const occurrenceId = (id: string, key: string) => `${seriesId(id)}-due-${key}`;

// What the repeat editor shows and edits.
export interface RepeatForm {
  freq: "none" | Frequency;
  interval: number;
  days: Weekday[];
  end: "never" | "count" | "until";
  count: number;
  // A local date, YYYY-MM-DD.
  until: string;
}

export const FREQUENCY_LABELS: Record<RepeatForm["freq"], string> = {
  none: "No repeat", DAILY: "Daily", WEEKLY: "Weekly", MONTHLY: "Monthly", YEARLY: "Yearly",
};
export const UNIT_LABELS: Record<Frequency, string> = { DAILY: "day(s)", WEEKLY: "week(s)", MONTHLY: "month(s)", YEARLY: "year(s)" };
export const DEFAULT_COUNT = 10;

export function formFromRule(text: string | null | undefined): RepeatForm {
  const r = parseRule(text);
  if (!r) return { freq: "none", interval: 1, days: [], end: "never", count: DEFAULT_COUNT, until: "" };
  const until = r.until ? r.until.slice(0, 10) : "";
  return {
    freq: r.freq, interval: r.interval, days: r.byDay,
    end: r.count !== null ? "count" : r.until ? "until" : "never",
    count: r.count ?? DEFAULT_COUNT, until,
  };
}

const clamp = (n: number, lo: number, hi: number, def: number) => (Number.isFinite(n) ? Math.min(hi, Math.max(lo, Math.round(n))) : def);

// The rule text of a form; an existing rule's day of month stays when the
// frequency is unchanged. An "until" end without a valid date becomes the
// date 30 days from `today`.
export function ruleFromForm(form: RepeatForm, existing: string | null | undefined, today: Date): string | null {
  if (form.freq === "none") return null;
  const old = parseRule(existing);
  let until: string | null = null;
  if (form.end === "until") {
    const z = splitDue(form.until);
    if (z) until = joinDue({ day: z.day, rest: "" });
    else {
      const t = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 30);
      until = joinDue({ day: { y: t.getFullYear(), m: t.getMonth() + 1, d: t.getDate() }, rest: "" });
    }
  }
  return formatRule({
    freq: form.freq,
    interval: clamp(form.interval, 1, 99, 1),
    byDay: form.freq === "WEEKLY" ? WEEKDAYS.filter((d) => form.days.includes(d)) : [],
    byMonthDay: old && old.freq === form.freq ? old.byMonthDay : null,
    count: form.end === "count" ? clamp(form.count, 1, 999, DEFAULT_COUNT) : null,
    until,
    untilKind: until ? "date" : null,
  });
}

// A short description for lists: "Monthly", "Every 2 weeks".
export function describeRule(text: string | null | undefined): string | null {
  const r = parseRule(text);
  if (!r) return null;
  if (r.interval === 1) return FREQUENCY_LABELS[r.freq];
  return `Every ${r.interval} ${UNIT_LABELS[r.freq].replace("(s)", "s")}`;
}
