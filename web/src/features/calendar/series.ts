// Deleting and editing repeating events: what each choice does to the
// stored series.
import { endRuleBefore, formatRule, parseRule } from "../../core/planning/rule";
import type { EventPatch, EventRecord, Occurrence, SplitSeriesRequest } from "../../core/model/planning";

export const isOccurrenceId = (id: string) => id.includes("_occ_");
export const isRepeating = (e: Pick<EventRecord, "recurrence">) => !!e.recurrence;

// The occurrence's date in the event's zone (excluded dates are kept so).
export function occurrenceDay(o: Pick<Occurrence, "start" | "startDay" | "allDay">, e: Pick<EventRecord, "timezone">, deviceZone: string): string {
  if (o.allDay) return o.startDay;
  const parts = new Intl.DateTimeFormat("en-CA", { timeZone: e.timezone ?? deviceZone, year: "numeric", month: "2-digit", day: "2-digit" })
    .formatToParts(new Date(o.start));
  const get = (t: string) => parts.find((p) => p.type === t)!.value;
  return `${get("year")}-${get("month")}-${get("day")}`;
}

export type DeleteChoice = "this" | "following" | "all";
export type DeletePlan = { kind: "archive" } | { kind: "patch"; patch: EventPatch };

export function deletePlan(choice: DeleteChoice, e: EventRecord, o: Occurrence, deviceZone: string): DeletePlan {
  const day = occurrenceDay(o, e, deviceZone);
  if (choice === "this") return { kind: "patch", patch: { excludeDates: [...new Set([...(e.excludeDates ?? []), day])].sort() } };
  const seriesDay = occurrenceDay({ start: e.startTime, startDay: e.startTime.slice(0, 10), allDay: e.allDay }, e, deviceZone);
  if (choice === "all" || o.n === 0 || day <= seriesDay || !e.recurrence) return { kind: "archive" };
  return { kind: "patch", patch: { recurrence: endRuleBefore(e.recurrence, day) } };
}

export type EditPlan = { kind: "update"; patch: EventPatch } | { kind: "split"; request: SplitSeriesRequest };

// "Edit this and following": the first occurrence updates the series,
// a later one ends the series the day before and starts a new one there.
export function editFollowingPlan(e: EventRecord, o: Occurrence, fields: EventPatch, deviceZone: string): EditPlan {
  if (o.n === 0 || !e.recurrence) return { kind: "update", patch: fields };
  const day = occurrenceDay(o, e, deviceZone);
  // The new series keeps what the edit leaves alone; a COUNT it inherits
  // counts only the occurrences still to come.
  let recurrence = fields.recurrence !== undefined ? fields.recurrence : e.recurrence;
  const rule = fields.recurrence === undefined ? parseRule(e.recurrence) : null;
  if (rule?.count) recurrence = formatRule({ ...rule, count: Math.max(1, rule.count - o.n) });
  const kept = {
    title: e.title, description: e.description, allDay: e.allDay, color: e.color, location: e.location, tagIds: e.tagIds,
    timezone: e.timezone, reminder: e.reminder, meetingUrl: e.meetingUrl, meetingRoomId: e.meetingRoomId, sourceId: e.sourceId,
  };
  return {
    kind: "split",
    request: {
      expectedRecurrence: e.recurrence, expectedStartTime: e.startTime, recurrence: endRuleBefore(e.recurrence, day),
      following: { ...kept, ...fields, recurrence, startTime: fields.startTime ?? o.start, endTime: fields.endTime ?? o.end,
        profileId: e.profileId, excludeDates: (e.excludeDates ?? []).filter((d) => d > day) },
    },
  };
}

const addMs = (iso: string, ms: number) => new Date(Date.parse(iso) + ms).toISOString();
const addDayKey = (day: string, n: number) => {
  const [y, m, d] = day.slice(0, 10).split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + n)).toISOString().slice(0, 10);
};

// "Edit all events" (and "Move all events"): the fields apply to the
// series; a change of the occurrence's times moves the series' start by the
// same amount, so the series keeps its first date.
export function editAllPatch(e: EventRecord, o: Occurrence, fields: EventPatch): EventPatch {
  const patch: EventPatch = { ...fields };
  if (fields.startTime === undefined || fields.endTime === undefined) return patch;
  if (fields.allDay ?? e.allDay) {
    if (!e.allDay) return patch;
    const shift = Math.round((Date.parse(fields.startTime.slice(0, 10)) - Date.parse(o.startDay)) / 86_400_000);
    const span = Math.round((Date.parse(fields.endTime.slice(0, 10)) - Date.parse(fields.startTime.slice(0, 10))) / 86_400_000);
    const start = addDayKey(e.startTime, shift);
    return { ...patch, startTime: start, endTime: addDayKey(start, span) };
  }
  if (e.allDay) return patch;
  const shift = Date.parse(fields.startTime) - Date.parse(o.start);
  const length = Date.parse(fields.endTime) - Date.parse(fields.startTime);
  const start = addMs(e.startTime, shift);
  return { ...patch, startTime: start, endTime: addMs(start, length) };
}
