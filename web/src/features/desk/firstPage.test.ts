// The Desk's first page as the database cuts it, over real SQLite with the
// Files collection as declared: the same Files in the same order as the
// listing of every File read, across the pinned Files' end and each filter
// the database decides; and the queries it must leave to the listing.
import { beforeAll, describe, expect, it } from "vitest";
import { createSqlJsInvoke } from "../../platform/database/testing/sqlJsInvoke";
import { nativeDatabases } from "../../core/store/native";
import { recordStoreOver } from "../../core/store/records";
import { filesService } from "../../core/workspace/files";
import { storeChanges } from "../../core/workspace/changes";
import type { Rec } from "../../core/model/records";
import { PAGE_SIZE, firstPageOf, listEntries, prepareEntries, type ListingQuery } from "./listing";
import { EARLY_MARGIN, keptPage } from "./data";

// Wednesday 16 December 2026, 15:00 local time.
const NOW = new Date(2026, 11, 16, 15, 0);
const HIDDEN = new Set(["archive"]);
const FOLDERS = ["work", "home", "archive"];
const FORMATS = ["markdown", "sheet", "drawing"];

// 140 Files: 55 pinned (more than a page), in three folders (one hidden) or
// none, of three kinds, changed over the last 140 hours; some trashed,
// deleted or of another profile, which no listing shows.
function workspace(): Rec[] {
  const out: Rec[] = [];
  for (let i = 0; i < 140; i++) {
    out.push({
      id: `f${String((i * 37) % 140).padStart(3, "0")}`, title: `File ${i}`, derivedTitle: "", format: FORMATS[i % 3],
      folderId: i % 4 === 3 ? null : FOLDERS[i % 4], tagIds: [], pinned: i % 5 < 2 ? true : i % 5 === 2 ? false : undefined,
      profileId: i % 23 === 0 ? "oru" : "human", trashedAt: i % 17 === 0 ? "2026-12-01T00:00:00.000Z" : null,
      ...(i % 19 === 0 ? { deleted: true } : {}),
      // Equal times in pairs, so the id decides between them.
      updatedAt: new Date(NOW.getTime() - Math.floor(i / 2) * 3_600_000).toISOString(),
      createdAt: new Date(NOW.getTime() - ((i * 53) % 140) * 3_600_000).toISOString(),
    });
  }
  return out;
}

const query = (q: Partial<ListingQuery> = {}): ListingQuery => ({
  folderId: null, tagIds: [], search: "", time: null, type: "all", showSystem: false, sort: "recent", page: 0,
  now: NOW, weekStartsOn: 0, ...q,
});

let files: ReturnType<typeof filesService>;
let listed: Rec[];
beforeAll(async () => {
  const fake = await createSqlJsInvoke();
  const owned = await nativeDatabases({ invoke: fake.invoke }).open("a", "g");
  await owned.adapter.init();
  await owned.adapter.tx(async (ops) => { for (const f of workspace()) await ops.put("files", f); });
  await owned.adapter.delete("files", "f001");
  const store = recordStoreOver(owned.adapter);
  files = filesService({ store, files: {} as never, newId: () => "x", now: () => NOW.toISOString() }, storeChanges());
  listed = await files.listed({ profileId: "human" });
});

describe("the Desk's first page from the database", () => {
  it.each<[string, Partial<ListingQuery>]>([
    ["Recent: the 55 pinned fill the page, more follow", {}],
    ["Oldest", { sort: "oldest" }],
    ["Newest", { sort: "newest" }],
    ["Created first", { sort: "created-first" }],
    ["in a folder, pinned then the rest", { folderId: "work" }],
    ["a hidden folder opened", { folderId: "archive" }],
    ["with system folders shown", { showSystem: true, sort: "oldest" }],
    ["one kind", { type: "sheet", sort: "newest" }],
    ["changed today", { time: "today" }],
    ["this week, one kind, in a folder", { time: "week", type: "drawing", folderId: "home", weekStartsOn: 1 }],
    ["nothing matches", { type: "video" }],
  ])("%s", async (_name, q) => {
    const whole = listEntries(prepareEntries(listed), HIDDEN, query(q));
    const page = await files.firstPage(firstPageOf(query(q), { profileId: "human" }, HIDDEN)!);
    expect(page.files.map((f) => f.id)).toEqual(whole.entries.map((e) => e.id));
    expect(page.more).toBe(whole.total > PAGE_SIZE);
  });

  // Read before the folders are known: no folder left out and a margin
  // longer, cut once they are; exact, or null when only the exact query
  // can tell (a margin of none with a hidden folder's Files on the page).
  it.each<[string, Partial<ListingQuery>, number, "page" | "null"]>([
    ["Recent", {}, EARLY_MARGIN, "page"],
    ["Oldest", { sort: "oldest" }, EARLY_MARGIN, "page"],
    ["one kind, created first", { type: "sheet", sort: "created-first" }, EARLY_MARGIN, "page"],
    ["with system folders shown", { showSystem: true }, 0, "page"],
    ["in the hidden folder", { folderId: "archive" }, 0, "page"],
    ["nothing matches", { type: "video" }, 0, "page"],
    ["no margin", { sort: "newest" }, 0, "null"],
  ])("read before the folders: %s", async (_name, q, margin, outcome) => {
    const scope = { profileId: "human" };
    const wide = firstPageOf(query(q), scope, new Set())!;
    const exact = firstPageOf(query(q), scope, HIDDEN)!;
    const cut = keptPage(await files.firstPage({ ...wide, size: wide.size + margin }), exact.excludeFolders, exact.size);
    if (outcome === "null") return expect(cut).toBeNull();
    const whole = listEntries(prepareEntries(listed), HIDDEN, query(q));
    expect(cut!.files.map((f) => f.id)).toEqual(whole.entries.map((e) => e.id));
    expect(cut!.more).toBe(whole.total > PAGE_SIZE);
  });

  it("lists only what a listing shows: not trashed, deleted or another profile's, with the listed fields", () => {
    expect(listed.map((f) => f.id).sort()).toEqual(workspace()
      .filter((f) => f.profileId === "human" && !f.trashedAt && !f.deleted && f.id !== "f001").map((f) => f.id).sort());
    expect(Object.keys(listed[0]).sort()).toEqual(["collab", "createdAt", "derivedTitle", "folderId", "format", "id", "oruAccess",
      "oruExecute", "pinned", "profileId", "tagIds", "title", "updatedAt"]);
  });

  it("counts each folder's Files in the database as the listing of every File counts them", async () => {
    const counts = await files.folderCounts({ profileId: "human" }, [...FOLDERS, "none"]);
    const listedIn = (folder: string) => listed.filter((f) => f.folderId === folder).length;
    expect([...counts]).toEqual([...FOLDERS, "none"].map((f) => [f, listedIn(f)]));
    expect(counts.get("work")).toBeGreaterThan(0);
  });

  it.each<[string, Partial<ListingQuery>]>([
    ["a later page", { page: 1 }],
    ["a search", { search: "file 1" }],
    ["a tag", { tagIds: ["t1"] }],
    ["a title order", { sort: "a-z" }],
    ["Notes, which also reads the old format name", { type: "markdown" }],
  ])("leaves %s to the listing", (_name, q) => {
    expect(firstPageOf(query(q), { profileId: "human" }, HIDDEN)).toBeNull();
  });
});
