// The local focus timer: what storage may hold, a session running its
// length, the day's minutes, and the row models that keep rows over a
// reload.
import { describe, expect, it } from "vitest";
import { FocusStore, TIMER_KEY, clockText, focusMinutes, parseFocusState, remaining, settle, start, stop } from "../../core/planning/focus";
import { reuseUnchanged, rowModels, sameRecord, taskMarks, type TodayTask } from "./tasks";

const MIN = 60_000;
const at = (h: number, m = 0) => new Date(2026, 2, 10, h, m).getTime();

function memoryStorage() {
  const m = new Map<string, string>();
  return {
    getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k),
    key: (i: number) => [...m.keys()][i] ?? null, get length() { return m.size; },
  };
}

describe("the focus timer", () => {
  it.each([
    ["nothing stored", null],
    ["not JSON", "{"],
    ["a running session without a start", JSON.stringify({ running: { taskId: "t", title: "x", minutes: 25 }, completed: [] })],
    ["a session of no length", JSON.stringify({ running: { taskId: "t", title: "x", startedAt: 1, minutes: 0 } })],
    ["completed sessions of the wrong shape", JSON.stringify({ completed: [{ taskId: 3, endedAt: 1, minutes: 25 }, "x", null] })],
  ])("reads %s as no timer", (_what, text) => {
    expect(parseFocusState(text)).toEqual({ running: null, completed: [] });
  });

  it("counts a session once it has run its length, on the day it ended, and not one stopped early", () => {
    let s = start(parseFocusState(null), { id: "t1", title: "Write" }, at(23, 50));
    expect(remaining(s, at(23, 51))).toBe(24 * MIN);
    expect(settle(s, at(23, 59))).toBe(s);
    s = settle(s, new Date(2026, 2, 11, 0, 20).getTime());
    expect(s.running).toBeNull();
    // Started on the 10th, ended at 00:15 on the 11th.
    expect(focusMinutes(s, "2026-03-11")).toBe(25);
    expect(focusMinutes(s, "2026-03-10")).toBe(0);

    const early = stop(start(s, { id: "t2", title: "Read" }, at(9)));
    expect(early.running).toBeNull();
    expect(focusMinutes(early, "2026-03-10")).toBe(0);
    expect(early.completed).toHaveLength(1);
  });

  it("starting another task's session settles a finished one first and drops sessions past the kept history", () => {
    const old = { taskId: "gone", endedAt: at(9) - 90 * 86_400_000, minutes: 25 };
    const ran = { running: { taskId: "t1", title: "Write", startedAt: at(8), minutes: 25 }, completed: [old] };
    const next = start(ran, { id: "t2", title: "Read" }, at(10));
    expect(next.running?.taskId).toBe("t2");
    expect(next.completed.map((c) => c.taskId)).toEqual(["t1"]);
  });

  it("keeps its state in storage, settles what ran out on reading, and tells listeners of writes", () => {
    const storage = memoryStorage();
    const target = new EventTarget();
    const store = new FocusStore(storage, target);
    let heard = 0;
    const off = store.subscribe(() => heard++);
    store.write(start(store.read(at(9)), { id: "t1", title: "Write" }, at(9)));
    expect(heard).toBe(1);
    expect(new FocusStore(storage, null).read(at(9, 10)).running?.taskId).toBe("t1");
    expect(store.read(at(9, 30)).running).toBeNull();
    expect(JSON.parse(storage.getItem(TIMER_KEY)!).completed).toHaveLength(1);
    off();
    store.write(stop(store.read(at(10))));
    expect(heard).toBe(2);
  });

  it("shows what is left as minutes and seconds", () => {
    expect(clockText(25 * MIN)).toBe("25:00");
    expect(clockText(61_001)).toBe("01:02");
    expect(clockText(0)).toBe("00:00");
  });
});

describe("rows over a reload", () => {
  const task = (id: string, extra: Partial<TodayTask> = {}): TodayTask => ({ id, title: id, completed: false, tagIds: ["g"], ...extra });

  it("keeps the objects of tasks read unchanged and takes the changed ones", () => {
    const before = [task("a"), task("b"), task("c", { tagIds: ["g", "h"] })];
    const after = [task("a"), task("b", { title: "B" }), task("c", { tagIds: ["g", "h"] }), task("d")];
    const kept = reuseUnchanged(before, after);
    expect(kept[0]).toBe(before[0]);
    expect(kept[1]).toBe(after[1]);
    expect(kept[2]).toBe(before[2]);
    expect(kept[3]).toBe(after[3]);
    // A field added or removed is a change.
    expect(reuseUnchanged([task("a")], [task("a", { recurrence: "FREQ=DAILY" })])[0].recurrence).toBe("FREQ=DAILY");
  });

  it("tells a record read again unchanged from one that changed", () => {
    const base = { id: "a", title: "A", tagIds: ["g", "h"], extra: { n: 1 } };
    const cases: [string, Record<string, unknown>, boolean][] = [
      ["the same fields in another order", { extra: { n: 1 }, tagIds: ["g", "h"], title: "A", id: "a" }, true],
      ["a field more", { ...base, dueDate: null }, false],
      ["a field fewer", { id: "a", title: "A", tagIds: ["g", "h"] }, false],
      ["the same count with another name", { id: "a", title: "A", tagIds: ["g", "h"], other: { n: 1 } }, false],
      ["a field undefined where it was absent", { id: "a", title: "A", tagIds: ["g", "h"], extra: { n: 1 }, x: undefined }, false],
      ["a list in another order", { ...base, tagIds: ["h", "g"] }, false],
      ["a list one longer", { ...base, tagIds: ["g", "h", "i"] }, false],
      ["a nested value changed", { ...base, extra: { n: 2 } }, false],
    ];
    for (const [name, after, same] of cases) expect([name, sameRecord(base, after), sameRecord(after, base)]).toEqual([name, same, same]);
  });

  it("keeps a row's model until its task or its marks change, such as the parent's title", () => {
    const parent = task("p", { title: "Plan" });
    const kid = task("k", { parentId: "p" });
    const tags = new Map([["g", { id: "g", name: "home", color: "#111111" }]]);
    const marks = (byId: Map<string, TodayTask>) => (t: TodayTask) => taskMarks(t, byId, tags, 0);
    const first = rowModels([kid], new Map(), marks(new Map([["p", parent], ["k", kid]])));
    const same = rowModels([kid], first.cache, marks(new Map([["p", parent], ["k", kid]])));
    expect(same.rows[0]).toBe(first.rows[0]);
    const renamed = rowModels([kid], same.cache, marks(new Map([["p", { ...parent, title: "Plan B" }], ["k", kid]])));
    expect(renamed.rows[0]).not.toBe(first.rows[0]);
    expect(renamed.rows[0].marks.parentTitle).toBe("Plan B");
  });
});
