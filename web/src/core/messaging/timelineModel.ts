// The rules of a timeline that need no keys: the posting cap, who may
// comment how deep, and how likes are counted. The author's device and
// every reader apply the same ones, so a comment that slipped past one
// side's check is still not shown.

export const POST_CAP = 3;
export const POST_WINDOW_MS = 24 * 3_600_000;
export const CAP_TITLE = "Up to 3 posts every 24 hours — the cap is what keeps the feed calm";

// When the next post may go, from the times of one's own posts: a post
// counts from its time until 24 hours later. Null while a slot is free.
export function nextPostSlot(postedAt: readonly number[], now: number): number | null {
  const recent = postedAt.filter((t) => t <= now && now - t < POST_WINDOW_MS).sort((a, b) => a - b);
  return recent.length < POST_CAP ? null : recent[recent.length - POST_CAP] + POST_WINDOW_MS;
}

// A wait as the feed says it: "23h 59m", "2h", "5m", "under a minute".
// Minutes are rounded up, so the time never reads as over before it is.
export function formatWait(ms: number): string {
  if (ms < 60_000) return "under a minute";
  const minutes = Math.ceil(ms / 60_000);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (!h) return `${m}m`;
  return m ? `${h}h ${m}m` : `${h}h`;
}

export const nextPostText = (nextSlotAt: number, now: number) => `Next post in ${formatWait(nextSlotAt - now)}`;

// The service's refusal, with the time it names ("under 24h" when it names none).
export const postLimitText = (nextSlotAt: number | null | undefined, now: number) =>
  `Post limit reached — the next slot opens in ${typeof nextSlotAt === "number" && Number.isFinite(nextSlotAt) ? formatWait(nextSlotAt - now) : "under 24h"}`;

export const LOCKED_TEXTS = {
  post: "Unlock your vault to post",
  like: "Unlock your vault to like posts",
  comment: "Unlock your vault to comment",
} as const;

// ---- comments --------------------------------------------------------

export type CommentWho = "everyone" | "nobody";
export type CommentStyle = "flat" | "replies" | "threaded";
export interface CommentPolicy {
  who: CommentWho;
  style: CommentStyle;
}

export const COMMENT_WHO: readonly { id: CommentWho; label: string }[] = [
  { id: "everyone", label: "Everyone who sees it" },
  { id: "nobody", label: "No one" },
];
export const COMMENT_STYLES: readonly { id: CommentStyle; label: string }[] = [
  { id: "flat", label: "Comments" },
  { id: "replies", label: "Comments + replies" },
  { id: "threaded", label: "Threaded" },
];
export const DEFAULT_POLICY: CommentPolicy = { who: "everyone", style: "replies" };
// Deeper threads still take replies; past this they stop indenting, and a
// reply chain longer than this is refused so a thread stays readable.
export const MAX_THREAD_DEPTH = 8;

export function readPolicy(v: unknown): CommentPolicy | null {
  const p = v as Partial<CommentPolicy> | null;
  if (!p || typeof p !== "object") return null;
  if (!COMMENT_WHO.some((w) => w.id === p.who) || !COMMENT_STYLES.some((s) => s.id === p.style)) return null;
  return { who: p.who as CommentWho, style: p.style as CommentStyle };
}

// Whether a comment may go under a post of this policy: `depth` is 0 for a
// comment on the post itself, 1 for a reply to one, and so on. Answers the
// sentence shown when it may not.
export function commentRefusal(policy: CommentPolicy, depth: number): string | null {
  if (policy.who === "nobody") return "Comments are off for this post.";
  if (depth > 0 && policy.style === "flat") return "This post takes comments, not replies.";
  if (depth > 1 && policy.style === "replies") return "Replies on this post go one level deep.";
  if (depth > MAX_THREAD_DEPTH) return "This thread is as deep as it goes.";
  return null;
}

// The depth a new comment under `parentId` would have, walking up its
// parents; null when a parent is missing or the chain loops.
export function depthUnder(parentId: string | null, parentOf: (id: string) => string | null | undefined): number | null {
  let depth = 0;
  const seen = new Set<string>();
  for (let at = parentId; at !== null; ) {
    if (seen.has(at)) return null;
    seen.add(at);
    const up = parentOf(at);
    if (up === undefined) return null;
    depth += 1;
    at = up;
  }
  return depth;
}

// ---- likes -----------------------------------------------------------

export interface LikeRecord {
  author: string;
  liked: boolean;
  at: number;
}

// Each person counts once: their latest word on the post stands.
export function likersOf(likes: readonly LikeRecord[]): string[] {
  const latest = new Map<string, LikeRecord>();
  for (const l of likes) {
    const seen = latest.get(l.author);
    if (!seen || l.at > seen.at) latest.set(l.author, l);
  }
  return [...latest.values()].filter((l) => l.liked).map((l) => l.author);
}
