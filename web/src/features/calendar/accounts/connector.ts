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
// Per calendar (its address, or the provider's calendar id), then per
// resource name (or event id) within it: two calendars of one account can
// each hold a resource of the same name.
type Versions = Map<string, Map<string, Version>>;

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

// A first read asked for as the account is connected: the window it
// covers and each calendar's answer (by its address).
interface EarlyRead {
  window: { from: string; to: string };
  listings: Map<string, Promise<Outcome<RemoteResource[]>>>;
}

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

  private saveVersions(account: IntegrationAccountRecord, text: string) {
    return this.deps.credentials.set(versionsKey(account.id), text,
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
    // Each calendar's first read is asked for now, while the account and
    // its calendars are kept here.
    const window = this.window();
    const early: EarlyRead = { window, listings: new Map(calendars.map((c) => [c.href, outcome(client.report(c.href, window.from, window.to))])) };
    return this.record("caldav", `${login.username}@${client.origin}`, input.displayName?.trim() || `${login.username} on ${host}`,
      { kind: "caldav", ...login }, calendars.map((c) => ({ remoteCalendarId: c.href, name: c.name, color: c.color, readOnly: c.readOnly })), early);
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
    calendars: { remoteCalendarId: string; name: string; color: string | null; readOnly: boolean }[], early?: EarlyRead): Promise<IntegrationAccountRecord> {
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
    await this.serial(() => this.read(id, early)).catch(() => undefined);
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
    return this.serial(() => this.read(accountId));
  }

  private async read(accountId: string, early?: EarlyRead): Promise<{ read: number }> {
    const p = this.deps.planning;
    // The secret and the versions come from one read of the keychain
    // (each read opens the whole of it).
    const [account, sources, entries] = await Promise.all([p.integrationAccounts.get(accountId), this.sources(accountId),
      this.deps.credentials.readPrefix(secretKey(accountId))]);
    if (!account) throw new Error("This calendar account is not connected.");
    const secret = secretOf(entries[secretKey(accountId)]);
    if (!secret) {
      await p.integrationAccounts.update(accountId, { status: "needs-attention", lastError: SECRET_MISSING });
      throw new Error(SECRET_MISSING);
    }
    const { from, to } = early?.window ?? this.window();
    const kept = entries[versionsKey(accountId)];
    const client = secret.kind === "caldav" ? this.caldav(secret) : null;
    // Each calendar's listing is asked for while this device's events are
    // read: of an account read before only the ETags, else the whole
    // range. A change waiting to be sent has it asked for again after.
    let listings = client
      ? new Map(sources.map((src) => [src.id, early?.listings.get(src.remoteCalendarId!) ??
        outcome(client.report(src.remoteCalendarId!, from, to, { data: !kept }))]))
      : null;
    const sourceIds = sources.map((src) => src.id);
    // One read of the account's events: what waits to be sent, and what
    // each calendar here holds.
    let all = await p.events.ofSources(sourceIds);
    const versions = await versionsOf(kept, sources, async () => all);
    const pending = all.filter((e) => e.externalWrite?.state === "pending" && e.externalWrite.accountId === accountId);
    if (pending.length) {
      // Asked before what is sent now: not taken (their answers come to nothing).
      listings = null;
      const pushed = await this.pushAccount(account, secret, pending, sources, versions);
      if (pushed.sent + pushed.refused) all = await p.events.ofSources(sourceIds);
    }
    // Kept again only when the read changed them: an unchanged calendar
    // costs no write of its 2,000 ETags to the keychain.
    const before = pending.length ? versionsText(versions) : kept;
    let read = 0;
    // Every calendar read first, then the versions kept, then the events
    // imported: an import wakes whatever watches the events (reminders,
    // the open views), and a write of the keychain after it would wait
    // behind their reads. Versions kept for an import that then failed
    // only make the next read take those events again.
    const imports: { sourceId: string; events: ImportedEventInput[] }[] = [];
    try {
      for (const src of sources) {
        // The source's events that came from the calendar, archived ones left out.
        const stored = all.filter((e) => e.sourceId === src.id && e.remoteEventId && e.profileId === this.deps.profileId && !e.archived);
        const here = calendarVersions(versions, src.remoteCalendarId!);
        const events: ImportedEventInput[] = [];
        // Whether the read brought anything the calendar here does not
        // already hold as read.
        let changed = false;
        if (client) {
          const base = new URL(src.remoteCalendarId!);
          const byResource = new Map<string, EventRecord[]>();
          for (const e of stored) {
            const name = e.remoteEventId!.split("#")[0];
            const held = byResource.get(name);
            if (held) held.push(e);
            else byResource.set(name, [e]);
          }
          // The version last read, and every event it made still here as it
          // was read: nothing in it to read again. A version this device
          // wrote is read once, to take the server's own copy.
          const asRead = (r: RemoteResource, name: string) => {
            const known = here.get(name);
            if (!r.etag || known?.etag !== r.etag) return false;
            const held = byResource.get(name) ?? [];
            return known.events === held.length && held.length > 0 && held.every((e) => !e.externalWrite);
          };
          // The listing, then the data of the events that changed (all of
          // it again in one read when most did).
          let resources = listings ? taken(await listings.get(src.id)!)
            : await client.report(src.remoteCalendarId!, from, to, { data: !stored.length });
          const missing = resources.filter((r) => {
            const name = r.data ? null : resourceName(r.href, base);
            return name !== null && !asRead(r, name);
          });
          if (missing.length * 2 > resources.length) resources = await client.report(src.remoteCalendarId!, from, to);
          else if (missing.length) resources = [...resources, ...await client.multiget(src.remoteCalendarId!, missing.map((r) => r.href))];
          for (const r of resources) {
            const name = resourceName(r.href, base);
            if (!name) continue;
            if (asRead(r, name)) {
              events.push(...byResource.get(name)!.map(asInput));
              continue;
            }
            // A listed one without its data: read again just now, or gone meanwhile.
            if (!r.data) continue;
            changed = true;
            let parsed;
            try { parsed = readIcs(r.data); } catch { continue; }
            const master = parsed.events.find((e) => !e.uid.includes("#")) ?? parsed.events[0];
            if (!master) continue;
            const uid = master.uid;
            // Counted only when the import takes this version for all of
            // the resource's events: one whose change waits or was refused
            // keeps what was written here, and must be read again.
            const whole = (byResource.get(name) ?? []).every((e) => !e.externalWrite);
            here.set(name, { etag: r.etag, uid, ...(whole ? { events: parsed.events.length } : {}) });
            for (const e of parsed.events) {
              const { tagNames: _t, uid: own, ...fields } = e;
              events.push({ ...fields, uid: own === uid ? name : `${name}#${own.slice(own.indexOf("#") + 1)}` });
            }
          }
        } else {
          const api = this.google(secret as { kind: "google" } & GoogleTokens);
          for (const e of await api.events(src.remoteCalendarId!, from, to)) {
            here.set(e.remoteId, { etag: e.etag, uid: e.remoteId });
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
        const held = stored.filter((e) => e.externalWrite?.state === "failed" || !overlaps(e, from, to)).map(asInput);
        const heldIds = new Set(held.map((e) => e.uid));
        events.splice(0, events.length, ...events.filter((e) => !heldIds.has(e.uid)), ...held);
        // What the import would archive: stored events the calendar no
        // longer names (a change still waiting to be sent stays).
        const named = new Set(events.map((e) => e.uid));
        const gone = stored.some((e) => !named.has(e.remoteEventId!) && e.externalWrite?.state !== "pending");
        if (changed || gone) imports.push({ sourceId: src.id, events });
      }
      const after = versionsText(versions);
      if (after !== before) await this.saveVersions(account, after);
      // Marked read before the imports for the same reason; one that fails
      // marks it again. The mark and the imports are asked for at once:
      // the store runs its transactions in the order asked, so each import
      // begins as the one before it commits, not behind the reads that the
      // mark's commit wakes (the account's own views).
      const steps: Promise<Outcome<unknown>>[] = [outcome(p.integrationAccounts.update(accountId, { status: "connected", lastError: null, lastSyncedAt: this.now().toISOString() })),
        ...imports.map(({ sourceId, events }) => outcome(p.events.importCalendar({ sourceId, profileId: this.deps.profileId, events, replace: true })))];
      for (const step of await Promise.all(steps)) taken(step);
    } catch (e) {
      // With the time of the last read that went through, not this one's.
      await p.integrationAccounts.update(accountId, { status: "needs-attention", lastError: errorText(e).slice(0, 500),
        lastSyncedAt: account.lastSyncedAt ?? null });
      throw e;
    }
    return { read };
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
      const p = this.deps.planning;
      const total: PushResult = { sent: 0, refused: 0, waiting: 0 };
      const pending = await p.events.pendingExternalWrites();
      for (const id of new Set(pending.map((e) => e.externalWrite!.accountId))) {
        const mine = pending.filter((e) => e.externalWrite!.accountId === id);
        const account = await p.integrationAccounts.get(id);
        const entries = account ? await this.deps.credentials.readPrefix(secretKey(id)) : {};
        const secret = secretOf(entries[secretKey(id)]);
        if (!account || !secret) { total.waiting += mine.length; continue; }
        const sources = await this.sources(id);
        const versions = await versionsOf(entries[versionsKey(id)], sources, () => p.events.ofSources(sources.map((s) => s.id)));
        const r = await this.pushAccount(account, secret, mine, sources, versions);
        total.sent += r.sent; total.refused += r.refused; total.waiting += r.waiting;
      }
      return total;
    });
  }

  // Sends the account's waiting writes in turn; the versions they leave are
  // changed in place and kept.
  private async pushAccount(account: IntegrationAccountRecord, secret: Secret, pending: readonly EventRecord[],
    sources: readonly CalendarSourceRecord[], versions: Versions): Promise<PushResult> {
    const p = this.deps.planning;
    const out: PushResult = { sent: 0, refused: 0, waiting: 0 };
    if (!pending.length) return out;
    const google = secret.kind === "google" ? this.google(secret) : null;
    for (const e of pending) {
      const w = e.externalWrite!;
      const src = sources.find((s) => s.id === w.sourceId);
      const outcome = { op: w.op, stagedAt: w.stagedAt };
      try {
        if (!src) throw new CalDavError("the calendar is no longer connected.", 410);
        const here = calendarVersions(versions, src.remoteCalendarId!);
        const remote = await (google ? this.sendGoogle(google, src, e, here) : this.sendCalDav(this.caldav(secret as CalDavAccount), src, e, here));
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
    await this.saveVersions(account, versionsText(versions));
    if (google) await this.keepTokens(account, google.tokens);
    return out;
  }

  private async sendCalDav(client: CalDavClient, src: CalendarSourceRecord, e: EventRecord, versions: Map<string, Version>): Promise<{ remoteEventId: string } | null> {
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
      versions.set(name, { etag: etag ?? await client.etagOf(href), uid: e.id });
      return { remoteEventId: name };
    }
    const name = e.remoteEventId!;
    if (name.includes("#")) throw new CalDavError(OCCURRENCE_ONLY, 409);
    const href = new URL(name, calendar).href;
    const known = versions.get(name);
    if (op === "delete") {
      await client.remove(href, known?.etag ?? null);
      versions.delete(name);
      return null;
    }
    const ics = await writeIcs(e, { domain: this.deps.domain, method: null, uid: known?.uid ?? e.id });
    const { etag } = await client.put(href, ics, known?.etag ?? await client.etagOf(href));
    versions.set(name, { etag: etag ?? await client.etagOf(href), uid: known?.uid ?? e.id });
    return null;
  }

  private async sendGoogle(api: GoogleCalendar, src: CalendarSourceRecord, e: EventRecord, versions: Map<string, Version>): Promise<{ remoteEventId: string } | null> {
    const op = e.externalWrite!.op;
    if (op === "create" && !e.remoteEventId) {
      const made = await api.insert(src.remoteCalendarId!, e);
      versions.set(made.remoteId, { etag: made.etag, uid: made.remoteId });
      return { remoteEventId: made.remoteId };
    }
    const id = e.remoteEventId!;
    if (op === "delete") {
      await api.remove(src.remoteCalendarId!, id, versions.get(id)?.etag ?? null);
      versions.delete(id);
      return null;
    }
    const done = await api.update(src.remoteCalendarId!, id, e, versions.get(id)?.etag ?? null);
    versions.set(id, { etag: done.etag, uid: id });
    return null;
  }
}

function secretOf(raw: string | null | undefined): Secret | null {
  if (!raw) return null;
  try { return JSON.parse(raw) as Secret; } catch { return null; }
}

// A promise's outcome, so one started early and then not taken leaves no
// unhandled refusal behind.
type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };
const outcome = <T>(p: Promise<T>): Promise<Outcome<T>> =>
  p.then((value) => ({ ok: true as const, value }), (error: unknown) => ({ ok: false as const, error }));
function taken<T>(o: Outcome<T>): T {
  if (!o.ok) throw o.error;
  return o.value;
}

function calendarVersions(v: Versions, calendar: string): Map<string, Version> {
  let here = v.get(calendar);
  if (!here) v.set(calendar, (here = new Map()));
  return here;
}

// Kept as lists of [name, etag, uid, events], so no name a server chose
// becomes an object's key.
type VersionRow = [string, string | null, string, number | null];
const FORMAT = 2;

export function versionsText(v: Versions): string {
  return JSON.stringify({ format: FORMAT, calendars: [...v].map(([calendar, names]) =>
    [calendar, [...names].map(([name, x]): VersionRow => [name, x.etag, x.uid, x.events ?? null])]) });
}

const isRow = (r: unknown): r is VersionRow => Array.isArray(r) && typeof r[0] === "string" && (r[1] === null || typeof r[1] === "string") &&
  typeof r[2] === "string" && (r[3] === null || (typeof r[3] === "number" && Number.isSafeInteger(r[3])));

// The kept versions. An older version of the app kept them by resource
// name alone for the whole account: each goes to the calendars holding an
// event of that name, and one that two calendars hold goes to both. Their
// writes then still send an If-Match (a wrong one is refused there, never
// written over a change made there), and the next read replaces it with
// each calendar's own.
export async function versionsOf(raw: string | null | undefined, sources: readonly CalendarSourceRecord[],
  events: () => Promise<readonly EventRecord[]>): Promise<Versions> {
  const out: Versions = new Map();
  let kept: unknown;
  try { kept = raw ? JSON.parse(raw) : null; } catch { return out; }
  if (!kept || typeof kept !== "object" || Array.isArray(kept)) return out;
  const k = kept as { format?: unknown; calendars?: unknown };
  if (k.format === FORMAT) {
    for (const entry of Array.isArray(k.calendars) ? k.calendars : []) {
      if (!Array.isArray(entry) || typeof entry[0] !== "string" || !Array.isArray(entry[1])) continue;
      const here = calendarVersions(out, entry[0]);
      for (const row of entry[1] as unknown[])
        if (isRow(row)) here.set(row[0], { etag: row[1], uid: row[2], ...(row[3] !== null ? { events: row[3] } : {}) });
    }
    return out;
  }
  const calendarOf = new Map(sources.map((s) => [s.id, s.remoteCalendarId!]));
  const holders = new Map<string, Set<string>>();
  for (const e of await events()) {
    const calendar = e.sourceId ? calendarOf.get(e.sourceId) : undefined;
    if (!calendar || !e.remoteEventId) continue;
    for (const name of new Set([e.remoteEventId, e.remoteEventId.split("#")[0]])) {
      const at = holders.get(name);
      if (at) at.add(calendar);
      else holders.set(name, new Set([calendar]));
    }
  }
  for (const [name, v] of Object.entries(kept as Record<string, unknown>)) {
    const old = v as Partial<Version> | null;
    if (!old || typeof old !== "object" || typeof old.uid !== "string" || !(old.etag === null || typeof old.etag === "string")) continue;
    const version: Version = { etag: old.etag, uid: old.uid, ...(Number.isSafeInteger(old.events) ? { events: old.events } : {}) };
    for (const calendar of holders.get(name) ?? []) calendarVersions(out, calendar).set(name, version);
  }
  return out;
}

// The resource's own name within its calendar, or none for one elsewhere.
// Both addresses are as the client leaves them (normalised, on the
// account's origin), so most are told apart by their text alone.
export function resourceName(href: string, calendar: URL): string | null {
  const at = calendar.href.endsWith("/") ? calendar.href : `${calendar.href}/`;
  if (!calendar.search && href.startsWith(at)) {
    const rest = href.slice(at.length);
    if (!/[/?#]/.test(rest)) return rest || null;
  }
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
