// A Google account's calendars over the provider's calendar interface
// (calendar list, events in a range, insert, update and delete under the
// event's ETag), with the account's tokens; an access token the provider
// refuses is refreshed once through the service, which keeps the client
// secret.
import type { EventRecord, ImportedEventInput } from "../../../core/model/planning";
import type { Fetch } from "./caldav";

export interface GoogleTokens {
  accessToken: string;
  refreshToken: string;
  // ISO time the access token stops working.
  expiresAt: string;
}

export class GoogleError extends Error {
  constructor(message: string, readonly status: number | null = null) {
    super(message);
    this.name = "GoogleError";
  }
}

export const GOOGLE_CHANGED = "it was changed there since it was last read. Sync to see the current version.";

interface GEvent {
  id: string;
  etag?: string;
  status?: string;
  summary?: string;
  description?: string;
  location?: string;
  start?: { dateTime?: string; date?: string; timeZone?: string };
  end?: { dateTime?: string; date?: string; timeZone?: string };
  recurrence?: string[];
}

const dayBefore = (d: string) => new Date(Date.parse(`${d}T00:00:00Z`) - 86_400_000).toISOString().slice(0, 10);
const dayAfter = (d: string) => new Date(Date.parse(`${d}T00:00:00Z`) + 86_400_000).toISOString().slice(0, 10);

export function fieldsOf(g: GEvent): Omit<ImportedEventInput, "uid"> | null {
  const allDay = !!g.start?.date;
  const start = allDay ? g.start!.date! : g.start?.dateTime;
  // The provider's all-day end is the day after the last day.
  const end = allDay ? (g.end?.date ? dayBefore(g.end.date) : start) : g.end?.dateTime ?? start;
  if (!start || !end || Number.isNaN(Date.parse(start)) || Number.isNaN(Date.parse(end))) return null;
  const rule = g.recurrence?.find((r) => /^RRULE:/i.test(r));
  return {
    title: g.summary ?? "", description: g.description ?? null, location: g.location ?? null, allDay,
    startTime: allDay ? start : new Date(start).toISOString(), endTime: allDay ? end! : new Date(end!).toISOString(),
    timezone: allDay ? null : g.start?.timeZone ?? null, recurrence: rule ? rule.replace(/^RRULE:/i, "") : null,
  };
}

export function googleBody(e: EventRecord): GEvent {
  const body: GEvent = { id: "", summary: e.title, description: e.description ?? undefined, location: e.location ?? undefined };
  delete (body as Partial<GEvent>).id;
  if (e.allDay) {
    body.start = { date: e.startTime.slice(0, 10) };
    body.end = { date: dayAfter(e.endTime.slice(0, 10)) };
  } else {
    body.start = { dateTime: e.startTime, ...(e.timezone ? { timeZone: e.timezone } : {}) };
    body.end = { dateTime: e.endTime, ...(e.timezone ? { timeZone: e.timezone } : {}) };
  }
  if (e.recurrence) body.recurrence = [`RRULE:${e.recurrence.replace(/^RRULE:/i, "")}`];
  return body;
}

export class GoogleCalendar {
  constructor(public tokens: GoogleTokens, private readonly fetch: Fetch, private readonly apiBase: string,
    private readonly refresh: (refreshToken: string) => Promise<GoogleTokens>) {}

  private async call(method: string, path: string, init: { body?: unknown; ifMatch?: string | null } = {}, retried = false): Promise<Response> {
    const url = new URL(path.replace(/^\//, ""), this.apiBase.endsWith("/") ? this.apiBase : `${this.apiBase}/`);
    if (url.origin !== new URL(this.apiBase).origin) throw new GoogleError("The calendar address is not the provider's.");
    const res = await this.fetch(url.href, {
      method, redirect: "error",
      headers: {
        Authorization: `Bearer ${this.tokens.accessToken}`,
        ...(init.body !== undefined ? { "Content-Type": "application/json" } : {}),
        ...(init.ifMatch ? { "If-Match": init.ifMatch } : {}),
      },
      body: init.body !== undefined ? JSON.stringify(init.body) : undefined,
    });
    if (res.status === 401 && !retried) {
      this.tokens = await this.refresh(this.tokens.refreshToken);
      return this.call(method, path, init, true);
    }
    if (res.status === 412) throw new GoogleError(GOOGLE_CHANGED, 412);
    if (!res.ok && !(method === "DELETE" && (res.status === 404 || res.status === 410)))
      throw new GoogleError(`The calendar answered HTTP ${res.status}.`, res.status);
    return res;
  }

  // The account is its primary calendar's id (the account's address).
  async account(): Promise<{ id: string; email: string }> {
    const list = await (await this.call("GET", "users/me/calendarList")).json() as { items?: { id: string; primary?: boolean }[] };
    const primary = list.items?.find((c) => c.primary)?.id;
    if (!primary) throw new GoogleError("The provider did not say which account this is.");
    return { id: primary, email: primary };
  }

  async calendars(): Promise<{ id: string; name: string; color: string | null; readOnly: boolean }[]> {
    const list = await (await this.call("GET", "users/me/calendarList")).json() as { items?: { id: string; summary?: string; backgroundColor?: string; accessRole?: string }[] };
    return (list.items ?? []).map((c) => ({
      id: c.id, name: c.summary || c.id,
      color: c.backgroundColor && /^#[0-9a-f]{6}$/i.test(c.backgroundColor) ? c.backgroundColor : null,
      readOnly: !(c.accessRole === "owner" || c.accessRole === "writer"),
    }));
  }

  async events(calendarId: string, from: string, to: string): Promise<{ remoteId: string; etag: string | null; fields: Omit<ImportedEventInput, "uid"> }[]> {
    const q = new URLSearchParams({ timeMin: from, timeMax: to });
    const list = await (await this.call("GET", `calendars/${encodeURIComponent(calendarId)}/events?${q}`)).json() as { items?: GEvent[] };
    return (list.items ?? []).flatMap((g) => {
      const fields = g.status === "cancelled" ? null : fieldsOf(g);
      return fields && g.id ? [{ remoteId: g.id, etag: g.etag ?? null, fields }] : [];
    });
  }

  async insert(calendarId: string, e: EventRecord): Promise<{ remoteId: string; etag: string | null }> {
    const made = await (await this.call("POST", `calendars/${encodeURIComponent(calendarId)}/events`, { body: googleBody(e) })).json() as GEvent;
    if (!made.id) throw new GoogleError("The calendar did not name the event it made.");
    return { remoteId: made.id, etag: made.etag ?? null };
  }

  async update(calendarId: string, id: string, e: EventRecord, etag: string | null): Promise<{ etag: string | null }> {
    const done = await (await this.call("PUT", `calendars/${encodeURIComponent(calendarId)}/events/${encodeURIComponent(id)}`,
      { body: googleBody(e), ifMatch: etag })).json() as GEvent;
    return { etag: done.etag ?? null };
  }

  async remove(calendarId: string, id: string, etag: string | null): Promise<void> {
    await this.call("DELETE", `calendars/${encodeURIComponent(calendarId)}/events/${encodeURIComponent(id)}`, { ifMatch: etag });
  }
}
