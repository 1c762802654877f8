// Today: one profile's day — the greeting, the day's page, its tasks and
// schedule, the routines and small activity figures. Shown by the Home
// route; the day comes from the "date" parameter when it names a real day.
import { Show, createMemo, createSignal, onCleanup } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { currentLocation, navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { addDays, dayFromParam, longDate } from "../../core/planning/today";
import { NotAvailable } from "../../ui/NotAvailable";
import { createToday } from "./clock";
import { greetingFor } from "./greeting";
import { JournalSection } from "./JournalSection";
import { TasksSection } from "./TasksSection";
import { ScheduleSection } from "./ScheduleSection";
import { RoutinesSection } from "./RoutinesSection";
import { ActivitySection } from "./ActivitySection";
import { FeedSection } from "./FeedSection";
import { Embed } from "../../ui/Embed";
import { createFocusTimer } from "./focusTimer";
import { dreamNote } from "./dream";
import { JOURNAL_TEXT } from "./journal";
import { DEFAULT_PREFERENCES, readPreferences, type TaskListsPort, type TodayPlanning, type TodayPreferences, type TodayTasksPort } from "./ports";
import "./today.css";

export const PROFILE = "human";

export default function TodayView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  const today = createToday();
  const day = createMemo(() => dayFromParam(new URLSearchParams(currentLocation().search).get("date"), new Date(`${today()}T12:00:00`)));
  // The screen is rebuilt for every profile and day.
  return (
    <Show when={day()} keyed>
      {(d) => <TodayScreen runtime={runtime} day={d} isToday={d === today()} />}
    </Show>
  );
}

// The parts of the runtime Today stands on. A runtime whose engine lacks
// a family answers each call with its error, which the section shows.
export function todayServices(runtime: WorkspaceRuntime) {
  const s = runtime.services;
  const preferences = (s as unknown as { preferences?: { get?: unknown } }).preferences;
  return {
    planning: (s.planning ?? null) as TodayPlanning | null,
    tasks: (s.tasks ?? null) as TodayTasksPort | null,
    lists: (s.taskLists ?? null) as TaskListsPort | null,
    preferences: typeof preferences?.get === "function" ? (preferences as { get(): Promise<Record<string, unknown>> }) : null,
  };
}

function TodayScreen(props: { runtime: WorkspaceRuntime; day: string; isToday: boolean }) {
  const s = props.runtime.services;
  const extra = todayServices(props.runtime);
  const [banner, setBanner] = createSignal<string | null>(null);
  const [prefs, setPrefs] = createSignal<TodayPreferences | null>(null);
  const selection = { profileId: PROFILE, day: props.day };
  let alive = true;
  onCleanup(() => { alive = false; });
  const shown = () => (alive ? selection : { profileId: "", day: "" });
  const check = () => { if (!alive) throw new Error(JOURNAL_TEXT.selectionChanged); };
  const report = (e: unknown) => setBanner(e instanceof Error ? e.message : String(e));
  const focus = createFocusTimer();
  // The greeting names the person by their profile; it reads again when
  // the profile changes (here, or through sync).
  const [person, setPerson] = createSignal<{ firstName?: string | null; displayName?: string | null }>({});
  const readPerson = () => void s.profiles?.get(PROFILE).then((p) => {
    if (alive) setPerson(p ? { firstName: p.firstName, displayName: p.name } : {});
  }).catch(() => undefined);
  readPerson();
  onCleanup(s.changes.subscribe((names) => { if (names.has("profiles")) readPerson(); }));

  void (async () => {
    try {
      const raw = extra.preferences ? await extra.preferences.get() : extra.planning?.settings ? await extra.planning.settings.get() : {};
      if (alive) setPrefs(readPreferences(raw as Record<string, unknown>));
    } catch {
      if (alive) setPrefs({ ...DEFAULT_PREFERENCES });
    }
  })();

  async function dream() {
    try {
      const id = await dreamNote({ files: s.files, tags: s.tags, profileId: PROFILE }, props.day);
      check();
      navigate(`/notes/${encodeURIComponent(id)}?from=today`);
    } catch (e) {
      report(e);
    }
  }

  const now = new Date();
  return (
    <div class="today-screen" data-day={props.day}>
      <header class="today-header">
        <div>
          <h1>{greetingFor(now, person())}</h1>
          <p class="today-date" data-today-date={props.day}>{longDate(props.day)}</p>
        </div>
        <nav class="today-day-nav" aria-label="Day">
          <a href={`?date=${addDays(props.day, -1)}`} aria-label="Previous day">‹</a>
          <Show when={!props.isToday}><a href="?">Today</a></Show>
          <a href={`?date=${addDays(props.day, 1)}`} aria-label="Next day">›</a>
          <button type="button" class="today-link-button" onClick={() => void dream()}>Dream</button>
        </nav>
      </header>
      <Show when={banner()}>
        {(b) => (
          <div class="today-banner" role="alert">
            <span>{b()}</span>
            <button type="button" aria-label="Dismiss" onClick={() => setBanner(null)}>×</button>
          </div>
        )}
      </Show>
      <div class="today-grid">
        <div class="today-column">
          <JournalSection services={s} planning={extra.planning} profileId={PROFILE} day={props.day} isToday={props.isToday}
            preferences={prefs()} shown={shown} tasks={extra.tasks} report={report} />
        </div>
        <div class="today-column">
          <ScheduleSection planning={extra.planning} changes={s.changes} profileId={PROFILE} day={props.day} isToday={props.isToday}
            timeFormat={prefs()?.timeFormat ?? "12h"} check={check} report={report} />
          <TasksSection tasks={extra.tasks} lists={extra.lists} tags={s.tags} changes={s.changes} planning={extra.planning}
            focus={focus} profileId={PROFILE} day={props.day} check={check} report={report} />
          <RoutinesSection planning={extra.planning} workflows={s.workflows ?? null} changes={s.changes} day={props.day} timeFormat={prefs()?.timeFormat ?? "12h"} check={check} report={report} />
          <ActivitySection planning={extra.planning} changes={s.changes} day={props.day} check={check} focus={focus} />
          <FeedSection discovery={s.discovery ?? null} changes={s.changes} profileId={PROFILE} check={check} report={report} />
        </div>
      </div>
      <Show when={props.isToday}><Embed slot="today.discover" /></Show>
    </div>
  );
}
