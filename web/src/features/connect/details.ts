// What the user keeps about a person besides their key: e-mail, phone,
// work, birthday, links, notes and the relationship. Kept on this side only
// (with the contact), never sent. A link becomes an address only when it is
// a web address; one written without a scheme gets "https://".

import { RELATIONSHIPS, type Relationship } from "../../core/messaging/relationships";

export { RELATIONSHIPS, type Relationship };

export interface ContactDetails {
  email: string;
  phone: string;
  work: string;
  birthday: string;
  links: string[];
  notes: string;
  relationship: Relationship;
}

export const EMPTY_DETAILS: ContactDetails = { email: "", phone: "", work: "", birthday: "", links: [], notes: "", relationship: "Unclassified" };

const LIMITS = { email: 254, phone: 40, work: 100, notes: 2_000, link: 2_048, links: 10 };

// The address a written link opens, or null when it is not a web address
// ("javascript:", "file:" and the like never become one).
export function linkHref(text: string): string | null {
  const t = text.trim();
  if (!t || /\s/.test(t)) return null;
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `https://${t}`;
  try {
    const url = new URL(withScheme);
    return (url.protocol === "https:" || url.protocol === "http:") && url.hostname.includes(".") ? url.href : null;
  } catch {
    return null;
  }
}

const birthday = /^(?:\d{4}-|--)(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/;

// The details as written in the form, checked: the first problem's
// sentence, or the details to keep.
export function readDetails(input: Record<string, string>): { details: ContactDetails } | { error: string } {
  const s = (k: string) => (input[k] ?? "").trim();
  const email = s("email");
  if (email && (email.length > LIMITS.email || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email))) return { error: "That e-mail address doesn't look right." };
  const phone = s("phone");
  if (phone && (phone.length > LIMITS.phone || !/^\+?[0-9 ()./-]{3,}$/.test(phone))) return { error: "A phone number holds digits, spaces and + ( ) - . only." };
  const work = s("work");
  if (work.length > LIMITS.work) return { error: `Work is at most ${LIMITS.work} characters.` };
  const day = s("birthday");
  if (day && !birthday.test(day)) return { error: "Write the birthday as YYYY-MM-DD." };
  const links = s("links").split("\n").map((l) => l.trim()).filter(Boolean);
  if (links.length > LIMITS.links) return { error: `At most ${LIMITS.links} links.` };
  for (const l of links) if (l.length > LIMITS.link || !linkHref(l)) return { error: `"${l.slice(0, 60)}" is not a web address.` };
  const notes = s("notes");
  if (notes.length > LIMITS.notes) return { error: `Notes are at most ${LIMITS.notes.toLocaleString("en-US")} characters.` };
  const relationship = (RELATIONSHIPS as readonly string[]).includes(s("relationship")) ? (s("relationship") as Relationship) : "Unclassified";
  return { details: { email, phone, work, birthday: day, links, notes, relationship } };
}

// Details as kept on a contact record; anything malformed reads as empty.
export function detailsOf(contact: Record<string, unknown> | null | undefined): ContactDetails {
  const d = contact?.details as Record<string, unknown> | undefined;
  if (!d || typeof d !== "object") return EMPTY_DETAILS;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const rel = text(d.relationship);
  return {
    email: text(d.email), phone: text(d.phone), work: text(d.work), birthday: text(d.birthday), notes: text(d.notes),
    links: Array.isArray(d.links) ? d.links.filter((l): l is string => typeof l === "string") : [],
    relationship: (RELATIONSHIPS as readonly string[]).includes(rel) ? (rel as Relationship) : "Unclassified",
  };
}
