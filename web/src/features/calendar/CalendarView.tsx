// The Calendar screen ("/calendar"): month, week and day grids of the
// user's events and the derived layers, the event form, series edits,
// filters and sharing as iCalendar.
import { For, Show, createEffect, createSignal, on, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { currentLocation, navigate } from "../../core/router/location";
import { usePageState } from "../../core/pageState";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { CalendarSettings, EventPatch, EventRecord, Occurrence } from "../../core/model/planning";
import { webLink } from "../../core/model/links";
import { SERIES_CHANGED, SERIES_GONE } from "../../core/workspace/planning";
import { addDays, dayKeyOf, parseDayKey } from "../../core/planning/days";
import { icsFileName, writeIcs } from "../../core/planning/ics";
import { loadTemporal } from "../../core/planning/temporal";
import { PUBLIC_SITE_ORIGIN } from "../../core/api/settings";
import { saveFile } from "../../platform/files";
import { NotAvailable } from "../../ui/NotAvailable";
import { calendarState } from "./state";
import { loadCalendar, type CalendarData, type CalendarItem } from "./data";
import { DEFAULT_FILTERS, filterBadge, readFilters, writeFilters, type CalendarFilters } from "./filters";
import { fieldsOfForm, formOfEvent, newEventForm, type EventForm } from "./form";
import { deletePlan, editAllPatch, editFollowingPlan, isRepeating, type DeleteChoice } from "./series";
import { step, viewRange, weekDays, type ViewMode } from "./grid";
import { MonthGrid, TimeGrid, clockText } from "./Grids";
import { ChoiceDialog, EventDialog } from "./EventDialog";
import { PERSONAL_SOURCE } from "./filters";
import { caldavReachable, connectorFor } from "./accounts/runtime";
import { SECRET_MISSING } from "./accounts/connector";
import { isOutside, readOnlyEvent, readOnlySource, sourceOfEvent, syncLine, writeStatus, type WriteStatus } from "./outside";
import { SchedulingPanel } from "./Scheduling";
import "./calendar.css";

export const LOAD_FAILED = "Calendar data could not be loaded.";
export const SHARE_FAILED = "Couldn't share event";
export const REFRESH_UNAVAILABLE = SECRET_MISSING;
const PERSONAL_TAG = "tag-system-personal";
const DOMAIN = new URL(PUBLIC_SITE_ORIGIN).host;
const REFRESH_ON = ["events", "routineConfigs", "routineEntries", "calendarSources", "integrationAccounts", "holidayCalendars", "persons",
  "participations", "userSettings", "tasks", "files", "tags"];
// While the calendar is open its links' bookings are fetched this often.
const SCHEDULING_REFRESH_MS = 20_000;

export default function CalendarView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path="/calendar" />;
  return <CalendarScreen runtime={runtime} />;
}

type Editing = { heading: string; form: EventForm; event: EventRecord | null; occurrence: Occurrence | null };
type Ask = { title: string; text: string; choices: [string, string][]; answer(v: string | null): void };

function readRoute(): { view?: ViewMode; date?: string } {
  const q = new URLSearchParams(currentLocation().search);
  const view = q.get("view");
  const date = q.get("date");
  return { view: view === "month" || view === "week" || view === "day" ? view : undefined, date: date && parseDayKey(date) ? date : undefined };
}

function CalendarScreen(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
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
  const [showFilters, setShowFilters] = createSignal(false);
  const [showScheduling, setShowScheduling] = createSignal(false);
  const scheduling = (s as Partial<typeof s>).scheduling;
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
      const d = await loadCalendar(s, { profileId, ...range, settings: set, filters: filters(), today: today(), focusDay: selected() });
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

  onMount(() => {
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
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.defaultPrevented || editing() || ask() || details() || e.metaKey || e.ctrlKey || e.altKey || (t && /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      if (e.key === "t") goToday();
      else if (e.key === "ArrowLeft" || e.key === "j") move(-1);
      else if (e.key === "ArrowRight" || e.key === "k") move(1);
      else if (e.key === "m" || e.key === "w" || e.key === "d") setView(({ m: "month", w: "week", d: "day" } as const)[e.key]);
      else if (e.key === "n") createAt(selected());
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    // Changes to outside calendars' events are sent while the calendar is
    // open: after each change of events, and once a minute for those that
    // waited on the network.
    let sending: ReturnType<typeof setTimeout> | undefined;
    const sendSoon = () => { clearTimeout(sending); sending = setTimeout(() => void connector?.push().catch(() => undefined), 200); };
    const offSend = s.changes.subscribe((names) => { if (names.has("events")) sendSoon(); });
    const retry = setInterval(sendSoon, 60_000);
    void refreshAccounts();
    onCleanup(() => {
      off(); offSend(); clearInterval(tick); clearInterval(bookings); clearInterval(retry); clearTimeout(sending);
      window.removeEventListener("keydown", onKey); window.removeEventListener("focus", fetchBookings);
      generation++;
    });
  });
  createEffect(on([mode, selected, filters], () => { if (settings()) void reload(); }, { defer: true }));

  const connector = connectorFor(props.runtime);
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
    setEditing({ heading: "New event", form: newEventForm({ day, hour, settings: set, tagIds: personal ? [personal.id] : [] }), event: null, occurrence: null });
  }

  async function openEdit(item: CalendarItem) {
    const o = item.occurrence;
    const set = settings();
    if (!o || !set) return;
    const T = await loadTemporal();
    draft++;
    setDetails(null);
    setFormError(null);
    setEditing({ heading: "Edit event", form: formOfEvent(T, o.event, set, { start: Date.parse(o.start), end: Date.parse(o.end) }), event: o.event, occurrence: o });
  }

  const failText = (e: unknown) => {
    const m = e instanceof Error ? e.message : String(e);
    if (m === SERIES_CHANGED || m === SERIES_GONE) return m;
    if (m === "v2_planning_event_not_found") return "The recurring event is not available. Reload before changing it.";
    if (m.startsWith("v2_planning_event_meetingUrl_invalid")) return "The meeting link must be a web address (https://…).";
    return `The event could not be saved: ${m}`;
  };

  async function save(form: EventForm) {
    const ed = editing();
    if (!ed) return;
    const mine = draft;
    setBusy(true);
    setFormError(null);
    try {
      const T = await loadTemporal();
      const fields = fieldsOfForm(T, form);
      if (!ed.event) {
        await s.planning.events.create({ ...fields, profileId });
      } else if (ed.occurrence && isRepeating(ed.event)) {
        const choice = await choose("Edit Recurring Event", "How would you like to apply your changes?",
          [["following", "Edit this and following events"], ["all", "Edit all events"]]);
        if (!choice || mine !== draft) return;
        await applyEdit(choice as "following" | "all", ed.event, ed.occurrence, fields as EventPatch);
      } else {
        await s.planning.events.update(ed.event.id, fields as EventPatch);
      }
      if (mine !== draft) return;
      setEditing(null);
    } catch (e) {
      if (mine === draft) setFormError(failText(e));
    } finally {
      if (mine === draft) setBusy(false);
    }
  }

  async function applyEdit(choice: "following" | "all", e: EventRecord, o: Occurrence, fields: EventPatch) {
    const zone = settings()?.timezone ?? "UTC";
    if (choice === "all") {
      await s.planning.events.update(e.id, editAllPatch(e, o, fields));
      return;
    }
    const plan = editFollowingPlan(e, o, fields, zone);
    if (plan.kind === "update") await s.planning.events.update(e.id, plan.patch);
    else await s.planning.events.splitSeries(e.id, plan.request);
  }

  async function moveItem(item: CalendarItem, days: number, minutes: number) {
    const o = item.occurrence;
    if (!o) return;
    const e = o.event;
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
        await s.planning.events.update(e.id, fields);
      }
    } catch {
      setBanner("Unable to move event");
    }
  }

  async function removeEvent(e: EventRecord, o: Occurrence | null) {
    const zone = settings()?.timezone ?? "UTC";
    try {
      if (o && isRepeating(e)) {
        const choice = await choose("Delete Event", "This is a recurring event. What would you like to delete?",
          [["this", "Delete only this event"], ["following", "Delete this and all future events"], ["all", "Delete all events"]]);
        if (!choice) return;
        const plan = deletePlan(choice as DeleteChoice, e, o, zone);
        if (plan.kind === "archive") await s.planning.events.archive(e.id);
        else await s.planning.events.update(e.id, plan.patch);
      } else {
        const ok = await choose("Delete Event", "Are you sure you want to delete this event?", [["delete", "Delete"]]);
        if (!ok) return;
        await s.planning.events.archive(e.id);
      }
      draft++;
      setEditing(null);
      setDetails(null);
    } catch (err) {
      setBanner(err instanceof Error && err.message === "v2_planning_event_not_found"
        ? "The event is not available. Reload before changing its recurrence." : `The event could not be deleted: ${String(err)}`);
    }
  }

  async function dismissWrite(e: EventRecord) {
    try {
      await s.planning.events.dismissExternalWriteError(e.id);
      setDetails(null);
    } catch (err) {
      setBanner(`The event could not be changed: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  // Personal and the outside calendars that take writes; an event already
  // in an outside calendar stays in it.
  const calendarChoices = (e: EventRecord | null) => {
    const sources = data()?.sources ?? [];
    const current = e ? sourceOfEvent(e, sources) : null;
    if (isOutside(current)) return [{ id: current.id, name: current.name }];
    return [{ id: PERSONAL_SOURCE, name: "Personal" },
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

  const title = () => {
    const d = new Date(`${selected()}T12:00:00`);
    if (mode() === "month") return d.toLocaleDateString(undefined, { month: "long", year: "numeric" });
    if (mode() === "day") return d.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric", year: "numeric" });
    const days = weekDays(selected(), settings()?.weekStartsOn ?? 0);
    const a = new Date(`${days[0]}T12:00:00`), b = new Date(`${days[6]}T12:00:00`);
    return `${a.toLocaleDateString(undefined, { month: "short", day: "numeric" })} – ${b.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}`;
  };

  const gridProps = () => ({
    data: data()!, selected: selected(), today: today(), weekStartsOn: settings()?.weekStartsOn ?? 0,
    showWeekNumbers: settings()?.showWeekNumbers ?? true, timeFormat: settings()?.timeFormat ?? "12h",
    select: (day: string) => page.set(calendarState, { selectedDate: day }),
    create: createAt, open: (i: CalendarItem) => setDetails(i), move: (i: CalendarItem, days: number, minutes: number) => void moveItem(i, days, minutes),
  });

  return (
    <section class="cal-screen" aria-labelledby="cal-title">
      <header class="cal-toolbar">
        <div class="cal-nav">
          <button type="button" aria-label="Previous" onClick={() => move(-1)}>‹</button>
          <button type="button" onClick={goToday}>Today</button>
          <button type="button" aria-label="Next" onClick={() => move(1)}>›</button>
        </div>
        <h1 id="cal-title" class="cal-title">{title()}</h1>
        <div class="cal-views" role="group" aria-label="View">
          <For each={["month", "week", "day"] as ViewMode[]}>{(v) => (
            <button type="button" aria-pressed={mode() === v} data-view={v} onClick={() => setView(v)}>{v[0].toUpperCase() + v.slice(1)}</button>
          )}</For>
        </div>
        <button type="button" aria-expanded={showFilters()} onClick={() => setShowFilters(!showFilters())}>
          Filters<Show when={filterBadge(filters())}><span class="cal-badge" aria-label={`${filterBadge(filters())} hidden`}>{filterBadge(filters())}</span></Show>
        </button>
        <Show when={scheduling}>
          <button type="button" aria-expanded={showScheduling()} data-scheduling-toggle onClick={() => setShowScheduling(!showScheduling())}>Scheduling links</button>
        </Show>
        <button type="button" title="Search (⌘K)" onClick={() => window.dispatchEvent(new CustomEvent("fg:quick-search"))}>Search</button>
        <Show when={mode() === "day"}>
          <button type="button" data-open-daily onClick={() => navigate(`/home?date=${selected()}`)}>Open daily note</button>
        </Show>
        <button type="button" class="primary" data-new-event onClick={() => createAt(selected())}>New event</button>
      </header>
      <Show when={banner()}>
        <div class="cal-banner" role="status">{banner()}<button type="button" onClick={() => setBanner(null)}>Dismiss</button></div>
      </Show>
      <Show when={data()?.warnings.length}>
        <div class="cal-banner cal-warning" role="status" data-expansion-warnings>
          <For each={data()!.warnings}>{(w) => <p>{data()!.items.find((i) => i.occurrence?.seriesId === w.eventId)?.title ?? "An event"}: {w.reason}</p>}</For>
        </div>
      </Show>
      <div class="cal-body">
        <Show when={showFilters()}>
          <FilterPanel filters={filters()} data={data()} settings={settings()} update={updateFilters}
            setHolidays={(on) => void s.planning.settings.put({ holidayCalendars: on ? ["us"] : [] }).then(setSettings)}
            setObservances={(on) => void s.planning.settings.put({ includeObservances: on }).then(setSettings)}
            putSettings={(p) => void s.planning.settings.put(p).then(setSettings).catch(() => setBanner("The calendar settings could not be saved."))}
            refresh={(accountId) => void refreshAccounts(accountId)} syncing={syncing()} />
        </Show>
        <div class="cal-main" classList={{ "cal-moving": moving() }}>
          <Show when={status() !== "failed"} fallback={
            <div class="cal-state" role="alert"><p>{LOAD_FAILED}</p><button type="button" onClick={() => { setStatus("loading"); void reload(); }}>Retry calendar data</button></div>}>
            <Show when={data()} fallback={<p class="cal-state" aria-live="polite">Loading the calendar…</p>}>
              <Show when={mode() === "month"} fallback={<TimeGrid {...gridProps()} days={mode() === "day" ? [selected()] : weekDays(selected(), settings()?.weekStartsOn ?? 0)} />}>
                <MonthGrid {...gridProps()} />
              </Show>
            </Show>
          </Show>
        </div>
        <Show when={showScheduling() && scheduling}>
          <SchedulingPanel service={scheduling!} zone={settings()?.timezone ?? Intl.DateTimeFormat().resolvedOptions().timeZone ?? "UTC"}
            close={() => setShowScheduling(false)} />
        </Show>
      </div>
      <Show when={details()} keyed>
        {(item) => <Details item={item} format={settings()?.timeFormat ?? "12h"} close={() => setDetails(null)}
          readOnly={!!item.occurrence && readOnlyEvent(item.occurrence.event, data()?.sources ?? [], data()?.accounts ?? [])}
          write={item.occurrence ? writeStatus(item.occurrence.event, data()?.sources ?? [], data()?.accounts ?? []) : null}
          dismissWrite={() => item.occurrence && void dismissWrite(item.occurrence.event)}
          edit={() => void openEdit(item)} remove={() => item.occurrence && void removeEvent(item.occurrence.event, item.occurrence)}
          share={() => item.occurrence && void share(item.occurrence.event)}
          openNote={() => item.layer?.kind === "task" ? navigate("/tasks") : undefined} />}
      </Show>
      <Show when={editing()} keyed>
        {(ed) => <EventDialog heading={ed.heading} initial={ed.form} tags={data()?.tags ?? []} busy={busy()} error={formError()}
          canDelete={!!ed.event} calendars={calendarChoices(ed.event)} save={(f) => void save(f)} remove={() => ed.event && void removeEvent(ed.event, ed.occurrence)}
          close={() => { draft++; setBusy(false); setEditing(null); }} />}
      </Show>
      <Show when={ask()} keyed>{(a) => <ChoiceDialog title={a.title} text={a.text} choices={a.choices} answer={a.answer} />}</Show>
    </section>
  );
}

function timeText(i: CalendarItem, format: "12h" | "24h"): string {
  const day = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
  if (i.allDay) return i.startDay === i.endDay ? `${day(i.startDay)} · All day` : `${day(i.startDay)} – ${day(i.endDay)} · All day`;
  return `${day(i.startDay)} · ${clockText(i.minutes, format)} – ${clockText((i.minutes + i.duration) % 1440, format)}`;
}

function Details(props: {
  item: CalendarItem; format: "12h" | "24h"; readOnly: boolean; write: WriteStatus | null;
  close(): void; edit(): void; remove(): void; share(): void; openNote(): void; dismissWrite(): void;
}) {
  let closeButton: HTMLButtonElement | undefined;
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") props.close(); };
  onMount(() => { closeButton?.focus(); window.addEventListener("keydown", onKey); });
  onCleanup(() => window.removeEventListener("keydown", onKey));
  const e = () => props.item.occurrence?.event;
  return (
    <div class="workspace-overlay cal-backdrop" onClick={(ev) => { if (ev.target === ev.currentTarget) props.close(); }}>
      <div class="cal-dialog cal-details" role="dialog" aria-modal="true" aria-labelledby="cal-details-title" data-event-details>
        <h2 id="cal-details-title"><i class="cal-swatch" style={{ background: props.item.color }} /> {props.item.title}</h2>
        <p class="cal-muted">{timeText(props.item, props.format)}</p>
        <Show when={e()?.recurrence}><p class="cal-muted">Repeats ({e()!.recurrence})</p></Show>
        <Show when={e()?.location}><p>{e()!.location}</p></Show>
        <Show when={webLink(e()?.meetingUrl)}>{(href) => <p><a href={href()} target="_blank" rel="noopener noreferrer">Join</a></p>}</Show>
        <Show when={e()?.description ?? props.item.layer?.description}><p class="cal-description">{e()?.description ?? props.item.layer?.description}</p></Show>
        <Show when={props.readOnly}><p class="cal-muted" data-read-only>Read-only</p></Show>
        <Show when={props.write}>
          {(w) => (
            <p class={w().kind === "failed" ? "cal-write cal-write-failed" : "cal-write"} role={w().kind === "failed" ? "alert" : "status"}
              data-external-write={w().kind}>
              {w().text}
              <Show when={w().kind === "failed"}> <button type="button" class="cal-link" onClick={() => props.dismissWrite()}>Dismiss</button></Show>
            </p>
          )}
        </Show>
        <div class="cal-actions">
          <Show when={e()}>
            <Show when={!props.readOnly}>
              <button type="button" class="cal-danger" onClick={() => props.remove()}>Delete Event</button>
            </Show>
            <button type="button" onClick={() => props.share()}>Share</button>
            <span class="cal-spacer" />
            <Show when={!props.readOnly}>
              <button type="button" class="primary" onClick={() => props.edit()}>Edit</button>
            </Show>
          </Show>
          <button type="button" ref={closeButton} onClick={() => props.close()}>Close</button>
        </div>
      </div>
    </div>
  );
}

function FilterPanel(props: {
  filters: CalendarFilters; data: CalendarData | null; settings: CalendarSettings | null; update(p: Partial<CalendarFilters>): void;
  setHolidays(on: boolean): void; setObservances(on: boolean): void; putSettings(p: Partial<CalendarSettings>): void; refresh(accountId: string): void;
  syncing: ReadonlySet<string>;
}) {
  const toggleIn = (key: "hiddenSourceIds" | "hiddenTagIds" | "hiddenRoutineIds", id: string, hidden: boolean) =>
    props.update({ [key]: hidden ? [...props.filters[key], id] : props.filters[key].filter((x) => x !== id) });
  const shown = (key: "hiddenSourceIds" | "hiddenTagIds" | "hiddenRoutineIds", id: string) => !props.filters[key].includes(id);
  const Switch = (p: { label: string; key: "showAllDay" | "showTimed" | "showTasks" | "showRoutines" }) => (
    <label class="cal-check"><input type="checkbox" checked={props.filters[p.key]} onChange={(e) => props.update({ [p.key]: e.currentTarget.checked })} /> {p.label}</label>
  );
  return (
    <aside class="cal-side" aria-label="Calendars and filters">
      <h2>Calendars</h2>
      <label class="cal-check"><input type="checkbox" checked={shown("hiddenSourceIds", "__ferngrove__")}
        onChange={(e) => toggleIn("hiddenSourceIds", "__ferngrove__", !e.currentTarget.checked)} /> Personal</label>
      <For each={(props.data?.sources ?? []).filter(isOutside)}>{(src) => (
        <div class="cal-source" data-source={src.id}>
          <label class="cal-check"><input type="checkbox" checked={shown("hiddenSourceIds", src.id)}
            onChange={(e) => toggleIn("hiddenSourceIds", src.id, !e.currentTarget.checked)} /> <i class="cal-swatch" style={{ background: src.color }} /> {src.name}
            <Show when={readOnlySource(src, props.data!.accounts)}><span class="cal-muted"> · Read-only</span></Show></label>
          <button type="button" class="cal-link cal-indent" data-sync-source={src.id}
            onClick={() => props.refresh(src.accountId ?? "")}>
            {syncLine(props.data!.accounts.find((a) => a.id === src.accountId) ?? null, props.syncing.has(src.accountId ?? ""),
              (iso) => new Date(iso).toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }))}
          </button>
        </div>
      )}</For>
      <label class="cal-check"><input type="checkbox" checked={props.settings?.holidayCalendars.includes("us") ?? false}
        onChange={(e) => props.setHolidays(e.currentTarget.checked)} /> <i class="cal-swatch" style={{ background: "#37b24d" }} /> US holidays</label>
      <Show when={props.settings?.holidayCalendars.includes("us")}>
        <label class="cal-check cal-indent"><input type="checkbox" checked={props.settings?.includeObservances ?? false}
          onChange={(e) => props.setObservances(e.currentTarget.checked)} /> Include observances</label>
      </Show>
      <label class="cal-check"><input type="checkbox" checked={shown("hiddenSourceIds", "source-birthdays")}
        onChange={(e) => toggleIn("hiddenSourceIds", "source-birthdays", !e.currentTarget.checked)} /> <i class="cal-swatch" style={{ background: "#868e96" }} /> Birthdays</label>
      <Show when={props.data?.routines.length}>
        <h2>Routines</h2>
        <For each={props.data!.routines}>{(r) => (
          <label class="cal-check"><input type="checkbox" checked={shown("hiddenRoutineIds", r.id)}
            onChange={(e) => toggleIn("hiddenRoutineIds", r.id, !e.currentTarget.checked)} /> <i class="cal-swatch" style={{ background: r.color }} /> {r.name}</label>
        )}</For>
      </Show>
      <Show when={props.data?.tags.length}>
        <h2>Tags</h2>
        <For each={props.data!.tags}>{(t) => (
          <label class="cal-check"><input type="checkbox" checked={shown("hiddenTagIds", t.id)}
            onChange={(e) => toggleIn("hiddenTagIds", t.id, !e.currentTarget.checked)} /> {t.name}</label>
        )}</For>
      </Show>
      <h2>Show</h2>
      <Switch label="All-day events" key="showAllDay" />
      <Switch label="Timed events" key="showTimed" />
      <Switch label="Tasks" key="showTasks" />
      <Switch label="Routines" key="showRoutines" />
      <button type="button" onClick={() => props.update(DEFAULT_FILTERS)}>Show everything</button>
      <Show when={props.settings}>
        {(set) => (
          <details class="cal-settings">
            <summary>Calendar settings</summary>
            <label class="cal-field"><span>Week starts on</span>
              <select value={String(set().weekStartsOn)} onChange={(e) => props.putSettings({ weekStartsOn: Number(e.currentTarget.value) as 0 | 1 })}>
                <option value="0" selected={set().weekStartsOn === 0}>Sunday</option><option value="1" selected={set().weekStartsOn === 1}>Monday</option>
              </select></label>
            <label class="cal-field"><span>Time format</span>
              <select value={set().timeFormat} onChange={(e) => props.putSettings({ timeFormat: e.currentTarget.value as "12h" | "24h" })}>
                <option value="12h" selected={set().timeFormat === "12h"}>12-hour</option><option value="24h" selected={set().timeFormat === "24h"}>24-hour</option>
              </select></label>
            <label class="cal-field"><span>Default view</span>
              <select value={set().defaultView} onChange={(e) => props.putSettings({ defaultView: e.currentTarget.value as ViewMode })}>
                <For each={["month", "week", "day"] as const}>{(v) => <option value={v} selected={set().defaultView === v}>{v[0].toUpperCase() + v.slice(1)}</option>}</For>
              </select></label>
            <label class="cal-field"><span>Event length</span>
              <select value={String(set().defaultEventDuration)} onChange={(e) => props.putSettings({ defaultEventDuration: Number(e.currentTarget.value) as 60 })}>
                <For each={[30, 60, 90, 120]}>{(m) => <option value={String(m)} selected={set().defaultEventDuration === m}>{m} minutes</option>}</For>
              </select></label>
            <label class="cal-field"><span>Time zone</span>
              <input value={set().timezone} onChange={(e) => props.putSettings({ timezone: e.currentTarget.value.trim() })} /></label>
            <label class="cal-check"><input type="checkbox" checked={set().showWeekNumbers}
              onChange={(e) => props.putSettings({ showWeekNumbers: e.currentTarget.checked })} /> Show week numbers</label>
          </details>
        )}
      </Show>
    </aside>
  );
}
