// The digest's day and slots: which slot is current under the schedule,
// their labels, the digest's title, and what a past or future slot says.
import type { DigestSlot } from "../../core/workspace/discovery";

export const SLOTS: readonly DigestSlot[] = ["morning", "afternoon", "evening"];
export type Schedule = Record<DigestSlot, { startHour: number }>;
export const DEFAULT_SCHEDULE: Schedule = { morning: { startHour: 6 }, afternoon: { startHour: 12 }, evening: { startHour: 18 } };

const TITLES: Record<DigestSlot, readonly string[]> = {
  morning: ["Fresh off the press", "What happened while you slept", "Top of the morning", "The early scoop", "Rise and shine"],
  afternoon: ["Midday mix", "Your afternoon pick-me-up", "The good stuff", "What's cooking", "Afternoon deep cuts"],
  evening: ["Wind-down reads", "Tonight's rabbit hole", "The evening scoop", "Your nightcap", "Before you sign off"],
};

// `date` is "YYYY-MM-DD": (year + month + day) mod 5 picks the title.
export function digestTitle(date: string, slot: DigestSlot): string {
  const [y, m, d] = date.split("-").map(Number);
  return TITLES[slot][(y + m + d) % 5];
}

// The slot the hour falls in; before the morning's start it is still the
// evening (of the day before).
export function currentSlot(hour: number, schedule: Schedule = DEFAULT_SCHEDULE): DigestSlot {
  if (hour >= schedule.evening.startHour) return "evening";
  if (hour >= schedule.afternoon.startHour) return "afternoon";
  if (hour >= schedule.morning.startHour) return "morning";
  return "evening";
}

export function hourLabel(hour: number, timeFormat: "12h" | "24h" = "12h"): string {
  if (timeFormat === "24h") return `${String(hour).padStart(2, "0")}:00`;
  const h = hour % 12 === 0 ? 12 : hour % 12;
  return `${h} ${hour < 12 ? "AM" : "PM"}`;
}

// "Now", "From {hour}" for a later slot, "Ended {next slot's start}" for an
// earlier one and plain "Ended" for the day's last.
export function slotLabel(slot: DigestSlot, current: DigestSlot, schedule: Schedule = DEFAULT_SCHEDULE, timeFormat: "12h" | "24h" = "12h"): string {
  const i = SLOTS.indexOf(slot);
  const c = SLOTS.indexOf(current);
  if (i === c) return "Now";
  if (i > c) return `From ${hourLabel(schedule[slot].startHour, timeFormat)}`;
  const next = SLOTS[i + 1];
  return next ? `Ended ${hourLabel(schedule[next].startHour, timeFormat)}` : "Ended";
}

export function slotNote(slot: DigestSlot, current: DigestSlot, schedule: Schedule = DEFAULT_SCHEDULE, timeFormat: "12h" | "24h" = "12h"): string | null {
  const i = SLOTS.indexOf(slot);
  const c = SLOTS.indexOf(current);
  if (i < c) return `This was your ${slot} briefing`;
  if (i > c) return `Your ${slot} briefing will be ready at ${hourLabel(schedule[slot].startHour, timeFormat)}`;
  return null;
}

export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// The digest's day: before the morning's start the current digest is
// yesterday's evening.
export function digestDay(now: Date, schedule: Schedule = DEFAULT_SCHEDULE): { date: string; label: "Today" | "Yesterday" } {
  if (now.getHours() < schedule.morning.startHour) {
    const y = new Date(now);
    y.setDate(y.getDate() - 1);
    return { date: dayKey(y), label: "Yesterday" };
  }
  return { date: dayKey(now), label: "Today" };
}

// An item's age: "just now" under a minute, then minutes, hours and days.
export function itemAge(publishedAt: string | null, now: number): string {
  const t = publishedAt ? Date.parse(publishedAt) : NaN;
  if (!Number.isFinite(t)) return "";
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86_400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86_400)}d ago`;
}
