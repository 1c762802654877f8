// What the Desk reads for a visit: the listing it showed last (every File
// read, or the database's page and counts) is kept for the next visit until
// the store reports a change of Files or links, per profile; a read that a
// change overtook is not kept.
import { describe, expect, it } from "vitest";
import { createRoot } from "solid-js";
import { storeChanges } from "../../core/workspace/changes";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { Rec } from "../../core/model/records";
import { deskData } from "./data";

const pageQuery = (profileId: string, page: number) => ({
  scope: { profileId }, folderId: null, excludeFolders: [], format: null, updatedSince: null, order: "recent" as const, size: 50, page,
});

function workspace({ tallied = true } = {}) {
  const changes = storeChanges();
  const reads: string[] = [], filterReads: string[] = [], counted: string[] = [];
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
      async page(q: { scope: { profileId?: string }; page: number }, known?: unknown) {
        counted.push(`page ${q.page}${known ? " (counted before)" : ""}`);
        return { files: [{ id: `${q.scope.profileId}-p${q.page}` }], total: 120, page: q.page, pageCount: 3, counted: { pinned: 20, rest: 100 } };
      },
      async tallies() {
        counted.push("tallies");
        // Where the database cannot count them (the browser's store).
        if (!tallied) return null;
        return { folders: new Map([["work", 2]]), formats: new Map([["sheet", 1]]), tags: new Map([["t1", { files: 1, last: null }]]) };
      },
      listedOf: async () => [],
      folderCounts: async () => new Map(),
    },
    links: { list: async () => [] },
    folders: { list: async () => { filterReads.push("folders"); return []; }, ensureSystem: async () => undefined },
    tags: { list: async () => [] },
    userSettings: { read: async () => ({}) },
  } as unknown as WorkspaceServices;
  // A Desk visit in its own reactive root, as each mount of the screen is.
  // Without a page the database cuts (a search, say), every File is read.
  const visit = async (scope = "mine", page: number | null = null) => {
    let dispose!: () => void;
    const data = createRoot((d) => { dispose = d; return deskData(services, () => scope); });
    await data.reload({ query: () => null, counted: () => [] });
    await data.want(page === null ? null : pageQuery(scope === "oru" ? "oru" : "human", page));
    const files = data.files(), paged = data.paged(), totals = data.totals();
    dispose();
    if (page !== null) return [paged?.page.files.map((f) => f.id), totals && [...totals.folders], files.state];
    return files.state === "ready" ? files.value.map((f) => f.id) : files.state;
  };
  return { services, changes, reads, filterReads, counted, visit, holdReads: (p: Promise<void> | null) => { hold = p; } };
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
    const reading = data.reload({ query: () => null, counted: () => [] }).then(() => data.want(null));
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

  it("reads the page and the counts in the database while it can, keeps them for the next visit and reads every File once it cannot", async () => {
    const w = workspace();
    expect(await w.visit("mine", 0)).toEqual([["human-p0"], [["work", 2]], "loading"]);
    expect(w.counted).toEqual(["tallies", "page 0"]);
    // The next visit shows them without a read; another page reads only it.
    expect(await w.visit("mine", 0)).toEqual([["human-p0"], [["work", 2]], "loading"]);
    expect(await w.visit("mine", 2)).toEqual([["human-p2"], [["work", 2]], "loading"]);
    expect(w.counted).toEqual(["tallies", "page 0", "page 2"]);
    w.changes.report(["links"]);
    await w.visit("mine", 2);
    expect(w.counted).toEqual(["tallies", "page 0", "page 2", "tallies", "page 2"]);
    expect(w.reads).toEqual([]);
    // A query the database cannot cut reads every File, and only then.
    expect(await w.visit("mine")).toEqual(["human-1"]);
    expect(w.reads).toEqual(["human"]);
  });

  it("reads every File where the database cannot count the panels", async () => {
    const w = workspace({ tallied: false });
    const [, , state] = await w.visit("mine", 0);
    expect(state).toBe("ready");
    expect(w.reads).toEqual(["human"]);
  });

  it("counts a query once for all its pages, until the Files change", async () => {
    const w = workspace();
    let dispose!: () => void;
    const data = createRoot((d) => { dispose = d; return deskData(w.services, () => "mine"); });
    await data.reload({ query: () => null, counted: () => [] });
    await data.want(pageQuery("human", 0));
    await data.want(pageQuery("human", 1));
    w.changes.report(["files"]);
    await new Promise((r) => setTimeout(r, 0));
    await data.want(pageQuery("human", 2));
    dispose();
    expect(w.counted.filter((c) => c !== "tallies")).toEqual(["page 0", "page 1 (counted before)", "page 1", "page 2 (counted before)"]);
  });
});
