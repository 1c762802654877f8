// The double's discovery routes: the directory by kind (top, categories,
// search), the same digest for the same date and slot, the papers
// catalogue, and the feeds it serves, read through the fetch relay as a
// page reads them, with a new item added at the top.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";

let d;
let n = 0;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const { get } = client("");
const at = (path, auth) => client(d.url).get(path, auth);
const session = async () => (await signedIn(d, `disc${++n}@x.test`, n)).auth;

describe("directory", () => {
  test("top, categories and search answer entries of the asked kind with feeds on this double", async () => {
    const auth = await session();
    const top = await at("/api/v1/discover/directory/top?kind=podcast", auth);
    assert.equal(top.status, 200, top.text);
    assert.deepEqual(top.json.results.map((r) => r.title), ["Night Owls", "Kitchen Table"]);
    assert.ok(top.json.results.every((r) => r.kind === "podcast" && r.feedUrl.startsWith(`${d.url}/feeds/`)));
    const cats = await at("/api/v1/discover/directory/categories?kind=podcast", auth);
    assert.deepEqual(cats.json.categories.map((c) => c.id), ["science", "food"]);
    const food = await at("/api/v1/discover/directory/categories/food?kind=podcast", auth);
    assert.deepEqual(food.json.results.map((r) => r.title), ["Kitchen Table"]);
    assert.equal((await at("/api/v1/discover/directory/categories/opera?kind=podcast", auth)).status, 404);
    const found = await at("/api/v1/discover/directory/search?kind=rss&q=LICHEN", auth);
    assert.deepEqual(found.json.results.map((r) => r.title), ["Moss & Lichen Weekly"]);
  });

  test("strict mode refuses an unknown kind, an empty search, a bad digest date or slot; no session is refused", async () => {
    const auth = await session();
    for (const path of ["/api/v1/discover/directory/top?kind=blog", "/api/v1/discover/directory/search?kind=rss&q=",
      "/api/v1/discover/digest?date=13-12-2026&slot=morning", "/api/v1/discover/digest?date=2026-12-13&slot=night"]) {
      const r = await at(path, auth);
      assert.equal(r.json?.code, "double_contract_violation", path);
    }
    assert.equal((await at("/api/v1/discover/directory/top?kind=rss")).status, 401);
  });
});

describe("digest and papers", () => {
  test("a digest is the same for the same date and slot, with its references left for the client to decode", async () => {
    const auth = await session();
    const a = await at("/api/v1/discover/digest?date=2026-12-13&slot=morning", auth);
    const b = await at("/api/v1/discover/digest?date=2026-12-13&slot=morning", auth);
    const c = await at("/api/v1/discover/digest?date=2026-12-13&slot=evening", auth);
    assert.equal(a.status, 200, a.text);
    assert.deepEqual(a.json, b.json);
    assert.notDeepEqual(a.json.stories, c.json.stories);
    assert.equal(a.json.stories.length, 5);
    assert.ok(a.json.stories.every((s) => s.sources.length >= 1 && s.url === s.sources[0].url));
    assert.ok(JSON.stringify([a.json, c.json]).includes("&"), "stories carry HTML references");
  });

  test("papers browse by topic and search", async () => {
    const auth = await session();
    const topics = await at("/api/v1/discover/papers/topics", auth);
    assert.deepEqual(topics.json.topics.map((t) => t.id), ["astro-ph", "cs.CL"]);
    const astro = await at("/api/v1/discover/papers?topic=astro-ph", auth);
    assert.equal(astro.json.papers.length, 2);
    assert.ok(astro.json.papers[0].pdfUrl.endsWith(".pdf"));
    const q = await at("/api/v1/discover/papers?q=comets", auth);
    assert.deepEqual(q.json.papers.map((p) => p.id), ["2612.00002"]);
  });
});

describe("feeds", () => {
  test("served as RSS and Atom, through the relay, with a new item on top", async () => {
    const auth = await session();
    const feedUrl = `${d.url}/feeds/night-owls`;
    const relayed = await at(`/api/v1/fetch?url=${encodeURIComponent(feedUrl)}`, auth);
    assert.equal(relayed.status, 200);
    assert.match(relayed.headers.get("content-type"), /^application\/rss\+xml/);
    assert.match(relayed.text, /<enclosure url="[^"]+night-owls-1\.mp3" type="audio\/mpeg"/);
    await d.control("POST", "discover/items", { feed: "night-owls", guid: "night-owls-new", title: "Owls & comets" });
    const again = await get(feedUrl);
    assert.ok(again.text.indexOf("Owls &amp; comets") < again.text.indexOf("Night Owls #3"), "newest first");
    const atomFeed = await get(`${d.url}/feeds/moss-atom`);
    assert.match(atomFeed.headers.get("content-type"), /^application\/atom\+xml/);
    assert.match(atomFeed.text, /<feed xmlns="http:\/\/www.w3.org\/2005\/Atom">/);
    const audio = await fetch(`${d.url}/feeds/night-owls/night-owls-1.mp3`);
    assert.equal(audio.headers.get("content-type"), "audio/mpeg");
    assert.equal((await get(`${d.url}/feeds/nope`)).status, 404);
  });
});
