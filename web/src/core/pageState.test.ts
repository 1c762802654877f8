import { describe, expect, it } from "vitest";
import { createPageState, pageSlice } from "./pageState";

describe("page state", () => {
  const list = pageSlice("list", (today) => ({ day: today.getDate(), sort: "updated", tags: [] as string[] }));

  it("starts each slice from its first values and merges partial records", () => {
    const p = createPageState([list], new Date(2026, 2, 7));
    expect(p.get(list)).toEqual({ day: 7, sort: "updated", tags: [] });
    p.set(list, { sort: "name" });
    p.set(list, { tags: ["a"] });
    expect(p.get(list)).toEqual({ day: 7, sort: "name", tags: ["a"] });
  });

  it("a slice that was not assembled is an error, not a silent new record", () => {
    const p = createPageState([list]);
    expect(() => p.set(pageSlice("other", () => ({})), {})).toThrow('no page-state slice "other"');
  });
});
