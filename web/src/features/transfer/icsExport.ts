// The calendar as one iCalendar file: the events that are not archived,
// each with the calendar's own date and rule lines, and one VTIMEZONE per
// zone they use, from the earliest year an event of that zone starts.
import { escapeText, eventDateLines, foldLine, vtimezone } from "../../core/planning/ics";
import { loadTemporal, type TemporalApi } from "../../core/planning/temporal";
import type { EventRecord } from "../../core/model/planning";
import type { Rec } from "../../core/model/records";
import { localDay, type ExportFile } from "./exports";

// The domain after "@" in exported event UIDs.
export const UID_DOMAIN = "ferngrove.app";

const basicUtc = (d: Date) => d.toISOString().replace(/[-:]/g, "").replace(/\.\d{3}Z$/, "Z");

export function exportCalendarIcsWith(
  T: TemporalApi,
  events: Rec[],
  tags: Rec[],
  options: { now: Date; domain?: string; deviceZone?: string },
): ExportFile {
  const live = (events as EventRecord[]).filter((e) => e.archived !== true && !e.deletedAt);
  const tagName = new Map(tags.map((t) => [String(t.id), String(t.name)]));
  const dated = live.map((e) => ({ e, d: eventDateLines(T, e, options.deviceZone) }));
  const zones = new Map<string, number>();
  for (const { d } of dated) if (d.zone) zones.set(d.zone, Math.min(zones.get(d.zone) ?? d.year, d.year));
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//ferngrove//ferngrove v1//EN", "CALSCALE:GREGORIAN", "METHOD:PUBLISH"];
  for (const [zone, year] of zones) lines.push(...vtimezone(T, zone, year));
  const stamp = basicUtc(options.now);
  for (const { e, d } of dated) {
    lines.push("BEGIN:VEVENT", `UID:${e.id}@${options.domain ?? UID_DOMAIN}`, `DTSTAMP:${stamp}`, ...d.lines);
    lines.push(`SUMMARY:${escapeText(String(e.title ?? ""))}`);
    if (e.description) lines.push(`DESCRIPTION:${escapeText(String(e.description))}`);
    if (e.location) lines.push(`LOCATION:${escapeText(String(e.location))}`);
    const names = (e.tagIds ?? []).map((id) => tagName.get(String(id))).filter((n): n is string => !!n);
    if (names.length) lines.push(`CATEGORIES:${names.map(escapeText).join(",")}`);
    if (e.color) lines.push(`X-APPLE-CALENDAR-COLOR:${String(e.color)}`);
    if (e.createdAt) lines.push(`CREATED:${basicUtc(new Date(e.createdAt))}`);
    if (e.updatedAt) lines.push(`LAST-MODIFIED:${basicUtc(new Date(e.updatedAt))}`);
    lines.push("END:VEVENT");
  }
  lines.push("END:VCALENDAR");
  return { name: `ferngrove-calendar-${localDay(options.now)}.ics`, type: "text/calendar", text: lines.map(foldLine).join("\r\n") + "\r\n" };
}

export async function exportCalendarIcs(events: Rec[], tags: Rec[], options: { now: Date; domain?: string }): Promise<ExportFile> {
  const deviceZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  return exportCalendarIcsWith(await loadTemporal(), events, tags, { deviceZone, ...options });
}
