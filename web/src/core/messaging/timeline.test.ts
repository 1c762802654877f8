// Timelines over the service double (strict mode) on the real crypto and
// record store engines: a post reaches the owner's followers and nobody
// else; a comment and a like come back to the owner and to the other
// followers (who check the commenter against the owner's roster), also
// when they read before the key reached them; a like
// toggled twice counts once; taking a follower off moves the key on, so
// what follows never opens for them; the service's cap and the vault's lock
// read as their sentences; what the double keeps holds no caption.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { doubleAccounts } from "./testing/accounts";
import type { MessagingRuntime } from "./runtime";
import { messagingService } from "./service";

let d: RunningDouble;
let engine: StoreModule;
beforeAll(async () => {
  [d, engine] = await Promise.all([startDouble(["--strict", "--control"]), loadTestStore()]);
}, 30_000);
afterAll(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const { account, connect } = doubleAccounts(() => d, () => engine);

// What a timeline shows: each post's caption with its comments and likers.
async function shown(r: MessagingRuntime) {
  await r.drain();
  await r.timeline.refresh();
  return (await r.timeline.feed()).map((f) => ({
    caption: f.post.caption, comments: f.comments.filter((c) => !c.retracted).map((c) => c.text), likes: f.likers.length, mine: f.likedByMe,
  }));
}

describe("a timeline", () => {
  it("reaches its followers with their comments and likes, counted once per person", async () => {
    const [a, b, c, x] = [await account("Ada", "Lovelace"), await account("Bob", "Builder"), await account("Cy", "Young"), await account("Xe", "Outside")];
    await connect(a.runtime, b.runtime);
    await connect(a.runtime, c.runtime);
    await b.runtime.drain();
    await c.runtime.drain();

    const post = await a.runtime.timeline.publish({ caption: "First light", commentPolicy: { who: "everyone", style: "replies" } });
    // Read before its key arrived, the post waits for it instead of being passed over.
    await b.runtime.timeline.refresh();
    expect(await b.runtime.timeline.feed()).toEqual([]);
    expect(await shown(b.runtime)).toEqual([{ caption: "First light", comments: [], likes: 0, mine: false }]);
    await b.runtime.timeline.comment(post.id as string, "Lovely");
    await shown(c.runtime);
    await c.runtime.timeline.toggleLike(post.id as string);
    // Bob likes, unlikes and likes again: one like of his stands.
    for (let i = 0; i < 3; i++) await b.runtime.timeline.toggleLike(post.id as string);
    expect(await shown(a.runtime)).toEqual([{ caption: "First light", comments: ["Lovely"], likes: 2, mine: false }]);
    // Cy is not connected to Bob, yet reads his comment: the roster vouches for him.
    expect(await shown(c.runtime)).toEqual([{ caption: "First light", comments: ["Lovely"], likes: 2, mine: true }]);
    // Someone who does not follow reads nothing, and the double never sees a caption.
    expect(await shown(x.runtime)).toEqual([]);
    const raw = await messagingService(a.request).timeline.read(a.fingerprint, 0);
    expect(JSON.stringify(raw)).not.toMatch(/First light|Lovely/);

    // A blocked author's posts, comments and likes go from the feed, and come back with the unblock.
    await c.runtime.setBlocked(a.fingerprint, true);
    expect(await shown(c.runtime)).toEqual([]);
    await a.runtime.setBlocked(b.fingerprint, true);
    expect(await shown(a.runtime)).toEqual([{ caption: "First light", comments: [], likes: 1, mine: false }]);
    await c.runtime.setBlocked(a.fingerprint, false);
    await a.runtime.setBlocked(b.fingerprint, false);
    expect((await shown(c.runtime)).map((p) => p.caption)).toEqual(["First light"]);
    expect(await shown(a.runtime)).toEqual([{ caption: "First light", comments: ["Lovely"], likes: 2, mine: false }]);
  }, 60_000);

  it("keeps a follower taken off out of what comes after, and holds the post's comment policy", async () => {
    const [a, b, c] = [await account("Ada", "Lovelace"), await account("Bob", "Builder"), await account("Cy", "Young")];
    await connect(a.runtime, b.runtime);
    await connect(a.runtime, c.runtime);
    await b.runtime.drain();
    await c.runtime.drain();
    const flat = await a.runtime.timeline.publish({ caption: "Before", commentPolicy: { who: "everyone", style: "flat" } });
    expect((await shown(c.runtime)).map((p) => p.caption)).toEqual(["Before"]);
    await shown(b.runtime);
    const first = await b.runtime.timeline.comment(flat.id as string, "top");
    await expect(b.runtime.timeline.comment(flat.id as string, "a reply", first.id as string)).rejects.toThrow("This post takes comments, not replies.");
    const closed = await a.runtime.timeline.publish({ caption: "Quiet", commentPolicy: { who: "nobody", style: "threaded" } });
    await shown(b.runtime);
    await expect(b.runtime.timeline.comment(closed.id as string, "hi")).rejects.toThrow("Comments are off for this post.");

    await a.runtime.setBlocked(c.fingerprint, true);
    await a.runtime.timeline.publish({ caption: "After", commentPolicy: { who: "everyone", style: "threaded" } });
    expect((await shown(b.runtime)).map((p) => p.caption)).toEqual(["After", "Quiet", "Before"]);
    expect((await shown(c.runtime)).map((p) => p.caption)).toEqual(["Before"]);
    const records = (await messagingService(a.request).timeline.read(a.fingerprint, 0)).records;
    expect(records.find((r) => r.kind === "post" && r.epoch === 2)).toBeTruthy();
    const cyKeys = JSON.parse((await c.credentials.get(`fg:timeline-v1:of:${a.fingerprint}`))!).keys;
    expect(Object.keys(cyKeys)).toEqual(["1"]);
    // Cy still holds the old key, and the service takes nothing more under it.
    await expect(c.runtime.timeline.comment(flat.id as string, "still here?")).rejects.toMatchObject({ code: "index_not_member" });
  }, 60_000);

  it("refuses a fourth post in 24 hours with the service's next slot, and every action while the vault is locked", async () => {
    let open = true;
    const a = await account("Ada", "Lovelace", { extra: { vaultUnlocked: () => open } });
    for (const caption of ["one", "two", "three"]) await a.runtime.timeline.publish({ caption });
    const slot = await a.runtime.timeline.nextSlot();
    expect(slot).not.toBeNull();
    await expect(a.runtime.timeline.publish({ caption: "four" })).rejects.toThrow(/^Post limit reached — the next slot opens in (23h 59m|24h)$/);
    // Another device of the account knows nothing of the posts; the service's refusal names the slot.
    const b = await account("Bob", "Builder", { extra: { newId: () => "fixed" } });
    await d.control("POST", "faults", { method: "PUT", path: "/api/v1/index/records/tp_fixed", status: 429, code: "index_post_limit" });
    await expect(b.runtime.timeline.publish({ caption: "x" })).rejects.toThrow("Post limit reached — the next slot opens in under 24h");

    open = false;
    const [post] = await a.runtime.timeline.feed();
    await expect(a.runtime.timeline.publish({ caption: "five" })).rejects.toThrow("Unlock your vault to post");
    await expect(a.runtime.timeline.toggleLike(post.post.id as string)).rejects.toThrow("Unlock your vault to like posts");
    await expect(a.runtime.timeline.comment(post.post.id as string, "hi")).rejects.toThrow("Unlock your vault to comment");
  }, 60_000);
});
