// The play history's rules: newest first, each File once, a cap, and a
// stored list read only as far as it is readable.
import { describe, expect, it } from "vitest";
import { HISTORY_LIMIT, readHistory, withPlayed } from "./history";

const file = (id: string) => ({ id, title: `T ${id}`, audio: { kind: "track" as const } });
const at = (m: number) => new Date(Date.UTC(2026, 11, 17, 9, m));

describe("play history", () => {
  it("keeps each File once, at its latest play, newest first, up to the cap", () => {
    let list = withPlayed([], file("a"), at(0));
    list = withPlayed(list, file("b"), at(1));
    list = withPlayed(list, file("a"), at(2));
    expect(list.map((p) => [p.id, p.playedAt])).toEqual([["a", at(2).toISOString()], ["b", at(1).toISOString()]]);
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) list = withPlayed(list, file(`x${i}`), at(3 + i));
    expect(list).toHaveLength(HISTORY_LIMIT);
    expect(list[0].id).toBe(`x${HISTORY_LIMIT + 4}`);
  });

  it.each([
    ["nothing stored", null, 0],
    ["not JSON", "{", 0],
    ["another shape", JSON.stringify([1, 2]), 0],
    ["one good entry among bad ones", JSON.stringify({ history: [{ id: "a", title: "A", kind: "voice", playedAt: "2026-12-17T09:00:00.000Z" },
      { id: 1, title: "B", kind: "track", playedAt: "2026-12-17T09:00:00.000Z" }, { id: "c", title: "C", kind: "track", playedAt: "yesterday" }, null] }), 1],
  ])("reads %s", (_what, raw, n) => {
    expect(readHistory(raw)).toHaveLength(n);
  });
});
