// The timeline's rules without keys: the posting cap on a fake clock at its
// boundaries, the waits it shows, the comment policy table, and likes
// counted once per person.
import { describe, expect, it } from "vitest";
import {
  POST_WINDOW_MS, commentRefusal, depthUnder, formatWait, likersOf, nextPostSlot, nextPostText, postLimitText,
  type CommentPolicy,
} from "./timelineModel";

const H = 3_600_000;
const T = Date.UTC(2026, 11, 17, 9, 0, 0);

describe("the posting cap", () => {
  // Posts at T, T+1h and T+2h fill the window until the first turns 24 h old.
  const three = [T, T + H, T + 2 * H];
  it.each([
    ["two posts leave a slot", [T, T + H], T + 2 * H, null],
    ["the third post closes the window", three, T + 2 * H, T + POST_WINDOW_MS],
    ["a millisecond before the first post is 24 h old", three, T + POST_WINDOW_MS - 1, T + POST_WINDOW_MS],
    ["the moment it is 24 h old the slot is open", three, T + POST_WINDOW_MS, null],
    ["four posts: the second oldest of the last three decides", [T, T + H, T + 2 * H, T + POST_WINDOW_MS], T + POST_WINDOW_MS, T + H + POST_WINDOW_MS],
    ["posts in any order", [T + 2 * H, T, T + H], T + 3 * H, T + POST_WINDOW_MS],
    ["a post stamped after now does not count yet", [T, T + H, T + 5 * H], T + 2 * H, null],
  ])("%s", (_name, posts, now, expected) => {
    expect(nextPostSlot(posts, now)).toBe(expected);
  });

  it.each([
    [0, "under a minute"], [59_999, "under a minute"], [60_000, "1m"], [60_001, "2m"], [59 * 60_000, "59m"],
    [H, "1h"], [H + 1, "1h 1m"], [POST_WINDOW_MS - 1, "24h"], [23 * H + 59 * 60_000, "23h 59m"],
  ])("a wait of %i ms reads %s", (ms, text) => {
    expect(formatWait(ms)).toBe(text);
  });

  it("says when the next post can go, and the service's refusal with or without its time", () => {
    expect(nextPostText(T + POST_WINDOW_MS, T + 2 * H)).toBe("Next post in 22h");
    expect(postLimitText(T + 90 * 60_000, T)).toBe("Post limit reached — the next slot opens in 1h 30m");
    expect(postLimitText(null, T)).toBe("Post limit reached — the next slot opens in under 24h");
    expect(postLimitText(Number.NaN, T)).toBe("Post limit reached — the next slot opens in under 24h");
  });
});

describe("who can comment, how deep", () => {
  const policy = (who: CommentPolicy["who"], style: CommentPolicy["style"]): CommentPolicy => ({ who, style });
  it.each([
    // who, style, depth of the new comment, refusal
    ["everyone", "flat", 0, null],
    ["everyone", "flat", 1, "This post takes comments, not replies."],
    ["everyone", "replies", 1, null],
    ["everyone", "replies", 2, "Replies on this post go one level deep."],
    ["everyone", "threaded", 5, null],
    ["everyone", "threaded", 8, null],
    ["everyone", "threaded", 9, "This thread is as deep as it goes."],
    ["nobody", "threaded", 0, "Comments are off for this post."],
    ["nobody", "flat", 0, "Comments are off for this post."],
  ] as const)("%s / %s at depth %i", (who, style, depth, refusal) => {
    expect(commentRefusal(policy(who, style), depth)).toBe(refusal);
  });

  it("finds a reply's depth through its parents, and refuses a missing parent or a loop", () => {
    const parents: Record<string, string | null> = { a: null, b: "a", c: "b", x: "y", y: "x" };
    const up = (id: string) => parents[id];
    expect([depthUnder(null, up), depthUnder("a", up), depthUnder("c", up)]).toEqual([0, 1, 3]);
    expect(depthUnder("gone", up)).toBeNull();
    expect(depthUnder("x", up)).toBeNull();
  });
});

describe("likes", () => {
  it("count each person once, by their latest word, whatever order it arrives in", () => {
    expect(likersOf([
      { author: "ada", liked: true, at: 1 },
      { author: "ada", liked: true, at: 2 },
      { author: "bob", liked: true, at: 1 },
      { author: "bob", liked: false, at: 3 },
      { author: "cy", liked: false, at: 1 },
      { author: "cy", liked: true, at: 5 },
      { author: "dee", liked: true, at: 4 },
      { author: "dee", liked: false, at: 2 },
    ]).sort()).toEqual(["ada", "cy", "dee"]);
  });
});
