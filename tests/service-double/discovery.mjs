// Discovery: the directory of subscriptions (top, categories, search per
// kind), a digest of stories per date and slot, the papers catalogue, and
// the feeds themselves, served by the double under /feeds/ (RSS, Atom and a
// podcast with enclosures) so that a client reads a real HTTP feed, through
// the fetch relay in a page or straight from the desktop. The outside
// sources a real service gathers from are not reachable here; everything
// below is the double's own small catalogue, chosen in CONTRACT.md.
import { createHash } from "node:crypto";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

export const KINDS = ["podcast", "rss", "paper-feed", "release-feed", "music", "sports", "show-releases", "youtube-channel", "author"];
export const SLOTS = ["morning", "afternoon", "evening"];

// The shows and feeds the directory knows; each feed is served at
// /feeds/{feed}.
const CATALOG = [
  { feed: "night-owls", kind: "podcast", category: "science", title: "Night Owls", author: "Ada Marsh",
    description: "Conversations about the sky after dark." },
  { feed: "kitchen-table", kind: "podcast", category: "food", title: "Kitchen Table", author: "Ravi & June",
    description: "Two cooks, one table, every week." },
  { feed: "field-notes", kind: "rss", category: "nature", title: "Field Notes", author: "Field Notes desk",
    description: "Short dispatches from the woods." },
  { feed: "moss-atom", kind: "rss", category: "nature", title: "Moss & Lichen Weekly", author: "B. Green",
    description: "An Atom feed about small green things." },
  { feed: "astro-preprints", kind: "paper-feed", category: "astro-ph", title: "Astrophysics preprints", author: "Preprint desk",
    description: "New preprints in astrophysics." },
];
const CATEGORIES = {
  podcast: [{ id: "science", name: "Science" }, { id: "food", name: "Food" }],
  rss: [{ id: "nature", name: "Nature" }],
  "paper-feed": [{ id: "astro-ph", name: "Astrophysics" }],
};
const PAPER_TOPICS = [{ id: "astro-ph", name: "Astrophysics" }, { id: "cs.CL", name: "Computation and Language" }];
const PAPERS = [
  { id: "2612.00001", topic: "astro-ph", title: "Dust lanes in nearby spirals", authors: ["A. Marsh", "K. Oduya"],
    summary: "We measure dust lanes in 40 nearby spiral galaxies." },
  { id: "2612.00002", topic: "astro-ph", title: "A quiet year for comets", authors: ["L. Brandt"],
    summary: "Comet counts in 2026 were the lowest in a decade." },
  { id: "2612.00003", topic: "cs.CL", title: "Counting words in the wild", authors: ["M. Ito", "S. Okafor"],
    summary: "A corpus study of word counts on public notes." },
];

const HOUR = 3_600_000;
const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]);

function entryOf(c, e) {
  return { kind: e.kind, title: e.title, author: e.author, description: e.description, category: e.category,
    feedUrl: `${c.origin}/feeds/${e.feed}`, imageUrl: `${c.origin}/feeds/${e.feed}/cover.png` };
}

function kindOf(c) {
  const kind = c.query.get("kind") ?? "podcast";
  if (!KINDS.includes(kind)) throw c.violation(`kind must be one of ${KINDS.join(", ")}`);
  return kind;
}

// What a feed holds: three base items an hour apart before the double's
// clock, then what the control route added, newest first.
function itemsOf(state, feed) {
  const now = state.now();
  const base = [1, 2, 3].map((n) => ({
    guid: `${feed}-${n}`, title: `${CATALOG.find((x) => x.feed === feed).title} #${4 - n}`,
    summary: `<p>Part ${4 - n} of the series &amp; more.</p>`, publishedAt: now - n * 24 * HOUR,
  }));
  const added = (state.discoverAdded?.get(feed) ?? []).map((a) => ({ ...a, publishedAt: a.publishedAt ?? now }));
  return [...added, ...base].sort((a, b) => b.publishedAt - a.publishedAt);
}

function rss(c, e, items) {
  const podcast = e.kind === "podcast";
  const out = [`<?xml version="1.0" encoding="UTF-8"?>`,
    `<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:content="http://purl.org/rss/1.0/modules/content/">`,
    `<channel><title>${esc(e.title)}</title><link>${c.origin}/shows/${e.feed}</link>`,
    `<description><![CDATA[${e.description}]]></description>`,
    podcast ? `<itunes:author>${esc(e.author)}</itunes:author><itunes:image href="${c.origin}/feeds/${e.feed}/cover.png"/>` : ""];
  for (const i of items) {
    out.push(`<item><title>${esc(i.title)}</title><guid isPermaLink="false">${esc(i.guid)}</guid>`,
      `<link>${c.origin}/shows/${e.feed}/${encodeURIComponent(i.guid)}</link>`,
      `<description>${esc(i.summary)}</description><pubDate>${new Date(i.publishedAt).toUTCString()}</pubDate>`);
    if (podcast) {
      out.push(`<enclosure url="${c.origin}/feeds/${e.feed}/${encodeURIComponent(i.guid)}.mp3" type="audio/mpeg" length="${i.length ?? 48000}"/>`,
        `<itunes:duration>${i.duration ?? "12:34"}</itunes:duration>`);
    }
    out.push(`</item>`);
  }
  out.push(`</channel></rss>`);
  return out.join("\n");
}

function atom(c, e, items) {
  const out = [`<?xml version="1.0" encoding="UTF-8"?>`, `<feed xmlns="http://www.w3.org/2005/Atom">`,
    `<title>${esc(e.title)}</title><id>${c.origin}/feeds/${e.feed}</id><link href="${c.origin}/shows/${e.feed}"/>`,
    `<updated>${new Date(items[0]?.publishedAt ?? c.state.now()).toISOString()}</updated><author><name>${esc(e.author)}</name></author>`];
  for (const i of items) {
    out.push(`<entry><title type="text">${esc(i.title)}</title><id>urn:fg:${esc(i.guid)}</id>`,
      `<link rel="alternate" href="${c.origin}/shows/${e.feed}/${encodeURIComponent(i.guid)}"/>`,
      `<published>${new Date(i.publishedAt).toISOString()}</published><updated>${new Date(i.publishedAt).toISOString()}</updated>`,
      `<summary type="html">${esc(i.summary)}</summary></entry>`);
  }
  out.push(`</feed>`);
  return out.join("\n");
}

// A tiny PNG (one grey pixel) for covers, and a short silent MPEG frame run
// for episodes: enough for a client to fetch and keep.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
const MP3 = Buffer.concat(Array.from({ length: 40 }, () => Buffer.concat([Buffer.from([0xff, 0xfb, 0x90, 0x64]), Buffer.alloc(413)])));

// GET /feeds/{feed}[/cover.png | /{guid}.mp3]: outside content, no session.
export function serveFeed(c, pathname) {
  const [, , feed, file] = pathname.split("/");
  const e = CATALOG.find((x) => x.feed === feed);
  if (!e) return { status: 404, raw: Buffer.from("no such feed"), headers: { "Content-Type": "text/plain" } };
  if (file === "cover.png") return { status: 200, raw: PNG, headers: { "Content-Type": "image/png" } };
  if (file?.endsWith(".mp3")) return { status: 200, raw: MP3, headers: { "Content-Type": "audio/mpeg" } };
  if (file) return { status: 404, raw: Buffer.from("not found"), headers: { "Content-Type": "text/plain" } };
  const items = itemsOf(c.state, feed);
  const isAtom = feed.endsWith("-atom");
  return { status: 200, raw: Buffer.from(isAtom ? atom(c, e, items) : rss(c, e, items)),
    headers: { "Content-Type": isAtom ? "application/atom+xml; charset=utf-8" : "application/rss+xml; charset=utf-8" } };
}

// The digest of a (date, slot): five stories chosen from the date and
// slot, the same every time they are asked for. Texts carry the HTML
// references real sources send.
const STORY_POOL = [
  ["Cats &amp; dogs agree on a nap schedule", "Both sides call it &ldquo;a fair deal&rdquo; &mdash; for now.", "pets"],
  ["The comet that wasn&#39;t", "Astronomers explain why last week&rsquo;s sighting was a satellite.", "space"],
  ["A library opens at midnight", "Night readers get their own hours &hellip; and their own coffee.", "books"],
  ["Rain gardens, explained", "Why a dip in the lawn can save a basement &#x2014; a short guide.", "nature"],
  ["Bread that keeps for a week", "Bakers share the slow-ferment trick &amp; a recipe.", "food"],
  ["Tiny trains, big crowds", "A model railway fair draws 20,000 visitors.", "hobbies"],
  ["How to fold a fitted sheet", "It takes four moves &ndash; we counted.", "home"],
];

export function digestOf(c, date, slot) {
  const seed = createHash("sha256").update(`${date}:${slot}`).digest();
  const stories = [];
  for (let k = 0; stories.length < 5; k++) {
    const [title, summary, topic] = STORY_POOL[(seed[k] + k) % STORY_POOL.length];
    if (stories.some((s) => s.title === title)) continue;
    const slug = topic + "-" + seed.readUInt16BE(k % 30);
    const sources = [{ adapter: "news", name: "Daily Wire Service", url: `https://news.example/${slug}` }];
    if (seed[k] % 2 === 0) sources.push({ adapter: "rss", name: "Hill &amp; Dale Gazette", url: `https://www.gazette.example/${slug}` });
    stories.push({ title, summary, url: sources[0].url, imageUrl: seed[k] % 3 === 0 ? `https://images.example/${slug}.jpg` : null, sources });
  }
  return { date, slot, stories };
}

export const discoveryRoutes = [
  {
    method: "GET", path: "/api/v1/discover/directory/top",
    handle(c) {
      authenticate(c);
      const kind = kindOf(c);
      return { body: { kind, results: CATALOG.filter((e) => e.kind === kind).map((e) => entryOf(c, e)) } };
    },
  },
  {
    method: "GET", path: "/api/v1/discover/directory/categories",
    handle(c) {
      authenticate(c);
      const kind = kindOf(c);
      return { body: { kind, categories: CATEGORIES[kind] ?? [] } };
    },
  },
  {
    method: "GET", path: "/api/v1/discover/directory/categories/:category",
    handle(c) {
      authenticate(c);
      const kind = kindOf(c);
      if (!(CATEGORIES[kind] ?? []).some((x) => x.id === c.params.category)) throw new Refusal(404, "category_not_found", { error: "No such category." });
      return { body: { kind, results: CATALOG.filter((e) => e.kind === kind && e.category === c.params.category).map((e) => entryOf(c, e)) } };
    },
  },
  {
    method: "GET", path: "/api/v1/discover/directory/search",
    handle(c) {
      authenticate(c);
      const kind = kindOf(c);
      const q = (c.query.get("q") ?? "").trim().toLowerCase();
      if (!q) throw c.violation("q must be a non-empty text");
      const hit = (e) => [e.title, e.author, e.description].some((t) => t.toLowerCase().includes(q));
      return { body: { kind, results: CATALOG.filter((e) => e.kind === kind && hit(e)).map((e) => entryOf(c, e)) } };
    },
  },
  {
    method: "GET", path: "/api/v1/discover/digest",
    handle(c) {
      authenticate(c);
      const date = c.query.get("date") ?? "";
      const slot = c.query.get("slot") ?? "";
      if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw c.violation("date must be YYYY-MM-DD");
      if (!SLOTS.includes(slot)) throw c.violation(`slot must be one of ${SLOTS.join(", ")}`);
      return { body: digestOf(c, date, slot) };
    },
  },
  {
    method: "GET", path: "/api/v1/discover/papers/topics",
    handle(c) { authenticate(c); return { body: { topics: PAPER_TOPICS } }; },
  },
  {
    method: "GET", path: "/api/v1/discover/papers",
    handle(c) {
      authenticate(c);
      const topic = c.query.get("topic");
      const q = (c.query.get("q") ?? "").trim().toLowerCase();
      if (topic && !PAPER_TOPICS.some((t) => t.id === topic)) throw new Refusal(404, "topic_not_found", { error: "No such topic." });
      const papers = PAPERS.filter((p) => (!topic || p.topic === topic) && (!q || p.title.toLowerCase().includes(q)))
        .map((p) => ({ ...p, url: `${c.origin}/papers/${p.id}`, pdfUrl: `${c.origin}/papers/${p.id}.pdf` }));
      return { body: { papers } };
    },
  },
];

// POST /__double/discover/items {feed, guid, title, summary?}: a new item
// at the top of a feed, published at the double's clock.
export const discoveryControlRoutes = [
  {
    method: "POST", path: "/__double/discover/items",
    handle(c) {
      const { feed, guid, title } = c.body;
      if (!CATALOG.some((e) => e.feed === feed)) throw new Refusal(404, "no_such_feed", { error: "no such feed" });
      if (typeof guid !== "string" || typeof title !== "string") throw new Refusal(400, "invalid_request", { error: "guid and title are texts" });
      const list = c.state.discoverAdded.get(feed) ?? [];
      list.push({ guid, title, summary: typeof c.body.summary === "string" ? c.body.summary : "", publishedAt: c.state.now() });
      c.state.discoverAdded.set(feed, list);
      return { body: { ok: true } };
    },
  },
];
