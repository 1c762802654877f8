// The owner's scheduling links over the record store: link records kept in
// "schedulingLinks", busy times from the calendar, sealed publication to the
// service, revocation, and bookings received turned into an event, a person
// and a participation in one transaction. Identifiers come from the claim,
// so two devices receiving the same booking write the same records.
import { live } from "../../model/records";
import type { Rec } from "../../model/records";
import type { EventRecord, Expansion, OccurrenceWindow } from "../../model/planning";
import type { RecordStore } from "../../store/records";
import type {
  BusyTime, Coverage, LinkInput, Materialized, ReceivedClaim, SchedulingAdapter, SchedulingLink,
} from "../../store/scheduling";
import type { StoreChanges } from "../../workspace/changes";
import { statusLine, type LinkCondition, type StatusLine } from "./status";

export type Requester = (path: string, init: { method: string; body?: string }) => Promise<Response>;

export interface SchedulingDeps {
  store: RecordStore;
  changes: StoreChanges;
  now: () => string;
  engine: () => Promise<SchedulingAdapter>;
  expand: (events: readonly EventRecord[], window: OccurrenceWindow) => Expansion;
  request: Requester;
  // Where guests open the booking page.
  pageOrigin: () => string;
  // Whether this device's changes are still on their way to the service.
  syncing?: () => boolean;
  booked?: (detail: { linkId: string; eventId: string }) => void;
  // A room with a lobby made at the rooms service; its id.
  makeRoom?: () => Promise<string>;
}

export interface ServiceCoverage { version: number; claims: number; openSlots: number; revoked: boolean }

export interface SchedulingService {
  links(): Promise<SchedulingLink[]>;
  save(input: LinkInput, id?: string | null): Promise<SchedulingLink>;
  address(link: SchedulingLink): string;
  busy(link: SchedulingLink): Promise<BusyTime[]>;
  publish(id: string): Promise<SchedulingLink>;
  revoke(id: string): Promise<SchedulingLink>;
  // New bookings of a link from the service, written once; how many were new.
  receive(id: string): Promise<number>;
  materialize(link: SchedulingLink, claim: ReceivedClaim): Promise<boolean>;
  status(id: string): Promise<StatusLine & { coverage: Coverage | null }>;
  // Receives and republishes what needs it, for every link.
  refresh(): Promise<void>;
  subscribe(listener: () => void): () => void;
}

export const COLLECTION = "schedulingLinks";
export const REVOKE_FAILED = "The link couldn’t be revoked. Check your connection and try again.";
export const ROOM_FAILED = "The video room couldn’t be made. Check your connection and try again.";
const DAY = 86_400_000;
const MAX_BUSY = 2000;

// The busy times a link publishes: the events' occurrences from a day
// before `now` to the horizon and two days more (only the link's own
// bookings when it does not block busy times), ordered by start, then end.
export function busyTimes(link: SchedulingLink, events: readonly EventRecord[], now: number, expand: SchedulingDeps["expand"]): BusyTime[] {
  const { occurrences } = expand(events, {
    from: new Date(now - DAY).toISOString(), to: new Date(now + (link.horizonDays + 2) * DAY).toISOString(),
    limit: MAX_BUSY, timezone: link.timezone,
  });
  const mine = `booking-${link.id}-`;
  const out: { time: BusyTime; start: number; end: number }[] = [];
  let ordered = true;
  for (const o of occurrences) {
    const booking = String(o.seriesId).startsWith(mine);
    if (!link.blockBusy && !booking) continue;
    const time: BusyTime = o.allDay ? { start: o.startDay, end: o.endDay, allDay: true, booking } : { start: o.start, end: o.end, allDay: false, booking };
    const at = (t: string) => (time.allDay ? Date.parse(`${t}T00:00:00Z`) : Date.parse(t));
    const b = { time, start: at(time.start), end: at(time.end) };
    const last = out.at(-1);
    if (last && (last.start > b.start || (last.start === b.start && last.end > b.end))) ordered = false;
    out.push(b);
  }
  // The expansion comes ordered by start already, all-day days placed at
  // their UTC midnight here; each time is read once, and sorted only when
  // it is not.
  if (!ordered) out.sort((a, b) => a.start - b.start || a.end - b.end);
  return out.slice(0, MAX_BUSY).map((b) => b.time);
}

class JsonText {
  constructor(readonly text: string) {}
}

export class ScheduleServiceError extends Error {
  constructor(readonly code: string, readonly status: number | undefined, message: string) {
    super(message);
    this.name = "ScheduleServiceError";
  }
}

export function schedulingService(deps: SchedulingDeps): SchedulingService {
  const conditions = new Map<string, LinkCondition>();
  const remote = new Map<string, ServiceCoverage>();
  const listeners = new Set<() => void>();
  const running = new Map<string, Promise<unknown>>();
  const notify = () => { for (const l of listeners) l(); };
  const condition = (id: string): LinkCondition => {
    let c = conditions.get(id);
    if (!c) conditions.set(id, (c = { activity: null, failed: false, unsupported: false, pending: false, syncing: false, waitingForOthers: false }));
    return c;
  };
  const set = (id: string, patch: Partial<LinkCondition>) => { Object.assign(condition(id), patch); notify(); };

  // Events written here or synced from elsewhere change what is free.
  deps.changes.subscribe((names) => {
    if (!names.has("events")) return;
    for (const c of conditions.values()) c.pending = true;
    notify();
  });

  // `body` is sent as JSON; a text already JSON (the sealed publication as
  // the engine wrote it) goes as it is.
  async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
    let res: Response;
    try {
      res = await deps.request(path, { method, body: body === undefined ? undefined : body instanceof JsonText ? body.text : JSON.stringify(body) });
    } catch (e) {
      throw new ScheduleServiceError("service_unreachable", undefined, e instanceof Error ? e.message : String(e));
    }
    const o = (await res.json().catch(() => ({}))) as Rec;
    if (!res.ok) {
      const code = typeof o.code === "string" ? o.code : `service_request_failed_${res.status}`;
      throw new ScheduleServiceError(code, res.status, typeof o.error === "string" ? o.error : code);
    }
    return o as T;
  }
  const path = (link: SchedulingLink, rest = "") => `/api/v1/schedule/${encodeURIComponent(link.slug)}${rest}`;

  const get = async (id: string) => {
    const l = await deps.store.transaction((tx) => tx.get(COLLECTION, id));
    if (!l || !live(l)) throw new Error("scheduling_link_not_found");
    return l as unknown as SchedulingLink;
  };
  const put = async (link: SchedulingLink, collections: string[] = [COLLECTION]) => {
    await deps.store.transaction((tx) => tx.put(COLLECTION, link));
    deps.changes.report(collections);
    return link;
  };

  // One run per link at a time: a second ask waits for the first.
  function serial<T>(id: string, work: () => Promise<T>): Promise<T> {
    const before = running.get(id) ?? Promise.resolve();
    const next = before.catch(() => undefined).then(work);
    running.set(id, next);
    return next;
  }

  async function busy(link: SchedulingLink): Promise<BusyTime[]> {
    const events = (await deps.store.transaction((tx) => tx.all("events")))
      .filter((e) => live(e) && !e.archived) as unknown as EventRecord[];
    return busyTimes(link, events, Date.parse(deps.now()), deps.expand);
  }

  async function publishNow(id: string): Promise<SchedulingLink> {
    const engine = await deps.engine();
    let link = await get(id);
    if (link.revokedAt) throw new Error("scheduling_link_revoked");
    set(id, { activity: "publishing" });
    try {
      const times = await busy(link);
      let version = Math.max(link.publishedVersion ?? 0, remote.get(id)?.version ?? 0) + 1;
      for (let attempt = 0; ; attempt++) {
        const publication = engine.publishLinkSealed({ link, busy: times, version, now: deps.now() });
        try {
          const answer = await call<ServiceCoverage>("PUT", path(link), new JsonText(publication.text));
          remote.set(id, answer);
          link = { ...(await get(id)), publishedVersion: version, publishedAt: deps.now(), coveredUntil: publication.coverage.until, updatedAt: deps.now() };
          await put(link);
          set(id, { failed: false, pending: false, unsupported: false, waitingForOthers: false });
          return link;
        } catch (e) {
          // Another device published meanwhile: continue after its version.
          if (e instanceof ScheduleServiceError && e.code === "version_stale" && attempt === 0) {
            const seen = await call<ServiceCoverage>("GET", path(link, "/coverage"));
            version = seen.version + 1;
            continue;
          }
          if (e instanceof ScheduleServiceError && e.code === "publication_unsupported") set(id, { unsupported: true });
          if (e instanceof ScheduleServiceError && e.code === "link_revoked") await put(engine.revokeLink({ link, now: deps.now() }));
          throw e;
        }
      }
    } catch (e) {
      set(id, { failed: true });
      throw e;
    } finally {
      set(id, { activity: null });
    }
  }

  async function materialize(link: SchedulingLink, claim: ReceivedClaim): Promise<boolean> {
    const engine = await deps.engine();
    const made = await deps.store.transaction(async (tx) => {
      const current = (await tx.get(COLLECTION, link.id)) as SchedulingLink | undefined;
      const base = current ?? link;
      const seen = new Set(base.claimsSeen ?? []);
      const eventId = engine.bookingEventId({ linkId: link.id, claimId: claim.claimId });
      // An event already made from the claim (even one its owner deleted
      // since) is never made again.
      if (await tx.get("events", eventId)) {
        if (!seen.has(claim.claimId)) await tx.put(COLLECTION, { ...base, claimsSeen: [...seen, claim.claimId], updatedAt: deps.now() });
        return null;
      }
      const persons = (await tx.all("persons")).filter(live);
      const m: Materialized = engine.materializeBooking({ link: base, claim, persons, now: deps.now() });
      await tx.put("events", m.event);
      if (m.person && !(await tx.get("persons", String(m.person.id)))) await tx.put("persons", m.person);
      if (!(await tx.get("participations", String(m.participation.id)))) await tx.put("participations", m.participation);
      await tx.put(COLLECTION, { ...base, claimsSeen: [...seen, claim.claimId], updatedAt: deps.now() });
      return m;
    });
    deps.changes.report(made ? ["events", "persons", "participations", COLLECTION] : [COLLECTION]);
    if (made) deps.booked?.({ linkId: link.id, eventId: made.eventId });
    return !!made;
  }

  async function receiveNow(id: string): Promise<number> {
    const link = await get(id);
    if (link.revokedAt || !link.publishedAt) return 0;
    const { claims } = await call<{ claims: ReceivedClaim[] }>("GET", path(link, "/claims"));
    const seen = new Set(link.claimsSeen ?? []);
    const fresh = claims.filter((c) => !seen.has(c.claimId));
    if (!fresh.length) return 0;
    set(id, { activity: "receiving" });
    let added = 0;
    try {
      for (const c of fresh) if (await materialize(link, c)) added++;
    } finally {
      set(id, { activity: null });
    }
    return added;
  }

  async function links(): Promise<SchedulingLink[]> {
    const all = await deps.store.transaction((tx) => tx.all(COLLECTION));
    return (all.filter(live) as unknown as SchedulingLink[]).sort((a, b) => a.createdAt.localeCompare(b.createdAt) || a.id.localeCompare(b.id));
  }

  return {
    links,
    async save(input, id) {
      const engine = await deps.engine();
      const existing = id ? await get(id) : null;
      // A link's room is made once, when the option is first turned on; its
      // secret is made by the engine and never sent to the service.
      if (input.videoRoom && !(existing?.videoRoom && existing.meetingRoomId)) {
        let roomId: string;
        try {
          if (!deps.makeRoom) throw new Error("no rooms service");
          roomId = await deps.makeRoom();
        } catch {
          throw new ScheduleServiceError("room_unavailable", undefined, ROOM_FAILED);
        }
        input = { ...input, meetingRoomId: roomId, meetingOrigin: deps.pageOrigin().replace(/\/+$/, "") };
      }
      const link = engine.createLink({ input, existing, now: deps.now() });
      await put(link);
      // A changed link's published times are no longer its times.
      if (existing?.publishedAt) set(link.id, { pending: true });
      return link;
    },
    address(link) {
      const origin = deps.pageOrigin();
      return `${origin}/schedule/${link.slug}#${link.secret}`;
    },
    busy,
    publish: (id) => serial(id, () => publishNow(id)),
    async revoke(id) {
      return serial(id, async () => {
        const engine = await deps.engine();
        const link = await get(id);
        try {
          await call("DELETE", path(link));
        } catch (e) {
          throw new ScheduleServiceError(e instanceof ScheduleServiceError ? e.code : "service_unreachable", undefined, REVOKE_FAILED);
        }
        const revoked = await put(engine.revokeLink({ link, now: deps.now() }));
        notify();
        return revoked;
      });
    },
    receive: (id) => serial(id, () => receiveNow(id)),
    materialize,
    async status(id) {
      const engine = await deps.engine();
      const link = await get(id);
      const coverage = engine.publicationCoverage({ link, now: deps.now() });
      const c = { ...condition(id), syncing: deps.syncing?.() ?? false };
      const r = remote.get(id);
      c.waitingForOthers = !!r && r.version > (link.publishedVersion ?? 0);
      return { ...statusLine(link, coverage, c, Date.parse(deps.now())), coverage };
    },
    async refresh() {
      for (const link of await links()) {
        if (link.revokedAt || !link.publishedAt) continue;
        try {
          const r = await call<ServiceCoverage>("GET", path(link, "/coverage"));
          remote.set(link.id, r);
          if (r.revoked) { await put((await deps.engine()).revokeLink({ link, now: deps.now() })); continue; }
          const added = await serial(link.id, () => receiveNow(link.id));
          const engine = await deps.engine();
          const fresh = await get(link.id);
          const coverage = engine.publicationCoverage({ link: fresh, now: deps.now() });
          if (added || condition(link.id).pending || coverage.state === "outOfDate")
            await serial(link.id, () => publishNow(link.id));
        } catch {
          // The status line says so; the next refresh tries again.
        }
      }
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
