// The Desk answered in the database over real SQLite with the Files
// collection as declared: the panels' totals counted there and the pages it
// cuts are what the listing of every File read shows, for both profiles of
// a generated workspace (folders, one hidden; tags set and named in the
// text; kinds, the old format name and none; pinned, trashed and deleted
// Files); and the queries it leaves to that listing.
import { beforeAll, describe, expect, it } from "vitest";
import { createSqlJsInvoke } from "../../platform/database/testing/sqlJsInvoke";
import { nativeDatabases } from "../../core/store/native";
import { recordStoreOver } from "../../core/store/records";
import { filesService, type ListedScope, type PageCounts } from "../../core/workspace/files";
import { storeChanges } from "../../core/workspace/changes";
import { inlineTagLinkId, inlineTagsByFile } from "../../core/workspace/tags";
import type { Rec } from "../../core/model/records";
import type { RecordAdapter } from "../../core/store/backend";
import { PAGE_SIZE, entryTotals, listEntries, pageQueryOf, prepareEntries, talliedTotals, type ListingQuery } from "./listing";
import { TAG_SORT_ORDERS, panelTags, readDeskSettings } from "./settings";

// Wednesday 16 December 2026, 15:00 local time.
const NOW = new Date(2026, 11, 16, 15, 0);
const HIDDEN = new Set(["archive"]);
const FOLDERS = ["work", "home", "archive", "", null];
const FORMATS = ["markdown", "sheet", "drawing", "richtext", null, "video"];
const TAGS = ["t0", "t1", "t2", "t3", "t4"];
const N = 700;

// Files of two profiles; every 7th names tags in its text (links), some
// already set on it; tag lists with a repeat, a number, or no list at all.
function workspace(): { files: Rec[]; links: Rec[] } {
  const files: Rec[] = [], links: Rec[] = [];
  for (let i = 0; i < N; i++) {
    const id = `f${String((i * 151) % N).padStart(3, "0")}`;
    const tagIds = i % 11 === 0 ? { t1: true } : i % 13 === 0 ? ["t2", "t2", 7] : TAGS.filter((_, k) => (i >> k) % 3 === 0);
    files.push({
      id, title: `File ${i}`, derivedTitle: "", format: FORMATS[i % FORMATS.length], folderId: FOLDERS[i % FOLDERS.length], tagIds,
      pinned: i % 9 === 0 ? true : i % 9 === 1 ? false : undefined,
      profileId: (i * 7) % 11 < 4 ? "oru" : "human", trashedAt: i % 17 === 0 ? "2026-12-01T00:00:00.000Z" : null,
      ...(i % 19 === 0 ? { deleted: true } : {}),
      // Equal times in threes, so the id decides between them.
      updatedAt: new Date(NOW.getTime() - Math.floor(i / 3) * 1_800_000).toISOString(),
      createdAt: new Date(NOW.getTime() - ((i * 53) % N) * 3_600_000).toISOString(),
    });
    if (i % 7 === 0) for (const t of [TAGS[i % 5], TAGS[(i + 2) % 5]]) {
      links.push({ id: inlineTagLinkId(id, t), sourceType: "note", sourceId: id, targetType: "tag", targetId: t, edgeType: "tag", metadata: { inline: true } });
    }
  }
  // A link to a File no listing shows, and one no File has.
  links.push({ id: inlineTagLinkId("gone", "t0"), sourceType: "note", sourceId: "gone", targetType: "tag", targetId: "t0", edgeType: "tag", metadata: { inline: true } });
  return { files, links };
}

const query = (q: Partial<ListingQuery> = {}): ListingQuery => ({
  folderId: null, tagIds: [], search: "", time: null, type: "all", showSystem: false, sort: "recent", page: 0,
  now: NOW, weekStartsOn: 0, ...q,
});
const tagRecords = TAGS.map((id, i) => ({ id, name: `tag ${5 - i}`, color: null }));
const SCOPES: [string, ListedScope][] = [["My Files", { profileId: "human" }], ["Oru's Files", { profileId: "oru" }]];

let files: ReturnType<typeof filesService>;
let adapter: RecordAdapter;
const inline = inlineTagsByFile(workspace().links);
beforeAll(async () => {
  const fake = await createSqlJsInvoke();
  const owned = await nativeDatabases({ invoke: fake.invoke }).open("a", "g");
  adapter = owned.adapter;
  await adapter.init();
  await adapter.tx(async (ops) => { for (const f of workspace().files) await ops.put("files", f); });
  await adapter.delete("files", "f001");
  await adapter.delete("files", "f002");
  const store = recordStoreOver(adapter);
  files = filesService({ store, files: {} as never, newId: () => "x", now: () => NOW.toISOString() }, storeChanges());
});

describe.each(SCOPES)("the Desk in the database: %s", (_name, scope) => {
  let listed: Rec[];
  beforeAll(async () => { listed = await files.listed(scope); });

  it("counts the panels as the listing of every File does: folders, tags with their latest change, kinds", async () => {
    const whole = entryTotals(prepareEntries(listed, inline));
    const tallies = await files.tallies(scope);
    expect(tallies).not.toBeNull();
    const named = await files.listedOf(scope, [...inline.keys()]);
    const counted = talliedTotals(tallies!, named, inline);
    const sorted = <K, V>(m: ReadonlyMap<K, V>) => [...m].sort((a, b) => String(a[0]).localeCompare(String(b[0])));
    expect(sorted(counted.folders)).toEqual(sorted(whole.folders));
    expect(sorted(counted.tags)).toEqual(sorted(whole.tags));
    expect([...counted.formats].sort()).toEqual([...whole.formats].sort());
    // Not an empty answer on both sides.
    expect(whole.folders.size).toBe(3);
    expect(whole.tags.size).toBe(5);
    expect(whole.formats.has("markdown") && whole.formats.has("video")).toBe(true);
    for (const { id } of TAG_SORT_ORDERS) {
      const settings = { ...readDeskSettings({}), tagSortOrder: id };
      expect(panelTags(tagRecords, counted.tags, settings)).toEqual(panelTags(tagRecords, whole.tags, settings));
    }
  });

  it.each<[string, Partial<ListingQuery>]>([
    ["Recent", {}],
    ["Oldest", { sort: "oldest" }],
    ["Newest, one kind", { sort: "newest", type: "sheet" }],
    ["Created first, in a folder", { sort: "created-first", folderId: "work" }],
    ["the hidden folder opened", { folderId: "archive" }],
    ["with system folders shown", { showSystem: true, sort: "oldest" }],
    ["changed this week", { time: "week", weekStartsOn: 1 }],
    ["changed today, one kind", { time: "today", type: "drawing" }],
    ["nothing matches", { type: "slides" }],
  ])("cuts every page as the listing of every File: %s", async (_n, q) => {
    const entries = prepareEntries(listed, inline);
    const pages = listEntries(entries, HIDDEN, query(q)).pageCount;
    // One past the last page reads as the last; the later pages with the
    // first one's counts, as the Desk turns them.
    let counted: PageCounts | undefined;
    for (let page = 0; page <= pages; page++) {
      const whole = listEntries(entries, HIDDEN, query({ ...q, page }));
      const cut = await files.page(pageQueryOf(query({ ...q, page }), scope, HIDDEN)!, counted);
      counted ??= cut.counted;
      expect(cut.files.map((f) => f.id)).toEqual(whole.entries.map((e) => e.id));
      expect([cut.total, cut.page, cut.pageCount]).toEqual([whole.total, whole.page, whole.pageCount]);
      expect(prepareEntries(cut.files, inline)).toEqual(whole.entries);
    }
    if (!q.type && !q.time && !q.folderId) expect(pages).toBeGreaterThan(1);
  });
});

describe("what stays with the listing of every File", () => {
  it.each<[string, Partial<ListingQuery>]>([
    ["a search", { search: "file 1" }],
    ["a tag", { tagIds: ["t1"] }],
    ["a title order", { sort: "a-z" }],
    ["Notes, which also reads the old format name and none", { type: "markdown" }],
  ])("%s", (_n, q) => {
    expect(pageQueryOf(query(q), { profileId: "human" }, HIDDEN)).toBeNull();
  });

  it("is not counted in the database when a condition cannot be decided there", async () => {
    expect(await adapter.tally!("files", { where: { title: "File 1" }, by: "folderId" })).toBeNull();
    expect(await adapter.tally!("files", { where: { profileId: "human" }, by: "folderId" })).not.toBeNull();
  });
});
