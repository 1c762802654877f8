// Small activity figures of the viewed day: task completions and the
// streak figures of the statistics.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import type { StoreChanges } from "../../core/workspace/changes";
import { dayEnd, dayStart } from "../../core/planning/today";
import { failureShown, newestRead } from "./pending";
import type { TodayPlanning } from "./ports";
import type { UserStats } from "../../core/model/planning";
import { focusLine, focusMinutes } from "../../core/planning/focus";
import type { FocusTimer } from "./focusTimer";

export const ACTIVITY_UNAVAILABLE = "Activity unavailable.";

export function activityLines(completions: number, stats: UserStats): string[] {
  return [
    `${completions} task completions today`,
    `${stats.currentStreak}-day streak · longest ${stats.longestStreak} · ${stats.totalKarma} karma (${stats.level})`,
  ];
}

export function ActivitySection(props: { planning: TodayPlanning | null; changes: StoreChanges; day: string; check(): void; focus?: FocusTimer | null }) {
  const [lines, setLines] = createSignal<string[] | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const read = newestRead();
  async function load() {
    const current = read();
    if (!props.planning) { setError(ACTIVITY_UNAVAILABLE); return; }
    try {
      const [done, stats] = await Promise.all([
        props.planning.activities.list({ type: "task_complete", since: dayStart(props.day).toISOString(), until: dayEnd(props.day).toISOString() }),
        props.planning.activities.stats(props.day),
      ]);
      props.check();
      if (!current()) return;
      setLines(activityLines(done.length, stats));
      setError(null);
    } catch (e) {
      if (failureShown(e, current)) setError(ACTIVITY_UNAVAILABLE);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.changes.subscribe((n) => { if (n.has("activities")) void load(); }));
  });
  return (
    <section class="today-card today-activity" aria-labelledby="today-activity-heading">
      <header class="today-card-head"><h2 id="today-activity-heading">Activity</h2></header>
      <Show when={!error()} fallback={<div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <Show when={lines()} fallback={<p class="today-muted">Loading activity…</p>}>
          {(l) => (
            <ul class="today-activity-lines">
              {l().map((x) => <li>{x}</li>)}
              <Show when={props.focus}>{(f) => <li data-focus-minutes>{focusLine(focusMinutes(f().state(), props.day))}</li>}</Show>
            </ul>
          )}
        </Show>
      </Show>
    </section>
  );
}
