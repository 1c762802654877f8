// A subscription's item read as a story, for a bookmark: its source is the
// subscription.
import type { Story, SubscriptionItemRecord, SubscriptionRecord } from "../../core/workspace/discovery";

export function itemStory(it: SubscriptionItemRecord, sub: Pick<SubscriptionRecord, "title" | "feedUrl"> & { siteUrl?: unknown }): Story {
  const site = typeof sub.siteUrl === "string" ? sub.siteUrl : sub.feedUrl;
  return {
    title: it.title || "Untitled", summary: it.summary ?? "", url: it.url ?? site ?? "", imageUrl: it.imageUrl,
    sources: site ? [{ adapter: "rss", name: sub.title, url: site }] : [],
  };
}
