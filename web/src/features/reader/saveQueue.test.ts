import { describe, expect, it } from "vitest";
import { SaveQueue, UNSAVED_BEFORE_RELOAD } from "./saveQueue";

describe("annotation save queue", () => {
  it("writes in order, stops at a failure and resumes from it on retry", async () => {
    const written: string[] = [];
    let failOnce = true;
    const states: string[] = [];
    const q = new SaveQueue((s) => states.push(s));
    void q.add("a", async () => { written.push("a"); });
    void q.add("b", async () => {
      if (failOnce) { failOnce = false; throw new Error("disk full"); }
      written.push("b");
    });
    void q.add("c", async () => { written.push("c"); });
    await expect(q.flush()).rejects.toThrow("disk full");
    expect(written).toEqual(["a"]);
    expect(q.current).toBe("failed");
    expect(q.unsaved).toBe(2);
    // Added while failed: kept behind the failed one, not written first.
    void q.add("d", async () => { written.push("d"); });
    expect(() => q.checkReload()).toThrow(UNSAVED_BEFORE_RELOAD);
    await q.retry();
    expect(written).toEqual(["a", "b", "c", "d"]);
    expect(q.current).toBe("saved");
    expect(() => q.checkReload()).not.toThrow();
    expect(states.at(-1)).toBe("saved");
  });
});
