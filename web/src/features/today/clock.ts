// The current day as a signal: re-read every 30 s and whenever the window
// gains focus, so a screen left open rolls over at midnight.
import { createSignal, onCleanup } from "solid-js";
import { todayIso } from "../../core/planning/today";

export const DAY_REREAD_MS = 30_000;

export function createToday(now: () => Date = () => new Date()) {
  const [today, setToday] = createSignal(todayIso(now()));
  const reread = () => setToday(todayIso(now()));
  const timer = setInterval(reread, DAY_REREAD_MS);
  window.addEventListener("focus", reread);
  onCleanup(() => {
    clearInterval(timer);
    window.removeEventListener("focus", reread);
  });
  return today;
}
