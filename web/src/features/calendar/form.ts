// The event form: its defaults, the rules that keep its times sensible, and
// the record fields it saves.
import type { TemporalApi } from "../../core/planning/temporal";
import { formatRule, parseRule, WEEKDAYS, type Freq, type Weekday } from "../../core/planning/rule";
import { addDays } from "../../core/planning/days";
import type { CalendarSettings, EventInput, EventRecord } from "../../core/model/planning";
import { PERSONAL_SOURCE } from "./filters";

export type Repeat = "none" | "daily" | "weekly" | "monthly" | "yearly";

export interface EventForm {
  title: string;
  allDay: boolean;
  startDay: string;
  startClock: string; // "HH:MM"
  endDay: string;
  endClock: string;
  timezone: string;
  location: string;
  description: string;
  tagIds: string[];
  repeat: Repeat;
  interval: number;
  byDay: Weekday[];
  end: "never" | "count" | "until";
  count: number;
  until: string;
  reminder: string; // "none" or minutes
  sourceId: string;
  meetingUrl: string;
  color: string | null;
  // Person ids of the participants (a connected contact not yet in the
  // address book as "contact:" and its fingerprint).
  participants: string[];
}

export const TIMED_REMINDERS: [string, string][] = [
  ["none", "No reminder"], ["0", "At start"], ["5", "5 min before"], ["10", "10 min before"], ["15", "15 min before"],
  ["30", "30 min before"], ["60", "1 hour before"],
];
export const ALL_DAY_REMINDERS: [string, string][] = [
  ["none", "No reminder"], ["0", "On the day"], ["1440", "1 day before"], ["2880", "2 days before"], ["10080", "1 week before"],
];

// A reminder not offered for the kind of event becomes that kind's default.
export function reminderFor(allDay: boolean, value: string): string {
  const list = allDay ? ALL_DAY_REMINDERS : TIMED_REMINDERS;
  return list.some(([v]) => v === value) ? value : allDay ? "0" : "15";
}

const p2 = (n: number) => String(n).padStart(2, "0");
const minutesOf = (clock: string) => Number(clock.slice(0, 2)) * 60 + Number(clock.slice(3, 5));
const clockOf = (mins: number) => `${p2(Math.floor(mins / 60))}:${p2(mins % 60)}`;

export function newEventForm(a: { day: string; hour?: number; settings: CalendarSettings; tagIds: string[] }): EventForm {
  const hour = Math.min(23, Math.max(0, a.hour ?? 9));
  const total = hour * 60 + a.settings.defaultEventDuration;
  // The end stays on the day: hours capped at 23, and an end at or past
  // midnight on the hour.
  const endHour = Math.min(23, Math.floor(total / 60));
  const endMin = total >= 24 * 60 ? 0 : total % 60;
  return keepEndAfterStart({
    title: "", allDay: false, startDay: a.day, startClock: clockOf(hour * 60), endDay: a.day, endClock: clockOf(endHour * 60 + endMin),
    timezone: a.settings.timezone, location: "", description: "", tagIds: a.tagIds, repeat: "none", interval: 1, byDay: [],
    end: "never", count: 10, until: addDays(a.day, 30), reminder: "15", sourceId: PERSONAL_SOURCE, meetingUrl: "", color: null,
    participants: [],
  });
}

// A timed event whose start is not before its end ends an hour after the
// start, at the latest 23:59 of that day.
export function keepEndAfterStart(f: EventForm): EventForm {
  if (f.allDay) return f.endDay < f.startDay ? { ...f, endDay: f.startDay } : f;
  const start = `${f.startDay}T${f.startClock}`, end = `${f.endDay}T${f.endClock}`;
  if (start < end) return f;
  return { ...f, endDay: f.startDay, endClock: clockOf(Math.min(minutesOf(f.startClock) + 60, 23 * 60 + 59)) };
}

const FREQ: Record<Exclude<Repeat, "none">, Freq> = { daily: "DAILY", weekly: "WEEKLY", monthly: "MONTHLY", yearly: "YEARLY" };

export function ruleOfForm(f: EventForm): string | null {
  if (f.repeat === "none") return null;
  return formatRule({
    freq: FREQ[f.repeat], interval: Math.max(1, Math.floor(f.interval) || 1), byDay: f.repeat === "weekly" ? f.byDay : [],
    byMonthDay: null, count: f.end === "count" ? Math.max(1, Math.floor(f.count) || 1) : null,
    until: f.end === "until" ? f.until : null, untilKind: f.end === "until" ? "date" : null,
  });
}

// The instant of a wall time in a zone.
export function instantIn(T: TemporalApi, day: string, clock: string, zone: string): number {
  return T.PlainDateTime.from(`${day}T${clock}:00`).toZonedDateTime(zone).epochMilliseconds;
}

// The record fields the form saves. All-day events are stored as their
// days; timed ones as instants built in the chosen zone, an end not after
// the start becoming start + 1 hour.
export function fieldsOfForm(T: TemporalApi, f: EventForm): Omit<EventInput, "profileId"> {
  let startTime: string, endTime: string;
  if (f.allDay) {
    startTime = f.startDay;
    endTime = f.endDay < f.startDay ? f.startDay : f.endDay;
  } else {
    const s = instantIn(T, f.startDay, f.startClock, f.timezone);
    let e = instantIn(T, f.endDay, f.endClock, f.timezone);
    if (e <= s) e = s + 3_600_000;
    startTime = new Date(s).toISOString();
    endTime = new Date(e).toISOString();
  }
  const reminder = reminderFor(f.allDay, f.reminder);
  return {
    title: f.title.trim(), allDay: f.allDay, startTime, endTime, timezone: f.allDay ? null : f.timezone,
    location: f.location.trim() || null, description: f.description.trim() ? f.description : null, tagIds: f.tagIds,
    recurrence: ruleOfForm(f), reminder: reminder === "none" ? null : Number(reminder),
    sourceId: f.sourceId === PERSONAL_SOURCE ? null : f.sourceId, meetingUrl: f.meetingUrl.trim() || null, color: f.color,
  };
}

// A wall day and clock of an instant in a zone.
export function wallOf(T: TemporalApi, ms: number, zone: string): { day: string; clock: string } {
  const z = T.Instant.fromEpochMilliseconds(ms).toZonedDateTimeISO(zone);
  return { day: `${z.year}-${p2(z.month)}-${p2(z.day)}`, clock: `${p2(z.hour)}:${p2(z.minute)}` };
}

// The form of a stored event, or of one occurrence of it (its own times).
export function formOfEvent(T: TemporalApi, e: EventRecord, settings: CalendarSettings, at?: { start: number; end: number }): EventForm {
  const zone = e.timezone ?? settings.timezone;
  const rule = parseRule(e.recurrence);
  const base = newEventForm({ day: e.startTime.slice(0, 10), settings, tagIds: e.tagIds });
  let times: Pick<EventForm, "startDay" | "startClock" | "endDay" | "endClock">;
  if (e.allDay) {
    const span = Math.round((Date.parse(e.endTime.slice(0, 10)) - Date.parse(e.startTime.slice(0, 10))) / 86_400_000);
    const first = at ? wallOf(T, at.start, settings.timezone).day : e.startTime.slice(0, 10);
    times = { startDay: first, startClock: "00:00", endDay: addDays(first, span), endClock: "23:59" };
  } else {
    const s = wallOf(T, at?.start ?? Date.parse(e.startTime), zone), en = wallOf(T, at?.end ?? Date.parse(e.endTime), zone);
    times = { startDay: s.day, startClock: s.clock, endDay: en.day, endClock: en.clock };
  }
  const repeat = rule ? (Object.entries(FREQ).find(([, v]) => v === rule.freq)![0] as Repeat) : "none";
  return {
    ...base, ...times, title: e.title, allDay: e.allDay, timezone: zone, location: e.location ?? "", description: e.description ?? "",
    tagIds: e.tagIds, repeat, interval: rule?.interval ?? 1, byDay: rule?.byDay ?? [],
    end: rule?.count ? "count" : rule?.until ? "until" : "never", count: rule?.count ?? 10,
    until: rule?.until ? rule.until.slice(0, 10) : base.until, reminder: e.reminder === null ? "none" : String(e.reminder),
    sourceId: e.sourceId ?? PERSONAL_SOURCE, meetingUrl: e.meetingUrl ?? "", color: e.color,
  };
}

export const weekdayOfDay = (day: string): Weekday => WEEKDAYS[(new Date(`${day}T12:00:00Z`).getUTCDay() + 6) % 7];
