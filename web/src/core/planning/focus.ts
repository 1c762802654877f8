// The local focus timer: one session at a time, started from a task, kept
// in this device's storage (it is not synchronised) so a reload or another
// window of the same profile sees the same running session. A session that
// ran its full length counts as completed; stopping early counts nothing.
import { dayOf } from "./today";
import { localArea, readFrom, writeTo, type StorageLike } from "../../platform/storage";

export const TIMER_KEY = "fg:timer";
export const FOCUS_SESSION_MINUTES = 25;
// Completed sessions older than this are dropped when a new one is kept.
export const FOCUS_HISTORY_DAYS = 60;
// Timer state written by another window reaches this one through this event.
export const FOCUS_CHANGED_EVENT = "fg:focus-timer";

export interface FocusRunning {
  taskId: string;
  title: string;
  startedAt: number;
  minutes: number;
}

export interface FocusCompleted {
  taskId: string;
  endedAt: number;
  minutes: number;
}

export interface FocusState {
  running: FocusRunning | null;
  completed: FocusCompleted[];
}

const EMPTY: FocusState = { running: null, completed: [] };

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const minutesOk = (v: unknown): v is number => finite(v) && v > 0 && v <= 24 * 60;

// What storage holds, read defensively: anything malformed is left out
// rather than trusted.
export function parseFocusState(text: string | null): FocusState {
  if (!text) return { ...EMPTY, completed: [] };
  let raw: unknown;
  try { raw = JSON.parse(text); } catch { return { ...EMPTY, completed: [] }; }
  const r = (raw ?? {}) as Record<string, unknown>;
  const run = r.running as Record<string, unknown> | null | undefined;
  const running = run && typeof run.taskId === "string" && typeof run.title === "string" && finite(run.startedAt) && minutesOk(run.minutes)
    ? { taskId: run.taskId, title: run.title, startedAt: run.startedAt, minutes: run.minutes } : null;
  const completed = (Array.isArray(r.completed) ? r.completed : [])
    .filter((c): c is FocusCompleted => !!c && typeof c.taskId === "string" && finite(c.endedAt) && minutesOk(c.minutes))
    .map((c) => ({ taskId: c.taskId, endedAt: c.endedAt, minutes: c.minutes }));
  return { running, completed };
}

// Moves a running session that has run its length to the completed ones.
export function settle(state: FocusState, now: number): FocusState {
  const r = state.running;
  if (!r || now < r.startedAt + r.minutes * 60_000) return state;
  const endedAt = r.startedAt + r.minutes * 60_000;
  const keepFrom = now - FOCUS_HISTORY_DAYS * 86_400_000;
  return { running: null, completed: [...state.completed.filter((c) => c.endedAt >= keepFrom), { taskId: r.taskId, endedAt, minutes: r.minutes }] };
}

export function start(state: FocusState, task: { id: string; title: string }, now: number, minutes = FOCUS_SESSION_MINUTES): FocusState {
  return { running: { taskId: task.id, title: task.title, startedAt: now, minutes }, completed: settle(state, now).completed };
}

export function stop(state: FocusState): FocusState {
  return { running: null, completed: state.completed };
}

// Milliseconds left of the running session (0 when none).
export function remaining(state: FocusState, now: number): number {
  const r = state.running;
  return r ? Math.max(0, r.startedAt + r.minutes * 60_000 - now) : 0;
}

// Minutes of the sessions completed within the local day.
export function focusMinutes(state: FocusState, day: string): number {
  return state.completed.reduce((n, c) => (dayOf(c.endedAt) === day ? n + c.minutes : n), 0);
}

export const focusLine = (minutes: number) => `${minutes} minutes in local focus sessions`;

// "mm:ss" of what is left.
export function clockText(ms: number): string {
  const s = Math.ceil(ms / 1000);
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

// The stored timer, with the writes telling the other parts of the page.
export class FocusStore {
  constructor(private storage: StorageLike | undefined = localArea(), private target: EventTarget | null = globalThis.window ?? null) {}

  read(now = Date.now()): FocusState {
    const state = parseFocusState(readFrom(this.storage, TIMER_KEY));
    const settled = settle(state, now);
    if (settled !== state) this.write(settled);
    return settled;
  }

  write(state: FocusState): void {
    writeTo(this.storage, TIMER_KEY, JSON.stringify(state));
    this.target?.dispatchEvent(new Event(FOCUS_CHANGED_EVENT));
  }

  // Listens to this page's writes and, through the storage event, to other
  // windows'.
  subscribe(listener: () => void): () => void {
    const t = this.target;
    if (!t) return () => undefined;
    const onStorage = (e: Event) => { if ((e as StorageEvent).key === TIMER_KEY) listener(); };
    t.addEventListener(FOCUS_CHANGED_EVENT, listener);
    t.addEventListener("storage", onStorage);
    return () => { t.removeEventListener(FOCUS_CHANGED_EVENT, listener); t.removeEventListener("storage", onStorage); };
  }
}

// The timer as the assistant's actions reach it: the running session with
// its times as ISO texts (null when none runs), starting one on a task and
// stopping it. The engine checks the task and that no session runs first.
export interface FocusRunningShown {
  taskId: string;
  title: string;
  minutes: number;
  startedAt: string;
  endsAt: string;
}

export function focusTimerHost(store: FocusStore = new FocusStore(), now: () => number = Date.now) {
  const shown = (s: FocusState): FocusRunningShown | null => {
    const r = s.running;
    return r ? { taskId: r.taskId, title: r.title, minutes: r.minutes, startedAt: new Date(r.startedAt).toISOString(),
      endsAt: new Date(r.startedAt + r.minutes * 60_000).toISOString() } : null;
  };
  return {
    status: () => shown(store.read(now())),
    start(task: { id: string; title: string }, minutes: number | null) {
      const at = now();
      const next = start(store.read(at), task, at, minutes ?? FOCUS_SESSION_MINUTES);
      store.write(next);
      return shown(next);
    },
    stop() {
      const held = store.read(now());
      store.write(stop(held));
      return shown(held);
    },
  };
}
