// What the screen says of events of connected outside calendars: whether
// they can be changed here, and how their last change is faring there.
import { OUTSIDE_KINDS } from "../../core/workspace/planning";
import type { CalendarSourceRecord, EventRecord, IntegrationAccountRecord } from "../../core/model/planning";

export interface WriteStatus {
  kind: "waiting" | "failed";
  text: string;
}

const REFUSED: Record<"create" | "update" | "delete", string> = {
  create: "didn't add this event",
  update: "didn't take the last change",
  delete: "didn't delete this event",
};

export function sourceOfEvent(e: Pick<EventRecord, "sourceId">, sources: readonly CalendarSourceRecord[]): CalendarSourceRecord | null {
  return e.sourceId ? sources.find((s) => s.id === e.sourceId) ?? null : null;
}

export const isOutside = (s: CalendarSourceRecord | null): s is CalendarSourceRecord => !!s && OUTSIDE_KINDS.has(s.kind);

// Outside calendars take changes only where their connection writes.
export function readOnlySource(s: CalendarSourceRecord, accounts: readonly IntegrationAccountRecord[]): boolean {
  return s.readOnly || accounts.find((a) => a.id === s.accountId)?.canWrite === false;
}

export function readOnlyEvent(e: Pick<EventRecord, "sourceId">, sources: readonly CalendarSourceRecord[],
  accounts: readonly IntegrationAccountRecord[]): boolean {
  const s = sourceOfEvent(e, sources);
  if (isOutside(s)) return readOnlySource(s, accounts);
  // A shared calendar is read-only for its readers (their role, not a
  // flag stored in the calendar, which every member would share).
  return (s as CalendarSourceRecord | null)?.viewOnly === true;
}

export function writeStatus(
  e: Pick<EventRecord, "sourceId" | "externalWrite">,
  sources: readonly CalendarSourceRecord[],
  accounts: readonly IntegrationAccountRecord[],
): WriteStatus | null {
  const w = e.externalWrite;
  if (!w) return null;
  const source = sources.find((s) => s.id === (w.sourceId || e.sourceId)) ?? null;
  const name = source?.name?.trim() || null;
  if (w.state === "failed") {
    const reason = w.error?.trim();
    return { kind: "failed", text: `${name ?? "The calendar"} ${REFUSED[w.op]}${reason ? `: ${reason}` : "."}` };
  }
  const account = accounts.find((a) => a.id === w.accountId);
  return { kind: "waiting", text: `Waiting for ${account?.displayName?.trim() || name || "the calendar"}` };
}

// The side panel's line of an outside calendar.
export function syncLine(account: IntegrationAccountRecord | null, syncing: boolean, format: (iso: string) => string): string {
  if (syncing) return "Syncing…";
  return account?.lastSyncedAt ? `Last synced ${format(account.lastSyncedAt)} · Click to sync now` : "Click to sync now";
}
