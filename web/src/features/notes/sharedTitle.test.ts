// The shared title between two devices' documents kept in step by their
// updates: the owner publishes its locked title, the other adopts it, a
// removed shared title releases the lock.
import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { bindSharedTitle, titleAction, writeSharedTitle, type LocalTitle, type TitleAction } from "./sharedTitle";

function pair() {
  const a = new Y.Doc();
  const b = new Y.Doc();
  a.on("update", (u: Uint8Array) => Y.applyUpdate(b, u));
  b.on("update", (u: Uint8Array) => Y.applyUpdate(a, u));
  return { a, b };
}

describe("the shared title", () => {
  const owner = { ownsShare: true, canWrite: true };
  const member = { ownsShare: false, canWrite: true };

  it("rules", () => {
    const locked: LocalTitle = { title: "Mine", locked: true };
    const derived: LocalTitle = { title: "Derived", locked: false };
    expect(titleAction("Shared", locked, "open", member)).toEqual({ kind: "adopt", title: "Shared" });
    expect(titleAction("Mine", locked, "change", member)).toEqual({ kind: "none" });
    expect(titleAction(null, locked, "open", owner)).toEqual({ kind: "publish", title: "Mine" });
    expect(titleAction(null, locked, "open", { ownsShare: true, canWrite: false })).toEqual({ kind: "none" });
    expect(titleAction(null, locked, "open", member)).toEqual({ kind: "none" });
    expect(titleAction(null, locked, "change", member)).toEqual({ kind: "release" });
    expect(titleAction(null, derived, "change", member)).toEqual({ kind: "none" });
  });

  it("crosses between devices", () => {
    const { a, b } = pair();
    const seenA: TitleAction[] = [];
    const seenB: TitleAction[] = [];
    let localB: LocalTitle = { title: "", locked: false };
    bindSharedTitle(a, () => owner, () => ({ title: "  Plan  ", locked: true }), (x) => seenA.push(x));
    bindSharedTitle(b, () => member, () => localB, (x) => {
      seenB.push(x);
      if (x.kind === "adopt") localB = { title: x.title, locked: true };
      if (x.kind === "release") localB = { title: "derived", locked: false };
    });
    expect(seenA).toEqual([{ kind: "publish", title: "Plan" }]);
    expect(localB).toEqual({ title: "Plan", locked: true });
    writeSharedTitle(a, " ", owner);
    expect(localB).toEqual({ title: "derived", locked: false });
    writeSharedTitle(b, "Renamed", { ownsShare: false, canWrite: false });
    expect(b.getMap("meta").get("title")).toBeUndefined();
    expect(seenB.map((x) => x.kind)).toEqual(["adopt", "release"]);
  });
});
