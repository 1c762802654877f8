// The Desk benchmark, run in the page: the listing of 10,000 Files (the
// hidden-folder walk over 300 folders, the filters, the order with pinned
// files first, the page of 50) for each of several queries, against a bare
// filter and sort of the same records in the same order.
import { hiddenFolderIds } from "../../web/src/core/workspace/folders";
import { listEntries, prepareEntries, type ListingQuery } from "../../web/src/features/desk/listing";

type Rec = Record<string, unknown>;
const FILES = 10_000;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
function time(fn: () => unknown, runs = 31): number {
  const t: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    t.push(performance.now() - t0);
  }
  return median(t);
}

function records() {
  const folders: Rec[] = [];
  for (let i = 0; i < 300; i++)
    folders.push({ id: `d${i}`, name: `Folder ${i}`, parentId: i < 30 ? null : `d${i % 30 + Math.floor(i / 60) * 30}`, hidden: i % 50 === 0 });
  const words = ["plan", "notes", "budget", "trip", "draft", "ideas", "review", "weekly", "garden", "recipe"];
  const files: Rec[] = [];
  const now = Date.now();
  for (let i = 0; i < FILES; i++) {
    files.push({
      id: `f${i}`, title: `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`, derivedTitle: "", format: i % 9 === 0 ? "sheet" : "markdown",
      folderId: i % 4 === 0 ? null : `d${i % 300}`, tagIds: i % 3 === 0 ? ["t1"] : i % 5 === 0 ? ["t1", "t2"] : [], pinned: i % 20 === 0,
      createdAt: new Date(now - i * 3_600_000).toISOString(), updatedAt: new Date(now - ((i * 7919) % FILES) * 60_000).toISOString(),
      profileId: "human", trashedAt: null,
    });
  }
  return { files, folders };
}

// The same work the plain way: keep what matches, sort, cut the page.
function bare(files: Rec[], keep: (f: Rec) => boolean, order: (a: Rec, b: Rec) => number) {
  return files.filter(keep).sort(order).slice(0, 50);
}

declare global {
  interface Window { runDeskBench(): unknown }
}

window.runDeskBench = () => {
  const { files, folders } = records();
  const base: ListingQuery = { folderId: null, tagIds: [], search: "", time: null, type: "all", showSystem: false, sort: "recent", page: 0,
    now: new Date(), weekStartsOn: 1 };
  let entries = prepareEntries(files);
  let hidden = hiddenFolderIds(folders);
  const prepare = time(() => { entries = prepareEntries(files); hidden = hiddenFolderIds(folders); }, 11);
  const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
  // ISO times of one zone compare as text, as a plain listing would.
  const newer = (a: Rec, b: Rec) => (a.updatedAt === b.updatedAt ? 0 : String(a.updatedAt) < String(b.updatedAt) ? 1 : -1);
  const weekAgo = new Date(Date.now() - 7 * 86_400_000).toISOString();
  const pinnedFirst = (by: (a: Rec, b: Rec) => number) => (a: Rec, b: Rec) =>
    a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : by(a, b) || (String(a.id) < String(b.id) ? -1 : 1);
  const cases = [
    { name: "Recent, All Files", q: {}, keep: () => true, order: pinnedFirst(newer) },
    { name: "A → Z, All Files", q: { sort: "a-z" }, keep: () => true, order: pinnedFirst((a, b) => collator.compare(String(a.title), String(b.title))) },
    { name: "search \"plan\", Recent", q: { search: "plan" }, keep: (f: Rec) => String(f.title).toLowerCase().includes("plan"),
      order: pinnedFirst(newer) },
    { name: "tag t1 and This week", q: { tagIds: ["t1"], time: "week" },
      keep: (f: Rec) => (f.tagIds as string[]).includes("t1") && String(f.updatedAt) >= weekAgo, order: pinnedFirst(newer) },
  ] as const;
  // The first title order after a read collates every title once.
  const firstTitleOrder = time(() => listEntries(prepareEntries(files), hidden, { ...base, sort: "a-z" }), 11) - time(() => prepareEntries(files), 11);
  return {
    files: FILES, folders: folders.length, prepare, firstTitleOrder,
    cases: cases.map((c) => {
      const q = { ...base, ...c.q } as ListingQuery;
      const ours = time(() => listEntries(entries, hidden, q));
      const anchor = time(() => bare(files, c.keep, c.order));
      return { name: c.name, ours, anchor, total: listEntries(entries, hidden, q).total };
    }),
  };
};
