// The profile's system folders: written once when missing, checked again
// only after a change to folders is reported, and repaired then.
import { describe, expect, it } from "vitest";
import { testWorkspace } from "./testing/workspace";
import type { RecordStore } from "../store/records";

const workspace = testWorkspace();

describe("system folders", () => {
  it("are checked again only once folders changed, and put right then", async () => {
    let transactions = 0;
    const counted = (store: RecordStore) => new Proxy(store, {
      get: (target, key, receiver) => key === "transaction"
        ? (work: Parameters<RecordStore["transaction"]>[0]) => { transactions++; return target.transaction(work); }
        : Reflect.get(target, key, receiver),
    });
    const { s, store } = await workspace.open({ wrap: counted });
    await s.folders.ensureSystem("human");
    const system = (await s.folders.list({ profileId: "human" })).filter((f) => f.system);
    expect(system.length).toBeGreaterThan(0);

    // Its own write was a change to folders: the next visit checks once more.
    transactions = 0;
    await s.folders.ensureSystem("human");
    expect(transactions).toBe(1);
    await s.folders.ensureSystem("human");
    await s.folders.ensureSystem("human");
    expect(transactions).toBe(1);

    const [first] = system;
    await store.transaction((tx) => tx.put("folders", { ...first, name: "Renamed", hidden: !first.hidden }));
    s.changes.report(["folders"]);
    await s.folders.ensureSystem("human");
    const again = await s.folders.get(first.id);
    expect({ name: again?.name, hidden: again?.hidden }).toEqual({ name: first.name, hidden: first.hidden });
  });
});
