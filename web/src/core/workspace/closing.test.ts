// Closing a workspace waits for what the areas run over it, but never for
// long: a hook that hangs or throws does not hold or break the closing.
import { describe, expect, test, vi } from "vitest";
import { closeHooks } from "./closing";

describe("closing hooks", () => {
  test("each runs once; a hanging or failing one neither holds nor stops the others", async () => {
    vi.useFakeTimers();
    try {
      const warned: string[] = [];
      const hooks = closeHooks((m) => warned.push(m));
      const ran: string[] = [];
      hooks.add(async () => { ran.push("slow"); await new Promise(() => undefined); });
      hooks.add(() => { ran.push("throws"); throw new Error("channel gone"); });
      const off = hooks.add(() => { ran.push("taken back"); });
      hooks.add(async () => { await new Promise((r) => setTimeout(r, 50)); ran.push("served turn ended"); });
      off();
      let done = false;
      const closing = hooks.run(1_000).then(() => { done = true; });
      await vi.advanceTimersByTimeAsync(999);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await closing;
      expect(ran.sort()).toEqual(["served turn ended", "slow", "throws"]);
      expect(warned).toEqual(["closing: channel gone", "closing: a hook took more than 1000 ms"]);
      // Opened after the closing began: closed at once, and only once.
      const late = vi.fn();
      hooks.add(late);
      await vi.advanceTimersByTimeAsync(0);
      await hooks.run(1_000);
      expect(late).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
