// Connected outside calendars: connecting and disconnecting an account,
// reading its calendars into their sources, and sending the writes staged
// on their events, each settled with the calendar's answer. The account's
// secret (password or tokens) and what it knows of the server's versions
// (each event's ETag) are entries of the account keychain; the synced
// account record holds neither.
import type { CredentialStore } from "../../../core/credentials";
import type { PlanningService } from "../../../core/workspace/planningService";
import type { CalendarSourceRecord, EventRecord, ImportedEventInput, IntegrationAccountRecord } from "../../../core/model/planning";
import { readIcs } from "../../../core/planning/icsRead";
import { writeIcs } from "../../../core/planning/ics";
import { CalDavClient, CalDavError, type CalDavAccount, type Fetch, type ParseXml, type RemoteResource } from "./caldav";
import { GoogleCalendar, GoogleError, type GoogleTokens } from "./google";

// How far around today a refresh reads an outside calendar.
export const READ_BACK_DAYS = 62;
export const READ_AHEAD_DAYS = 366;
const SOURCE_COLORS = ["#4c6ef5", "#12b886", "#f59f00", "#e64980", "#7950f2", "#15aabf"];

export const OCCURRENCE_ONLY = "this occurrence can be changed only together with its series there.";
// An account whose secret is not in the keychain cannot be reached.
export const SECRET_MISSING = "Calendar refresh needs its credential-backed integration.";

export const secretKey = (accountId: string) => `calendar.account.${accountId}`;
export const versionsKey = (accountId: string) => `calendar.account.${accountId}.versions`;

// `events`: how many events a read of that version made and the calendar
// here took as read (none for a version this device wrote, or one read
// while a change of its events waited or was refused).
interface Version { etag: string | null; uid: string; events?: number }
type Versions = Record<string, Version>;

type Secret = ({ kind: "caldav" } & CalDavAccount) | ({ kind: "google" } & GoogleTokens);

export interface ConnectorDeps {
  planning: PlanningService;
  credentials: CredentialStore;
  fetch: Fetch;
  parseXml: ParseXml;
  profileId: string;
  // Names this app in the events it writes (PRODID).
  domain: string;
  now?: () => Date;
  // Google accounts: the service that exchanges and refreshes tokens, and
  // where the provider's calendar interface is.
  google?: { refresh(refreshToken: string): Promise<GoogleTokens>; apiBase: string };
}

export interface PushResult { sent: number; refused: number; waiting: number }

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
// A refusal the user can act on; anything else (the network, the server
// busy) leaves the write waiting for the next try.
const refusal = (e: unknown) =>
  (e instanceof CalDavError || e instanceof GoogleError) && e.status !== null && e.status >= 400 && e.status < 500 && e.status !== 401 && e.status !== 408 && e.status !== 429;

export class CalendarConnector {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: ConnectorDeps) {}

  // One account's work at a time, so two sends never read the same ETag.
  private serial<T>(work: () => Promise<T>): Promise<T> {
    const next = this.queue.then(work, work);
    this.queue = next.catch(() => undefined);
    return next;
  }

  private now = () => (this.deps.now ?? (() => new Date()))();

  private async secret(accountId: string): Promise<Secret | null> {
    return secretOf(await this.deps.credentials.get(secretKey(accountId)));
  }

  private async versions(accountId: string): Promise<Versions> {
    return versionsOf(await this.deps.credentials.get(versionsKey(accountId)));
  }

  private saveVersions(account: IntegrationAccountRecord, v: Versions) {
    return this.deps.credentials.set(versionsKey(account.id), JSON.stringify(v),
      { kind: "config", label: `${account.displayName} versions`, service: "calendar" });
  }

  private caldav(s: CalDavAccount) { return new CalDavClient(s, this.deps.fetch, this.deps.parseXml); }

  // Finds the calendars, then keeps the secret, then the account and its
  // calendars; a step that fails undoes the ones before it.
  async connectCalDav(input: CalDavAccount & { displayName?: string }): Promise<IntegrationAccountRecord> {
    const login: CalDavAccount = { url: input.url.trim(), username: input.username.trim(), password: input.password };
    const client = this.caldav(login);
    const calendars = await client.discover();
    const host = new URL(client.base).host;
    return this.record("caldav", `${login.username}@${client.origin}`, input.displayName?.trim() || `${login.username} on ${host}`,
      { kind: "caldav", ...login }, calendars.map((c) => ({ remoteCalendarId: c.href, name: c.name, color: c.color, readOnly: c.readOnly })));
  }

  async connectGoogle(tokens: GoogleTokens): Promise<IntegrationAccountRecord> {
    const api = this.google(tokens);
    const [me, calendars] = [await api.account(), await api.calendars()];
    return this.record("google", me.id, me.email, { kind: "google", ...tokens },
      calendars.map((c) => ({ remoteCalendarId: c.id, name: c.name, color: c.color, readOnly: c.readOnly })));
  }

  private google(tokens: GoogleTokens) {
    if (!this.deps.google) throw new Error("Google Calendar integration is not available.");
    return new GoogleCalendar(tokens, this.deps.fetch, this.deps.google.apiBase, this.deps.google.refresh);
  }

  private async record(provider: "caldav" | "google", remoteAccountId: string, displayName: string, secret: Secret,
    calendars: { remoteCalendarId: string; name: string; color: string | null; readOnly: boolean }[]): Promise<IntegrationAccountRecord> {
    const p = this.deps.planning;
    const known = (await p.integrationAccounts.list()).find((a) => a.provider === provider && a.remoteAccountId === remoteAccountId);
    if (known) throw new Error(`${known.displayName} is already connected.`);
    const id = crypto.randomUUID();
    await this.deps.credentials.set(secretKey(id), JSON.stringify(secret), { kind: "secret", label: displayName, service: "calendar" });
    let account: IntegrationAccountRecord;
    try {
      account = await p.integrationAccounts.create({ id, provider, remoteAccountId, displayName, canWrite: calendars.some((c) => !c.readOnly),
        profileId: this.deps.profileId });
      for (const [i, c] of calendars.entries())
        await p.calendarSources.create({ name: c.name, kind: provider, color: c.color ?? SOURCE_COLORS[i % SOURCE_COLORS.length],
          accountId: id, remoteCalendarId: c.remoteCalendarId, readOnly: c.readOnly, profileId: this.deps.profileId });
    } catch (e) {
      await p.integrationAccounts.remove(id).catch(() => undefined);
      await this.deps.credentials.remove(secretKey(id)).catch(() => undefined);
      throw e;
    }
    await this.refresh(id).catch(() => undefined);
    return account;
  }

  // The secret first: an account whose secret could not be removed stays,
  // so disconnecting can be tried again.
  disconnect(accountId: string): Promise<void> {
    return this.serial(async () => {
      await this.deps.credentials.remove(secretKey(accountId));
      await this.deps.credentials.remove(versionsKey(accountId));
      await this.deps.planning.integrationAccounts.remove(accountId);
    });
  }

  private window() {
    const t = this.now().getTime();
    return { from: new Date(t - READ_BACK_DAYS * 86_400_000).toISOString(), to: new Date(t + READ_AHEAD_DAYS * 86_400_000).toISOString() };
  }

  private async sources(accountId: string): Promise<CalendarSourceRecord[]> {
    return (await this.deps.planning.calendarSources.list()).filter((s) => s.accountId === accountId && s.remoteCalendarId);
  }

  // Sends what waits, then reads every calendar of the account over the
  // window into its source. Events of the source outside the window are
  // handed back unchanged, so only what the calendar no longer has leaves.
  refresh(accountId: string): Promise<{ read: number }> {
    return this.serial(async () => {
      const account = await this.deps.planning.integrationAccounts.get(accountId);
      if (!account) throw new Error("This calendar account is not connected.");
      // The secret and the versions in one read of the keychain (each read
      // opens the whole of it); only the two keys are taken from it.
      const entries = await this.deps.credentials.readPrefix(secretKey(accountId));
      const secret = secretOf(entries[secretKey(accountId)]);
      if (!secret) {
        await this.deps.planning.integrationAccounts.update(accountId, { status: "needs-attention", lastError: SECRET_MISSING });
        throw new Error(SECRET_MISSING);
      }
      const pushed = await this.pushAccount(account, secret);
      const { from, to } = this.window();
      // A push that sent, refused or kept anything may have changed them.
      const versions = pushed.sent + pushed.refused + pushed.waiting ? await this.versions(accountId) : versionsOf(entries[versionsKey(accountId)]);
      // Kept again only when the read changed them: an unchanged calendar
      // costs no write of its 2,000 ETags to the keychain.
      const before = JSON.stringify(versions);
      let read = 0;
      try {
        for (const src of await this.sources(accountId)) {
          const stored = await this.stored(src);
          const events: ImportedEventInput[] = [];
          // Whether the read brought anything the calendar here does not
          // already hold as read.
          let changed = false;
          if (secret.kind === "caldav") {
            const client = this.caldav(secret);
            const base = new URL(src.remoteCalendarId!);
            const byResource = new Map<string, EventRecord[]>();
            for (const e of stored) {
              const name = e.remoteEventId!.split("#")[0];
              const here = byResource.get(name);
              if (here) here.push(e);
              else byResource.set(name, [e]);
            }
            // The version last read, and every event it made still here as it
            // was read: nothing in it to read again. A version this device
            // wrote is read once, to take the server's own copy.
            const asRead = (r: RemoteResource) => {
              if (!r.etag) return false;
              const name = resourceName(r.href, base), known = name ? versions[name] : undefined;
              if (known?.etag !== r.etag) return false;
              const here = byResource.get(name!) ?? [];
              return known.events === here.length && here.length > 0 && here.every((e) => !e.externalWrite);
            };
            // A calendar read before: the addresses and ETags of its events
            // first, then the data of those that changed (all of it again in
            // one read when most did).
            let resources: RemoteResource[];
            if (stored.length) {
              const listed = await client.report(src.remoteCalendarId!, from, to, { data: false });
              const stale = listed.filter((r) => !asRead(r));
              resources = stale.length * 2 > listed.length ? await client.report(src.remoteCalendarId!, from, to)
                : stale.length ? [...listed, ...await client.multiget(src.remoteCalendarId!, stale.map((r) => r.href))] : listed;
            } else {
              resources = await client.report(src.remoteCalendarId!, from, to);
            }
            for (const r of resources) {
              // A listed one without its data: read again just now, or gone meanwhile.
              if (!r.data && !asRead(r)) continue;
              const name = resourceName(r.href, base);
              if (!name) continue;
              if (asRead(r)) {
                events.push(...byResource.get(name)!.map(asInput));
                continue;
              }
              changed = true;
              let parsed;
              try { parsed = readIcs(r.data); } catch { continue; }
              const master = parsed.events.find((e) => !e.uid.includes("#")) ?? parsed.events[0];
              if (!master) continue;
              const uid = master.uid;
              // Counted only when the import takes this version for all of
              // the resource's events: one whose change waits or was refused
              // keeps what was written here, and must be read again.
              const taken = (byResource.get(name) ?? []).every((e) => !e.externalWrite);
              versions[name] = { etag: r.etag, uid, ...(taken ? { events: parsed.events.length } : {}) };
              for (const e of parsed.events) {
                const { tagNames: _t, uid: own, ...fields } = e;
                events.push({ ...fields, uid: own === uid ? name : `${name}#${own.slice(own.indexOf("#") + 1)}` });
              }
            }
          } else {
            const api = this.google(secret);
            for (const e of await api.events(src.remoteCalendarId!, from, to)) {
              versions[e.remoteId] = { etag: e.etag, uid: e.remoteId };
              events.push({ ...e.fields, uid: e.remoteId });
            }
            await this.keepTokens(account, api.tokens);
            changed = true;
          }
          read += events.length;
          // The source's stored events a read must not change, as they are:
          // those the window did not cover, and those whose refused change
          // is still shown (until it is dismissed, the user sees what they
          // wrote beside the calendar's refusal).
          const kept = stored.filter((e) => e.externalWrite?.state === "failed" || !overlaps(e, from, to)).map(asInput);
          const keptIds = new Set(kept.map((e) => e.uid));
          events.splice(0, events.length, ...events.filter((e) => !keptIds.has(e.uid)), ...kept);
          // What the import would archive: stored events the calendar no
          // longer names (a change still waiting to be sent stays).
          const named = new Set(events.map((e) => e.uid));
          const gone = stored.some((e) => !named.has(e.remoteEventId!) && e.externalWrite?.state !== "pending");
          if (changed || gone)
            await this.deps.planning.events.importCalendar({ sourceId: src.id, profileId: this.deps.profileId, events, replace: true });
        }
      } catch (e) {
        await this.deps.planning.integrationAccounts.update(accountId, { status: "needs-attention", lastError: errorText(e).slice(0, 500) });
        throw e;
      }
      if (JSON.stringify(versions) !== before) await this.saveVersions(account, versions);
      await this.deps.planning.integrationAccounts.update(accountId, { status: "connected", lastError: null, lastSyncedAt: this.now().toISOString() });
      return { read };
    });
  }

  // The source's events that came from the calendar, archived ones left out.
  private async stored(src: CalendarSourceRecord): Promise<EventRecord[]> {
    const all = await this.deps.planning.events.list({ profileId: this.deps.profileId });
    return all.filter((e) => e.sourceId === src.id && e.remoteEventId);
  }

  private async keepTokens(account: IntegrationAccountRecord, tokens: GoogleTokens) {
    const now = await this.secret(account.id);
    if (now?.kind === "google" && now.accessToken !== tokens.accessToken)
      await this.deps.credentials.set(secretKey(account.id), JSON.stringify({ kind: "google", ...tokens }),
        { kind: "secret", label: account.displayName, service: "calendar" });
  }

  // Every account's waiting writes.
  push(): Promise<PushResult> {
    return this.serial(async () => {
      const total: PushResult = { sent: 0, refused: 0, waiting: 0 };
      const pending = await this.deps.planning.events.pendingExternalWrites();
      const accounts = new Set(pending.map((e) => e.externalWrite!.accountId));
      for (const id of accounts) {
        const account = await this.deps.planning.integrationAccounts.get(id);
        const secret = account ? await this.secret(id) : null;
        if (!account || !secret) { total.waiting += pending.filter((e) => e.externalWrite!.accountId === id).length; continue; }
        const r = await this.pushAccount(account, secret);
        total.sent += r.sent; total.refused += r.refused; total.waiting += r.waiting;
      }
      return total;
    });
  }

  private async pushAccount(account: IntegrationAccountRecord, secret: Secret): Promise<PushResult> {
    const p = this.deps.planning;
    const out: PushResult = { sent: 0, refused: 0, waiting: 0 };
    const pending = (await p.events.pendingExternalWrites()).filter((e) => e.externalWrite!.accountId === account.id);
    if (!pending.length) return out;
    const versions = await this.versions(account.id);
    const sources = await this.sources(account.id);
    const google = secret.kind === "google" ? this.google(secret) : null;
    for (const e of pending) {
      const w = e.externalWrite!;
      const src = sources.find((s) => s.id === w.sourceId);
      const outcome = { op: w.op, stagedAt: w.stagedAt };
      try {
        if (!src) throw new CalDavError("the calendar is no longer connected.", 410);
        const remote = await (google ? this.sendGoogle(google, src, e, versions) : this.sendCalDav(this.caldav(secret as CalDavAccount), src, e, versions));
        await p.events.settleExternalWrite(e.id, { ...outcome, ok: true }, remote);
        out.sent++;
      } catch (err) {
        if (!refusal(err)) {
          out.waiting++;
          await p.integrationAccounts.update(account.id, { status: "needs-attention", lastError: errorText(err).slice(0, 500) }).catch(() => undefined);
          break;
        }
        await p.events.settleExternalWrite(e.id, { ...outcome, ok: false, error: errorText(err).slice(0, 500) });
        out.refused++;
      }
    }
    await this.saveVersions(account, versions);
    if (google) await this.keepTokens(account, google.tokens);
    return out;
  }

  private async sendCalDav(client: CalDavClient, src: CalendarSourceRecord, e: EventRecord, versions: Versions): Promise<{ remoteEventId: string } | null> {
    const op = e.externalWrite!.op;
    const calendar = src.remoteCalendarId!;
    if (op === "create" && !e.remoteEventId) {
      const name = `${encodeURIComponent(e.id)}.ics`;
      const href = new URL(name, calendar).href;
      const ics = await writeIcs(e, { domain: this.deps.domain, method: null, uid: e.id });
      let etag: string | null;
      try {
        ({ etag } = await client.put(href, ics, null));
      } catch (err) {
        // Only this event makes a resource of its own id: one already there
        // is this create whose answer was lost, and it takes these fields.
        if (!(err instanceof CalDavError && err.status === 412)) throw err;
        ({ etag } = await client.put(href, ics, await client.etagOf(href)));
      }
      versions[name] = { etag: etag ?? await client.etagOf(href), uid: e.id };
      return { remoteEventId: name };
    }
    const name = e.remoteEventId!;
    if (name.includes("#")) throw new CalDavError(OCCURRENCE_ONLY, 409);
    const href = new URL(name, calendar).href;
    const known = versions[name];
    if (op === "delete") {
      await client.remove(href, known?.etag ?? null);
      delete versions[name];
      return null;
    }
    const ics = await writeIcs(e, { domain: this.deps.domain, method: null, uid: known?.uid ?? e.id });
    const { etag } = await client.put(href, ics, known?.etag ?? await client.etagOf(href));
    versions[name] = { etag: etag ?? await client.etagOf(href), uid: known?.uid ?? e.id };
    return null;
  }

  private async sendGoogle(api: GoogleCalendar, src: CalendarSourceRecord, e: EventRecord, versions: Versions): Promise<{ remoteEventId: string } | null> {
    const op = e.externalWrite!.op;
    if (op === "create" && !e.remoteEventId) {
      const made = await api.insert(src.remoteCalendarId!, e);
      versions[made.remoteId] = { etag: made.etag, uid: made.remoteId };
      return { remoteEventId: made.remoteId };
    }
    const id = e.remoteEventId!;
    if (op === "delete") {
      await api.remove(src.remoteCalendarId!, id, versions[id]?.etag ?? null);
      delete versions[id];
      return null;
    }
    const done = await api.update(src.remoteCalendarId!, id, e, versions[id]?.etag ?? null);
    versions[id] = { etag: done.etag, uid: id };
    return null;
  }
}

function secretOf(raw: string | null | undefined): Secret | null {
  if (!raw) return null;
  try { return JSON.parse(raw) as Secret; } catch { return null; }
}

function versionsOf(raw: string | null | undefined): Versions {
  try { return raw ? (JSON.parse(raw) as Versions) : {}; } catch { return {}; }
}

// The resource's own name within its calendar, or none for one elsewhere.
export function resourceName(href: string, calendar: URL): string | null {
  const u = new URL(href);
  const base = calendar.pathname.endsWith("/") ? calendar.pathname : `${calendar.pathname}/`;
  if (u.origin !== calendar.origin || !u.pathname.startsWith(base)) return null;
  const rest = u.pathname.slice(base.length);
  return rest && !rest.includes("/") ? rest : null;
}

// A stored event handed back to an import as it is.
const asInput = (e: EventRecord): ImportedEventInput => ({
  uid: e.remoteEventId!, title: e.title, description: e.description, startTime: e.startTime, endTime: e.endTime, allDay: e.allDay,
  color: e.color, location: e.location, tagIds: e.tagIds, recurrence: e.recurrence, excludeDates: e.excludeDates,
  timezone: e.timezone, reminder: e.reminder, meetingUrl: e.meetingUrl,
});

function overlaps(e: EventRecord, from: string, to: string): boolean {
  if (e.recurrence) return true;
  const start = e.allDay ? `${e.startTime.slice(0, 10)}T00:00:00.000Z` : e.startTime;
  const end = e.allDay ? `${e.endTime.slice(0, 10)}T23:59:59.000Z` : e.endTime;
  return end >= from && start < to;
}
