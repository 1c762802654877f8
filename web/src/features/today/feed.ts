// Feed items on Today: from subscriptions shown on Today, the unseen items
// not yet imported and published within the last 7 days, newest first, 5.
export interface FeedItem {
  id: string;
  subscriptionId: string;
  title: string;
  publishedAt?: string | null;
  seenAt?: string | null;
  importedFileId?: string | null;
}

export interface FeedSubscription {
  id: string;
  // The surfaces the subscription shows on.
  surfaces?: readonly string[];
}

export const TODAY_SURFACE = "today";

export const FEED_DAYS = 7;
export const FEED_LIMIT = 5;

export function todayFeed(subscriptions: readonly FeedSubscription[], items: readonly FeedItem[], now: number): FeedItem[] {
  const shown = new Set(subscriptions.filter((s) => s.surfaces?.includes(TODAY_SURFACE)).map((s) => s.id));
  const since = now - FEED_DAYS * 86_400_000;
  return items
    .filter((i) => shown.has(i.subscriptionId) && !i.seenAt && !i.importedFileId && i.publishedAt && Date.parse(i.publishedAt) >= since)
    .sort((a, b) => Date.parse(b.publishedAt!) - Date.parse(a.publishedAt!))
    .slice(0, FEED_LIMIT);
}
