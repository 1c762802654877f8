// The addresses a Page opens, one rule for the screen and for the
// assistant's edits: a link set on the Page's text (the link editor's), a
// link of a configured block (what the page renders as a link rather than
// as words), and an image's source (the web, or a medium kept in the
// workspace).
import { LINK_KINDS } from "./configure";

// What the link editor sets on the text: web addresses, mail and phone.
const TEXT_LINK = /^(https?:\/\/|mailto:|tel:)/i;
export const textLinkAllowed = (href: string): boolean => TEXT_LINK.test(href.trim());

// Addresses a configured block may open: the web, mail, phone and
// messages; anything else shows as text.
export function safeHref(href: string): string | undefined {
  const h = href.trim();
  return /^(https?:|mailto:|tel:|sms:)/i.test(h) ? h : undefined;
}

// A link of a header or a Links block: an email address or a phone number
// opened as one.
export const linkHref = (kind: string, value: string): string =>
  kind === "email" && !value.startsWith("mailto:") ? `mailto:${value}` : kind === "phone" && !value.startsWith("tel:") ? `tel:${value}` : value;

export const linkKindLabel = (k: string): string => LINK_KINDS.find(([v]) => v === k)?.[1] ?? k;

// The id of a medium kept in the workspace an image names ("fg-local://{id}"
// or the bare id), or null.
export const mediaIdOf = (src: string): string | null => /^(?:fg-local:\/\/)?([A-Za-z0-9._-]+)$/.exec(src.trim())?.[1] ?? null;
export const webImage = (src: string): boolean => /^https?:/i.test(src);

// Whether a value names an address by a scheme ("javascript:…", "https:…")
// once the spaces and control characters a browser skips are taken out; a
// handle ("@rye"), a bare number or a medium's id does not.
export const hasScheme = (value: string): boolean => /^[a-z][a-z0-9+.-]*:/i.test(value.replace(/[\u0000-\u0020\u007f]/g, ""));
