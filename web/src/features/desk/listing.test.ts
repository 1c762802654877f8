import { describe, expect, it } from "vitest";
import { byFolderOrder, hiddenFolderIds, MAX_FOLDER_DEPTH, settledParents } from "../../core/workspace/folders";
import { displayTitle, fileKind, filePath, templatesFolderFor } from "../../core/model/fileKinds";
import type { Rec } from "../../core/model/records";
import { relativeTime } from "../../core/relativeTime";
import { entryTotals, folderCaption, folderMatchCaption, listEntries, prepareEntries, timeFilterStart, type ListingQuery } from "./listing";
import { panelTags, readDeskSettings } from "./settings";

// Wednesday 16 December 2026, 15:00 local time.
const NOW = new Date(2026, 11, 16, 15, 0);
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).toISOString();

const query = (q: Partial<ListingQuery> = {}): ListingQuery => ({
  folderId: null, tagIds: [], search: "", time: null, type: "all", showSystem: false, sort: "recent", page: 0,
  now: NOW, weekStartsOn: 0, ...q,
});
const file = (id: string, extra: Rec = {}): Rec => ({
  id, title: id, format: "markdown", folderId: null, tagIds: [], pinned: false,
  createdAt: at(2026, 0, 1), updatedAt: at(2026, 11, 16, 10), ...extra,
});
const ids = (files: Rec[], hidden: Set<string>, q: Partial<ListingQuery>) =>
  listEntries(prepareEntries(files), hidden, query(q)).entries.map((e) => e.id);

describe("hidden folders", () => {
  const folders: Rec[] = [
    { id: "archive", name: "Archive", parentId: null, hidden: true },
    { id: "old", name: "Old", parentId: "archive" },
    { id: "older", name: "Older", parentId: "old" },
    { id: "work", name: "Work", parentId: null },
    { id: "folder-system-templates-notes", name: "Notes", parentId: "folder-system-templates" },
    { id: "mine", name: "Mine", parentId: null, system: true },
  ];
  const files = [file("in-older", { folderId: "older" }), file("in-work", { folderId: "work" }), file("loose"),
    file("template", { folderId: "folder-system-templates-notes" }), file("in-mine", { folderId: "mine" })];
  const hidden = hiddenFolderIds(folders);

  it("marks a hidden or system folder and every folder below one", () => {
    expect([...hidden].sort()).toEqual(["archive", "folder-system-templates-notes", "mine", "old", "older"]);
  });
  it("keeps a hidden folder's sub-folder out of All Files, lists it when opened or when system folders show", () => {
    expect(ids(files, hidden, {})).toEqual(["in-work", "loose"]);
    expect(ids(files, hidden, { folderId: "older" })).toEqual(["in-older"]);
    expect(ids(files, hidden, { showSystem: true })).toHaveLength(5);
  });
  it("ends on a loop of parents and stops after the depth limit", () => {
    const loop = hiddenFolderIds([{ id: "a", parentId: "b" }, { id: "b", parentId: "a" }, { id: "c", parentId: "a", hidden: false }]);
    expect(loop.size).toBe(0);
    const chain: Rec[] = [{ id: "f0", parentId: null, hidden: true }];
    for (let i = 1; i <= MAX_FOLDER_DEPTH + 2; i++) chain.push({ id: `f${i}`, parentId: `f${i - 1}` });
    // The same answer whichever folder is walked first.
    for (const order of [chain, [...chain].reverse()]) {
      const h = hiddenFolderIds(order);
      expect([h.has(`f${MAX_FOLDER_DEPTH}`), h.has(`f${MAX_FOLDER_DEPTH + 1}`), h.size]).toEqual([true, false, MAX_FOLDER_DEPTH + 1]);
    }
  });
  it("ignores deleted folders", () => {
    expect(hiddenFolderIds([{ id: "x", hidden: true, deleted: true }, { id: "y", parentId: "x" }]).size).toBe(0);
  });
});

describe("order and pages", () => {
  const files = [
    file("b", { title: "banana", updatedAt: at(2026, 11, 3), createdAt: at(2026, 0, 3) }),
    file("a", { title: "Apple", updatedAt: at(2026, 11, 1), createdAt: at(2026, 0, 5) }),
    file("p", { title: "zebra", pinned: true, updatedAt: at(2026, 10, 1), createdAt: at(2026, 0, 1) }),
    file("c", { title: "cherry 10", updatedAt: at(2026, 11, 2), createdAt: at(2026, 0, 4) }),
    file("c2", { title: "Cherry 9", updatedAt: at(2026, 11, 2), createdAt: at(2026, 0, 2) }),
  ];
  it.each([
    ["recent", ["p", "b", "c", "c2", "a"]],
    ["oldest", ["p", "a", "c", "c2", "b"]],
    ["newest", ["p", "a", "c", "b", "c2"]],
    ["created-first", ["p", "c2", "b", "c", "a"]],
    ["a-z", ["p", "a", "b", "c2", "c"]],
    ["z-a", ["p", "c", "c2", "b", "a"]],
  ] as const)("%s keeps pinned files first", (sort, want) => {
    expect(ids(files, new Set(), { sort })).toEqual(want);
  });

  it("makes pages of 50 and clamps a page beyond the last", () => {
    const many = Array.from({ length: 51 }, (_, i) => file(`f${String(i).padStart(2, "0")}`));
    const first = listEntries(prepareEntries(many), new Set(), query({ sort: "a-z" }));
    expect([first.entries.length, first.total, first.pageCount]).toEqual([50, 51, 2]);
    const second = listEntries(prepareEntries(many), new Set(), query({ sort: "a-z", page: 1 }));
    expect(second.entries.map((e) => e.id)).toEqual(["f50"]);
    expect(listEntries(prepareEntries(many), new Set(), query({ page: 9 })).page).toBe(1);
    expect(listEntries([], new Set(), query()).pageCount).toBe(1);
  });

  // The first pages of a long list are picked while walking it once, later
  // ones by sorting it: either way every page is the slice of the whole
  // order, ties by id, pinned first.
  it("gives every page of a long list as the whole order cut into pages", () => {
    const long = Array.from({ length: 3000 }, (_, i) => file(`f${String((i * 7919) % 3000).padStart(4, "0")}`, {
      pinned: i % 97 === 0, updatedAt: new Date(Date.UTC(2026, 0, 1) + (i % 400) * 3_600_000).toISOString(),
      createdAt: new Date(Date.UTC(2025, 0, 1) + ((i * 31) % 700) * 3_600_000).toISOString(),
    }));
    const whole = (field: "updatedAt" | "createdAt", sign: number) => [...long].sort((a, b) =>
      Number(b.pinned) - Number(a.pinned) || sign * (Date.parse(String(a[field])) - Date.parse(String(b[field])))
      || (String(a.id) < String(b.id) ? -1 : 1)).map((f) => f.id);
    const entries = prepareEntries(long);
    for (const [sort, want] of [["recent", whole("updatedAt", -1)], ["created-first", whole("createdAt", 1)]] as const) {
      for (const page of [0, 1, 4, 7, 30, 59]) {
        expect(listEntries(entries, new Set(), query({ sort, page })).entries.map((e) => e.id)).toEqual(want.slice(page * 50, page * 50 + 50));
      }
    }
  });
});

describe("filters", () => {
  const files = [
    file("sun", { updatedAt: at(2026, 11, 13, 9), tagIds: ["t1", "t2"], title: "Weekly Plan" }),
    file("mon", { updatedAt: at(2026, 11, 14, 9), tagIds: ["t1"], format: "sheet" }),
    file("today", { updatedAt: at(2026, 11, 16, 1), format: "richtext" }),
    file("dec1", { updatedAt: at(2026, 11, 1, 0) }),
    file("nov", { updatedAt: at(2026, 10, 30, 23) }),
  ];
  it("starts This week on the setting's day", () => {
    expect(ids(files, new Set(), { time: "week", weekStartsOn: 0, sort: "oldest" })).toEqual(["sun", "mon", "today"]);
    expect(ids(files, new Set(), { time: "week", weekStartsOn: 1, sort: "oldest" })).toEqual(["mon", "today"]);
    // A week that starts on Monday, seen on a Sunday, began six days before.
    const sunday = new Date(2026, 11, 20, 8);
    expect(new Date(timeFilterStart("week", sunday, 1)).getDate()).toBe(14);
    expect(new Date(timeFilterStart("week", sunday, 0)).getDate()).toBe(20);
  });
  it.each([
    [{ time: "today" }, ["today"]],
    [{ time: "month" }, ["today", "mon", "sun", "dec1"]],
    [{ type: "sheet" }, ["mon"]],
    [{ type: "markdown" }, ["today", "sun", "dec1", "nov"]],
    [{ tagIds: ["t1"] }, ["mon", "sun"]],
    [{ tagIds: ["t1", "t2"] }, ["sun"]],
    [{ search: "  plan " }, ["sun"]],
  ] as const)("%j", (q, want) => {
    expect(ids(files, new Set(), q as Partial<ListingQuery>)).toEqual(want);
  });
  it("counts and filters the tags a note names in its text beside its own, each once", () => {
    const inline = new Map([["nov", ["t1"]], ["sun", ["t1", "t3"]]]);
    const entries = prepareEntries(files, inline);
    expect(listEntries(entries, new Set(), query({ tagIds: ["t1"] })).entries.map((e) => e.id)).toEqual(["mon", "sun", "nov"]);
    expect(entries.find((e) => e.id === "sun")?.tagIds).toEqual(["t1", "t2", "t3"]);
    const tags = ["t1", "t3"].map((id) => ({ id, name: id }));
    expect(panelTags(tags, entryTotals(entries).tags, readDeskSettings({})).map((t) => [t.id, t.files])).toEqual([["t1", 3], ["t3", 1]]);
  });
});

describe("file kinds", () => {
  it.each([
    ["richtext", "Note", "/notes", "Untitled"],
    ["slides", "Slides", "/slides", "Untitled Slides"],
    ["conversation", "Session", "/oru", "New conversation"],
    ["hologram", "hologram", "/notes", "Untitled hologram"],
  ])("%s", (format, label, route, title) => {
    const k = fileKind(format);
    expect([k.label, k.route, k.defaultTitle]).toEqual([label, route, title]);
  });
  it("routes, names and files templates by kind", () => {
    expect(filePath({ id: "a b", format: "richtext" })).toBe("/notes/a%20b");
    expect(displayTitle({ title: " ", derivedTitle: "", format: "drawing" })).toBe("Untitled Canvas");
    expect([templatesFolderFor("drawing"), templatesFolderFor("audio")]).toEqual(["folder-system-templates-canvas", "folder-system-templates"]);
  });
});

describe("captions and times", () => {
  it.each<[number, number | null, string]>([
    [0, 0, "Empty"], [1, 0, "1 folder"], [0, 1, "1 file"], [2, 3, "2 folders · 3 files"],
    // Files not counted yet: nothing said of them, and no "Empty".
    [0, null, ""], [2, null, "2 folders"],
  ])("%i folders, %s files", (d, f, want) => {
    expect(folderCaption(d, f)).toBe(want);
  });
  it("counts folder matches", () => {
    expect([0, 1, 4].map(folderMatchCaption)).toEqual(["No folders match", "1 folder matches", "4 folders match"]);
  });
  it.each([[30_000, "Just now"], [5 * 60_000, "5m ago"], [3 * 3_600_000, "3h ago"], [6 * 86_400_000, "6d ago"]])("%i ms", (age, want) => {
    expect(relativeTime(new Date(NOW.getTime() - age).toISOString(), NOW)).toBe(want);
  });
  it("shows the date from a week on", () => {
    expect(relativeTime(at(2026, 0, 2), NOW)).toMatch(/2026/);
  });
});

describe("desk settings and the tag panel", () => {
  it("reads values of the wrong type as their defaults", () => {
    const s = readDeskSettings({ deskSectionVisibility: { folders: "no", tags: false }, deskHideEmptyTypes: 1, deskHiddenTagIds: [3],
      deskTagSortOrder: "loud", deskTagDisplayLimit: 7, weekStartsOn: "1" });
    expect(s).toEqual({ sectionVisibility: { folders: true, tags: false, time: true, type: true }, hideEmptyTypes: true, hiddenTagIds: [],
      tagSortOrder: "file-count", tagDisplayLimit: null, weekStartsOn: 0 });
    expect(readDeskSettings({ weekStartsOn: 1, deskTagDisplayLimit: 5 })).toMatchObject({ weekStartsOn: 1, tagDisplayLimit: 5 });
  });
  it("orders tags by the setting, without system or hidden tags, cut to the limit", () => {
    const tags = [{ id: "a", name: "alpha" }, { id: "b", name: "beta" }, { id: "c", name: "Gamma" }, { id: "tag-system-x", name: "sys" }, { id: "h", name: "hid" }];
    const entries = prepareEntries([file("1", { tagIds: ["b", "c"], updatedAt: at(2026, 1, 1) }), file("2", { tagIds: ["b", "a"], updatedAt: at(2026, 5, 1) })]);
    const base = readDeskSettings({ deskHiddenTagIds: ["h"] });
    expect(panelTags(tags, entryTotals(entries).tags, base).map((t) => t.id)).toEqual(["b", "a", "c"]);
    expect(panelTags(tags, entryTotals(entries).tags, { ...base, tagSortOrder: "recent-activity" }).map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(panelTags(tags, entryTotals(entries).tags, { ...base, tagSortOrder: "name", tagDisplayLimit: 2 }).map((t) => t.id)).toEqual(["a", "b"]);
  });
});

// Moves that arrive from two devices can close a loop of parents; every
// device reads the same records through the same rule, so all show one tree.
describe("settled parents", () => {
  const f = (id: string, parentId: string | null, updatedAt = "2026-01-01T00:00:00.000Z", extra: Rec = {}): Rec => ({ id, parentId, updatedAt, ...extra });
  const cases: [string, Rec[], Record<string, string | null>][] = [
    ["a tree stays as it is", [f("a", null), f("b", "a"), f("c", "b")], { a: null, b: "a", c: "b" }],
    ["its own parent, a missing or deleted one read as the top", [f("a", "a"), f("b", "gone"), f("x", null, undefined, { deleted: true }), f("c", "x")],
      { a: null, b: null, c: null }],
    ["two moved into each other: the later move goes to the top", [f("a", "b", "2026-01-02T00:00:00.000Z"), f("b", "a", "2026-01-03T00:00:00.000Z")],
      { a: "b", b: null }],
    ["a tie goes to the larger id", [f("a", "b"), f("b", "a")], { a: "b", b: null }],
    ["a loop of three with a branch hanging off it", [f("a", "c", "2026-01-05T00:00:00.000Z"), f("b", "a"), f("c", "b"), f("d", "b")],
      { a: null, b: "a", c: "b", d: "b" }],
  ];
  it.each(cases)("%s", (_name, folders, want) => {
    // Whichever order the records come in.
    for (const order of [folders, [...folders].reverse()]) expect(Object.fromEntries(settledParents(order))).toEqual(want);
  });
});

describe("folder order", () => {
  it("goes by sortOrder, then by name whatever its case and accents, then by id", () => {
    const f = (id: string, name: string, sortOrder?: number): Rec => ({ id, name, sortOrder });
    const folders = [f("5", "beta"), f("4", "Alpha"), f("3", "álpha"), f("2", "Zulu", -1), f("1", "alpha"), f("6", "Ähm", 2)];
    expect([...folders].sort(byFolderOrder).map((x) => x.id)).toEqual(["2", "1", "3", "4", "5", "6"]);
  });
});
