// The Ferns' waker: a slot that came while the app ran wakes its Fern once,
// on this device and across devices (the wake's message has the slot's id).
import { describe, expect, test } from "vitest";
import { startFernWaker, WOKEN_KEY } from "./waker";
import type { FernService } from "../../core/data/oru/ferns";
import type { ConversationService } from "./conversation";
import type { FernRecord } from "../../core/data/oru/records";

const fern = (over: Partial<FernRecord>): FernRecord => ({
  id: "f1", name: "Ivy", role: "", color: "blue", conversationId: "c1", folderId: "d", notesFileId: "n", paused: false, pinned: false,
  hidden: false, schedule: { every: "day", time: "10:00" }, createdAt: "", updatedAt: "", deleted: false, ...over,
});

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}

describe("the waker", () => {
  test("wakes once per slot, skips a paused Fern, and tries again while Oru is busy", async () => {
    let clock = new Date(2027, 0, 10, 9, 59);
    const ferns = [fern({}), fern({ id: "f2", name: "Moss", conversationId: "c2", paused: true })];
    const woken: string[] = [];
    const seen = new Set<string>();
    let busy = false;
    const service = {
      wake: async (conv: string, eventId: string) => {
        if (busy) return false;
        if (!seen.has(eventId)) woken.push(`${conv} ${eventId}`);
        seen.add(eventId);
        return true;
      },
    } as unknown as ConversationService;
    const list = { list: async () => ferns } as unknown as FernService;
    const storage = memory();
    const a = startFernWaker(async () => list, async () => service, { now: () => clock, storage });
    const b = startFernWaker(async () => list, async () => service, { now: () => clock, storage: memory() });
    try {
      await a.tick();
      expect(woken).toEqual([]);
      clock = new Date(2027, 0, 10, 10, 0, 30);
      busy = true;
      await a.tick();
      expect(woken).toEqual([]);
      busy = false;
      await a.tick();
      await a.tick();
      // A second device sees the same slot: the same message id, one wake.
      await b.tick();
      const slot = new Date(2027, 0, 10, 10).toISOString();
      expect(woken).toEqual([`c1 wake-f1-${slot}`]);
      expect(JSON.parse(storage.getItem(WOKEN_KEY)!)).toEqual({ f1: slot });
    } finally {
      a.stop();
      b.stop();
    }
  });
});
