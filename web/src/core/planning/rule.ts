// The repeat rules the event form writes and reads: the calendar's model of
// an RRULE (frequency, interval, weekdays, day of the month, COUNT, UNTIL).
// Expansion is the record store engine's; this is only the text the form
// and the series edits read and write.

export type Freq = "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
export const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"] as const;
export type Weekday = (typeof WEEKDAYS)[number];

export interface RuleModel {
  freq: Freq;
  interval: number;
  byDay: Weekday[];
  byMonthDay: number | null;
  count: number | null;
  // "YYYY-MM-DD" of a date UNTIL, or the instant of a UTC one.
  until: string | null;
  untilKind: "date" | "utc" | null;
}

// The engine follows no interval above this; such a series is shown once.
export const MAX_INTERVAL = 100_000_000;

const ruleParts = (text: string) => text.trim().replace(/^RRULE:/i, "").split(";").filter(Boolean)
  .map((part) => { const at = part.indexOf("="); return at < 0 ? [part.toUpperCase(), ""] : [part.slice(0, at).toUpperCase(), part.slice(at + 1)]; });

// Why a rule is no rule RFC 5545 allows although it reads as one: a part
// given twice, COUNT with UNTIL, an interval that is no positive whole
// number, a week start that is no day. Calendars read such rules each their
// own way, so none is followed; null when the rule is well formed.
export function ruleProblem(text: string | null | undefined): string | null {
  if (!text) return null;
  const seen = new Set<string>();
  for (const [key, value] of ruleParts(text)) {
    if (seen.has(key)) return `${key} is given more than once`;
    seen.add(key);
    if (key === "INTERVAL" && !(/^\d+$/.test(value) && Number(value) >= 1)) return `INTERVAL=${value} is not a positive whole number`;
    if (key === "WKST" && !(WEEKDAYS as readonly string[]).includes(value.toUpperCase())) return `WKST=${value} is not a day`;
  }
  if (seen.has("COUNT") && seen.has("UNTIL")) return "COUNT and UNTIL are given together";
  return null;
}

// The model of a stored rule, or null when the text is outside it (the
// engine then shows the event once, with a warning).
export function parseRule(text: string | null | undefined): RuleModel | null {
  if (!text || ruleProblem(text)) return null;
  const m: RuleModel = { freq: "DAILY", interval: 1, byDay: [], byMonthDay: null, count: null, until: null, untilKind: null };
  let freq = false;
  let weekStart = "MO";
  for (const [key, value] of ruleParts(text)) {
    switch (key) {
      case "FREQ":
        if (!["DAILY", "WEEKLY", "MONTHLY", "YEARLY"].includes(value.toUpperCase())) return null;
        m.freq = value.toUpperCase() as Freq;
        freq = true;
        break;
      case "INTERVAL": {
        const n = Number(value);
        if (n > MAX_INTERVAL) return null;
        m.interval = n;
        break;
      }
      case "COUNT":
        if (!/^\d+$/.test(value) || Number(value) < 1) return null;
        m.count = Number(value);
        break;
      case "UNTIL": {
        const d = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})Z)?$/.exec(value);
        if (!d) return null;
        if (d[4] === undefined) {
          m.until = `${d[1]}-${d[2]}-${d[3]}`;
          m.untilKind = "date";
        } else {
          m.until = `${d[1]}-${d[2]}-${d[3]}T${d[4]}:${d[5]}:${d[6]}.000Z`;
          m.untilKind = "utc";
        }
        break;
      }
      case "BYDAY": {
        const days = value.toUpperCase().split(",");
        if (!days.every((d) => (WEEKDAYS as readonly string[]).includes(d))) return null;
        m.byDay = WEEKDAYS.filter((d) => days.includes(d));
        break;
      }
      case "BYMONTHDAY":
        if (!/^\d+$/.test(value) || Number(value) < 1 || Number(value) > 31) return null;
        m.byMonthDay = Number(value);
        break;
      case "WKST":
        weekStart = value.toUpperCase();
        break;
      default:
        return null;
    }
  }
  if (!freq) return null;
  // The week start decides which days share a week only when weeks are
  // skipped; the model writes no week start, so it cannot keep such a rule.
  if (weekStart !== "MO" && m.byDay.length && m.interval > 1) return null;
  if (m.byDay.length && m.freq !== "WEEKLY") return null;
  if (m.byMonthDay && (m.freq === "DAILY" || m.freq === "WEEKLY")) return null;
  return m;
}

const compact = (day: string) => day.replaceAll("-", "");

export function formatRule(m: RuleModel): string {
  const parts = [`FREQ=${m.freq}`];
  if (m.interval > 1) parts.push(`INTERVAL=${Math.floor(m.interval)}`);
  if (m.byDay.length && m.freq === "WEEKLY") parts.push(`BYDAY=${WEEKDAYS.filter((d) => m.byDay.includes(d)).join(",")}`);
  if (m.byMonthDay && (m.freq === "MONTHLY" || m.freq === "YEARLY")) parts.push(`BYMONTHDAY=${m.byMonthDay}`);
  if (m.count) parts.push(`COUNT=${m.count}`);
  else if (m.until && m.untilKind === "date") parts.push(`UNTIL=${compact(m.until)}`);
  else if (m.until) parts.push(`UNTIL=${m.until.replace(/[-:]/g, "").replace(/\.\d+Z$/, "Z")}`);
  return parts.join(";");
}

// The day before a day key.
export function dayBefore(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  const t = new Date(Date.UTC(y, m - 1, d - 1));
  return t.toISOString().slice(0, 10);
}

// The rule ended the day before an occurrence: UNTIL as that date, COUNT
// removed. A rule outside the model is ended the same way in its text.
export function endRuleBefore(text: string, day: string): string {
  const m = parseRule(text);
  if (m) return formatRule({ ...m, count: null, until: dayBefore(day), untilKind: "date" });
  const kept = text.replace(/^RRULE:/i, "").split(";").filter((p) => p && !/^(COUNT|UNTIL)=/i.test(p));
  return [...kept, `UNTIL=${compact(dayBefore(day))}`].join(";");
}
