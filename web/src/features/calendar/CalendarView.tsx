// The Calendar screen ("/calendar"): month, week and day grids of the
// user's events and the derived layers, the event form, series edits,
// filters and sharing as iCalendar. What it reads and changes is its
// session's.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { CalendarSettings } from "../../core/model/planning";
import { webLink } from "../../core/model/links";
import { ROOM_ID, readRoomSecret, roomPath } from "../../core/rooms/links";
import { NotAvailable } from "../../ui/NotAvailable";
import type { CalendarData, CalendarItem } from "./data";
import { DEFAULT_FILTERS, filterBadge, type CalendarFilters } from "./filters";
import { weekDays, type ViewMode } from "./grid";
import { MonthGrid, TimeGrid, clockText } from "./Grids";
import { ChoiceDialog, EventDialog } from "./EventDialog";
import { isOutside, readOnlyEvent, readOnlySource, syncLine, writeStatus, type WriteStatus } from "./outside";
import { SchedulingPanel } from "./Scheduling";
import { calendarSession } from "./calendarSession";
import { NewSharedDialog, PeopleDialog, SharedCalendarList, sharedControls } from "./SharedCalendars";
import type { SharedCalendar } from "../../core/sharing/calendars";
import type { JSX } from "solid-js";
import "./calendar.css";

export const LOAD_FAILED = "Calendar data could not be loaded.";

export default function CalendarView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path="/calendar" />;
  return <CalendarScreen runtime={runtime} />;
}

function CalendarScreen(props: { runtime: WorkspaceRuntime }) {
  const c = calendarSession(props.runtime);
  const { settings, filters, data, status, today, editing, details, setDetails, ask, busy, formError, banner, setBanner, moving, syncing, scheduling,
    mode, selected, setView, move, goToday, updateFilters, createAt } = c;
  const [showFilters, setShowFilters] = createSignal(false);
  const [showScheduling, setShowScheduling] = createSignal(false);
  const [newShared, setNewShared] = createSignal(false);
  const [peopleOf, setPeopleOf] = createSignal<SharedCalendar | null>(null);
  const controls = c.sharing
    ? sharedControls(c.sharing, { ask: (t, x, ch) => c.choose(t, x, ch), say: (t) => setBanner(t), reload: () => void c.reload() })
    : null;

  onMount(() => {
    const stop = c.start();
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
    onCleanup(() => {
      stop();
      window.removeEventListener("keydown", onKey);
    });
  });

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
    select: c.select,
    create: createAt, open: (i: CalendarItem) => setDetails(i), move: (i: CalendarItem, days: number, minutes: number) => void c.moveItem(i, days, minutes),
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
            setHolidays={(on) => void c.putSettings({ holidayCalendars: on ? ["us"] : [] })}
            setObservances={(on) => void c.putSettings({ includeObservances: on })}
            putSettings={(p) => void c.putSettings(p)}
            refresh={(accountId) => void c.refreshAccounts(accountId)} syncing={syncing()}
            shared={controls ? <SharedCalendarList calendars={data()?.shared ?? []} hidden={filters().hiddenSourceIds} controls={controls}
              toggle={(id, on) => updateFilters({ hiddenSourceIds: on ? filters().hiddenSourceIds.filter((x) => x !== id) : [...filters().hiddenSourceIds, id] })}
              newCalendar={() => setNewShared(true)} people={setPeopleOf} /> : undefined} />
        </Show>
        <div class="cal-main" classList={{ "cal-moving": moving() }}>
          <Show when={status() !== "failed"} fallback={
            <div class="cal-state" role="alert"><p>{LOAD_FAILED}</p><button type="button" onClick={c.retry}>Retry calendar data</button></div>}>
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
          dismissWrite={() => item.occurrence && void c.dismissWrite(item.occurrence.event)}
          edit={() => void c.openEdit(item)} remove={() => item.occurrence && void c.removeEvent(item.occurrence.event, item.occurrence)}
          share={() => item.occurrence && void c.share(item.occurrence.event)}
          openNote={() => item.layer?.kind === "task" ? navigate("/tasks") : undefined} />}
      </Show>
      <Show when={editing()} keyed>
        {(ed) => <EventDialog heading={ed.heading} initial={ed.form} tags={data()?.tags ?? []} busy={busy()} error={formError()}
          canDelete={!!ed.event} calendars={c.calendarChoices(ed.event)} save={(f, channels) => void c.save(f, channels)}
          people={c.sharing ? c.inviteRows() : undefined} initialParticipants={ed.participants}
          sharedSources={(data()?.shared ?? []).map((x) => x.entry.entityId)} remove={() => ed.event && void c.removeEvent(ed.event, ed.occurrence)}
          close={c.closeEditor} />}
      </Show>
      <Show when={newShared() && controls}>
        <NewSharedDialog messaging={props.runtime.messaging} create={(i) => controls!.create(i)} close={() => setNewShared(false)} />
      </Show>
      <Show when={peopleOf() && c.sharing} keyed>
        <PeopleDialog cal={peopleOf()!} sharing={c.sharing!} messaging={props.runtime.messaging} add={(r) => controls!.add(peopleOf()!, r)}
          close={() => setPeopleOf(null)} />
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

// An event's room of this app (a booking's video room): the owner joins it
// here as a member, who admits the guests from the lobby; the guests'
// address is shown to pass on.
function appRoom(e: { meetingUrl: string | null; meetingRoomId: string | null; title: string } | undefined) {
  const href = webLink(e?.meetingUrl);
  if (!e || !href || !e.meetingRoomId || !ROOM_ID.test(e.meetingRoomId)) return null;
  const u = new URL(href);
  const secret = readRoomSecret(u.hash);
  if (u.pathname !== `/meet/${e.meetingRoomId}` || !secret) return null;
  const [path, hash] = roomPath(e.meetingRoomId, secret).split("#");
  return { path: `${path}?${new URLSearchParams({ title: e.title })}#${hash}`, guests: href };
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
        <Show when={appRoom(e())} fallback={
          <Show when={webLink(e()?.meetingUrl)}>{(href) => <p><a href={href()} target="_blank" rel="noopener noreferrer">Join</a></p>}</Show>
        }>
          {(room) => (
            <div class="cal-room" data-event-room>
              <p><a href={room().path} data-event-room-join onClick={(ev) => { ev.preventDefault(); props.close(); navigate(room().path); }}>Join the video room</a></p>
              <label class="cal-field"><span>Guests’ link</span>
                <input readOnly value={room().guests} data-event-room-link onFocus={(ev) => ev.currentTarget.select()} /></label>
            </div>
          )}
        </Show>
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
  syncing: ReadonlySet<string>; shared?: JSX.Element;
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
      {props.shared}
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
