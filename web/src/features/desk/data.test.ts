// What the Desk reads for a visit: the listing it showed last is kept for
// the next visit until the store reports a change of Files or links, per
// profile; a read that a change overtook is not kept.
import { describe, expect, it } from "vitest";
import { createRoot } from "solid-js";
import { storeChanges } from "../../core/workspace/changes";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { Rec } from "../../core/model/records";
import { deskData } from "./data";

function workspace() {
  const changes = storeChanges();
  const reads: string[] = [], filterReads: string[] = [];
  let hold: Promise<void> | null = null;
  const services = {
    changes,
    files: {
      async listed(scope: { profileId?: string }) {
        reads.push(String(scope.profileId));
        if (hold) await hold;
        return [{ id: `${scope.profileId}-1`, title: "One", profileId: scope.profileId }] as Rec[];
      },
      firstPage: async () => ({ files: [], more: false }),
      folderCounts: async () => new Map(),
    },
    links: { list: async () => [] },
    folders: { list: async () => { filterReads.push("folders"); return []; }, ensureSystem: async () => undefined },
    tags: { list: async () => [] },
    userSettings: { read: async () => ({}) },
  } as unknown as WorkspaceServices;
  // A Desk visit in its own reactive root, as each mount of the screen is.
  const visit = async (scope = "mine") => {
    let dispose!: () => void;
    const data = createRoot((d) => { dispose = d; return deskData(services, () => scope); });
    await data.reload({ query: () => null, counted: () => [] });
    const files = data.files();
    dispose();
    return files.state === "ready" ? files.value.map((f) => f.id) : files.state;
  };
  return { services, changes, reads, filterReads, visit, holdReads: (p: Promise<void> | null) => { hold = p; } };
}

describe("the Desk's listing between visits", () => {
  it("is read once, shown again on the next visit, and read again after a change of Files or links", async () => {
    const w = workspace();
    expect(await w.visit()).toEqual(["human-1"]);
    expect(await w.visit()).toEqual(["human-1"]);
    expect(w.reads).toEqual(["human"]);
    // Oru's Files are another listing.
    expect(await w.visit("oru")).toEqual(["oru-1"]);
    expect(await w.visit()).toEqual(["human-1"]);
    expect(w.reads).toEqual(["human", "oru", "human"]);
    w.changes.report(["tasks"]);
    await w.visit();
    expect(w.reads).toHaveLength(3);
    for (const changed of ["files", "links"]) {
      w.changes.report([changed]);
      await w.visit();
      await w.visit();
    }
    expect(w.reads).toEqual(["human", "oru", "human", "human", "human"]);
  });

  it("starts drawn from the kept listing and filters, which a change of folders, tags or settings reads again alone", async () => {
    const w = workspace();
    await w.visit();
    expect([w.reads.length, w.filterReads.length]).toEqual([1, 1]);
    // The next Desk has its rows before anything is asked of it.
    const data = createRoot((d) => { const made = deskData(w.services, () => "mine"); d(); return made; });
    expect([data.files().state, data.filtersReady()]).toEqual(["ready", true]);
    await w.visit();
    expect([w.reads.length, w.filterReads.length]).toEqual([1, 1]);
    for (const changed of ["folders", "tags", "userSettings"]) {
      w.changes.report([changed]);
      await w.visit();
      await w.visit();
    }
    expect([w.reads.length, w.filterReads.length]).toEqual([1, 4]);
  });

  it("does not keep a read that a change overtook after the Desk was left", async () => {
    const w = workspace();
    let release!: () => void;
    w.holdReads(new Promise<void>((r) => { release = r; }));
    let dispose!: () => void;
    const data = createRoot((d) => { dispose = d; return deskData(w.services, () => "mine"); });
    const reading = data.reload({ query: () => null, counted: () => [] });
    while (!w.reads.length) await new Promise((r) => setTimeout(r, 0));
    dispose();
    w.changes.report(["files"]);
    w.holdReads(null);
    release();
    await reading;
    expect(w.reads).toEqual(["human"]);
    await w.visit();
    await w.visit();
    expect(w.reads).toEqual(["human", "human"]);
  });
});
