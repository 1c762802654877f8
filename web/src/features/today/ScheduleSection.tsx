// The day's schedule in Morning, Afternoon and Evening, with quick add.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { StoreChanges } from "../../core/workspace/changes";
import { dayEnd, dayStart } from "../../core/planning/today";
import { NO_EVENTS_DAY, NO_EVENTS_TODAY, atTime, birthdaysOn, daySchedule, defaultEventTimes, fixedEnd, type ScheduleItem } from "./schedule";
import { failureShown, newestRead } from "./pending";
import type { TodayPlanning } from "./ports";
import { PERSONAL_TAG } from "../../core/notes/systemIds";

export interface ScheduleProps {
  planning: TodayPlanning | null;
  changes: StoreChanges;
  profileId: string;
  day: string;
  isToday: boolean;
  timeFormat: "12h" | "24h";
  check(): void;
  report(error: unknown): void;
}

export const SCHEDULE_UNAVAILABLE = "Schedule unavailable.";
const pad = (n: number) => String(n).padStart(2, "0");
const hhmm = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;

// The event a quick add makes: an all-day event keeps its day as a date
// (the day key), so a change of the device's zone never moves it; a timed
// one ends an hour after its start when its end is not after the start.
export function quickEvent(title: string, day: string, allDay: boolean, start: string, end: string, profileId: string) {
  const name = title.trim();
  if (!name) throw new Error("Type a title for the event.");
  if (allDay) return { title: name, startTime: day, endTime: day, allDay: true, profileId, tagIds: [PERSONAL_TAG] };
  const from = atTime(day, start);
  const to = fixedEnd(from, atTime(day, end));
  return { title: name, startTime: from.toISOString(), endTime: to.toISOString(), allDay: false, profileId, tagIds: [PERSONAL_TAG] };
}

export function ScheduleSection(props: ScheduleProps) {
  const [items, setItems] = createSignal<ScheduleItem[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [adding, setAdding] = createSignal(false);
  const defaults = defaultEventTimes(props.day, new Date());
  const [allDay, setAllDay] = createSignal(false);
  const [start, setStart] = createSignal(hhmm(defaults.start));
  const [end, setEnd] = createSignal(hhmm(defaults.end));

  const read = newestRead();
  async function load() {
    const current = read();
    if (!props.planning) { setError(SCHEDULE_UNAVAILABLE); return; }
    try {
      const [expansion, people] = await Promise.all([
        props.planning.events.occurrences({ profileId: props.profileId, from: dayStart(props.day).toISOString(), to: dayEnd(props.day).toISOString() }),
        props.planning.people.list().catch(() => []),
      ]);
      props.check();
      if (!current()) return;
      const events: ScheduleItem[] = expansion.occurrences.map((o) => ({
        id: o.id, eventId: o.seriesId, title: o.event.title, allDay: o.allDay, color: o.event.color,
        start: Date.parse(o.start), end: Date.parse(o.end), startDay: o.startDay, endDay: o.endDay,
      }));
      setItems([...birthdaysOn(people, props.day), ...events]);
      setError(null);
    } catch (e) {
      if (failureShown(e, current)) setError(SCHEDULE_UNAVAILABLE);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.changes.subscribe((n) => { if (n.has("events") || n.has("persons")) void load(); }));
  });

  // One formatter for the section: making one per row costs more than the row.
  const clock = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", hour12: props.timeFormat !== "24h" });
  const time = (ms: number) => clock.format(ms);

  async function add(form: HTMLFormElement) {
    const title = (form.elements.namedItem("title") as HTMLInputElement).value;
    try {
      props.check();
      const input = quickEvent(title, props.day, allDay(), start(), end(), props.profileId);
      await props.planning!.events.create(input);
      (form.elements.namedItem("title") as HTMLInputElement).value = "";
      setAdding(false);
    } catch (e) {
      props.report(e);
    }
  }

  const groups = () => daySchedule(items() ?? [], props.day);

  return (
    <section class="today-card today-schedule" aria-labelledby="today-schedule-heading">
      <header class="today-card-head">
        <h2 id="today-schedule-heading">Schedule</h2>
        <a href="/calendar?view=week">Week</a>
      </header>
      <Show when={!error()} fallback={<div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <Show when={items()} fallback={<p class="today-muted">Loading the schedule…</p>}>
          <Show when={groups().length > 0} fallback={<p class="today-muted">{props.isToday ? NO_EVENTS_TODAY : NO_EVENTS_DAY}</p>}>
            <For each={groups()}>
              {(g) => (
                <div class="today-part" data-part={g.part}>
                  <h3>{g.part}</h3>
                  <ul>
                    <For each={g.items}>
                      {(i) => (
                        <li class="today-event" data-event-id={i.eventId ?? i.id} classList={{ birthday: !!i.birthday }}>
                          <span class="today-event-bar" style={{ background: i.color ?? "var(--fg-accent-primary, #353d6d)" }} />
                          <span class="today-event-time">{i.allDay ? "All day" : `${time(i.start)} – ${time(i.end)}`}</span>
                          <span class="today-event-title">{i.title}</span>
                        </li>
                      )}
                    </For>
                  </ul>
                </div>
              )}
            </For>
          </Show>
        </Show>
        <Show when={adding()} fallback={<button type="button" class="today-link-button" onClick={() => setAdding(true)}>Add event</button>}>
          <form class="today-event-form" onSubmit={(e) => { e.preventDefault(); void add(e.currentTarget); }}>
            <input name="title" placeholder="Event title" aria-label="Event title" autocomplete="off" />
            <label><input type="checkbox" checked={allDay()} onChange={(e) => setAllDay(e.currentTarget.checked)} /> All day</label>
            <Show when={!allDay()}>
              <label>Start <input type="time" value={start()} onInput={(e) => setStart(e.currentTarget.value)} aria-label="Start time" /></label>
              <label>End <input type="time" value={end()} onInput={(e) => setEnd(e.currentTarget.value)} aria-label="End time" /></label>
            </Show>
            <button type="submit">Add</button>
            <button type="button" onClick={() => setAdding(false)}>Cancel</button>
          </form>
        </Show>
      </Show>
    </section>
  );
}
