import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backoffMs, loadWasm, setWasmClockForTesting } from "./loadWasm";

let now = 0;
beforeEach(() => { now = 0; setWasmClockForTesting(() => now); vi.spyOn(console, "warn").mockImplementation(() => {}); vi.spyOn(console, "error").mockImplementation(() => {}); });
afterEach(() => { setWasmClockForTesting(null); vi.restoreAllMocks(); });

describe("engine loader", () => {
  it.each([[1, 1000], [2, 2000], [3, 4000], [5, 16000], [6, 30000], [9, 30000]])("after %d failures waits %d ms", (n, ms) => {
    expect(backoffMs(n)).toBe(ms);
  });

  it("backs off, latches after six failures, and loads again after reset", async () => {
    let calls = 0;
    const h = loadWasm(async () => { calls++; throw new Error("no wasm"); }, "t-latch");
    for (let i = 1; i <= 6; i++) {
      expect(await h.whenReady()).toBeUndefined();
      expect(calls).toBe(i);
      expect(await h.whenReady()).toBeUndefined(); // backing off: no new attempt
      expect(calls).toBe(i);
      now += backoffMs(i);
    }
    expect(h.failure()).toMatchObject({ attempts: 6, latched: true });
    now += 1e9;
    expect(await h.whenReady()).toBeUndefined();
    expect(calls).toBe(6);
    expect(() => h.require("Rendering")).toThrow(
      "Rendering: t-latch is not available (build the wasm package, or this environment lacks wasm support)");
    h.reset();
    await h.whenReady();
    expect(calls).toBe(7);
  });

  it("success clears failures; handles of one label share a load", async () => {
    let calls = 0;
    let fail = true;
    const loader = async () => { calls++; if (fail) throw new Error("x"); return { ok: 1 }; };
    const a = loadWasm(loader, "t-share");
    expect(await a.whenReady()).toBeUndefined();
    fail = false;
    now += 1000;
    const b = loadWasm(loader, "t-share");
    const [ra, rb] = await Promise.all([a.whenReady(), b.whenReady()]);
    expect(ra).toEqual({ ok: 1 });
    expect(rb).toBe(ra);
    expect(calls).toBe(2);
    expect(a.failure()).toBeUndefined();
    expect(a.require()).toBe(ra);
  });

  it("a load finishing after reset leaves the handle alone", async () => {
    let release!: (v: number) => void;
    const h = loadWasm(() => new Promise<number>((r) => { release = r; }), "t-epoch");
    const p = h.whenReady();
    await Promise.resolve();
    h.reset();
    release(5);
    expect(await p).toBeUndefined();
    expect(h.ready()).toBe(false);
  });

  it("require carries the last load error as cause", async () => {
    const cause = new Error("fetch failed");
    const h = loadWasm(async () => { throw cause; }, "t-cause");
    await h.whenReady();
    let thrown: Error | undefined;
    try { h.require(); } catch (e) { thrown = e as Error; }
    expect(thrown?.message).toBe("t-cause is not available (build the wasm package, or this environment lacks wasm support)");
    expect(thrown?.cause).toBe(cause);
  });
});
