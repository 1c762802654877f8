// Inbox rows from the native summaries, and listings: rows newest first,
// merged by UID validity so a refresh keeps the older pages already shown.
import type { MailListPage, MailSummary } from "./client";

export interface InboxRow {
  uid: number;
  sender: string;
  senderId: string;
  messageId: string;
  isList: boolean;
  isBulk: boolean;
  subject: string;
  date: Date | null;
  dateLabel: string;
  snippet: string;
  unread: boolean;
}

export interface Listing {
  rows: InboxRow[];
  uidValidity: number | null;
  hasOlder: boolean;
  total: number;
}

const EMAIL = /^[^\s@<>]+@[^\s@<>]+$/;

function firstAddress(from: string): string {
  // A comma inside a quoted name does not end the first address.
  let quoted = false;
  for (let i = 0; i < from.length; i++) {
    const c = from[i];
    if (c === '"') quoted = !quoted;
    else if (c === "," && !quoted) return from.slice(0, i).trim();
  }
  return from.trim();
}

export function senderName(from: string): string {
  const first = firstAddress(from);
  const named = /^(.*?)\s*<([^<>]*)>\s*$/.exec(first);
  if (named) {
    const name = named[1].trim().replace(/^"(.*)"$/, "$1").trim();
    if (name) return name;
    if (named[2].trim()) return named[2].trim();
  }
  return first || "Unknown sender";
}

function senderAddress(from: string): string | null {
  const first = firstAddress(from);
  const inBrackets = /<([^<>]*)>/.exec(first)?.[1]?.trim() ?? first;
  return EMAIL.test(inBrackets) ? inBrackets : null;
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function dateLabel(date: Date | null, now: Date = new Date(), locale?: string): string {
  if (!date) return "";
  if (sameDay(date, now)) return date.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const sixDaysBefore = new Date(startOfToday);
  sixDaysBefore.setDate(sixDaysBefore.getDate() - 6);
  if (date >= sixDaysBefore && date < startOfToday) return date.toLocaleDateString(locale, { weekday: "short" });
  const sameYear = date.getFullYear() === now.getFullYear();
  return date.toLocaleDateString(locale, sameYear ? { month: "short", day: "numeric" } : { month: "short", day: "numeric", year: "numeric" });
}

export function buildRow(s: MailSummary, now: Date = new Date()): InboxRow {
  const sender = senderName(s.from ?? "");
  const parsed = s.date ? new Date(s.date) : null;
  const date = parsed && !Number.isNaN(parsed.getTime()) ? parsed : null;
  const subject = (s.subject ?? "").trim();
  return {
    uid: s.uid,
    sender,
    senderId: ((s.fromAddress ?? "").trim() || senderAddress(s.from ?? "") || sender).toLowerCase(),
    messageId: s.messageId ?? "",
    isList: s.isList ?? false,
    isBulk: s.isBulk ?? false,
    subject: subject || "(no subject)",
    date,
    dateLabel: dateLabel(date, now),
    snippet: s.snippet ?? "",
    unread: !s.seen,
  };
}

export function sortRows(rows: InboxRow[]): InboxRow[] {
  return rows.sort((a, b) => (b.date?.getTime() ?? 0) - (a.date?.getTime() ?? 0) || b.uid - a.uid);
}

export function listingOf(page: MailListPage, now: Date = new Date()): Listing {
  return {
    rows: sortRows(page.messages.map((m) => buildRow(m, now))),
    uidValidity: page.uidValidity,
    hasOlder: page.hasOlder,
    total: page.total,
  };
}

// A first page over what is shown: under the same UID validity the rows
// older than the page stay after it and the older pages' hasOlder holds;
// a new validity replaces everything. replaced says which happened.
export function mergeFirstPage(previous: Listing | null, page: Listing): { listing: Listing; replaced: boolean } {
  if (!previous || previous.uidValidity !== page.uidValidity) return { listing: page, replaced: previous !== null };
  if (page.rows.length === 0) return { listing: page, replaced: false };
  const smallest = Math.min(...page.rows.map((r) => r.uid));
  const older = previous.rows.filter((r) => r.uid < smallest);
  return {
    listing: { ...page, rows: sortRows([...page.rows, ...older]), hasOlder: previous.hasOlder },
    replaced: false,
  };
}

// An older page below what is shown: rows not listed yet are added.
export function mergeOlderPage(previous: Listing, page: Listing): { listing: Listing; replaced: boolean } {
  if (previous.uidValidity !== page.uidValidity) return { listing: page, replaced: true };
  const seen = new Set(previous.rows.map((r) => r.uid));
  const added = page.rows.filter((r) => !seen.has(r.uid));
  return {
    listing: { ...previous, rows: sortRows([...previous.rows, ...added]), hasOlder: page.hasOlder, total: page.total },
    replaced: false,
  };
}

export function updatedLabel(updatedAt: number, now: number, locale?: string): string {
  const age = Math.max(0, now - updatedAt);
  if (age < 45_000) return "Updated just now";
  const minutes = Math.max(1, Math.round(age / 60_000));
  if (minutes < 60) return `Updated ${minutes}m ago`;
  const hours = Math.floor(age / 3_600_000);
  if (hours < 24) return `Updated ${Math.max(1, hours)}h ago`;
  return "Updated " + new Date(updatedAt).toLocaleDateString(locale, { month: "short", day: "numeric" });
}
