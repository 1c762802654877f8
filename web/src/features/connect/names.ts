// Who a member is called: "You" for the user, else the contact's nickname,
// display name, the name a group member revealed, a short form of the
// fingerprint; a contact with none of these is "Unknown".
import { KEPT, KEPT_LABEL } from "./keptPeople";
import type { Rec } from "../../core/model/records";

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);
export const shortFingerprint = (fp: string) => fp.slice(0, 8);

export function memberName(fingerprint: string, own: string | null, contact: Rec | null | undefined, revealed?: Rec): string {
  if (own && fingerprint === own) return "You";
  return text(contact?.nickname) ?? text(contact?.displayName) ?? text(revealed?.[fingerprint]) ??
    (contact ? "Unknown" : shortFingerprint(fingerprint));
}

export function contactName(contact: Rec): string {
  return text(contact.nickname) ?? text(contact.displayName) ?? "Unknown";
}

// The fingerprint in groups of four, for reading aloud.
export const groupedFingerprint = (fp: string) => fp.match(/.{1,4}/g)?.join(" ") ?? fp;

export function connectionLabel(contact: Rec): string {
  if (contact.blocked) return "Blocked";
  if (contact.status === "connected") return "Connected";
  if (contact.status === KEPT) return KEPT_LABEL;
  return contact.status === "pending" ? "Waiting for them to accept" : "Not connected";
}
