// How the inbox is sorted: every sender is let in to a box or turned away
// at the door, single messages sit on two piles, and the views are drawn
// from the listing and those decisions.
import type { InboxRow, Listing } from "./rows";
import { messageKey } from "./keys";

export type Box = "letters" | "reading" | "receipts" | "turnedAway";
export type Pile = "toReply" | "keepClose";
export type ViewId = "letters" | "doorstep" | "reading" | "receipts" | "toReply" | "keepClose" | "turnedAway";

export const LABELS: Record<ViewId, string> = {
  letters: "Letters", doorstep: "Doorstep", reading: "Reading", receipts: "Receipts",
  toReply: "To reply", keepClose: "Keep close", turnedAway: "Turned away",
};
export const VIEW_ORDER: readonly ViewId[] = ["letters", "doorstep", "reading", "receipts", "toReply", "keepClose", "turnedAway"];
export const LET_IN: readonly Box[] = ["letters", "reading", "receipts"];

export interface SenderDecision { id: string; accountId: string; address: string; box: Box; decidedAt: string }
export interface PileEntry {
  id: string; accountId: string; messageKey: string; pile: Pile; uid: number; subject: string; from: string; addedAt: string;
}
export interface MailNote { id: string; accountId: string; messageKey: string; text: string; updatedAt: string }

export interface Sorting {
  senders: ReadonlyMap<string, SenderDecision>;
  piles: readonly PileEntry[];
  notes: ReadonlyMap<string, MailNote>;
}
export const emptySorting = (): Sorting => ({ senders: new Map(), piles: [], notes: new Map() });

// One of the words with no letter a–z directly before or after it.
const words = (list: readonly string[]) => new RegExp(`(?<![a-z])(?:${list.join("|")})(?![a-z])`);
const RECEIPT_SENDER = words(["noreply", "no-reply", "receipts", "receipt", "billing", "orders", "order", "invoices", "invoice"]);
const RECEIPT_SUBJECT = words(["receipt", "order", "invoice", "confirmation", "confirmed", "shipped", "payment"]);

export function suggestBox(row: Pick<InboxRow, "isList" | "isBulk" | "senderId" | "sender" | "subject">): Box {
  if (row.isList || row.isBulk) return "reading";
  const id = row.senderId.toLowerCase();
  const local = id.slice(0, id.indexOf("@") >>> 0);
  if (RECEIPT_SENDER.test(local) || RECEIPT_SENDER.test(row.sender.toLowerCase())) return "receipts";
  if (RECEIPT_SUBJECT.test(row.subject.toLowerCase())) return "receipts";
  return "letters";
}

export const keyOfRow = (row: InboxRow, listing: Pick<Listing, "uidValidity">) => messageKey(row.messageId, listing.uidValidity, row.uid);

export interface DoorstepEntry { address: string; sender: string; count: number; latest: InboxRow; suggested: Box }

export interface Views {
  fresh: InboxRow[];      // Letters: unread and not read here
  earlier: InboxRow[];
  reading: InboxRow[];
  receipts: InboxRow[];
  doorstep: DoorstepEntry[];
  toReply: PileEntry[];
  keepClose: PileEntry[];
  turnedAway: SenderDecision[];
  badge: number;
}

// One pass over the rows (newest first already): each row goes to its
// sender's box, undecided senders gather at the doorstep in the order of
// their latest message.
export function buildViews(rows: readonly InboxRow[], sorting: Sorting, read: ReadonlySet<number>): Views {
  const v: Views = { fresh: [], earlier: [], reading: [], receipts: [], doorstep: [], toReply: [], keepClose: [], turnedAway: [], badge: 0 };
  const door = new Map<string, DoorstepEntry>();
  for (const row of rows) {
    const unread = row.unread && !read.has(row.uid);
    const box = sorting.senders.get(row.senderId)?.box;
    if (box === "letters") {
      (unread ? v.fresh : v.earlier).push(row);
      if (unread) v.badge++;
    } else if (box === "reading") v.reading.push(row);
    else if (box === "receipts") v.receipts.push(row);
    else if (box === undefined) {
      if (unread) v.badge++;
      const at = door.get(row.senderId);
      if (at) at.count++;
      else {
        const entry = { address: row.senderId, sender: row.sender, count: 1, latest: row, suggested: suggestBox(row) };
        door.set(row.senderId, entry);
        v.doorstep.push(entry);
      }
    }
  }
  for (const p of sorting.piles) (p.pile === "toReply" ? v.toReply : v.keepClose).push(p);
  const newest = (a: { addedAt?: string; decidedAt?: string }, b: { addedAt?: string; decidedAt?: string }) =>
    (b.addedAt ?? b.decidedAt ?? "").localeCompare(a.addedAt ?? a.decidedAt ?? "");
  v.toReply.sort(newest);
  v.keepClose.sort(newest);
  for (const s of sorting.senders.values()) if (s.box === "turnedAway") v.turnedAway.push(s);
  v.turnedAway.sort(newest);
  return v;
}

export const stackLabel = (n: number) => `Read as a stack (${n} ${n === 1 ? "message" : "messages"})`;
export const leftoverText = (n: number) =>
  `${n} ${n === 1 ? "saved sorting entry" : "saved sorting entries"} couldn’t be moved yet; they stay in your Account Keychain.`;
export const saveFailedText = (reason: string) => `Couldn’t save that change: ${reason}`;

// Whether the message fetched for a pile entry's UID is the entry's message:
// after a UID validity change the UID may name another one.
export const sameMessage = (entryKey: string, fetched: { messageId: string }, uidValidity: number | null, uid: number) =>
  messageKey(fetched.messageId, uidValidity, uid) === entryKey;
