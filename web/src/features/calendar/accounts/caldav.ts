// A CalDAV server as the calendar reaches it: the user's calendars found
// from the account's address (principal, calendar home, the calendars in
// it), a range of events read with one REPORT, and single events written
// with PUT and DELETE under their ETags. Every address the server names is
// resolved against the request it came in and must stay on the account's
// own origin, so a server can never send the credentials elsewhere.
export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;
export type ParseXml = (text: string) => Document;

export interface CalDavAccount {
  // Where discovery starts (the server's address, or the user's principal).
  url: string;
  username: string;
  password: string;
}

export interface RemoteCalendar {
  href: string;
  name: string;
  color: string | null;
  readOnly: boolean;
}

export interface RemoteResource {
  href: string;
  etag: string | null;
  data: string;
}

export class CalDavError extends Error {
  constructor(message: string, readonly status: number | null = null) {
    super(message);
    this.name = "CalDavError";
  }
}

export const OFF_ORIGIN = "The server named an address outside its own, which is not followed.";
export const NOT_CALDAV = "No calendars were found at this address. Check the server address.";
export const BAD_LOGIN = "The server did not accept this user name and password.";
export const CHANGED_THERE = "it was changed there since it was last read. Sync to see the current version.";
export const GONE_THERE = "it is no longer there.";

const DAV = "DAV:";
const CAL = "urn:ietf:params:xml:ns:caldav";
const ICAL_NS = "http://apple.com/ns/ical/";
const MAX_BODY = 64 * 1024 * 1024;

// The account's address with nothing but scheme, host, port and path.
export function accountUrl(raw: string): URL {
  let u: URL;
  try {
    u = new URL(raw.trim());
  } catch {
    throw new CalDavError("Enter the server's address, starting with https://.");
  }
  if (u.protocol !== "https:" && u.protocol !== "http:") throw new CalDavError("Enter the server's address, starting with https://.");
  if (u.username || u.password) throw new CalDavError("Put the user name and password in their own fields, not in the address.");
  u.hash = "";
  u.search = "";
  if (!u.pathname.endsWith("/")) u.pathname += "/";
  return u;
}

// A path the URL parser leaves as it is: from the root, of characters it
// never encodes, without a backslash, query, fragment or dot segment.
const PLAIN_PATH = /^\/(?!\/)[A-Za-z0-9\-._~!$&'()*+,;=:@%/]*$/;
const DOT_SEGMENT = /\/\.\.?(?:\/|$)|%2e/i;

// An address the server named, taken only when it stays on the origin. A
// REPORT names each of thousands of events by such a plain path, which is
// the origin's address with the path as it stands.
export function onOrigin(href: string, base: string, origin: string): string {
  if (PLAIN_PATH.test(href) && !DOT_SEGMENT.test(href) && base.startsWith(`${origin}/`)) return origin + href;
  let u: URL;
  try {
    u = new URL(href, base);
  } catch {
    throw new CalDavError(OFF_ORIGIN);
  }
  if (u.origin !== origin || u.username || u.password) throw new CalDavError(OFF_ORIGIN);
  u.hash = "";
  return u.href;
}

function basicAuth(a: CalDavAccount): string {
  const bytes = new TextEncoder().encode(`${a.username}:${a.password}`);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return `Basic ${btoa(bin)}`;
}

async function readText(res: Response): Promise<string> {
  const text = await res.text();
  if (text.length > MAX_BODY) throw new CalDavError("The server's answer is too large.");
  return text;
}

function statusError(res: Response, what: string): CalDavError {
  if (res.status === 401 || res.status === 403) return new CalDavError(BAD_LOGIN, res.status);
  return new CalDavError(`${what} failed (HTTP ${res.status}).`, res.status);
}

// Walked sibling to sibling: a REPORT of a busy calendar has thousands of
// responses, and building the `children` collection of each element again
// costs more than the walk.
function kids(el: Element, ns: string, name: string): Element[] {
  const out: Element[] = [];
  for (let c = el.firstElementChild; c; c = c.nextElementSibling)
    if (c.localName === name && c.namespaceURI === ns) out.push(c);
  return out;
}
function kid(el: Element | null | undefined, ns: string, name: string): Element | null {
  if (el) for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (c.localName === name && c.namespaceURI === ns) return c;
  return null;
}
const deep = (el: Element, ns: string, name: string) => [...el.getElementsByTagNameNS(ns, name)];

interface PropResponse { href: string; props: Element | null }

// An answer is refused before any parser sees it when its prolog (what
// may come before the root: the XML declaration, comments, processing
// instructions, blanks) holds a document type. That is where entities are
// declared, and WebKit's parser expands them however far they go: an
// answer of 1 KB declaring nested entities made a gigabyte of text and
// held the window for two minutes. A WebDAV answer has no use for one;
// anywhere past the prolog it is not well-formed, which the parser
// reports.
function refuseDoctype(text: string): void {
  let i = 0;
  for (;;) {
    while (i < text.length && " \t\r\n\ufeff".includes(text[i])) i++;
    const end = text.startsWith("<?", i) ? text.indexOf("?>", i + 2) + 2 : text.startsWith("<!--", i) ? text.indexOf("-->", i + 4) + 3 : 0;
    if (end <= 1) break;
    i = end;
  }
  if (text.startsWith("<!", i)) throw new CalDavError(DOCTYPE_REFUSED);
}

const readMultistatus = (text: string, parse: ParseXml) => {
  refuseDoctype(text);
  return multistatus(parse(text));
};

export const NOT_MULTISTATUS = "The server's answer is not a WebDAV multistatus.";
export const NOT_WELL_FORMED = "The server's answer is not well-formed XML.";
export const DOCTYPE_REFUSED = "The server's answer declares a document type, which a WebDAV answer has no use for; it is not read.";

// The <response>s of a multistatus, each with its successful <prop>.
// WebKit's parser answers XML that is not well-formed with what it read
// up to the fault and a <parsererror> put first in the root: an answer cut
// short would otherwise read as a calendar without its later events.
function multistatus(xml: Document): PropResponse[] {
  const root = xml.documentElement;
  if (root?.localName === "parsererror" || root?.firstElementChild?.localName === "parsererror") throw new CalDavError(NOT_WELL_FORMED);
  if (xml.doctype) throw new CalDavError(DOCTYPE_REFUSED);
  if (!root || root.namespaceURI !== DAV || root.localName !== "multistatus") throw new CalDavError(NOT_MULTISTATUS);
  return kids(root, DAV, "response").map((r) => {
    const href = kid(r, DAV, "href")?.textContent?.trim() ?? "";
    const ok = kids(r, DAV, "propstat").find((p) => /\s2\d\d\s/.test(` ${kid(p, DAV, "status")?.textContent ?? ""} `));
    return { href, props: kid(ok, DAV, "prop") };
  });
}

export class CalDavClient {
  readonly origin: string;
  readonly base: string;

  constructor(private readonly account: CalDavAccount, private readonly fetch: Fetch, private readonly parse: ParseXml) {
    const u = accountUrl(account.url);
    this.origin = u.origin;
    this.base = u.href;
  }

  private async send(method: string, url: string, headers: Record<string, string>, body?: string): Promise<Response> {
    const target = onOrigin(url, this.base, this.origin);
    // Redirects are not followed, so the credentials never travel with a
    // hop the check above did not see.
    const res = await this.fetch(target, {
      method, body, redirect: "manual",
      headers: { Authorization: basicAuth(this.account), ...(body !== undefined ? { "Content-Type": headers["Content-Type"] ?? "application/xml; charset=utf-8" } : {}), ...headers },
    });
    return res;
  }

  private async propfind(url: string, depth: "0" | "1", props: string): Promise<{ url: string; responses: PropResponse[] }> {
    let at = onOrigin(url, this.base, this.origin);
    for (let hop = 0; hop < 5; hop++) {
      const res = await this.send("PROPFIND", at, { Depth: depth },
        `<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:c="${CAL}" xmlns:a="${ICAL_NS}"><d:prop>${props}</d:prop></d:propfind>`);
      if (res.status >= 300 && res.status < 400 && res.headers.get("location")) {
        at = onOrigin(res.headers.get("location")!, at, this.origin);
        continue;
      }
      if (res.status !== 207) throw statusError(res, "Reading the server");
      return { url: at, responses: readMultistatus(await readText(res), this.parse) };
    }
    throw new CalDavError("The server redirected too many times.");
  }

  private async hrefProp(url: string, ns: string, name: string): Promise<{ url: string; href: string | null }> {
    const { url: at, responses } = await this.propfind(url, "0", `<${ns === CAL ? "c" : "d"}:${name}/>`);
    const prop = responses.find((r) => r.props)?.props;
    const h = prop ? kid(kid(prop, ns, name), DAV, "href")?.textContent?.trim() : null;
    return { url: at, href: h ? onOrigin(h, at, this.origin) : null };
  }

  // The user's calendars that hold events.
  async discover(): Promise<RemoteCalendar[]> {
    let principal = await this.hrefProp(this.base, DAV, "current-user-principal").catch((e: unknown) => {
      if (e instanceof CalDavError && e.status === 404) return null;
      throw e;
    });
    if (!principal) principal = await this.hrefProp(new URL("/.well-known/caldav", this.origin).href, DAV, "current-user-principal");
    const home = await this.hrefProp(principal.href ?? principal.url, CAL, "calendar-home-set");
    const at = home.href ?? principal.href ?? principal.url;
    const { url, responses } = await this.propfind(at, "1",
      "<d:resourcetype/><d:displayname/><a:calendar-color/><d:current-user-privilege-set/><c:supported-calendar-component-set/>");
    const out: RemoteCalendar[] = [];
    for (const r of responses) {
      if (!r.props || !kid(kid(r.props, DAV, "resourcetype"), CAL, "calendar")) continue;
      const comps = kid(r.props, CAL, "supported-calendar-component-set");
      if (comps && !deep(comps, CAL, "comp").some((c) => c.getAttribute("name")?.toUpperCase() === "VEVENT")) continue;
      const href = onOrigin(r.href, url, this.origin);
      const privs = kid(r.props, DAV, "current-user-privilege-set");
      const granted = privs ? deep(privs, DAV, "privilege").flatMap((p) => [...p.children].map((c) => c.localName)) : null;
      const color = kid(r.props, ICAL_NS, "calendar-color")?.textContent?.trim() || null;
      out.push({
        href,
        name: kid(r.props, DAV, "displayname")?.textContent?.trim() || decodeURIComponent(new URL(href).pathname.split("/").filter(Boolean).pop() ?? "Calendar"),
        color: color && /^#[0-9a-f]{6}([0-9a-f]{2})?$/i.test(color) ? color.slice(0, 7) : null,
        readOnly: granted ? !granted.some((p) => p === "all" || p === "write" || p === "write-content") : false,
      });
    }
    if (!out.length) throw new CalDavError(NOT_CALDAV);
    return out;
  }

  // The calendar's events that overlap [from, to) (ISO instants); with
  // `data: false` only their addresses and ETags (data "").
  async report(calendarHref: string, from: string, to: string, { data = true } = {}): Promise<RemoteResource[]> {
    const utc = (iso: string) => new Date(iso).toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");
    return this.resources(calendarHref, data,
      `<c:calendar-query xmlns:d="DAV:" xmlns:c="${CAL}"><d:prop><d:getetag/>${data ? "<c:calendar-data/>" : ""}</d:prop>` +
      `<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start="${utc(from)}" end="${utc(to)}"/>` +
      `</c:comp-filter></c:comp-filter></c:filter></c:calendar-query>`);
  }

  // These events of the calendar (addresses it named), with their data.
  async multiget(calendarHref: string, hrefs: readonly string[]): Promise<RemoteResource[]> {
    const esc = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const paths = hrefs.map((h) => `<d:href>${esc(new URL(onOrigin(h, this.base, this.origin)).pathname)}</d:href>`).join("");
    return this.resources(calendarHref, true,
      `<c:calendar-multiget xmlns:d="DAV:" xmlns:c="${CAL}"><d:prop><d:getetag/><c:calendar-data/></d:prop>${paths}</c:calendar-multiget>`);
  }

  private async resources(calendarHref: string, data: boolean, query: string): Promise<RemoteResource[]> {
    const res = await this.send("REPORT", calendarHref, { Depth: "1" }, `<?xml version="1.0" encoding="utf-8"?>${query}`);
    if (res.status !== 207) throw statusError(res, "Reading the calendar");
    const base = onOrigin(calendarHref, this.base, this.origin);
    return readMultistatus(await readText(res), this.parse).flatMap((r) => {
      if (!r.props) return [];
      const text = data ? kid(r.props, CAL, "calendar-data")?.textContent : "";
      if (text == null || (data && !text)) return [];
      return [{ href: onOrigin(r.href, base, this.origin), etag: kid(r.props, DAV, "getetag")?.textContent?.trim() || null, data: text }];
    });
  }

  // Creates (etag null: only where nothing is) or replaces (only the
  // version of that ETag) one event; answers its new ETag when the server
  // gives one.
  async put(href: string, ics: string, etag: string | null): Promise<{ etag: string | null }> {
    const res = await this.send("PUT", href, { "Content-Type": "text/calendar; charset=utf-8", ...(etag ? { "If-Match": etag } : { "If-None-Match": "*" }) }, ics);
    if (res.status === 412) throw new CalDavError(CHANGED_THERE, 412);
    if (res.status === 404 && etag) throw new CalDavError(GONE_THERE, 404);
    if (res.status < 200 || res.status > 299) throw statusError(res, "Saving the event");
    return { etag: res.headers.get("etag") };
  }

  // Deletes one event of that ETag; one already gone counts as deleted.
  async remove(href: string, etag: string | null): Promise<void> {
    const res = await this.send("DELETE", href, etag ? { "If-Match": etag } : {});
    if (res.status === 404) return;
    if (res.status === 412) throw new CalDavError(CHANGED_THERE, 412);
    if (res.status < 200 || res.status > 299) throw statusError(res, "Deleting the event");
  }

  // The current ETag of one event, for a write that lost its answer.
  async etagOf(href: string): Promise<string | null> {
    const { responses } = await this.propfind(href, "0", "<d:getetag/>").catch((e: unknown) => {
      if (e instanceof CalDavError && e.status === 404) return { responses: [] as PropResponse[] };
      throw e;
    });
    const p = responses.find((r) => r.props)?.props;
    return p ? kid(p, DAV, "getetag")?.textContent?.trim() || null : null;
  }
}
