// The Desk's listing of Files: what the filters keep, in which order, and
// the page shown. The files of the visible profiles are read once per
// change of the store and prepared here; every filter, sort or page change
// then runs over the prepared entries only.
import { displayTitle, normalFormat } from "../../core/model/fileKinds";
import type { Rec } from "../../core/model/records";
import type { FileTallies, FirstPageQuery, ListedScope, PageQuery } from "../../core/workspace/files";

export const PAGE_SIZE = 50;

export const SORT_ORDERS = [
  { id: "recent", label: "Recent" },
  { id: "oldest", label: "Oldest" },
  { id: "newest", label: "Newest" },
  { id: "created-first", label: "Created first" },
  { id: "a-z", label: "A → Z" },
  { id: "z-a", label: "Z → A" },
] as const;
export type SortOrder = (typeof SORT_ORDERS)[number]["id"];

export const TIME_FILTERS = [
  { id: "today", label: "Today" },
  { id: "week", label: "This week" },
  { id: "month", label: "This month" },
] as const;
export type TimeFilter = (typeof TIME_FILTERS)[number]["id"];

export interface DeskEntry {
  file: Rec;
  id: string;
  title: string;
  lower: string;
  format: string;
  folderId: string | null;
  tagIds: readonly string[];
  pinned: boolean;
  updated: number;
  created: number;
  // Position by display title among the entries read together (equal
  // titles share one), so the title orders compare numbers.
  titleRank: number;
}

const time = (v: unknown) => {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : 0;
};

// A File's tags are those set on it and those its text names (`inline`, by
// file id), each once.
export function prepareEntries(files: readonly Rec[], inline: ReadonlyMap<string, readonly string[]> = new Map()): DeskEntry[] {
  return files.map((file) => {
    const title = displayTitle(file);
    // Tag ids are texts; anything else in the list names no tag.
    const own = Array.isArray(file.tagIds) ? (file.tagIds as unknown[]).filter((t): t is string => typeof t === "string") : [];
    const named = inline.get(String(file.id));
    return {
      file, id: String(file.id), title, lower: title.toLowerCase(), format: normalFormat(file.format),
      folderId: typeof file.folderId === "string" && file.folderId ? file.folderId : null,
      tagIds: [...new Set(named?.length ? [...own, ...named] : own)],
      pinned: file.pinned === true, updated: time(file.updatedAt), created: time(file.createdAt), titleRank: -1,
    };
  });
}

// The entries of a list of Files prepared once for that list and those
// inline tags: a listing kept between visits is not prepared again.
const preparedFor = new WeakMap<readonly Rec[], { inline: ReadonlyMap<string, readonly string[]>; entries: DeskEntry[] }>();
export function preparedEntries(files: readonly Rec[], inline: ReadonlyMap<string, readonly string[]>): DeskEntry[] {
  const known = preparedFor.get(files);
  if (known && known.inline === inline) return known.entries;
  const entries = prepareEntries(files, inline);
  preparedFor.set(files, { inline, entries });
  return entries;
}

// What the panels count over a list of entries, made in one pass and once
// for that list: each folder's Files, each tag's Files and last change, and
// the kinds present.
export interface EntryTotals {
  folders: ReadonlyMap<string, number>;
  tags: ReadonlyMap<string, { files: number; last: number }>;
  formats: ReadonlySet<string>;
}
const totalsFor = new WeakMap<readonly DeskEntry[], EntryTotals>();
export function entryTotals(entries: readonly DeskEntry[]): EntryTotals {
  const known = totalsFor.get(entries);
  if (known) return known;
  const folders = new Map<string, number>(), tags = new Map<string, { files: number; last: number }>(), formats = new Set<string>();
  for (const e of entries) {
    if (e.folderId) folders.set(e.folderId, (folders.get(e.folderId) ?? 0) + 1);
    formats.add(e.format);
    for (const t of e.tagIds) {
      const c = tags.get(t);
      if (c) { c.files++; c.last = Math.max(c.last, e.updated); } else tags.set(t, { files: 1, last: e.updated });
    }
  }
  const totals = { folders, tags, formats };
  totalsFor.set(entries, totals);
  return totals;
}

// The same totals from what the database counted (`tallies`) and the Files
// whose text names a tag (`named`, read with their listed fields; those the
// scope does not list left out): a tag named in a File's text and not set
// on it counts that File too, as the entries of every File count it.
export function talliedTotals(tallies: FileTallies, named: readonly Rec[], inline: ReadonlyMap<string, readonly string[]>): EntryTotals {
  const formats = new Set<string>();
  for (const [format, n] of tallies.formats) if (n > 0) formats.add(normalFormat(format));
  const tags = new Map<string, { files: number; last: number }>();
  for (const [id, c] of tallies.tags) tags.set(id, { files: c.files, last: time(c.last) });
  for (const file of named) {
    const own = new Set(Array.isArray(file.tagIds) ? (file.tagIds as unknown[]) : []);
    const updated = time(file.updatedAt);
    for (const t of new Set(inline.get(String(file.id)) ?? [])) {
      if (own.has(t)) continue;
      const c = tags.get(t);
      if (c) { c.files++; c.last = Math.max(c.last, updated); } else tags.set(t, { files: 1, last: updated });
    }
  }
  return { folders: tallies.folders, tags, formats };
}

export interface ListingQuery {
  // The open folder; null lists every folder's files ("All Files").
  folderId: string | null;
  // Every one of them must be on the file.
  tagIds: readonly string[];
  search: string;
  time: TimeFilter | null;
  // "all" or one format.
  type: string;
  // Hidden and system folders' files listed too.
  showSystem: boolean;
  sort: SortOrder;
  // From 0.
  page: number;
  now: Date;
  // 0 = Sunday … 6 = Saturday: where "This week" begins.
  weekStartsOn: number;
}

export interface Listing {
  entries: DeskEntry[];
  total: number;
  page: number;
  pageCount: number;
}

// Where a time filter begins, in local time.
export function timeFilterStart(filter: TimeFilter, now: Date, weekStartsOn: number): number {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (filter === "month") return new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  if (filter === "week") {
    const start = Number.isInteger(weekStartsOn) && weekStartsOn >= 0 && weekStartsOn <= 6 ? weekStartsOn : 0;
    day.setDate(day.getDate() - ((day.getDay() - start + 7) % 7));
  }
  return day.getTime();
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

// Collating titles is the costly part of a title order: it is done once for
// the entries read together, the first time a title order is asked for.
const ranked = new WeakSet<readonly DeskEntry[]>();
function rankTitles(entries: readonly DeskEntry[]): void {
  if (ranked.has(entries)) return;
  const sorted = [...entries].sort((a, b) => collator.compare(a.title, b.title));
  let rank = 0;
  sorted.forEach((e, i) => {
    if (i > 0 && collator.compare(sorted[i - 1].title, e.title) !== 0) rank = i;
    e.titleRank = rank;
  });
  ranked.add(entries);
}

type Compare = (a: DeskEntry, b: DeskEntry) => number;
const BY: Record<SortOrder, Compare> = {
  recent: (a, b) => b.updated - a.updated,
  oldest: (a, b) => a.updated - b.updated,
  newest: (a, b) => b.created - a.created,
  "created-first": (a, b) => a.created - b.created,
  "a-z": (a, b) => a.titleRank - b.titleRank,
  "z-a": (a, b) => b.titleRank - a.titleRank,
};

// Pinned files first in every order (within each group, when the listing
// is grouped); equal ones by id, so a page never shuffles between two reads.
function compareEntries(sort: SortOrder, group?: (e: DeskEntry) => number): Compare {
  const by = BY[sort] ?? BY.recent;
  return (a, b) => {
    if (group) { const d = group(a) - group(b); if (d) return d; }
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    return by(a, b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  };
}

export function listEntries(entries: readonly DeskEntry[], hiddenFolders: ReadonlySet<string>, q: ListingQuery, group?: (e: DeskEntry) => number): Listing {
  if (q.sort === "a-z" || q.sort === "z-a") rankTitles(entries);
  const needle = q.search.trim().toLowerCase();
  const since = q.time ? timeFilterStart(q.time, q.now, q.weekStartsOn) : null;
  const dropHidden = q.folderId === null && !q.showSystem && hiddenFolders.size > 0;
  const kept: DeskEntry[] = [];
  for (const e of entries) {
    if (q.folderId !== null && e.folderId !== q.folderId) continue;
    if (dropHidden && e.folderId !== null && hiddenFolders.has(e.folderId)) continue;
    if (q.type !== "all" && e.format !== q.type) continue;
    if (since !== null && e.updated < since) continue;
    if (needle && !e.lower.includes(needle)) continue;
    if (q.tagIds.length && !q.tagIds.every((t) => e.tagIds.includes(t))) continue;
    kept.push(e);
  }
  const pageCount = Math.max(1, Math.ceil(kept.length / PAGE_SIZE));
  const page = Math.min(Math.max(0, Math.floor(q.page) || 0), pageCount - 1);
  const upTo = (page + 1) * PAGE_SIZE;
  return { entries: firstInOrder(kept, upTo, compareEntries(q.sort, group)).slice(page * PAGE_SIZE, upTo), total: kept.length, page, pageCount };
}

// The first n of the list in the order (a total one), as sorting it whole
// would give them: for the first pages of a long list, kept in order while
// walking it once, as sorting every entry on each visit cost most of the
// time to show the page.
const SELECT_UP_TO = 1000;
function firstInOrder(list: DeskEntry[], n: number, compare: Compare): DeskEntry[] {
  if (n > SELECT_UP_TO || n * 8 >= list.length) return list.sort(compare).slice(0, n);
  const top: DeskEntry[] = [];
  for (const e of list) {
    if (top.length === n && compare(e, top[n - 1]) >= 0) continue;
    let lo = 0, hi = top.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compare(top[mid], e) <= 0) lo = mid + 1;
      else hi = mid;
    }
    top.splice(lo, 0, e);
    if (top.length > n) top.pop();
  }
  return top;
}

const PAGE_ORDERS = new Set<string>(["recent", "oldest", "newest", "created-first"]);

// A page of a listing as the database can cut it exactly: a time order, no
// search or tag (those and the title orders need every File: a title is
// worked out from several fields and collated, a tag may be named in the
// text). Null when it cannot.
export function pageQueryOf(q: ListingQuery, scope: ListedScope, hiddenFolders: ReadonlySet<string>): PageQuery | null {
  if (q.search.trim() || q.tagIds.length || !PAGE_ORDERS.has(q.sort)) return null;
  // "markdown" also keeps Files of the old format name and of none, which
  // only the listing reads as one.
  if (q.type === "markdown" || q.type === "richtext") return null;
  return {
    scope, folderId: q.folderId,
    excludeFolders: q.folderId === null && !q.showSystem ? [...hiddenFolders] : [],
    format: q.type === "all" ? null : q.type,
    updatedSince: q.time ? new Date(timeFilterStart(q.time, q.now, q.weekStartsOn)).toISOString() : null,
    order: q.sort as FirstPageQuery["order"], size: PAGE_SIZE, page: Math.max(0, Math.floor(q.page) || 0),
  };
}

// The first page of it, read beside the folders before anything else.
export function firstPageOf(q: ListingQuery, scope: ListedScope, hiddenFolders: ReadonlySet<string>): FirstPageQuery | null {
  if (q.page !== 0) return null;
  const paged = pageQueryOf(q, scope, hiddenFolders);
  if (!paged) return null;
  const { page: _page, ...first } = paged;
  return first;
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

// The caption under a folder: its child folders and files, "Empty" when it
// holds neither. Files not counted yet (null) are left out, and without
// child folders nothing is said until they are.
export function folderCaption(folders: number, files: number | null): string {
  const parts = [folders ? plural(folders, "folder") : "", files ? plural(files, "file") : ""].filter(Boolean);
  return parts.length ? parts.join(" · ") : files === null ? "" : "Empty";
}

export function folderMatchCaption(n: number): string {
  if (n === 0) return "No folders match";
  return n === 1 ? "1 folder matches" : `${n} folders match`;
}
