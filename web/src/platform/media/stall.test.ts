import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MAX_RESUMES, resumeStalledPlayback } from "./stall";

type Over = Partial<{ paused: boolean; seeking: boolean; ended: boolean; readyState: number; duration: number; ranges: [number, number][] }>;

// An element as the watch reads it. `log` records what was done to it; a
// load ends with "loadedmetadata" and leaves it paused, as a real one does.
function element(over: Over = {}) {
  const ranges = over.ranges ?? [[0, 24.7]];
  let time = 0.666;
  const log: string[] = [];
  const listeners = new Map<string, (() => void)[]>();
  const el = {
    paused: false, seeking: false, ended: false, readyState: 2, duration: 24.7, ...over,
    buffered: { get length() { return ranges.length; }, start: (i: number) => ranges[i][0], end: (i: number) => ranges[i][1] },
    get currentTime() { return time; },
    set currentTime(t: number) { log.push(`seek ${t}`); time = t; },
    addEventListener(name: string, f: () => void) { listeners.set(name, [...(listeners.get(name) ?? []), f]); },
    load() {
      log.push("load");
      el.paused = true; el.readyState = 0; time = 0;
      const fs = listeners.get("loadedmetadata") ?? [];
      listeners.delete("loadedmetadata");
      el.readyState = 1;
      for (const f of fs) f();
    },
    pause() { log.push("pause"); el.paused = true; },
    play() { log.push("play"); el.paused = false; return Promise.resolve(); },
  };
  return { el, log, stuckAgain: () => { el.readyState = 2; } };
}

describe("resumeStalledPlayback", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, Over, number]>([
    ["stuck at ready state 2 with the rest buffered", {}, 1],
    ["stuck with the next second in the range it stands in", { ranges: [[0.5, 2]] }, 1],
    ["stuck just before the end, the end buffered", { duration: 1.2, ranges: [[0, 1.2]] }, 1],
    ["waiting for bytes that have not come", { ranges: [[0, 0.7]] }, 0],
    ["waiting where a later range starts past it", { ranges: [[0, 0.6], [0.8, 5]] }, 0],
    ["paused by the user", { paused: true }, 0],
    ["seeking", { seeking: true }, 0],
    ["at its end", { ended: true }, 0],
    ["playing with enough data", { readyState: 4 }, 0],
  ])("%s", (_name, over, want) => {
    const { el, log } = element(over);
    const watch = resumeStalledPlayback(el as unknown as HTMLMediaElement, { after: 2000, every: 250 });
    vi.advanceTimersByTime(2400);
    expect(watch.resumed).toBe(want);
    expect(log).toEqual(want ? ["pause", "play"] : []);
    watch.stop();
  });

  it("waits for the whole stretch, plays again, and if that does not move it loads again from where it stood", () => {
    const { el, log } = element();
    const watch = resumeStalledPlayback(el as unknown as HTMLMediaElement, { after: 1000, every: 250 });
    vi.advanceTimersByTime(1100);
    expect(watch.resumed).toBe(0);
    vi.advanceTimersByTime(250);
    expect(watch.resumed).toBe(1);
    expect(log).toEqual(["pause", "play"]);
    vi.advanceTimersByTime(1000);
    expect(watch.resumed).toBe(2);
    expect(log).toEqual(["pause", "play", "load", "seek 0.666", "play"]);
    // Playing on from there: nothing more is done.
    el.readyState = 4;
    vi.advanceTimersByTime(5000);
    expect(watch.resumed).toBe(2);
    watch.stop();
  });

  it("a stall after time has moved again starts with a pause and play", () => {
    const { el, log } = element();
    const watch = resumeStalledPlayback(el as unknown as HTMLMediaElement, { after: 500, every: 250 });
    vi.advanceTimersByTime(800);
    expect(log).toEqual(["pause", "play"]);
    (el as { currentTime: number }).currentTime = 3;
    vi.advanceTimersByTime(250);
    log.length = 0;
    vi.advanceTimersByTime(800);
    expect(log).toEqual(["pause", "play"]);
    expect(watch.resumed).toBe(2);
    watch.stop();
  });

  it("time that moves is never a stall, and a stopped watch does nothing", () => {
    const { el, log } = element();
    const watch = resumeStalledPlayback(el as unknown as HTMLMediaElement, { after: 1000, every: 250 });
    for (let i = 0; i < 20; i++) { (el as { currentTime: number }).currentTime += 0.01; vi.advanceTimersByTime(250); }
    expect(watch.resumed).toBe(0);
    watch.stop();
    log.length = 0;
    vi.advanceTimersByTime(5000);
    expect(log).toEqual([]);
  });

  it("gives up on a player that sticks every time", () => {
    const { el, stuckAgain } = element();
    const watch = resumeStalledPlayback(el as unknown as HTMLMediaElement, { after: 500, every: 250 });
    for (let i = 0; i < 40; i++) { stuckAgain(); vi.advanceTimersByTime(250); }
    expect(watch.resumed).toBe(MAX_RESUMES);
  });
});
