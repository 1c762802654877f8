// The planning service over the record store: events (through the engine's
// planning family, which also expands them), people and participations,
// routines, activities, holidays and the calendar settings.
import { live } from "../model/records";
import { compareText } from "../store/query";
import type { HolidaysAdapter, PeopleAdapter, PlanningAdapter } from "../store/planning";
import { readOnce, type ReadTx, type RecordStore, type RecordTx } from "../store/records";
import type { StoreChanges } from "./changes";
import type { PlanningService } from "./planningService";
import type {
  ActivityRecord, CalendarSettings, CalendarSourceRecord, EventRecord, Expansion, Holiday, IntegrationAccountRecord, Occurrence,
  OccurrenceWindow, ParticipationRecord, PersonRecord, RoutineConfig, RoutineEntry, UserStats, WorkflowRunRecord,
} from "../model/planning";
import type { Rec } from "../model/records";

export interface PlanningDeps {
  planning: PlanningAdapter;
  people: PeopleAdapter;
  holidays: HolidaysAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
  // The device's zone (tests fix it).
  deviceZone?: () => string;
}

export const SERIES_CHANGED = "Calendar series changed; reload it before splitting";
export const SERIES_GONE = "Calendar series is no longer available";
export const EVENT_NOT_FOUND = "v2_planning_event_not_found";
export const SETTINGS_ID = "user-settings";
export const SOURCE_NOT_FOUND = "v2_planning_calendar_source_not_found";
export const MOVE_FROM_OUTSIDE = "v2_planning_external_move_unsupported";

// Calendars of connected outside accounts; their events' changes travel there.
export const OUTSIDE_KINDS: ReadonlySet<string> = new Set(["google", "icloud", "caldav", "device"]);


export function systemZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export function knownZone(zone: unknown): zone is string {
  if (typeof zone !== "string" || !zone) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

// The local day key of a time in the device's zone.
export function localDayKey(d: Date): string {
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export const CALENDAR_DEFAULTS: Omit<CalendarSettings, "timezone"> = {
  timeFormat: "12h", weekStartsOn: 0, defaultView: "month", defaultEventDuration: 60, showWeekNumbers: true,
  holidayCalendars: [], includeObservances: false,
};

// Stored settings read with their defaults; values outside their choices
// fall back.
export function calendarSettings(stored: Rec | null, zone = systemZone()): CalendarSettings {
  const s = stored ?? {};
  const pick = <T>(v: unknown, allowed: readonly T[], def: T): T => (allowed.includes(v as T) ? (v as T) : def);
  return {
    timezone: knownZone(s.timezone) ? s.timezone : zone,
    timeFormat: pick(s.timeFormat, ["12h", "24h"] as const, CALENDAR_DEFAULTS.timeFormat),
    weekStartsOn: pick(s.weekStartsOn, [0, 1] as const, CALENDAR_DEFAULTS.weekStartsOn),
    defaultView: pick(s.defaultView, ["month", "week", "day"] as const, CALENDAR_DEFAULTS.defaultView),
    defaultEventDuration: pick(s.defaultEventDuration, [30, 60, 90, 120] as const, CALENDAR_DEFAULTS.defaultEventDuration),
    showWeekNumbers: typeof s.showWeekNumbers === "boolean" ? s.showWeekNumbers : CALENDAR_DEFAULTS.showWeekNumbers,
    holidayCalendars: Array.isArray(s.holidayCalendars) ? s.holidayCalendars.filter((c): c is string => c === "us") : [],
    includeObservances: s.includeObservances === true,
  };
}

function routineId(): string {
  const rand = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => (b % 36).toString(36)).join("");
  return `routine-${Date.now()}-${rand}`;
}

// The occurrences of events in a window, each with its event.
export function expandEvents(planning: PlanningAdapter, events: readonly EventRecord[], window: OccurrenceWindow, zone: string): Expansion {
  const byId = new Map(events.map((e) => [e.id, e]));
  const r = planning.eventsOccurring({
    events, range: { from: window.from, to: window.to, limit: window.limit ?? 200, timezone: window.timezone ?? zone },
  });
  // The engine's answer is read fresh for this call, so each occurrence
  // takes its event in place rather than as a copy.
  const occurrences = r.occurrences as unknown as Occurrence[];
  for (const o of occurrences) o.event = byId.get(String(o.seriesId))!;
  return { occurrences, warnings: r.warnings };
}

// What the identifiers of an outside calendar's events begin with here
// (the remote id follows), as the store engine makes them: "google_", or
// "caldav_", the 32-bit FNV-1a of the source's id over its UTF-16 code
// units in eight hexadecimal digits, and "_". None for the calendars whose
// events take fresh identifiers.
export function outsideIdPrefix(source: Rec): string | null {
  if (source.kind === "google") return "google_";
  if (!OUTSIDE_KINDS.has(String(source.kind))) return null;
  const id = String(source.id);
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
  return `caldav_${(h >>> 0).toString(16).padStart(8, "0")}_`;
}

// The stored events an import into an outside calendar can meet, deleted
// ones too (their identifiers stay taken): the source's own, every event
// whose identifier has the source's prefix (which is all an import there
// makes), and those of the fresh identifiers. That is every event the
// engine matches or checks, read through the source's index and the
// identifiers' order instead of the whole collection.
async function importedInto(tx: RecordTx, sourceId: string, prefix: string, ids: readonly string[]): Promise<Rec[]> {
  const after = prefix.slice(0, -1) + String.fromCharCode(prefix.charCodeAt(prefix.length - 1) + 1);
  const found = new Map<string, Rec>();
  const keep = (records: readonly Rec[]) => { for (const r of records) found.set(String(r.id), r); };
  keep(await tx.find("events", { where: { sourceId }, includeDeleted: true }));
  keep(await tx.find("events", { where: { id: { gte: prefix, lt: after } }, includeDeleted: true }));
  for (const id of ids) keep(await tx.find("events", { where: { id }, includeDeleted: true }));
  return [...found.values()];
}

const DAY_MS = 86_400_000;
// How far a stored time's date can be from the day its instant falls on in
// the window: an offset of up to a day in the text, the window's zone for
// all-day events (their last day ends at 23:59:59 there), and a day spare.
const MARGIN_DAYS = 3;

const dayText = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const dayNumber = (text: string): number | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? Math.floor(Date.UTC(+m[1], +m[2] - 1, +m[3]) / DAY_MS) : null;
};

// Whether a repeat rule's every UNTIL lies so far before the window that no
// occurrence of the event (which may last endDay - startDay days) reaches it.
// A rule without UNTIL (COUNT, or endless) may always reach it.
function endsBefore(event: Rec, fromDay: number): boolean {
  const rule = String(event.recurrence);
  const untils = [...rule.matchAll(/UNTIL=(\d{4})(\d{2})(\d{2})/gi)];
  const start = dayNumber(String(event.startTime)), end = dayNumber(String(event.endTime ?? ""));
  if (!untils.length || start === null || end === null) return false;
  return untils.every((u) => Math.floor(Date.UTC(+u[1], +u[2] - 1, +u[3]) / DAY_MS) + Math.max(0, end - start) < fromDay - MARGIN_DAYS);
}

// The stored events that can have an occurrence in the window, the others'
// expansion being empty: those whose first span meets the window (an event
// without an end has no occurrence), and the series that start before its
// end and whose rule does not end before it. The times' texts begin with
// their dates (every form the expansion reads does), so comparing them with
// a day's text compares their dates, which a margin of days widens for
// offsets and zones. A window the bounds cannot be written for reads every
// event. Two statements, so a write between them can make one answer miss
// a changed event; the change's notice asks again.
export async function eventsInWindow(tx: ReadTx, window: OccurrenceWindow): Promise<Rec[]> {
  const from = Date.parse(window.from), to = Date.parse(window.to);
  const low = from - MARGIN_DAYS * DAY_MS, high = to + (MARGIN_DAYS + 1) * DAY_MS;
  const writable = (ms: number) => Number.isFinite(ms) && ms >= Date.UTC(1, 0, 1) && ms < Date.UTC(9999, 0, 1);
  if (!writable(low) || !writable(high)) return tx.all("events");
  const fromDay = Math.floor(from / DAY_MS);
  const found = new Map<string, Rec>();
  for (const e of await tx.find("events", { where: { endTime: { gte: dayText(low) }, startTime: { lt: dayText(high) } } }))
    found.set(String(e.id), e);
  for (const e of await tx.find("events", { where: { recurrence: { gt: "" }, startTime: { lt: dayText(high) } } }))
    if (!found.has(String(e.id)) && !endsBefore(e, fromDay)) found.set(String(e.id), e);
  // In the order of a whole read (by id), which orders occurrences that
  // start and end together.
  return [...found.values()].sort((a, b) => compareText(String(a.id), String(b.id)));
}

export function planningService(deps: PlanningDeps, changes: StoreChanges): PlanningService {
  const { planning, people, store } = deps;
  const zone = () => deps.deviceZone?.() ?? systemZone();
  const liveEvents = async (tx: ReadTx) => ((await tx.all("events")).filter(live)) as EventRecord[];

  const expand = (events: readonly EventRecord[], window: OccurrenceWindow): Expansion => expandEvents(planning, events, window, zone());

  const write = async <T>(collections: string[], work: (tx: RecordTx) => Promise<T>): Promise<T> => {
    const out = await store.transaction(work);
    changes.report(collections);
    return out;
  };

  const existingEvent = async (tx: RecordTx, id: string) => {
    const e = await tx.get("events", id);
    if (!e || !live(e)) throw new Error(EVENT_NOT_FOUND);
    return e as EventRecord;
  };

  // The outside calendar a source id names, or none.
  const outsideSource = async (tx: RecordTx, sourceId: unknown): Promise<Rec | null> => {
    if (typeof sourceId !== "string" || !sourceId) return null;
    const src = await tx.get("calendarSources", sourceId);
    if (!src || !live(src) || !OUTSIDE_KINDS.has(String(src.kind))) return null;
    // A connection that cannot write makes its calendars read-only.
    const account = typeof src.accountId === "string" && src.accountId ? await tx.get("integrationAccounts", src.accountId) : null;
    return account && live(account) && account.canWrite === false ? { ...src, readOnly: true } : src;
  };

  const createIn = async (tx: RecordTx, input: Rec) => {
    const { id: given, ...fields } = input;
    const id = typeof given === "string" && given ? given : deps.newId();
    if (await tx.get("events", id)) throw new Error("v2_planning_events_identity_exists");
    let e = planning.createEvent({ input: fields, id, now: deps.now() });
    const target = await outsideSource(tx, e.sourceId);
    if (target) e = planning.stageExternalEventCreate({ event: e, accountId: String(target.accountId ?? ""), target, now: deps.now() });
    await tx.put("events", e);
    return e as EventRecord;
  };

  // A change of a stored event; one of an outside calendar is staged for it.
  const changeIn = async (tx: RecordTx, existing: Rec, p: Rec) => {
    const now = deps.now();
    const from = await outsideSource(tx, existing.sourceId);
    const moves = "sourceId" in p && (p.sourceId ?? null) !== (existing.sourceId ?? null);
    let next: Rec;
    if (from) {
      if (moves) throw new Error(MOVE_FROM_OUTSIDE);
      const { archived, ...rest } = p;
      if (archived === false && existing.archived) {
        // Deleted there already (or on its way): restored, it is created again.
        if ((existing.externalWrite as { state?: string } | null | undefined)?.state === "pending")
          throw new Error("v2_planning_external_write_pending: delete");
        const back = planning.patchEvent({ existing: { ...existing, externalWrite: null }, patch: { ...rest, archived: false, remoteEventId: null }, now });
        next = planning.stageExternalEventCreate({ event: back, accountId: String(from.accountId ?? ""), target: from, now });
      } else {
        next = archived === true
          ? planning.stageExternalEventDelete({ event: existing, target: from, now })
          : planning.stageExternalEventUpdate({ event: existing, patch: rest, target: from, now });
      }
    } else {
      next = planning.patchEvent({ existing, patch: p, now });
      const to = moves ? await outsideSource(tx, next.sourceId) : null;
      if (to) next = planning.stageExternalEventCreate({ event: next, accountId: String(to.accountId ?? ""), target: to, now });
    }
    await tx.put("events", next);
    return next as EventRecord;
  };

  const patch = (collections: string[], id: string, p: Rec) =>
    write(collections, async (tx) => changeIn(tx, await existingEvent(tx, id), p));

  const storedEvent = async (tx: RecordTx, id: string) => {
    const e = await tx.get("events", id);
    if (!e || e.deleted) throw new Error(EVENT_NOT_FOUND);
    return e;
  };

  const settingsRecord = async (tx: ReadTx) => ((await tx.get("userSettings", SETTINGS_ID)) ?? null) as Rec | null;

  return {
    events: {
      async list({ profileId, to, includeArchived }) {
        const all = await readOnce(store, liveEvents);
        const limit = to ? Date.parse(to) : Infinity;
        return all.filter((e) => e.profileId === profileId && (includeArchived || !e.archived) &&
          (!Number.isFinite(limit) || startMs(e) <= limit));
      },
      get: (id) => readOnce(store, async (tx) => {
        const e = await tx.get("events", id);
        return e && live(e) ? (e as EventRecord) : null;
      }),
      create: (input) => write(["events"], (tx) => createIn(tx, input as Rec)),
      update: (id, p) => patch(["events"], id, p as Rec),
      archive: (id) => patch(["events"], id, { archived: true }),
      restore: (id) => patch(["events"], id, { archived: false }),
      permanentlyDelete: (id) =>
        write(["events", "participations"], async (tx) => {
          const e = await tx.get("events", id);
          if (!e) return;
          await tx.put("events", { ...e, deleted: true, updatedAt: deps.now() });
          for (const p of await tx.all("participations"))
            if (live(p) && p.eventId === id) await tx.put("participations", { ...p, deleted: true, updatedAt: deps.now() });
        }),
      splitSeries: (id, request) =>
        write(["events"], async (tx) => {
          const series = await tx.get("events", id);
          if (!series || !live(series) || series.archived) throw new Error(SERIES_GONE);
          if ((series.recurrence ?? null) !== (request.expectedRecurrence ?? null) || series.startTime !== request.expectedStartTime)
            throw new Error(SERIES_CHANGED);
          const ended = await changeIn(tx, series, { recurrence: request.recurrence });
          const following = await createIn(tx, request.following as Rec);
          return { series: ended as EventRecord, following };
        }),
      async occurrences({ profileId, ...window }) {
        const events = (await readOnce(store, (tx) => eventsInWindow(tx, window))).filter(live) as EventRecord[];
        return expand(events.filter((e) => e.profileId === profileId && !e.archived), window);
      },
      expand,
      importCalendar: ({ sourceId, profileId, events, replace, defaultTagIds }) =>
        write(["events"], async (tx) => {
          let source: Rec | null = null;
          if (sourceId) {
            const found = await tx.get("calendarSources", sourceId);
            if (!found || !live(found)) throw new Error(SOURCE_NOT_FOUND);
            source = found;
          }
          // An outside calendar's events take identifiers of its own prefix;
          // fresh ones go only to events without a remote id.
          const prefix = source ? outsideIdPrefix(source) : null;
          const ids = (prefix === null ? events : events.filter((e) => typeof e.uid !== "string" || e.uid === "")).map(() => deps.newId());
          const existing = prefix === null ? await tx.all("events") : await importedInto(tx, String(source!.id), prefix, ids);
          const plan = planning.importCalendarEvents({
            source, existing, now: deps.now(),
            import: { events, ids, profileId, replace: !!replace, defaultTagIds: defaultTagIds ?? [] },
          });
          await tx.putMany("events", plan.events);
          const { events: _written, ...result } = plan;
          return result;
        }),
      pendingExternalWrites: () => readOnce(store, async (tx) =>
        (await tx.all("events")).filter((e) => live(e) &&
          (e.externalWrite as { state?: string } | null | undefined)?.state === "pending") as EventRecord[]),
      ofSources: async (sourceIds) => !sourceIds.length ? [] : readOnce(store, async (tx) =>
        (await tx.find("events", { where: { sourceId: { in: [...sourceIds] } } })).filter(live) as EventRecord[]),
      settleExternalWrite: (id, outcome, remote = null) => write(["events"], async (tx) => {
        const next = planning.settleExternalEventWrite({ event: await storedEvent(tx, id), outcome, remote, now: deps.now() });
        await tx.put("events", next);
        return next as EventRecord;
      }),
      dismissExternalWriteError: (id) => write(["events"], async (tx) => {
        const next = planning.dismissExternalWriteError({ event: await storedEvent(tx, id), now: deps.now() });
        await tx.put("events", next);
        return next as EventRecord;
      }),
    },
    people: {
      list: () => readOnce(store, async (tx) => (await tx.all("persons")).filter(live) as PersonRecord[]),
      get: (id) => readOnce(store, async (tx) => {
        const p = await tx.get("persons", id);
        return p && live(p) ? (p as PersonRecord) : null;
      }),
      create: (p) => write(["persons"], async (tx) => {
        const person = people.createPerson({ patch: p, idSuffix: deps.newId(), now: deps.now() });
        await tx.put("persons", person);
        return person as PersonRecord;
      }),
      update: (id, p) => write(["persons"], async (tx) => {
        const existing = await tx.get("persons", id);
        if (!existing || !live(existing)) throw new Error("v2_people_person_not_found");
        const next = people.updatePerson({ existing, patch: p, now: deps.now() });
        await tx.put("persons", next);
        return next as PersonRecord;
      }),
      findByEmail: (email) => readOnce(store, async (tx) =>
        people.findEmailPerson({ records: (await tx.all("persons")).filter(live), email }) as PersonRecord | null),
      forContact: (contact) => write(["persons"], async (tx) => {
        const records = (await tx.all("persons")).filter(live);
        const person = people.personForContact({ records, contact: { ...contact }, now: deps.now() });
        const kept = records.find((r) => r.id === person.id);
        if (!kept || kept.updatedAt !== person.updatedAt) await tx.put("persons", person);
        return person as PersonRecord;
      }),
    },
    participants: {
      list: (eventId) => store.transaction(async (tx) => {
        const persons = new Map((await tx.all("persons")).filter(live).map((p) => [p.id, p as PersonRecord]));
        return (await tx.all("participations"))
          .filter((p) => live(p) && p.eventId === eventId)
          .map((p) => ({ participation: p as ParticipationRecord, person: persons.get(p.personId as string) ?? null }));
      }),
      apply: (eventId, selection) => write(["participations"], async (tx) => {
        const existing = (await tx.all("participations")).filter(live);
        const plan = people.planSelection({ eventId, ...selection, existing });
        for (const p of plan.remove) await tx.put("participations", { ...p, deleted: true, updatedAt: deps.now() });
        for (const personId of plan.add) await tx.put("participations", people.createParticipation({ eventId, personId, now: deps.now() }));
        return (await tx.all("participations")).filter((p) => live(p) && p.eventId === eventId) as ParticipationRecord[];
      }),
      recordDelivery: (id, via, inviteToken) => write(["participations"], async (tx) => {
        const existing = await tx.get("participations", id);
        if (!existing || !live(existing)) throw new Error("v2_people_participation_not_found");
        const next = people.recordDelivery({ existing, via, inviteToken: inviteToken ?? null, now: deps.now() });
        await tx.put("participations", next);
        return next as ParticipationRecord;
      }),
    },
    routines: {
      listConfigs: () => readOnce(store, async (tx) =>
        ((await tx.all("routineConfigs")).filter(live) as RoutineConfig[]).sort((a, b) => a.sortOrder - b.sortOrder)),
      putConfig: (config) => write(["routineConfigs"], async (tx) => {
        const all = (await tx.all("routineConfigs")).filter(live) as RoutineConfig[];
        const id = config.id ?? routineId();
        const existing = all.find((c) => c.id === id);
        const sortOrder = config.sortOrder ?? existing?.sortOrder ?? (all.length ? Math.max(...all.map((c) => c.sortOrder)) + 1 : 0);
        const { deleted: _d, ...rest } = { ...existing, ...config } as Rec;
        const next = planning.validateRoutineConfig({ config: { ...rest, id, sortOrder, createdAt: existing?.createdAt ?? deps.now() }, now: deps.now() });
        await tx.put("routineConfigs", next);
        return next as RoutineConfig;
      }),
      removeConfig: (id) => write(["routineConfigs"], async (tx) => {
        const c = await tx.get("routineConfigs", id);
        if (c && live(c)) await tx.put("routineConfigs", { ...c, deleted: true, updatedAt: deps.now() });
      }),
      listEntries: (query = {}) => readOnce(store, async (tx) =>
        ((await tx.all("routineEntries")).filter(live) as RoutineEntry[])
          .filter((e) => (!query.routineId || e.routineId === query.routineId) &&
            (!query.from || e.date >= query.from) && (!query.to || e.date <= query.to))
          .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0))),
      putEntry: (entry) => write(["routineEntries"], async (tx) => {
        const id = `${entry.routineId}-${entry.date}`;
        const existing = (await tx.get("routineEntries", id)) ?? null;
        const { deleted: _d, ...fields } = entry as Rec;
        const next = planning.normalizeRoutineEntry({
          entry: { ...fields, id, createdAt: (existing?.createdAt as string | undefined) ?? deps.now(), updatedAt: undefined },
          now: deps.now(),
        });
        planning.ensureRoutineEntryIdentity({ entry: next, existing });
        await tx.put("routineEntries", next);
        return next as RoutineEntry;
      }),
    },
    activities: {
      list: (query = {}) => readOnce(store, async (tx) => {
        const all = (await tx.all("activities")).filter((a) => live(a) &&
          (!query.type || a.type === query.type) &&
          (!query.since || String(a.createdAt) >= query.since) && (!query.until || String(a.createdAt) <= query.until));
        return planning.orderActivities({ activities: all }) as ActivityRecord[];
      }),
      log: (type, data = {}) => write(["activities"], async (tx) => {
        const a = planning.createActivity({ input: { id: deps.newId(), type, data, day: localDayKey(new Date(deps.now())) }, now: deps.now() });
        await tx.put("activities", a);
        return a as ActivityRecord;
      }),
      stats: (day) => readOnce(store, async (tx) =>
        planning.userStats({ records: (await tx.all("activities")).filter(live), day }) as unknown as UserStats),
    },
    calendarSources: {
      list: () => readOnce(store, async (tx) => (await tx.all("calendarSources")).filter(live) as CalendarSourceRecord[]),
      create: ({ id: given, ...input }) => write(["calendarSources"], async (tx) => {
        const id = input.accountId && input.remoteCalendarId
          ? planning.calendarExternalId({ accountId: input.accountId, remoteCalendarId: input.remoteCalendarId })
          : given || deps.newId();
        const existing = await tx.get("calendarSources", id);
        if (existing && live(existing)) throw new Error("v2_planning_calendarSources_identity_exists");
        const src = planning.createCalendarSource({ input, id, now: deps.now() });
        await tx.put("calendarSources", src);
        return src as CalendarSourceRecord;
      }),
      update: (id, p) => write(["calendarSources"], async (tx) => {
        const existing = await tx.get("calendarSources", id);
        if (!existing || !live(existing)) throw new Error(SOURCE_NOT_FOUND);
        const next = planning.patchCalendarSource({ existing, patch: p, now: deps.now() });
        await tx.put("calendarSources", next);
        return next as CalendarSourceRecord;
      }),
    },
    integrationAccounts: {
      list: () => readOnce(store, async (tx) => (await tx.all("integrationAccounts")).filter(live) as IntegrationAccountRecord[]),
      get: (id) => readOnce(store, async (tx) => {
        const a = await tx.get("integrationAccounts", id);
        return a && live(a) ? (a as IntegrationAccountRecord) : null;
      }),
      create: ({ id: given, ...input }) => write(["integrationAccounts"], async (tx) => {
        const id = given || deps.newId();
        if (await tx.get("integrationAccounts", id)) throw new Error("v2_planning_integrationAccounts_identity_exists");
        const a = planning.createIntegrationMetadata({ input, id, now: deps.now() });
        await tx.put("integrationAccounts", a);
        return a as IntegrationAccountRecord;
      }),
      update: (id, p) => write(["integrationAccounts"], async (tx) => {
        const existing = await tx.get("integrationAccounts", id);
        if (!existing || !live(existing)) throw new Error("v2_planning_integration_not_found");
        const next = planning.patchIntegrationMetadata({ existing, patch: p, now: deps.now() });
        await tx.put("integrationAccounts", next);
        return next as IntegrationAccountRecord;
      }),
      remove: (id) => write(["integrationAccounts", "calendarSources", "events"], async (tx) => {
        const a = await tx.get("integrationAccounts", id);
        if (!a || !live(a)) return;
        const now = deps.now();
        const sources = (await tx.all("calendarSources")).filter((s) => live(s) && s.accountId === id);
        const ids = new Set(sources.map((s) => String(s.id)));
        // The account's calendars and their events are the outside
        // calendar's: they leave with it, in the same transaction.
        for (const e of await tx.all("events"))
          if (live(e) && typeof e.sourceId === "string" && ids.has(e.sourceId)) await tx.put("events", { ...e, deleted: true, updatedAt: now });
        for (const s of sources) await tx.put("calendarSources", { ...s, deleted: true, updatedAt: now });
        await tx.put("integrationAccounts", { ...a, deleted: true, updatedAt: now });
      }),
    },
    workflowRuns: {
      list: (query = {}) => readOnce(store, async (tx) => {
        const runs = ((await tx.all("workflowRuns")).filter(live) as WorkflowRunRecord[])
          .filter((r) => (!query.routineId || r.routineId === query.routineId) && (!query.workflowId || r.workflowId === query.workflowId))
          .sort(newestRun);
        return query.limit !== undefined ? runs.slice(0, query.limit) : runs;
      }),
      record: ({ id: given, ...input }) => write(["workflowRuns"], async (tx) => {
        const id = given || deps.newId();
        if (await tx.get("workflowRuns", id)) throw new Error("v2_planning_workflowRuns_identity_exists");
        const run = planning.createWorkflowRun({ input: { ...input, id }, now: deps.now() });
        await tx.put("workflowRuns", run);
        return run as WorkflowRunRecord;
      }),
      latestByRoutine: () => readOnce(store, async (tx) => {
        const latest = new Map<string, WorkflowRunRecord>();
        for (const r of ((await tx.all("workflowRuns")).filter(live) as WorkflowRunRecord[]).sort(newestRun))
          if (r.routineId && r.trigger !== "preview" && !latest.has(r.routineId)) latest.set(r.routineId, r);
        return latest;
      }),
    },
    async holidays({ region, from, to, observances }) {
      try {
        return deps.holidays.calendarHolidays({ region, observances, from, to }) as unknown as Holiday[];
      } catch {
        return [];
      }
    },
    settings: {
      get: () => readOnce(store, async (tx) => calendarSettings(await settingsRecord(tx), zone())),
      put: (p) => write(["userSettings"], async (tx) => {
        const existing = await settingsRecord(tx);
        const { id: _id, ...rest } = existing ?? {};
        const merged = planning.mergeUserSettings({ existing: existing ? rest : null, patch: p as Rec, now: deps.now() });
        await tx.put("userSettings", { ...merged, id: SETTINGS_ID });
        return calendarSettings(merged, zone());
      }),
    },
    validDayKey(day, timezone) {
      try {
        planning.validateDayKey({ day, timezone: timezone ?? null });
        return true;
      } catch {
        return false;
      }
    },
  };
}

// Where an event starts, for ordering and the list's end: an all-day
// event's first day begins at the device's local midnight.
export function startMs(e: Pick<EventRecord, "allDay" | "startTime">): number {
  if (e.allDay && /^\d{4}-\d{2}-\d{2}$/.test(e.startTime)) {
    const [y, m, d] = e.startTime.split("-").map(Number);
    return new Date(y, m - 1, d).getTime();
  }
  return Date.parse(e.startTime);
}

const newestRun = (a: WorkflowRunRecord, b: WorkflowRunRecord) =>
  a.finishedAt < b.finishedAt ? 1 : a.finishedAt > b.finishedAt ? -1 : a.id < b.id ? 1 : a.id > b.id ? -1 : 0;

const GROUPS = new Set(["events", "people", "participants", "routines", "activities", "calendarSources", "integrationAccounts",
  "workflowRuns", "settings"]);

// The service of an engine that lacks the planning operations: every call
// fails with the area's message, while the other areas keep working.
export function unavailablePlanning(error: Error): PlanningService {
  const fail = (): never => { throw error; };
  const group = (): unknown => new Proxy({}, { get: (_t, key) => (key === "then" ? undefined : key === "expand" ? fail : () => Promise.reject(error)) });
  return new Proxy({} as PlanningService, {
    get: (_t, key) => {
      if (key === "then") return undefined;
      if (typeof key === "string" && GROUPS.has(key)) return group();
      if (key === "holidays") return async () => [];
      if (key === "validDayKey") return fail;
      return undefined;
    },
  });
}
