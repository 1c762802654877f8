// Calendar invitations sent through messaging: the payload written for an
// event, and the checks a received one passes before anything of it is
// shown or stored (it is outside input: its size, texts and dates).
import type { EventInput, EventRecord } from "../model/planning";

export interface InvitationData {
  sourceEventId: string;
  eventTitle: string;
  startTime: string;
  endTime: string;
  allDay: boolean;
  location?: string;
  description?: string;
  color?: string;
  timezone?: string;
  senderName?: string;
}

export interface InvitationPayload {
  type: "calendar-invite";
  version: 1;
  data: InvitationData;
}

export const MAX_INVITATION_BYTES = 64 * 1024;
const MAX_TITLE = 2000;
const MAX_DESCRIPTION = 20000;
const MAX_SPAN_DAYS = 366;
const EARLIEST = Date.UTC(1900, 0, 1), LATEST = Date.UTC(2200, 0, 1);

export function invitationOf(e: EventRecord, senderName?: string | null): InvitationPayload {
  const data: InvitationData = { sourceEventId: e.id, eventTitle: e.title, startTime: e.startTime, endTime: e.endTime, allDay: e.allDay };
  if (e.location) data.location = e.location;
  if (e.description) data.description = e.description;
  if (e.color) data.color = e.color;
  if (e.timezone) data.timezone = e.timezone;
  if (senderName) data.senderName = senderName;
  return { type: "calendar-invite", version: 1, data };
}

const bytes = (s: string) => new TextEncoder().encode(s).length;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$/;

function realDate(day: string): number | null {
  const [y, m, d] = day.split("-").map(Number);
  const t = Date.UTC(y, m - 1, d);
  const back = new Date(t);
  return back.getUTCFullYear() === y && back.getUTCMonth() === m - 1 && back.getUTCDate() === d ? t : null;
}

function knownZone(z: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: z });
    return true;
  } catch {
    return false;
  }
}

export type InvitationCheck = { ok: true; data: InvitationData } | { ok: false; reason: string };

// A received payload as text (what the message carried) or as parsed JSON.
export function readInvitation(raw: unknown): InvitationCheck {
  const no = (reason: string): InvitationCheck => ({ ok: false, reason });
  if (typeof raw === "string") {
    if (bytes(raw) > MAX_INVITATION_BYTES) return no("The invitation is too large.");
    try {
      raw = JSON.parse(raw);
    } catch {
      return no("The invitation could not be read.");
    }
  } else if (bytes(JSON.stringify(raw) ?? "") > MAX_INVITATION_BYTES) return no("The invitation is too large.");
  const p = raw as Partial<InvitationPayload> | null;
  if (!p || typeof p !== "object" || p.type !== "calendar-invite" || p.version !== 1 || !p.data || typeof p.data !== "object")
    return no("This is not a calendar invitation.");
  const d = p.data as unknown as Record<string, unknown>;
  if (typeof d.eventTitle !== "string" || typeof d.startTime !== "string" || typeof d.endTime !== "string" || typeof d.allDay !== "boolean")
    return no("The invitation lacks its title, times or all-day mark.");
  if (bytes(d.eventTitle) > MAX_TITLE) return no("The invitation's title is too long.");
  for (const k of ["location", "senderName", "sourceEventId"] as const)
    if (d[k] !== undefined && (typeof d[k] !== "string" || bytes(d[k] as string) > MAX_TITLE)) return no(`The invitation's ${k} is not usable.`);
  if (d.description !== undefined && (typeof d.description !== "string" || bytes(d.description) > MAX_DESCRIPTION))
    return no("The invitation's description is not usable.");
  if (d.color !== undefined && (typeof d.color !== "string" || !/^#[0-9a-fA-F]{6}$/.test(d.color))) return no("The invitation's colour is not usable.");
  if (d.timezone !== undefined && (typeof d.timezone !== "string" || !knownZone(d.timezone))) return no("The invitation's time zone is not known.");
  // Dates of an all-day event (or their local midnights), instants otherwise.
  const when = (t: string) => (d.allDay ? (DATE.test(t.slice(0, 10)) ? realDate(t.slice(0, 10)) : null) : INSTANT.test(t) ? Date.parse(t) : null);
  const start = when(d.startTime), end = when(d.endTime);
  if (start === null || end === null || !Number.isFinite(start) || !Number.isFinite(end)) return no("The invitation's times are not valid.");
  if (start < EARLIEST || end > LATEST) return no("The invitation's dates are out of range.");
  if (end < start) return no("The invitation ends before it starts.");
  if (end - start > MAX_SPAN_DAYS * 86_400_000) return no("The invitation spans more than a year.");
  const data: InvitationData = { sourceEventId: String(d.sourceEventId ?? ""), eventTitle: d.eventTitle, startTime: d.startTime, endTime: d.endTime,
    allDay: d.allDay };
  for (const k of ["location", "description", "color", "timezone", "senderName"] as const) if (typeof d[k] === "string") data[k] = d[k] as string;
  return { ok: true, data };
}

// The event a checked invitation adds to the calendar.
export function eventOfInvitation(d: InvitationData, profileId: string): EventInput {
  const day = (t: string) => t.slice(0, 10);
  return {
    title: d.eventTitle, allDay: d.allDay, startTime: d.allDay ? day(d.startTime) : new Date(Date.parse(d.startTime)).toISOString(),
    endTime: d.allDay ? day(d.endTime) : new Date(Date.parse(d.endTime)).toISOString(), location: d.location ?? null,
    description: d.description ?? null, color: d.color ?? null, timezone: d.allDay ? null : d.timezone ?? null, profileId,
  };
}
