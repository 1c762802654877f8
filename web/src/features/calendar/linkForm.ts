// The scheduling link editor's form: one range of hours per weekday, the
// choices each setting offers, and the engine's record input made from it.
import { ROOM_FAILED } from "../../core/data/scheduling/service";
import type { LinkInput, SchedulingLink } from "../../core/store/scheduling";

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;
export const NO_HOURS = "No hours set";
export const BLOCK_BUSY = "Hide times you’re busy";
export const BLOCK_BUSY_HINT = "Events on your calendar, including imported calendars, block their times.";
export const VIDEO_ROOM = "One encrypted room serves every booking, and each guest waits until you admit them.";

export const LENGTHS = [15, 30, 45, 60, 90, 120];
export const SPACINGS = [15, 30, 60];
export const BUFFERS = [0, 5, 10, 15, 30, 60];
export const NOTICES: [number, string][] = [[0, "None"], [60, "1 hour"], [240, "4 hours"], [1440, "1 day"], [2880, "2 days"], [10080, "1 week"]];
export const DAY_LIMITS = [1, 2, 3, 4, 5, 6, 8, 10];

export interface DayHours { on: boolean; start: string; end: string }

export interface LinkForm {
  name: string;
  durationMinutes: number;
  timezone: string;
  days: DayHours[];
  spacingMinutes: number;
  bufferBeforeMinutes: number;
  bufferAfterMinutes: number;
  noticeMinutes: number;
  horizonDays: number;
  perDayLimit: number | null;
  blockBusy: boolean;
  videoRoom: boolean;
}

export function newLinkForm(zone: string): LinkForm {
  return {
    name: "", durationMinutes: 30, timezone: zone,
    days: WEEKDAYS.map((_, i) => ({ on: i >= 1 && i <= 5, start: "09:00", end: "17:00" })),
    spacingMinutes: 30, bufferBeforeMinutes: 0, bufferAfterMinutes: 0, noticeMinutes: 240, horizonDays: 60, perDayLimit: null, blockBusy: true,
    videoRoom: false,
  };
}

export function formOfLink(l: SchedulingLink): LinkForm {
  return {
    name: l.name, durationMinutes: l.durationMinutes, timezone: l.timezone,
    days: l.weekdayHours.map((ranges) => ranges.length ? { on: true, start: ranges[0].start, end: ranges[ranges.length - 1].end } : { on: false, start: "09:00", end: "17:00" }),
    spacingMinutes: l.spacingMinutes, bufferBeforeMinutes: l.bufferBeforeMinutes, bufferAfterMinutes: l.bufferAfterMinutes,
    noticeMinutes: l.noticeMinutes, horizonDays: l.horizonDays, perDayLimit: l.perDayLimit, blockBusy: l.blockBusy,
    videoRoom: !!l.videoRoom,
  };
}

// A day whose end is not after its start has no hours rather than an error
// the engine would give for the whole link.
export function inputOfForm(f: LinkForm): LinkInput {
  return {
    name: f.name, durationMinutes: f.durationMinutes, timezone: f.timezone,
    weekdayHours: f.days.map((d) => (d.on && d.end > d.start ? [{ start: d.start, end: d.end }] : [])),
    spacingMinutes: f.spacingMinutes, bufferBeforeMinutes: f.bufferBeforeMinutes, bufferAfterMinutes: f.bufferAfterMinutes,
    noticeMinutes: f.noticeMinutes, horizonDays: Math.min(365, Math.max(1, Math.round(f.horizonDays) || 1)), perDayLimit: f.perDayLimit,
    blockBusy: f.blockBusy, videoRoom: f.videoRoom,
  };
}

export function minutesText(n: number): string {
  if (n < 60) return `${n} min`;
  return n % 60 ? `${Math.floor(n / 60)} h ${n % 60} min` : `${n / 60} h`;
}

// The engine's refusals of a link, said as the editor says them.
export function linkError(e: unknown): string {
  const m = e instanceof Error ? e.message : String(e);
  if (m.startsWith("scheduling_link_name_required")) return "Give the link a name.";
  if (m === ROOM_FAILED) return m;
  if (m.startsWith("scheduling_link_name_too_long")) return "The name is too long.";
  const at = m.indexOf(": ");
  if (m.startsWith("scheduling_link_invalid") && at > 0) return m.charAt(at + 2).toUpperCase() + m.slice(at + 3) + ".";
  return "The link couldn’t be saved. Please try again.";
}

export function zones(current: string): string[] {
  let all: string[] = [];
  try { all = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.("timeZone") ?? []; } catch { all = []; }
  if (!all.includes("UTC")) all = ["UTC", ...all];
  return all.includes(current) ? all : [current, ...all];
}
