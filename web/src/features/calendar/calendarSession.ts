// What the Calendar screen works with: the settings, filters and the
// data of the shown range (read again on every change that touches it),
// the event being edited or shown, the questions a series edit asks, the
// outside calendars' reads and sends, and every change the screen makes.
import { createEffect, createSignal, on } from "solid-js";
import { currentLocation, navigate } from "../../core/router/location";
import { usePageState } from "../../core/pageState";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { CalendarSettings, EventPatch, EventRecord, Occurrence } from "../../core/model/planning";
import { SERIES_CHANGED, SERIES_GONE } from "../../core/workspace/planning";
import { addDays, dayKeyOf, parseDayKey } from "../../core/planning/days";
import { icsFileName, writeIcs } from "../../core/planning/ics";
import { loadTemporal } from "../../core/planning/temporal";
import { PUBLIC_SITE_ORIGIN } from "../../core/api/settings";
import { saveFile } from "../../platform/files";
import { calendarState } from "./state";
import { loadCalendar, type CalendarData, type CalendarItem } from "./data";
import { readFilters, writeFilters, type CalendarFilters } from "./filters";
import { fieldsOfForm, formOfEvent, newEventForm, type EventForm } from "./form";
import { deletePlan, editAllPatch, editFollowingPlan, isRepeating, type DeleteChoice } from "./series";
import { step, viewRange, type ViewMode } from "./grid";
import { PERSONAL_SOURCE } from "./filters";
import { caldavReachable, connectorFor } from "./accounts/runtime";
import { SECRET_MISSING } from "./accounts/connector";
import { isOutside, readOnlySource, sourceOfEvent } from "./outside";
import type { SharingHandle } from "../../core/sharing/open";
import { STILL_OPENING, type SharedCalendar } from "../../core/sharing/calendars";
import { undeliveredText, type Channel } from "../../core/sharing/invitations";
import type { EventsService } from "../../core/workspace/planningService";
import type { PersonRecord } from "../../core/model/planning";
import { changeNotice, moveWarning, type InviteRow } from "./sharedCalendars";

export const SHARE_FAILED = "Couldn't share event";
export const REFRESH_UNAVAILABLE = SECRET_MISSING;
const PERSONAL_TAG = "tag-system-personal";
const DOMAIN = new URL(PUBLIC_SITE_ORIGIN).host;
const REFRESH_ON = ["events", "routineConfigs", "routineEntries", "calendarSources", "integrationAccounts", "holidayCalendars", "persons",
  "participations", "userSettings", "tasks", "files", "tags"];
// While the calendar is open its links' bookings are fetched this often.
const SCHEDULING_REFRESH_MS = 20_000;
// And what the others wrote in shared calendars.
const SHARED_REFRESH_MS = 10_000;

export type Editing = {
  heading: string; form: EventForm; event: EventRecord | null; occurrence: Occurrence | null;
  // Who takes part when the form opened (person ids).
  participants: string[];
};
export type Ask = { title: string; text: string; choices: [string, string][]; answer(v: string | null): void };

function readRoute(): { view?: ViewMode; date?: string } {
  const q = new URLSearchParams(currentLocation().search);
  const view = q.get("view");
  const date = q.get("date");
  return { view: view === "month" || view === "week" || view === "day" ? view : undefined, date: date && parseDayKey(date) ? date : undefined };
}

export function calendarSession(runtime: WorkspaceRuntime) {
  const s = runtime.services;
  const page = usePageState();
  const state = () => page.get(calendarState);
  const profileId = "human";
  const [settings, setSettings] = createSignal<CalendarSettings | null>(null);
  const [filters, setFilters] = createSignal<CalendarFilters>(readFilters());
  const [data, setData] = createSignal<CalendarData | null>(null);
  const [status, setStatus] = createSignal<"loading" | "ready" | "failed">("loading");
  const [today, setToday] = createSignal(dayKeyOf(new Date()));
  const [editing, setEditing] = createSignal<Editing | null>(null);
  const [details, setDetails] = createSignal<CalendarItem | null>(null);
  const [ask, setAsk] = createSignal<Ask | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [formError, setFormError] = createSignal<string | null>(null);
  const [banner, setBanner] = createSignal<string | null>(null);
  const scheduling = (s as Partial<typeof s>).scheduling;
  const sharing = runtime.sharing as SharingHandle | undefined;
  const [inviteRows, setInviteRows] = createSignal<InviteRow[]>([]);
  const [moving, setMoving] = createSignal(false);
  let generation = 0;
  let draft = 0;
  // Counts changes of the stored settings: a load reads them again until
  // one has applied what the latest change wrote. The shown ones stay
  // meanwhile, so the grid keeps its cells (and the focused day) instead of
  // drawing a Sunday-first month in between.
  let settingsVersion = 0;
  let settingsRead = 0;

  const mode = () => (state().viewMode as ViewMode) ?? "month";
  const selected = () => state().selectedDate as string;
  const setView = (viewMode: ViewMode, selectedDate = selected()) => {
    page.set(calendarState, { viewMode, selectedDate });
    navigate(`/calendar?view=${viewMode}&date=${selectedDate}`, { replace: true });
  };

  const choose = (title: string, text: string, choices: [string, string][]) =>
    new Promise<string | null>((resolve) => setAsk({ title, text, choices, answer: (v) => { setAsk(null); resolve(v); } }));

  async function reload() {
    const mine = ++generation;
    const version = settingsVersion;
    const set = (settingsRead === version && settings()) || (await s.planning.settings.get().catch(() => null));
    if (mine !== generation) return;
    if (!set) return setStatus("failed");
    settingsRead = version;
    setSettings(set);
    const range = viewRange(mode(), selected(), set.weekStartsOn);
    try {
      const shared = sharing ? await sharing.calendars.list().catch((e: unknown) => { console.warn("[calendar] shared calendars", e); return []; }) : [];
      const d = await loadCalendar(s, { profileId, ...range, settings: set, filters: filters(), today: today(), focusDay: selected(), shared });
      if (mine !== generation) return;
      setData(d);
      // An open event follows what was read (its write settling, a sync),
      // and closes when it is gone.
      const open = details();
      if (open) {
        const now = d.items.find((i) => i.id === open.id) ?? null;
        if (!now || now.occurrence?.event.updatedAt !== open.occurrence?.event.updatedAt) setDetails(now);
      }
      setStatus("ready");
    } catch {
      if (mine === generation) setStatus("failed");
    }
  }

  // Reads the calendar and follows changes, bookings and outside
  // calendars while the screen is open; the returned function stops.
  function start(): () => void {
    const r = readRoute();
    if (r.view || r.date) page.set(calendarState, { viewMode: r.view ?? mode(), selectedDate: r.date ?? selected() });
    void s.planning.settings.get().then((set) => {
      if (!r.view && set.defaultView !== mode() && !state().viewMode) setView(set.defaultView);
      setSettings(set);
      void reload();
    }).catch(() => setStatus("failed"));
    const off = s.changes.subscribe((names) => {
      if (REFRESH_ON.some((n) => names.has(n))) {
        if (names.has("userSettings")) settingsVersion++;
        void reload();
      }
    });
    const tick = setInterval(() => setToday(dayKeyOf(new Date())), 30_000);
    // Bookings made through the links arrive while the calendar is open.
    const fetchBookings = () => void scheduling?.refresh().catch(() => undefined);
    fetchBookings();
    const bookings = scheduling ? setInterval(fetchBookings, SCHEDULING_REFRESH_MS) : undefined;
    window.addEventListener("focus", fetchBookings);
    // Changes to outside calendars' events are sent while the calendar is
    // open: after each change of events, and once a minute for those that
    // waited on the network.
    let sending: ReturnType<typeof setTimeout> | undefined;
    const sendSoon = () => { clearTimeout(sending); sending = setTimeout(() => void connector?.push().catch(() => undefined), 200); };
    const offSend = s.changes.subscribe((names) => { if (names.has("events")) sendSoon(); });
    const retry = setInterval(sendSoon, 60_000);
    void refreshAccounts();
    // Shared calendars: their scopes open, what they store shows, and the
    // others' changes are asked for while the screen is open.
    const offShared = sharing?.runtime.subscribe((names) => { if (REFRESH_ON.some((n) => names.has(n))) void reload(); });
    if (sharing) void sharing.runtime.start().then(() => reload(), () => undefined);
    const askShared = () => { if (document.visibilityState !== "hidden") void sharing?.runtime.refresh("calendar"); };
    const shared = sharing ? setInterval(askShared, SHARED_REFRESH_MS) : undefined;
    window.addEventListener("focus", askShared);
    return () => {
      offShared?.(); clearInterval(shared); window.removeEventListener("focus", askShared);
      off(); offSend(); clearInterval(tick); clearInterval(bookings); clearInterval(retry); clearTimeout(sending);
      window.removeEventListener("focus", fetchBookings);
      generation++;
    };
  }
  createEffect(on([mode, selected, filters], () => { if (settings()) void reload(); }, { defer: true }));

  const connector = connectorFor(runtime);
  const [syncing, setSyncing] = createSignal<ReadonlySet<string>>(new Set());
  const readAgain = new Set<string>();
  // Reads the accounts (all, or one) again; what waits for them is sent first.
  async function refreshAccounts(only?: string) {
    if (!connector) { if (only) setBanner(REFRESH_UNAVAILABLE); return; }
    // CalDAV servers are out of the browser's reach.
    const reachable = (a: { provider: string }) => a.provider !== "caldav" || caldavReachable();
    const accounts = await s.planning.integrationAccounts.list().catch(() => []);
    if (only && !accounts.some((a) => a.id === only && reachable(a))) { setBanner(REFRESH_UNAVAILABLE); return; }
    const ids = only ? [only] : accounts.filter(reachable).map((a) => a.id);
    for (const id of ids) {
      // A read already running may have started before the change that
      // asked for this one (a dismissed refusal): it is read once more after it.
      if (syncing().has(id)) { readAgain.add(id); continue; }
      setSyncing((x) => new Set([...x, id]));
      try {
        do {
          readAgain.delete(id);
          await connector.refresh(id);
        } while (readAgain.has(id));
      } catch (e) {
        if (only) setBanner(e instanceof Error ? e.message : String(e));
      } finally {
        readAgain.delete(id);
        setSyncing((x) => new Set([...x].filter((y) => y !== id)));
      }
    }
  }

  // Periods change with a short slide; a second request meanwhile is ignored.
  function move(n: number) {
    if (moving()) return;
    setMoving(true);
    setTimeout(() => setMoving(false), 150);
    setView(mode(), step(mode(), selected(), n));
  }
  const goToday = () => setView(mode(), today());
  const updateFilters = (patch: Partial<CalendarFilters>) => {
    const next = { ...filters(), ...patch };
    writeFilters(next);
    setFilters(next);
  };

  function createAt(day: string, hour?: number) {
    const set = settings();
    if (!set) return;
    const personal = data()?.tags.find((t) => t.id === PERSONAL_TAG || String(t.name).toLowerCase() === "personal");
    draft++;
    setFormError(null);
    setEditing({ heading: "New event", form: newEventForm({ day, hour, settings: set, tagIds: personal ? [personal.id] : [] }), event: null, occurrence: null,
      participants: [] });
    void loadInviteRows();
  }

  // The address book's people and the connected contacts not in it yet
  // (one becomes a person when picked).
  async function loadInviteRows() {
    const [persons, contacts] = await Promise.all([
      s.planning.people.list().catch(() => [] as PersonRecord[]),
      runtime.messaging?.open().then((m) => m.read.contacts()).catch(() => []) ?? Promise.resolve([]),
    ]);
    const rows: InviteRow[] = persons.filter((p) => !p.blocked && !p.removed).map((p) => ({
      id: p.id, name: p.name?.trim() || p.emails[0]?.address || "Someone", fingerprint: p.contactFingerprint,
      email: (p.emails.find((e) => e.primary) ?? p.emails[0])?.address ?? null,
    }));
    for (const c of contacts) {
      const fp = String(c.fingerprint ?? "");
      if (!fp || c.status !== "connected" || c.blocked || rows.some((r) => r.fingerprint === fp)) continue;
      rows.push({ id: `contact:${fp}`, name: String(c.nickname || c.displayName || fp.slice(0, 8)), fingerprint: fp, email: null });
    }
    setInviteRows(rows.sort((a, b) => a.name.localeCompare(b.name)));
  }

  async function openEdit(item: CalendarItem) {
    const o = item.occurrence;
    const set = settings();
    if (!o || !set) return;
    const T = await loadTemporal();
    draft++;
    setDetails(null);
    setFormError(null);
    const mine = draft;
    const shared = !!sharedOf(o.event.sourceId);
    const participants = shared ? [] : (await s.planning.participants.list(o.event.id).catch(() => [])).map((p) => p.participation.personId);
    if (mine !== draft) return;
    const form = { ...formOfEvent(T, o.event, set, { start: Date.parse(o.start), end: Date.parse(o.end) }), participants };
    setEditing({ heading: "Edit event", form, event: o.event, occurrence: o, participants });
    if (!shared) void loadInviteRows();
  }

  // The shared calendar a source id names.
  const sharedOf = (sourceId: string | null | undefined): SharedCalendar | undefined =>
    sourceId ? data()?.shared.find((c) => c.entry.entityId === sourceId) : undefined;
  // The events service that holds a calendar's events: a shared one's
  // scope, else the workspace's own.
  function eventsFor(sourceId: string | null | undefined): EventsService {
    const cal = sharedOf(sourceId);
    if (!cal) return s.planning.events;
    if (!cal.scope || !cal.source) throw new Error(STILL_OPENING);
    return cal.scope.services.planning.events;
  }
  const sharedName = (sourceId: string | null | undefined) => sharedOf(sourceId)?.entry.name ?? null;

  // Saving or deleting in a shared calendar may tell the others.
  async function offerNotice(sourceId: string | null | undefined, what: "added" | "changed" | "deleted", title: string) {
    const cal = sharedOf(sourceId);
    if (!cal || !sharing) return;
    const choice = await choose(`Tell the others in ${cal.entry.name}`, `Send them a message that “${title}” ${what === "deleted" ? "was deleted" : what === "added" ? "was added" : "changed"}.`,
      [["notify", "Notify"], ["skip", "Don't notify"]]);
    if (choice !== "notify") return;
    await sharing.calendars.notify(cal.entry.scopeId, changeNotice(what, title, cal.entry.name)).catch(() => setBanner("The others could not be told."));
  }

  // An event that changes calendars between the workspace and a shared
  // one (or between shared ones) moves between their stores: written in
  // the new one, then taken out of the old.
  async function moveAcross(e: EventRecord, fields: EventPatch & { sourceId?: string | null }): Promise<EventRecord> {
    const to = eventsFor(fields.sourceId), from = eventsFor(e.sourceId);
    const { id: _id, createdAt: _c, updatedAt: _u, externalWrite: _x, remoteEventId: _r, deleted: _d, ...rest } = e as EventRecord & Record<string, unknown>;
    const made = await to.create({ ...(rest as object), ...fields, profileId } as Parameters<EventsService["create"]>[0]);
    await from.permanentlyDelete(e.id);
    return made;
  }

  const failText = (e: unknown) => {
    const m = e instanceof Error ? e.message : String(e);
    if (m === SERIES_CHANGED || m === SERIES_GONE) return m;
    if (m === "v2_planning_event_not_found") return "The recurring event is not available. Reload before changing it.";
    if (m.startsWith("v2_planning_event_meetingUrl_invalid")) return "The meeting link must be a web address (https://…).";
    if (m === STILL_OPENING) return m;
    return `The event could not be saved: ${m}`;
  };

  async function save(form: EventForm, channels: Channel[] = []) {
    const ed = editing();
    if (!ed) return;
    const mine = draft;
    setBusy(true);
    setFormError(null);
    try {
      const T = await loadTemporal();
      const fields = fieldsOfForm(T, form);
      const fromSource = ed.event?.sourceId ?? null, toSource = fields.sourceId ?? null;
      const crosses = !!ed.event && fromSource !== toSource && (!!sharedOf(fromSource) || !!sharedOf(toSource));
      if (crosses) {
        const warning = moveWarning(sharedName(fromSource), sharedName(toSource));
        const ok = await choose("Move event", warning, [["move", "Move"]]);
        if (!ok || mine !== draft) return;
      }
      let saved: EventRecord | null = null;
      if (!ed.event) {
        saved = await eventsFor(fields.sourceId).create({ ...fields, profileId });
      } else if (crosses) {
        saved = await moveAcross(ed.event, fields as EventPatch);
      } else if (ed.occurrence && isRepeating(ed.event)) {
        const choice = await choose("Edit Recurring Event", "How would you like to apply your changes?",
          [["following", "Edit this and following events"], ["all", "Edit all events"]]);
        if (!choice || mine !== draft) return;
        await applyEdit(choice as "following" | "all", ed.event, ed.occurrence, fields as EventPatch);
      } else {
        saved = await eventsFor(ed.event.sourceId).update(ed.event.id, fields as EventPatch);
      }
      if (mine !== draft) return;
      // Participants belong to events of the workspace itself.
      const target = saved ?? ed.event;
      if (target && !sharedOf(target.sourceId)) await saveParticipants(target, form.participants, ed.participants, channels);
      if (mine !== draft) return;
      setEditing(null);
      void offerNotice(target?.sourceId, ed.event ? "changed" : "added", fields.title);
    } catch (e) {
      if (mine === draft) setFormError(failText(e));
    } finally {
      if (mine === draft) setBusy(false);
    }
  }

  // The form's people become the event's participations; those added now
  // are invited by the chosen channels. What did not go out is said.
  async function saveParticipants(e: EventRecord, picked: readonly string[], initial: readonly string[], channels: Channel[]) {
    if (!picked.length && !initial.length) return;
    const rows = inviteRows();
    const personIds: string[] = [];
    for (const id of picked) {
      if (!id.startsWith("contact:")) { personIds.push(id); continue; }
      const row = rows.find((r) => r.id === id);
      const person = await s.planning.people.forContact({ fingerprint: id.slice("contact:".length), name: row?.name ?? "" });
      personIds.push(person.id);
    }
    const participations = await s.planning.participants.apply(e.id, { currentPersonIds: personIds, initialPersonIds: [...initial] });
    const added = personIds.filter((id) => !initial.includes(id));
    if (!added.length || !channels.length || !sharing) return;
    const persons = new Map((await s.planning.people.list()).map((p) => [p.id, p]));
    const invited = added.flatMap((id) => {
      const person = persons.get(id);
      return person ? [{ person, participationId: participations.find((p) => p.personId === id)?.id ?? null }] : [];
    });
    const failed = await sharing.invitations.send(e, invited, channels);
    if (failed.length) setBanner(undeliveredText(failed));
  }

  async function applyEdit(choice: "following" | "all", e: EventRecord, o: Occurrence, fields: EventPatch) {
    const zone = settings()?.timezone ?? "UTC";
    const events = eventsFor(e.sourceId);
    if (choice === "all") {
      await events.update(e.id, editAllPatch(e, o, fields));
      return;
    }
    const plan = editFollowingPlan(e, o, fields, zone);
    if (plan.kind === "update") await events.update(e.id, plan.patch);
    else await events.splitSeries(e.id, plan.request);
  }

  async function moveItem(item: CalendarItem, days: number, minutes: number) {
    const o = item.occurrence;
    if (!o) return;
    const e = o.event;
    const cal = sharedOf(e.sourceId);
    if (cal && !cal.canWrite) { setBanner("This calendar is view only."); return; }
    const shift = days * 86_400_000 + minutes * 60_000;
    const fields: EventPatch = e.allDay
      ? { startTime: addDays(o.startDay, days), endTime: addDays(o.endDay, days) }
      : { startTime: new Date(Date.parse(o.start) + shift).toISOString(), endTime: new Date(Date.parse(o.end) + shift).toISOString() };
    try {
      if (isRepeating(e)) {
        const choice = await choose("Move Recurring Event", "How would you like to move this event?",
          [["following", "Move this and following events"], ["all", "Move all events"]]);
        if (!choice) return;
        await applyEdit(choice as "following" | "all", e, o, fields);
      } else {
        await eventsFor(e.sourceId).update(e.id, fields);
      }
    } catch {
      setBanner("Unable to move event");
    }
  }

  async function removeEvent(e: EventRecord, o: Occurrence | null) {
    const zone = settings()?.timezone ?? "UTC";
    try {
      const events = eventsFor(e.sourceId);
      if (o && isRepeating(e)) {
        const choice = await choose("Delete Event", "This is a recurring event. What would you like to delete?",
          [["this", "Delete only this event"], ["following", "Delete this and all future events"], ["all", "Delete all events"]]);
        if (!choice) return;
        const plan = deletePlan(choice as DeleteChoice, e, o, zone);
        if (plan.kind === "archive") await events.archive(e.id);
        else await events.update(e.id, plan.patch);
      } else {
        const ok = await choose("Delete Event", "Are you sure you want to delete this event?", [["delete", "Delete"]]);
        if (!ok) return;
        await events.archive(e.id);
      }
      draft++;
      setEditing(null);
      setDetails(null);
      void offerNotice(e.sourceId, "deleted", e.title);
    } catch (err) {
      setBanner(err instanceof Error && err.message === "v2_planning_event_not_found"
        ? "The event is not available. Reload before changing its recurrence."
        : err instanceof Error && err.message === STILL_OPENING ? STILL_OPENING : `The event could not be deleted: ${String(err)}`);
    }
  }

  async function dismissWrite(e: EventRecord) {
    try {
      await eventsFor(e.sourceId).dismissExternalWriteError(e.id);
      setDetails(null);
    } catch (err) {
      setBanner(`The event could not be changed: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  // Personal, the shared calendars this account writes in and the outside
  // calendars that take writes; an event already in an outside calendar
  // stays in it.
  const calendarChoices = (e: EventRecord | null) => {
    const sources = data()?.sources ?? [];
    const current = e ? sourceOfEvent(e, sources) : null;
    if (isOutside(current)) return [{ id: current.id, name: current.name }];
    const shared = (data()?.shared ?? []).filter((c) => c.source && c.canWrite).map((c) => ({ id: c.entry.entityId, name: c.entry.name }));
    return [{ id: PERSONAL_SOURCE, name: "Personal" }, ...shared,
      ...sources.filter((x) => isOutside(x) && !readOnlySource(x, data()?.accounts ?? [])).map((x) => ({ id: x.id, name: x.name }))];
  };

  async function share(e: EventRecord) {
    try {
      const text = await writeIcs(e, { domain: DOMAIN, deviceZone: settings()?.timezone });
      const name = icsFileName(e.title);
      const file = typeof File !== "undefined" ? new File([text], name, { type: "text/calendar" }) : null;
      const nav = navigator as Navigator & { canShare?: (d: unknown) => boolean };
      if (file && nav.canShare?.({ files: [file] }) && nav.share) await nav.share({ files: [file], text: `${e.title} — shared from ferngrove` });
      else await saveFile(new Blob([text], { type: "text/calendar" }), name);
    } catch (err) {
      if ((err as Error)?.name !== "AbortError") setBanner(SHARE_FAILED);
    }
  }


  const closeEditor = () => { draft++; setBusy(false); setEditing(null); };
  const retry = () => { setStatus("loading"); void reload(); };
  const putSettings = (patch: Partial<CalendarSettings>) =>
    s.planning.settings.put(patch).then(setSettings).catch(() => setBanner("The calendar settings could not be saved."));
  const select = (day: string) => page.set(calendarState, { selectedDate: day });

  return {
    settings, filters, data, status, today, editing, details, setDetails, ask, busy, formError, banner, setBanner, moving, syncing, scheduling,
    mode, selected, setView, select, start, retry, refreshAccounts, move, goToday, updateFilters, createAt, openEdit, closeEditor, save, moveItem,
    removeEvent, dismissWrite, calendarChoices, share, putSettings, sharing, inviteRows, choose, reload,
  };
}

export type CalendarSession = ReturnType<typeof calendarSession>;
