// Time as the sync runtime sees it: the page's timers in the product, a
// fake clock in tests so periods of minutes run in no time.
export interface SyncClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  random(): number;
}

export const pageClock: SyncClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  random: () => Math.random(),
};

export const sleep = (clock: SyncClock, ms: number) => new Promise<void>((resolve) => void clock.setTimeout(resolve, ms));
