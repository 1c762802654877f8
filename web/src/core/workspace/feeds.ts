// Feeds as outside sites write them: RSS 2.0 (with the podcast tags), RSS
// 1.0 and Atom, read from their XML (feedXml.ts) into plain texts. Titles are
// text (an escaped "&lt;" stays "&lt;"); descriptions are HTML and are read
// down to their text. Times are ISO texts or null when a feed's date cannot
// be read.
import { FeedElement, HTML_NAMES, readFeedXml } from "./feedXml";

export interface FeedEnclosure { url: string; type: string | null; length: number | null }

export interface FeedEntry {
  guid: string | null;
  title: string;
  url: string | null;
  summary: string | null;
  imageUrl: string | null;
  author: string | null;
  publishedAt: string | null;
  enclosure: FeedEnclosure | null;
  // Seconds, for podcast episodes.
  duration: number | null;
}

export interface ParsedFeed {
  format: "rss" | "atom" | "rdf";
  title: string;
  siteUrl: string | null;
  description: string | null;
  imageUrl: string | null;
  author: string | null;
  entries: FeedEntry[];
}

export const NOT_A_FEED = "This address does not serve a feed.";

const children = (el: FeedElement, name: string) => el.elements.filter((c) => c.key === name);
// The first child of one of the names, the feed's own element before an
// extension's of the same name (<title> before <itunes:title>).
const child = (el: FeedElement, ...names: string[]) => {
  for (const n of names) {
    const all = children(el, n);
    const hit = all.find((c) => c.namespaceURI === el.namespaceURI) ?? all[0];
    if (hit) return hit;
  }
  return null;
};
const textOf = (el: FeedElement | null) => (el?.textContent ?? "").trim();
// Line breaks and runs of spaces as one space; a no-break space stays.
const oneLine = (s: string) => s.replace(/[ \t\r\n]+/g, " ").trim();

// An absolute web address already in the form the URL parser writes: a
// lower-case host name with a letter in its last label, no port, a path of
// characters no part of the parser changes, no dot segment. Parsing two
// addresses an item took more time than the rest of reading it.
const WRITTEN_AS_PARSED = /^https?:\/\/(?:[a-z0-9-]+\.)*[a-z][a-z0-9-]*\/[A-Za-z0-9\-._~:/?@!$&()*+,;=%]*(?:#[A-Za-z0-9\-._~:/?@!$&()*+,;=%]*)?$/;
const DOT_SEGMENT = /\/\.\.?(?:[/?#]|$)|%(?![0-9A-Fa-f]{2})/;

export function webUrl(raw: string | null | undefined, base?: string | null): string | null {
  if (!raw) return null;
  if (WRITTEN_AS_PARSED.test(raw) && !DOT_SEGMENT.test(raw)) return raw;
  try {
    const u = new URL(raw.trim(), base ?? undefined);
    return u.protocol === "http:" || u.protocol === "https:" ? u.toString() : null;
  } catch {
    return null;
  }
}

const BASIC_NAMES: Record<string, number> = { amp: 38, lt: 60, gt: 62, quot: 34, apos: 39 };

function decodeReferences(s: string): string {
  return s.replace(/&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z]{2,8});/g, (all, ref: string) => {
    let n: number | undefined;
    if (ref[0] === "#") n = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    else n = BASIC_NAMES[ref] ?? HTML_NAMES[ref];
    if (n === undefined) return all;
    return n > 0 && n <= 0x10ffff && (n < 0xd800 || n > 0xdfff) ? String.fromCodePoint(n) : "\uFFFD";
  });
}

// An HTML fragment's text, as a reader would see it: scripts, styles and
// comments dropped, block breaks as spaces, tags removed, references
// decoded. A page-sized parse per summary cost several times the feed's
// own parse; the fragments of a feed need no more than this.
export function htmlText(html: string): string {
  if (!/[<&]/.test(html)) return oneLine(html);
  const text = html
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<\/?(?:br|p|div|li|ul|ol|h[1-6]|tr|td|blockquote)\b[^>]*>/gi, " ")
    .replace(/<\/?[A-Za-z][^>]*>/g, "");
  return oneLine(decodeReferences(text));
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const ZONES: Record<string, number> = { ut: 0, utc: 0, gmt: 0, z: 0, est: -300, edt: -240, cst: -360, cdt: -300, mst: -420, mdt: -360, pst: -480, pdt: -420 };

function iso(ms: number): string | null {
  return Number.isFinite(ms) && Math.abs(ms) <= 8.64e15 ? new Date(ms).toISOString() : null;
}

function zoneMinutes(z: string | undefined): number | null {
  if (!z) return 0;
  const m = /^([+-])(\d{2}):?(\d{2})$/.exec(z);
  if (m) return (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3]));
  const named = ZONES[z.toLowerCase()];
  return named === undefined ? null : named;
}

// RFC 822 dates (RSS) and ISO 8601 / RFC 3339 (Atom, Dublin Core); null for
// anything else rather than a guess.
export function feedDate(raw: string | null | undefined): string | null {
  const s = (raw ?? "").trim();
  if (!s) return null;
  const rfc = /^(?:[A-Za-z]{3,9},?\s+)?(\d{1,2})\s+([A-Za-z]{3})[a-z]*\.?\s+(\d{2,4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*([A-Za-z]{1,5}|[+-]\d{4})?$/.exec(s);
  if (rfc) {
    const month = MONTHS.indexOf(rfc[2].toLowerCase());
    let year = Number(rfc[3]);
    if (rfc[3].length === 2) year += year < 50 ? 2000 : 1900;
    const zone = zoneMinutes(rfc[7]);
    const [d, h, mi, se] = [Number(rfc[1]), Number(rfc[4] ?? 0), Number(rfc[5] ?? 0), Number(rfc[6] ?? 0)];
    if (month < 0 || zone === null || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return null;
    const ms = Date.UTC(year, month, d, h, mi, se);
    if (new Date(Date.UTC(year, month, d)).getUTCDate() !== d) return null;
    return iso(ms - zone * 60_000);
  }
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?\s*(Z|[+-]\d{2}:?\d{2})?)?$/i.exec(s);
  if (!m) return null;
  const [y, mo, d, h, mi, se] = [m[1], m[2], m[3], m[4] ?? "0", m[5] ?? "0", m[6] ?? "0"].map(Number);
  const frac = m[7] ? Math.round(Number(`0.${m[7]}`) * 1000) : 0;
  const zone = zoneMinutes(m[8]?.toUpperCase() === "Z" ? "z" : m[8]);
  if (zone === null || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 60) return null;
  if (new Date(Date.UTC(y, mo - 1, d)).getUTCDate() !== d) return null;
  return iso(Date.UTC(y, mo - 1, d, h, mi, se, frac) - zone * 60_000);
}

// "1:02:03", "62:03" or "3723" seconds.
export function feedDuration(raw: string | null | undefined): number | null {
  const s = (raw ?? "").trim();
  if (!/^\d+(:\d{1,2}){0,2}$/.test(s)) return null;
  return s.split(":").reduce((acc, part) => acc * 60 + Number(part), 0);
}

function attr(el: FeedElement | null, name: string): string | null {
  return el?.getAttribute(name) ?? null;
}

function rssEntry(item: FeedElement, base: string | null): FeedEntry {
  const enclosureEl = child(item, "enclosure");
  const encUrl = webUrl(attr(enclosureEl, "url"), base);
  const len = Number(attr(enclosureEl, "length"));
  const descriptionEl = children(item, "description").find((e) => !e.namespaceURI || !/itunes/.test(e.namespaceURI))
    ?? child(item, "summary", "encoded");
  const link = textOf(children(item, "link").find((e) => !e.namespaceURI || /rss|purl\.org\/rss\/1/.test(e.namespaceURI)) ?? null)
    || attr(child(item, "link"), "href");
  const guidEl = child(item, "guid");
  const image = attr(child(item, "image"), "href") ?? attr(child(item, "thumbnail"), "url")
    ?? children(item, "content").filter((c) => (attr(c, "medium") ?? attr(c, "type") ?? "").startsWith("image")).map((c) => attr(c, "url"))[0]
    ?? (attr(enclosureEl, "type")?.startsWith("image/") ? attr(enclosureEl, "url") : null);
  return {
    guid: textOf(guidEl) || attr(item, "rdf:about") || item.getAttributeNS("http://www.w3.org/1999/02/22-rdf-syntax-ns#", "about") || null,
    title: oneLine(textOf(child(item, "title"))),
    url: webUrl(link, base),
    summary: descriptionEl ? htmlText(descriptionEl.textContent ?? "") || null : null,
    imageUrl: webUrl(image, base),
    author: oneLine(textOf(child(item, "author", "creator"))) || null,
    publishedAt: feedDate(textOf(child(item, "pubdate", "date", "published", "updated"))),
    enclosure: encUrl && !attr(enclosureEl, "type")?.startsWith("image/")
      ? { url: encUrl, type: attr(enclosureEl, "type"), length: Number.isSafeInteger(len) && len >= 0 && attr(enclosureEl, "length") ? len : null }
      : null,
    duration: feedDuration(textOf(child(item, "duration"))),
  };
}

function atomLink(el: FeedElement, base: string | null, rel = "alternate"): string | null {
  const links = children(el, "link");
  const hit = links.find((l) => (attr(l, "rel") ?? "alternate") === rel);
  return webUrl(attr(hit ?? null, "href"), base);
}

function atomText(el: FeedElement | null): string {
  if (!el) return "";
  const type = attr(el, "type") ?? "text";
  if (type === "xhtml") return oneLine(el.textContent ?? "");
  return type === "html" ? htmlText(el.textContent ?? "") : oneLine(el.textContent ?? "");
}

function atomEntry(entry: FeedElement, base: string | null): FeedEntry {
  const enc = children(entry, "link").find((l) => attr(l, "rel") === "enclosure") ?? null;
  const encUrl = webUrl(attr(enc, "href"), base);
  const len = Number(attr(enc, "length"));
  const summary = atomText(child(entry, "summary", "content"));
  return {
    guid: textOf(child(entry, "id")) || null,
    title: atomText(child(entry, "title")),
    url: atomLink(entry, base),
    summary: summary || null,
    imageUrl: webUrl(attr(child(entry, "thumbnail"), "url") ?? attr(child(entry, "image"), "href"), base),
    author: oneLine(textOf(child(child(entry, "author") ?? entry, "name"))) || null,
    publishedAt: feedDate(textOf(child(entry, "published", "updated", "issued", "modified"))),
    enclosure: encUrl ? { url: encUrl, type: attr(enc, "type"), length: Number.isSafeInteger(len) && len >= 0 && attr(enc, "length") ? len : null } : null,
    duration: feedDuration(textOf(child(entry, "duration"))),
  };
}

// `base` is the address the feed was fetched from (relative links).
export function parseFeed(text: string, base: string | null = null): ParsedFeed {
  let root: FeedElement;
  try {
    root = readFeedXml(text.replace(/^\uFEFF/, ""));
  } catch {
    throw new Error(NOT_A_FEED);
  }
  const kind = root.key;
  if (kind === "feed") {
    return {
      format: "atom",
      title: atomText(child(root, "title")),
      siteUrl: atomLink(root, base),
      description: atomText(child(root, "subtitle")) || null,
      imageUrl: webUrl(textOf(child(root, "logo", "icon")), base),
      author: oneLine(textOf(child(child(root, "author") ?? root, "name"))) || null,
      entries: children(root, "entry").map((e) => atomEntry(e, base)),
    };
  }
  if (kind !== "rss" && kind !== "rdf") throw new Error(NOT_A_FEED);
  const channel = child(root, "channel");
  if (!channel) throw new Error(NOT_A_FEED);
  const items = kind === "rss" ? children(channel, "item") : children(root, "item");
  const imageEl = child(channel, "image");
  const channelLink = textOf(children(channel, "link").find((e) => !e.namespaceURI || !/atom/.test(e.namespaceURI)) ?? null);
  const description = textOf(child(channel, "description"));
  return {
    format: kind === "rss" ? "rss" : "rdf",
    title: oneLine(textOf(child(channel, "title"))),
    siteUrl: webUrl(channelLink, base),
    description: description ? htmlText(description) : null,
    imageUrl: webUrl(attr(imageEl, "href") ?? textOf(imageEl ? child(imageEl, "url") : null) ?? null, base)
      ?? webUrl(children(channel, "image").map((i) => attr(i, "href")).find(Boolean), base),
    author: oneLine(textOf(child(channel, "author", "managingeditor", "creator"))) || null,
    entries: items.map((i) => rssEntry(i, base)),
  };
}
