// The screen's one focus timer: the stored state as a signal, a clock that
// ticks only while a session runs, and the steps the sections take.
import { createSelector, createSignal, onCleanup } from "solid-js";
import { FocusStore, remaining, settle, start, stop, type FocusState } from "../../core/planning/focus";

export interface FocusTimer {
  state(): FocusState;
  // Milliseconds left of the running session.
  left(): number;
  isRunning(taskId: string): boolean;
  start(task: { id: string; title: string }): void;
  stop(): void;
}

export function createFocusTimer(store = new FocusStore(), now: () => number = Date.now): FocusTimer {
  const [state, setState] = createSignal<FocusState>(store.read(now()));
  const [clock, setClock] = createSignal(now());
  let ticker: ReturnType<typeof setInterval> | null = null;

  const sync = () => {
    const s = store.read(now());
    setState(s);
    setClock(now());
    if (s.running && !ticker) ticker = setInterval(tick, 1000);
    if (!s.running && ticker) { clearInterval(ticker); ticker = null; }
  };
  // A session that ran its length is settled (and kept) on the tick that
  // passes its end.
  function tick() {
    const t = now();
    setClock(t);
    const s = state();
    if (s.running && settle(s, t) !== s) sync();
  }
  const off = store.subscribe(sync);
  sync();
  onCleanup(() => { off(); if (ticker) clearInterval(ticker); });

  const running = createSelector(() => state().running?.taskId ?? null);
  return {
    state,
    left: () => remaining(state(), clock()),
    isRunning: (id) => running(id),
    start: (task) => store.write(start(store.read(now()), task, now())),
    stop: () => store.write(stop(store.read(now()))),
  };
}
