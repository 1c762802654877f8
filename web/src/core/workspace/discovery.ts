// Subscriptions and their items as the workspace keeps them (the Discover
// area gathers them; sync brings them from the account's other devices),
// digests of stories, the Discover preferences, and importing an item into
// the library as a note. The record store engine's discovery family owns
// the rules (one subscription per feed, items keyed by what makes them the
// same, entities decoded once, only web links kept); this service reads
// feeds, runs the engine over the stored records and writes what it
// answers. Items come from outside: their texts are kept as text and only
// http(s) links are written into a note.
import { live } from "../model/records";
import type { RecordStore } from "../store/records";
import type { DiscoveryAdapter } from "../store/discovery";
import type { StoreChanges } from "./changes";
import type { FilesService } from "./files";
import type { Rec } from "../model/records";
import { webLink } from "../model/links";
import { parseFeed, type ParsedFeed } from "./feeds";

export const SUBSCRIPTION_KINDS = [
  ["podcast", "Podcasts"], ["rss", "Feeds"], ["paper-feed", "Papers"], ["release-feed", "Releases"], ["music", "Music"],
  ["sports", "Sports"], ["show-releases", "Show releases"], ["youtube-channel", "YouTube channels"], ["author", "Authors"],
] as const;
export type SubscriptionKind = (typeof SUBSCRIPTION_KINDS)[number][0];
export const DIGEST_SLOTS = ["morning", "afternoon", "evening"] as const;
export type DigestSlot = (typeof DIGEST_SLOTS)[number];

export interface SubscriptionRecord extends Rec {
  id: string;
  title: string;
  kind: string;
  feedUrl: string | null;
  imageUrl: string | null;
  description: string | null;
  // The surfaces it shows on ("today", "listen", …).
  surfaces: string[];
  pinned: boolean;
}

export interface SubscriptionItemRecord extends Rec {
  id: string;
  subscriptionId: string;
  title: string;
  url: string | null;
  summary: string | null;
  publishedAt: string | null;
  seenAt: string | null;
  importedFileId: string | null;
  enclosure: { url: string; type: string | null; length: number | null } | null;
  imageUrl: string | null;
  duration: number | null;
}

export interface StorySource { adapter: string; name: string; url: string }
export interface Story { title: string; summary: string; url: string; imageUrl: string | null; sources: StorySource[] }
export interface SavedStory { kind: "note" | "bookmark"; fileId: string }
export interface DigestRecord extends Rec {
  id: string;
  date: string;
  slot: DigestSlot;
  stories: Story[];
  saved: Record<string, SavedStory>;
}

export interface DiscoverPreferences extends Rec {
  interests: string[];
  sources: string[];
  location: unknown;
  schedule: Record<DigestSlot, { startHour: number }>;
}

export interface FollowInput {
  kind: string;
  feedUrl: string;
  title?: string;
  description?: string | null;
  imageUrl?: string | null;
  surfaces?: string[];
}

export interface ItemQuery {
  subscriptionId?: string;
  subscriptionIds?: string[];
  unseen?: boolean;
  notImported?: boolean;
  since?: string;
  text?: string;
  limit?: number;
}

export interface DiscoveryService {
  subscriptions: {
    // Pinned first, then by title.
    list(): Promise<SubscriptionRecord[]>;
    // Reads the feed, keeps the subscription and its newest items; the same
    // feed followed again is the same subscription.
    follow(input: FollowInput): Promise<SubscriptionRecord>;
    // Which of these feeds are followed already (by the same rule that makes
    // a feed followed twice one subscription): the subscription or null.
    followed(entries: readonly { kind: string; feedUrl: string }[]): Promise<(SubscriptionRecord | null)[]>;
    // The feed read again; answers how many items are new. Its newest
    // items are kept, or with whole every item the feed still holds (older
    // episodes).
    refresh(id: string, options?: { whole?: boolean }): Promise<number>;
    setPinned(id: string, pinned: boolean): Promise<void>;
    // The subscription and its items go; items already in the library stay.
    unsubscribe(id: string): Promise<void>;
  };
  feeds: { preview(url: string): Promise<ParsedFeed> };
  items: {
    list(query: ItemQuery): Promise<SubscriptionItemRecord[]>;
    markSeen(itemId: string): Promise<void>;
    // A note of the item in the profile's library; the item is marked
    // imported with it. Answers the note's id.
    importAsNote(itemId: string, options: { profileId: string }): Promise<string>;
  };
  digests: {
    get(date: string, slot: DigestSlot): Promise<DigestRecord | null>;
    put(incoming: { date: string; slot: DigestSlot; stories: unknown[] }): Promise<DigestRecord>;
    markSaved(date: string, slot: DigestSlot, storyUrl: string, saved: SavedStory): Promise<DigestRecord>;
  };
  preferences: {
    get(): Promise<DiscoverPreferences>;
    put(patch: Partial<DiscoverPreferences>): Promise<DiscoverPreferences>;
  };
}

export const ITEM_GONE = "This item is no longer available.";
export const SUBSCRIPTION_GONE = "This subscription is no longer available.";
export const ENGINE_NOT_READY = "Subscription engine not ready";
// What of an item's summary goes into its note.
export const SUMMARY_MAX_CHARS = 20_000;
// The newest items of a feed kept when it is followed or read again.
export const ITEMS_PER_READ = 200;

const SUBS = "subscriptions";
const ITEMS = "subscriptionItems";
const DIGESTS = "digests";
const PREFS = "discoverPreferences";
const PREFS_ID = "discover";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown) => (typeof v === "string" && v ? v : null);

function subscription(r: Rec): SubscriptionRecord {
  return { ...r, id: String(r.id), title: text(r.title), kind: text(r.kind), pinned: r.pinned === true,
    feedUrl: textOrNull(r.feedUrl), imageUrl: textOrNull(r.imageUrl), description: textOrNull(r.description),
    surfaces: Array.isArray(r.surfaces) ? r.surfaces.filter((s): s is string => typeof s === "string") : [] };
}

function item(r: Rec): SubscriptionItemRecord {
  const e = r.enclosure as SubscriptionItemRecord["enclosure"];
  return { ...r, id: String(r.id), subscriptionId: text(r.subscriptionId), title: text(r.title), url: textOrNull(r.url),
    summary: textOrNull(r.summary), publishedAt: textOrNull(r.publishedAt), seenAt: textOrNull(r.seenAt),
    importedFileId: textOrNull(r.importedFileId), imageUrl: textOrNull(r.imageUrl),
    enclosure: e && typeof e === "object" && typeof e.url === "string" ? e : null,
    duration: typeof r.duration === "number" ? r.duration : null };
}

// The note's Markdown: a heading with the title, the link, the summary as
// text; the marks that would make links, images, code or HTML of it are
// escaped, so outside text cannot add any.
export function itemNoteBody(i: Pick<SubscriptionItemRecord, "title" | "url" | "summary">): string {
  const escape = (s: string) => s.replace(/[\\`[\]<>!&]/g, (c) => `\\${c}`);
  const oneLine = (s: string) => s.replace(/\s+/g, " ").trim();
  const parts = [`# ${escape(oneLine(i.title) || "Untitled")}`];
  // Only web links are written into a note; anything else is left out.
  const link = webLink(i.url);
  if (link) parts.push(`<${link.replace(/[<>]/g, encodeURIComponent)}>`);
  if (i.summary) parts.push(escape(i.summary.slice(0, SUMMARY_MAX_CHARS).trim()));
  return `${parts.join("\n\n")}\n`;
}

export interface DiscoveryDeps {
  store: RecordStore;
  files: FilesService;
  now: () => string;
  engine: () => Promise<DiscoveryAdapter>;
  // The feed's text, fetched as outside content.
  fetchFeed: (url: string) => Promise<string>;
}

export function discoveryService(deps: DiscoveryDeps, changes: StoreChanges): DiscoveryService {
  const engine = () => deps.engine().catch((e: unknown) => {
    throw new Error(ENGINE_NOT_READY, { cause: e });
  });

  async function readFeed(url: string): Promise<ParsedFeed> {
    return parseFeed(await deps.fetchFeed(url), url);
  }

  // The feed's newest items kept under the subscription; answers how many
  // were not kept before.
  async function keepItems(dv: DiscoveryAdapter, sub: Rec, feed: ParsedFeed, whole = false): Promise<number> {
    const now = deps.now();
    let added = 0;
    await deps.store.transaction(async (tx) => {
      for (const e of whole ? feed.entries : feed.entries.slice(0, ITEMS_PER_READ)) {
        const incoming = { ...e, subscriptionId: String(sub.id), updatedAt: now };
        let made: Rec;
        try { made = dv.upsertItem(null, incoming); } catch { continue; }
        const existing = await tx.get(ITEMS, String(made.id));
        if (!existing || !live(existing)) added += 1;
        await tx.put(ITEMS, existing ? dv.upsertItem(existing, incoming) : made);
      }
      const all = await tx.all(ITEMS);
      const plan = dv.planPrune(String(sub.id), [sub, ...all.filter((r) => r.subscriptionId === sub.id)]);
      for (const id of plan.remove) {
        const r = await tx.get(ITEMS, id);
        if (r) await tx.put(ITEMS, { ...r, deleted: true, deletedAt: now, updatedAt: now });
      }
    });
    return added;
  }

  const subscriptions: DiscoveryService["subscriptions"] = {
    async list() {
      const all = await deps.store.transaction((tx) => tx.all(SUBS));
      return all.filter(live).map(subscription)
        .sort((a, b) => Number(b.pinned) - Number(a.pinned) || a.title.localeCompare(b.title) || a.id.localeCompare(b.id));
    },
    async follow(input) {
      const dv = await engine();
      const feed = await readFeed(input.feedUrl);
      const incoming = {
        kind: input.kind, feedUrl: input.feedUrl, title: input.title?.trim() || feed.title || input.feedUrl,
        description: input.description ?? feed.description, imageUrl: input.imageUrl ?? feed.imageUrl, siteUrl: feed.siteUrl,
        ...(input.surfaces ? { surfaces: input.surfaces } : {}),
      };
      const probe = dv.putSubscription(null, incoming, deps.now());
      const sub = await deps.store.transaction(async (tx) => {
        const existing = await tx.get(SUBS, String(probe.id));
        const next = existing ? dv.putSubscription(existing, incoming, deps.now()) : probe;
        await tx.put(SUBS, next);
        return next;
      });
      await keepItems(dv, sub, feed);
      changes.report([SUBS, ITEMS]);
      return subscription(sub);
    },
    async followed(entries) {
      const dv = await engine();
      const ids = entries.map((e) => {
        try { return String(dv.putSubscription(null, { kind: e.kind, feedUrl: e.feedUrl, title: "-" }, deps.now()).id); } catch { return null; }
      });
      const found = await deps.store.transaction((tx) => tx.getMany(SUBS, ids.filter((id): id is string => id !== null)));
      const byId = new Map(found.filter(live).map((r) => [String(r.id), subscription(r)]));
      return ids.map((id) => (id !== null ? byId.get(id) ?? null : null));
    },
    async refresh(id, options = {}) {
      const dv = await engine();
      const sub = await deps.store.transaction((tx) => tx.get(SUBS, id));
      if (!live(sub) || !sub || typeof sub.feedUrl !== "string") throw new Error(SUBSCRIPTION_GONE);
      const added = await keepItems(dv, sub, await readFeed(sub.feedUrl), options.whole === true);
      changes.report([ITEMS]);
      return added;
    },
    async setPinned(id, pinned) {
      const dv = await engine();
      await deps.store.transaction(async (tx) => {
        const sub = await tx.get(SUBS, id);
        if (!live(sub) || !sub) throw new Error(SUBSCRIPTION_GONE);
        await tx.put(SUBS, dv.putSubscription(sub, { pinned }, deps.now()));
      });
      changes.report([SUBS]);
    },
    async unsubscribe(id) {
      const dv = await engine();
      const now = deps.now();
      await deps.store.transaction(async (tx) => {
        const sub = await tx.get(SUBS, id);
        if (!sub || !live(sub)) return;
        const gone = { ...sub, deleted: true, deletedAt: now, updatedAt: now };
        await tx.put(SUBS, gone);
        const plan = dv.planPrune(id, [gone, ...(await tx.all(ITEMS)).filter((r) => r.subscriptionId === id)]);
        for (const itemId of plan.remove) {
          const r = await tx.get(ITEMS, itemId);
          if (r) await tx.put(ITEMS, { ...r, deleted: true, deletedAt: now, updatedAt: now });
        }
      });
      changes.report([SUBS, ITEMS]);
    },
  };

  return {
    subscriptions,
    feeds: { preview: readFeed },
    items: {
      async list(query) {
        const dv = await engine();
        const all = await deps.store.transaction((tx) => tx.all(ITEMS));
        return dv.queryItems(all.filter(live), { ...query }).map(item);
      },
      async markSeen(itemId) {
        const dv = await engine();
        await deps.store.transaction(async (tx) => {
          const found = await tx.get(ITEMS, itemId);
          if (!found || !live(found)) throw new Error(ITEM_GONE);
          if (!found.seenAt) await tx.put(ITEMS, dv.markSeen(found, deps.now()));
        });
        changes.report([ITEMS]);
      },
      async importAsNote(itemId, { profileId }) {
        const dv = await engine();
        const found = await deps.store.transaction((tx) => tx.get(ITEMS, itemId));
        if (!found || !live(found)) throw new Error(ITEM_GONE);
        const it = item(found);
        if (it.importedFileId) return it.importedFileId;
        const note = await deps.files.create({ title: it.title.replace(/\s+/g, " ").trim() || "Untitled", content: itemNoteBody(it), format: "markdown", profileId });
        const fileId = String(note.id);
        const kept = await deps.store.transaction(async (tx) => {
          const current = await tx.get(ITEMS, itemId);
          if (!current || !live(current)) return fileId;
          const next = dv.markImported(current, null, fileId, deps.now());
          await tx.put(ITEMS, next);
          return String(next.importedFileId);
        });
        changes.report([ITEMS]);
        return kept;
      },
    },
    digests: {
      async get(date, slot) {
        const r = await deps.store.transaction((tx) => tx.get(DIGESTS, `${date}:${slot}`));
        return r && live(r) ? (r as DigestRecord) : null;
      },
      async put(incoming) {
        const dv = await engine();
        const made = await deps.store.transaction(async (tx) => {
          const existing = await tx.get(DIGESTS, `${incoming.date}:${incoming.slot}`);
          const next = dv.putDigest(existing ?? null, { ...incoming, fetchedAt: deps.now(), updatedAt: deps.now() });
          await tx.put(DIGESTS, next);
          return next;
        });
        changes.report([DIGESTS]);
        return made as DigestRecord;
      },
      async markSaved(date, slot, storyUrl, saved) {
        const dv = await engine();
        const made = await deps.store.transaction(async (tx) => {
          const existing = await tx.get(DIGESTS, `${date}:${slot}`);
          const next = dv.putDigest(existing ?? null, { date, slot, saved: { [storyUrl]: saved }, updatedAt: deps.now() });
          await tx.put(DIGESTS, next);
          return next;
        });
        changes.report([DIGESTS]);
        return made as DigestRecord;
      },
    },
    preferences: {
      async get() {
        const dv = await engine();
        const r = await deps.store.transaction((tx) => tx.get(PREFS, PREFS_ID));
        // A record of another device may hold an "HH:MM" schedule; the
        // engine reads both forms.
        return (r && live(r) ? dv.putPreferences(r, {}) : dv.defaultPreferences()) as DiscoverPreferences;
      },
      async put(patch) {
        const dv = await engine();
        const made = await deps.store.transaction(async (tx) => {
          const existing = await tx.get(PREFS, PREFS_ID);
          const next = dv.putPreferences(existing && live(existing) ? existing : null, { ...patch, updatedAt: deps.now() });
          await tx.put(PREFS, next);
          return next;
        });
        changes.report([PREFS]);
        return made as DiscoverPreferences;
      },
    },
  };
}

export const LISTEN_SURFACE = "listen";

// What Listen shows of podcasts, in one place for it to call: the followed
// shows meant for Listen (pinned first, then by title) with their episodes
// that carry audio, newest first.
export async function listenPodcasts(d: DiscoveryService): Promise<{ show: SubscriptionRecord; episodes: SubscriptionItemRecord[] }[]> {
  const shows = (await d.subscriptions.list()).filter((s) => s.kind === "podcast" && s.surfaces.includes(LISTEN_SURFACE));
  return Promise.all(shows.map(async (show) => ({
    show, episodes: (await d.items.list({ subscriptionId: show.id })).filter((e) => e.enclosure !== null),
  })));
}
