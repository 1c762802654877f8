// The record merge: replicas that saw the same changes in any order end
// with the same record, and the collection's rules for concurrent deletes
// and union fields hold.
import { describe, expect, it } from "vitest";
import { applyLocalWrite, mergeStates, storedRecordOf, type Convergence, type RecordState } from "./merge";
import { rng } from "./testkit";

const MUTABLE: Convergence = { mode: "mutable_fields", concurrentDelete: "remove_wins" };
const ADD_WINS: Convergence = { mode: "immutable_record", concurrentDelete: "add_wins" };
const EVENTS: Convergence = { ...MUTABLE, unionFields: ["excludeDates"] };

const put = (s: RecordState | null, w: string, data: Record<string, unknown>, c = MUTABLE) =>
  applyLocalWrite(s, "r", w, { kind: "put", data }, c);
const del = (s: RecordState | null, w: string, c = MUTABLE, at = "2026-01-02T00:00:00.000Z") =>
  applyLocalWrite(s, "r", w, { kind: "delete", at }, c);
const view = (s: RecordState, c = MUTABLE) => storedRecordOf(s, c);


describe("merging two copies", () => {
  const base = put(null, "A", { title: "t", done: false });

  it.each([
    ["different fields both stay", (s: RecordState) => put(s, "A", { title: "A's", done: false }), (s: RecordState) => put(s, "B", { title: "t", done: true }),
      { id: "r", title: "A's", done: true }],
    ["the same field takes one value on both sides", (s: RecordState) => put(s, "A", { title: "from A", done: false }), (s: RecordState) => put(s, "B", { title: "from B", done: false }),
      { id: "r", title: "from B", done: false }],
    ["a removed field stays removed against an untouched one", (s: RecordState) => put(s, "A", { done: false }), (s: RecordState) => put(s, "B", { title: "t", done: false, extra: 1 }),
      { id: "r", done: false, extra: 1 }],
    ["a delete beats a concurrent edit (remove wins)", (s: RecordState) => del(s, "A"), (s: RecordState) => put(s, "B", { title: "edited", done: false }),
      { id: "r", title: "edited", done: false, deletedAt: "2026-01-02T00:00:00.000Z" }],
  ])("%s", (_name, left, right, expected) => {
    const a = left(base);
    const b = right(base);
    expect(view(mergeStates(a, b, MUTABLE))).toEqual(expected);
    expect(mergeStates(a, b, MUTABLE)).toEqual(mergeStates(b, a, MUTABLE));
  });

  it("an edit made after seeing the delete brings the record back", () => {
    const deleted = del(base, "A");
    const revived = put(deleted, "B", { title: "back", done: false });
    const other = put(base, "C", { title: "t", done: true });
    const merged = mergeStates(mergeStates(deleted, revived, MUTABLE), other, MUTABLE);
    expect(view(merged)).toEqual({ id: "r", title: "back", done: true });
    expect(mergeStates(deleted, mergeStates(revived, other, MUTABLE), MUTABLE)).toEqual(merged);
  });

  it("with add wins a concurrent put keeps the record", () => {
    const b0 = put(null, "A", { body: "x" }, ADD_WINS);
    const merged = mergeStates(del(b0, "A", ADD_WINS), put(b0, "B", { body: "x" }, ADD_WINS), ADD_WINS);
    expect(view(merged, ADD_WINS)).toEqual({ id: "r", body: "x" });
  });

  it("union fields keep the items of both concurrent sides, and a later write replaces them", () => {
    const e0 = put(null, "A", { excludeDates: ["d1"] }, EVENTS);
    const a = put(e0, "A", { excludeDates: ["d1", "d2"] }, EVENTS);
    const b = put(e0, "B", { excludeDates: ["d1", "d3"] }, EVENTS);
    const merged = mergeStates(a, b, EVENTS);
    expect(view(merged, EVENTS).excludeDates).toEqual(["d1", "d2", "d3"]);
    const later = put(merged, "A", { excludeDates: ["d3"] }, EVENTS);
    expect(view(mergeStates(later, b, EVENTS), EVENTS).excludeDates).toEqual(["d3"]);
  });
});

describe("replicas converge whatever the order", () => {
  const writers = ["A", "B", "C"];
  const conventions = [MUTABLE, ADD_WINS, EVENTS];

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("seeded history %i", (seed) => {
    const random = rng(seed);
    for (const conv of conventions) {
      // Each writer holds a copy; steps are local writes or merges of one
      // copy into another.
      const copies: Record<string, RecordState | null> = { A: null, B: null, C: null };
      const history: RecordState[] = [];
      for (let step = 0; step < 60; step++) {
        const w = writers[Math.floor(random() * 3)];
        const r = random();
        const current = copies[w];
        if (r < 0.45) {
          const data = { title: `t${Math.floor(random() * 4)}`, n: Math.floor(random() * 3), excludeDates: [`d${Math.floor(random() * 5)}`] };
          if (random() < 0.2) delete (data as Record<string, unknown>).n;
          copies[w] = put(current, w, data, conv);
        } else if (r < 0.6 && current) {
          copies[w] = del(current, w, conv, `2026-01-0${1 + Math.floor(random() * 9)}T00:00:00.000Z`);
        } else {
          const from = copies[writers[Math.floor(random() * 3)]];
          if (from && current) copies[w] = mergeStates(current, from, conv);
          else if (from) copies[w] = from;
        }
        if (copies[w]) history.push(copies[w] as RecordState);
      }
      // Every copy merges all states seen, in a different order each.
      const finals = [0, 1, 2].map((k) => {
        const order = [...history];
        const shuffle = rng(seed * 31 + k);
        for (let i = order.length - 1; i > 0; i--) {
          const j = Math.floor(shuffle() * (i + 1));
          [order[i], order[j]] = [order[j], order[i]];
        }
        return order.reduce((acc, s) => mergeStates(acc, s, conv));
      });
      expect(finals[1]).toEqual(finals[0]);
      expect(finals[2]).toEqual(finals[0]);
      // Merging a copy into itself changes nothing.
      expect(mergeStates(finals[0], finals[0], conv)).toEqual(finals[0]);
    }
  });
});
