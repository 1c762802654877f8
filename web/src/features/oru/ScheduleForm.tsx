// When a Fern wakes: every day, on weekdays, on days picked from the week,
// or not at all, at a time of day. Saved whole; the list shows its label.
import { For, Show, createSignal } from "solid-js";
import type { FernSchedule } from "../../core/data/oru/records";

const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
// The week as the list reads it, Monday first.
const WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0];
type Repeat = "day" | "weekday" | "days" | "none";
export const NO_DAYS = "Pick at least one day.";

const repeatOf = (s: FernSchedule | null): Repeat =>
  !s ? "none" : s.every === "day" ? "day" : s.every === "weekday" ? "weekday" : s.days?.length ? "days" : "day";

export function scheduleFrom(repeat: Repeat, days: number[], time: string): FernSchedule | null {
  if (repeat === "none") return null;
  if (repeat === "days") return { days: [...new Set(days)].sort(), time };
  return { every: repeat, time };
}

export default function ScheduleForm(props: { schedule: FernSchedule | null; onSave: (s: FernSchedule | null) => Promise<unknown>; onCancel: () => void }) {
  const [repeat, setRepeat] = createSignal<Repeat>(repeatOf(props.schedule));
  const [days, setDays] = createSignal<number[]>(props.schedule?.days ?? []);
  const [time, setTime] = createSignal(props.schedule?.time ?? "09:00");
  const [problem, setProblem] = createSignal<string | null>(null);
  const choice = (value: Repeat, label: string) => (
    <label class="oru-check">
      <input type="radio" name="fern-repeat" value={value} checked={repeat() === value} onChange={() => { setRepeat(value); setProblem(null); }} />
      {label}
    </label>
  );
  return (
    <form class="fern-schedule-form" aria-label="Schedule" onSubmit={(e) => {
      e.preventDefault();
      if (repeat() === "days" && !days().length) { setProblem(NO_DAYS); return; }
      void props.onSave(scheduleFrom(repeat(), days(), time()));
    }}>
      <fieldset>
        <legend>Wakes</legend>
        {choice("day", "Every day")}
        {choice("weekday", "Weekdays")}
        {choice("days", "On these days")}
        <Show when={repeat() === "days"}>
          <div class="fern-days">
            <For each={WEEK_ORDER}>{(d) => (
              <label class="oru-check">
                <input type="checkbox" name="fern-day" value={d} checked={days().includes(d)}
                  onChange={(e) => { setProblem(null); setDays(e.currentTarget.checked ? [...days(), d] : days().filter((x) => x !== d)); }} />
                {DAY_NAMES[d]}
              </label>
            )}</For>
          </div>
        </Show>
        {choice("none", "Not on a schedule")}
      </fieldset>
      <Show when={repeat() !== "none"}>
        <label>At <input type="time" name="fern-time" value={time()} required onInput={(e) => setTime(e.currentTarget.value)} /></label>
      </Show>
      <Show when={problem()}><p class="oru-alert" role="alert">{problem()}</p></Show>
      <div class="ferns-actions">
        <button type="button" onClick={() => props.onCancel()}>Cancel</button>
        <button type="submit" class="primary">Save</button>
      </div>
    </form>
  );
}
