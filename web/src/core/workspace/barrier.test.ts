// The assistant's hand-over of an open File, as a screen takes part in it.
import { describe, expect, it, vi } from "vitest";
import { BARRIER_FAILED, BARRIER_NOTICE, OruBarrier, type BarrierHost } from "./barrier";

function host(over: Partial<BarrierHost> = {}) {
  const shown: (string | null)[] = [];
  const h: BarrierHost = {
    fileId: () => "d1",
    active: () => true,
    lock: (t) => shown.push(t),
    unlock: () => shown.push(null),
    flush: vi.fn(async () => {}),
    reopen: vi.fn(async () => {}),
    ...over,
  };
  return { h, shown };
}

describe("assistant barrier", () => {
  it("saves pending edits for the assistant, once per action, and reads the Doc back after", async () => {
    const { h, shown } = host();
    const b = new OruBarrier(h);
    const waits: Promise<unknown>[] = [];
    b.start({ actionId: "a1", waitUntil: (p: Promise<unknown>) => waits.push(p) });
    b.start({ actionId: "a1", waitUntil: (p: Promise<unknown>) => waits.push(p) });
    expect(waits).toHaveLength(1);
    await waits[0];
    expect(vi.mocked(h.flush).mock.calls.length).toBe(1);
    expect(shown).toEqual([BARRIER_NOTICE]);
    await b.finish({ actionId: "a1" });
    expect(h.reopen).toHaveBeenCalledOnce();
    expect(shown).toEqual([BARRIER_NOTICE, null]);
    await b.finish({ actionId: "a1" });
    expect(h.reopen).toHaveBeenCalledOnce();
  });

  it("a failed flush fails the wait and keeps editing off, and its finish only unregisters", async () => {
    const { h, shown } = host({ flush: async () => { throw new Error("offline"); } });
    const b = new OruBarrier(h);
    let wait!: Promise<unknown>;
    b.start({ actionId: "a2", waitUntil: (p: Promise<unknown>) => { wait = p; } });
    await expect(wait).rejects.toThrow("offline");
    expect(shown).toEqual([BARRIER_NOTICE, BARRIER_FAILED]);
    await b.finish({ actionId: "a2" });
    expect(h.reopen).not.toHaveBeenCalled();
    expect(shown).toEqual([BARRIER_NOTICE, BARRIER_FAILED]);
  });

  it("ignores actions on other Files and while the File cannot be handed over, and shows why a read back failed", async () => {
    const idle = host({ active: () => false });
    new OruBarrier(idle.h).start({ actionId: "a3" });
    expect(idle.shown).toEqual([]);
    const other = host();
    new OruBarrier(other.h).start({ actionId: "a5", fileId: "d2" });
    expect(other.shown).toEqual([]);
    const { h, shown } = host({ reopen: async () => { throw new Error("File d1 is no longer an available document"); } });
    const b = new OruBarrier(h);
    b.start({ actionId: "a4" });
    await b.finish({ actionId: "a4" });
    expect(shown).toEqual([BARRIER_NOTICE, "File d1 is no longer an available document"]);
  });
});
