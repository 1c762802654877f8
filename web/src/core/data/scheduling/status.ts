// A scheduling link's status line, from its record, what the service said
// and what this device is doing with it.
import type { Coverage, SchedulingLink } from "../../store/scheduling";

export type LinkActivity = "publishing" | "receiving" | null;

export interface LinkCondition {
  activity: LinkActivity;
  // The last publication was refused or never arrived.
  failed: boolean;
  // The service holds a publication this engine cannot continue.
  unsupported: boolean;
  // Events changed since the last publication.
  pending: boolean;
  // The calendar's own changes are still on their way to the service.
  syncing: boolean;
  // Another device published after bookings this one has not received yet.
  waitingForOthers: boolean;
}

export const STATUS = {
  revoked: "Revoked — the link no longer works",
  unpublished: "Not published yet",
  publishing: "Publishing availability…",
  pending: "Availability updates pending",
  failed: "Couldn’t publish availability",
  outOfDate: "Availability out of date",
  current: "Availability up-to-date",
  receiving: "Adding new bookings…",
  waiting: "Waiting for bookings made on your other devices",
  syncing: "Syncing your calendar changes…",
  unsupported: "Update Ferngrove to keep publishing this link",
} as const;

export function age(iso: string | null, now: number): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return "";
  const minutes = Math.floor(Math.max(0, now - t) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 24 * 60) return `${Math.floor(minutes / 60)} h ago`;
  return `${Math.floor(minutes / (24 * 60))} days ago`;
}

export interface StatusLine { text: string; age: string | null; tone: "ok" | "busy" | "warn" | "off" }

// The most urgent thing first: a revoked link says only that; what this
// device is doing now comes before what is left to do.
export function statusLine(link: Pick<SchedulingLink, "revokedAt" | "publishedAt">, coverage: Coverage | null, c: LinkCondition, now: number): StatusLine {
  if (link.revokedAt) return { text: STATUS.revoked, age: null, tone: "off" };
  if (c.unsupported) return { text: STATUS.unsupported, age: null, tone: "warn" };
  if (c.activity === "publishing") return { text: STATUS.publishing, age: null, tone: "busy" };
  if (c.activity === "receiving") return { text: STATUS.receiving, age: null, tone: "busy" };
  if (c.failed) return { text: STATUS.failed, age: null, tone: "warn" };
  if (!link.publishedAt) return { text: STATUS.unpublished, age: null, tone: "off" };
  if (c.waitingForOthers) return { text: STATUS.waiting, age: null, tone: "busy" };
  if (c.syncing) return { text: STATUS.syncing, age: null, tone: "busy" };
  if (c.pending) return { text: STATUS.pending, age: null, tone: "busy" };
  if (coverage?.state === "outOfDate") return { text: STATUS.outOfDate, age: age(link.publishedAt, now), tone: "warn" };
  return { text: STATUS.current, age: age(link.publishedAt, now), tone: "ok" };
}
