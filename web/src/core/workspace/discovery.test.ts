// Subscription items into the library over the real store engine: the note
// made from an item keeps outside text as text and only web links, the item
// is marked imported once, a vanished item is refused.
import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceServices } from "./services";
import { testWorkspace } from "./testing/workspace";
import type { RecordStore } from "../store/records";
import { ITEM_GONE, itemNoteBody, listenPodcasts } from "./discovery";

// A feed of `n` items, newest first, as its site would serve it.
function feed(n: number, extra = "") {
  const items = Array.from({ length: n }, (_, i) => `<item><title>Episode ${n - i}</title><guid>ep-${n - i}</guid>
    <link>https://owls.example/${n - i}</link><pubDate>${new Date(Date.UTC(2027, 0, 9 - i)).toUTCString()}</pubDate>
    <enclosure url="https://cdn.owls.example/${n - i}.mp3" type="audio/mpeg" length="100"/></item>`).join("");
  return `<?xml version="1.0"?><rss version="2.0"><channel><title>Night Owls</title><link>https://owls.example/</link>${extra}${items}</channel></rss>`;
}


const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;

beforeEach(async () => {
  ({ s, store } = await workspace.open());
});

describe("subscription items into the library", () => {
  it("makes one note of an item, marks it imported and lists only live records", async () => {
    await store.transaction(async (tx) => {
      await tx.put("subscriptions", { id: "s1", title: "Field notes", kind: "rss", surfaces: ["today"] });
      await tx.put("subscriptions", { id: "s2", title: "Gone", kind: "rss", surfaces: ["today"], deleted: true });
      await tx.put("subscriptionItems", { id: "i1", subscriptionId: "s1", title: "Moss  in\nwinter", url: "https://example.org/moss", summary: "Green all year.", publishedAt: "2027-01-09T08:00:00Z" });
    });
    expect((await s.discovery.subscriptions.list()).map((x) => x.id)).toEqual(["s1"]);
    const id = await s.discovery.items.importAsNote("i1", { profileId: "human" });
    const opened = await s.files.open(id);
    expect(opened?.file.title).toBe("Moss in winter");
    expect(opened?.file.content).toBe("# Moss in winter\n\n<https://example.org/moss>\n\nGreen all year.\n");
    expect((await s.discovery.items.list({ subscriptionId: "s1" }))[0].importedFileId).toBe(id);
    expect(await s.discovery.items.importAsNote("i1", { profileId: "human" })).toBe(id);
    expect((await s.files.list({ format: "markdown" })).filter((f) => f.id === id)).toHaveLength(1);
    await expect(s.discovery.items.importAsNote("nope", { profileId: "human" })).rejects.toThrow(ITEM_GONE);
  });

  it.each([
    ["a script link", { title: "x", url: "javascript:alert(1)", summary: null }, "# x\n"],
    ["HTML and a link in the summary", { title: "x", url: null, summary: "<img src=x onerror=y> [click](javascript:z) ![i](u)" },
      "# x\n\n\\<img src=x onerror=y\\> \\[click\\](javascript:z) \\!\\[i\\](u)\n"],
    ["a title that would make a link", { title: "[a](b)", url: "http://e.test/a>b", summary: null }, "# \\[a\\](b)\n\n<http://e.test/a%3Eb>\n"],
  ])("keeps outside text as text: %s", (_what, it, body) => {
    expect(itemNoteBody(it)).toBe(body);
  });
});

describe("following feeds", () => {
  it("keeps one subscription for the same feed followed twice, its items once, and new items on a refresh", async () => {
    let served = feed(2);
    const fetched: string[] = [];
    const { s: d } = await workspace.open({ fetchFeed: async (url) => { fetched.push(url); return served; } });
    const a = await d.discovery.subscriptions.follow({ kind: "podcast", feedUrl: "https://OWLS.example/feed.xml" });
    const b = await d.discovery.subscriptions.follow({ kind: "podcast", feedUrl: "https://owls.example/feed.xml#latest", title: "Owls" });
    expect(b.id).toBe(a.id);
    expect(fetched).toEqual(["https://OWLS.example/feed.xml", "https://owls.example/feed.xml#latest"]);
    const subs = await d.discovery.subscriptions.list();
    expect(subs.map((x) => [x.title, x.surfaces])).toEqual([["Owls", ["today", "listen"]]]);
    expect((await d.discovery.items.list({ subscriptionId: a.id })).map((i) => i.title)).toEqual(["Episode 2", "Episode 1"]);
    served = feed(3);
    expect(await d.discovery.subscriptions.refresh(a.id)).toBe(1);
    const items = await d.discovery.items.list({ subscriptionId: a.id });
    expect(items[0]).toMatchObject({ title: "Episode 3", enclosure: { url: "https://cdn.owls.example/3.mp3", type: "audio/mpeg", length: 100 } });
    expect((await d.discovery.items.list({ subscriptionId: a.id, text: "episode 1" })).map((i) => i.title)).toEqual(["Episode 1"]);
    const listen = await listenPodcasts(d.discovery);
    expect(listen.map((p) => [p.show.title, p.episodes.map((e) => e.enclosure?.url)])).toEqual([["Owls", [3, 2, 1].map((n) => `https://cdn.owls.example/${n}.mp3`)]]);
  });

  it("keeps a long feed's newest items, and every one when older episodes are asked for", async () => {
    const { s: d } = await workspace.open({ fetchFeed: async () => feed(260) });
    const show = await d.discovery.subscriptions.follow({ kind: "podcast", feedUrl: "https://owls.example/feed.xml" });
    const kept = await d.discovery.items.list({ subscriptionId: show.id });
    expect([kept.length, kept[0].title, kept.at(-1)!.title]).toEqual([200, "Episode 260", "Episode 61"]);
    expect(await d.discovery.subscriptions.refresh(show.id, { whole: true })).toBe(60);
    const all = await d.discovery.items.list({ subscriptionId: show.id });
    expect([all.length, all.at(-1)!.title]).toEqual([260, "Episode 1"]);
    // A plain refresh afterwards keeps what was loaded.
    expect(await d.discovery.subscriptions.refresh(show.id)).toBe(0);
    expect(await d.discovery.items.list({ subscriptionId: show.id })).toHaveLength(260);
  });

  it("pins, tells the followed feeds, and unsubscribing drops the items not in the library", async () => {
    const { s: d } = await workspace.open({ fetchFeed: async () => feed(2) });
    const other = await d.discovery.subscriptions.follow({ kind: "rss", feedUrl: "https://a.example/rss", title: "Zebra" });
    const sub = await d.discovery.subscriptions.follow({ kind: "rss", feedUrl: "https://b.example/rss", title: "Aardvark" });
    await d.discovery.subscriptions.setPinned(other.id, true);
    expect((await d.discovery.subscriptions.list()).map((x) => x.title)).toEqual(["Zebra", "Aardvark"]);
    const [kept, dropped] = await d.discovery.items.list({ subscriptionId: sub.id });
    const note = await d.discovery.items.importAsNote(kept.id, { profileId: "human" });
    // The directory asks which of its results are followed, by the same
    // rule that makes a feed followed twice one subscription.
    const asked = [{ kind: "rss", feedUrl: "https://B.example/rss#top" }, { kind: "podcast", feedUrl: "https://b.example/rss" },
      { kind: "rss", feedUrl: "https://elsewhere.example/rss" }, { kind: "rss", feedUrl: "not an address" }];
    expect((await d.discovery.subscriptions.followed(asked)).map((x) => x?.id ?? null)).toEqual([sub.id, null, null, null]);
    await d.discovery.subscriptions.unsubscribe(sub.id);
    expect(await d.discovery.subscriptions.followed(asked.slice(0, 1))).toEqual([null]);
    expect((await d.discovery.subscriptions.list()).map((x) => x.title)).toEqual(["Zebra"]);
    const left = await d.discovery.items.list({ subscriptionId: sub.id });
    expect(left.map((i) => [i.id, i.importedFileId])).toEqual([[kept.id, note]]);
    expect(left.some((i) => i.id === dropped.id)).toBe(false);
  });

  it("refuses a feed address that is not a web address, and a page that is not a feed, keeping nothing", async () => {
    const { s: d } = await workspace.open({ fetchFeed: async () => "<html><body>not a feed</body></html>" });
    await expect(d.discovery.subscriptions.follow({ kind: "rss", feedUrl: "https://c.example/" })).rejects.toThrow("This address does not serve a feed.");
    const { s: e } = await workspace.open({ fetchFeed: async () => feed(1) });
    await expect(e.discovery.subscriptions.follow({ kind: "rss", feedUrl: "file:///etc/passwd" })).rejects.toThrow("v2_discovery_feed_url_invalid");
    expect(await d.discovery.subscriptions.list()).toEqual([]);
    expect(await e.discovery.subscriptions.list()).toEqual([]);
  });
});

describe("preferences and digests", () => {
  it("reads a schedule of another device's \"HH:MM\" form as hours, and keeps where a story was saved", async () => {
    await store.transaction((tx) => tx.put("discoverPreferences", { id: "discover", schedule: { morning: "07:30" } }));
    expect((await s.discovery.preferences.get()).schedule).toEqual({ morning: { startHour: 7 }, afternoon: { startHour: 12 }, evening: { startHour: 18 } });
    const d = await s.discovery.digests.put({ date: "2026-12-13", slot: "morning", stories: [
      { title: "A &amp; B", summary: "x", url: "https://n.example/a", sources: [{ adapter: "news", name: "N", url: "https://n.example/" }] }] });
    expect(d.stories[0].title).toBe("A & B");
    await s.discovery.digests.markSaved("2026-12-13", "morning", "https://n.example/a", { kind: "note", fileId: "n1" });
    const again = await s.discovery.digests.put({ date: "2026-12-13", slot: "morning", stories: d.stories });
    expect(again.saved).toEqual({ "https://n.example/a": { kind: "note", fileId: "n1" } });
    expect((await s.discovery.digests.get("2026-12-13", "morning"))?.saved["https://n.example/a"].kind).toBe("note");
  });
});
