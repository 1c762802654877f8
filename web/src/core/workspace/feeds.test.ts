// @vitest-environment jsdom
// The feed reader against feedparser, an independent reader, on RSS, Atom,
// a podcast and a feed that uses HTML's entity names: titles, links, ids,
// summaries as text, times, enclosures and durations. Both decode an RSS
// title once ("&amp;lt;" reads "&lt;"). Where the two differ by choice (a
// date that does not exist is unknown here, not rolled over; a guid is
// never taken for a link) the table says so.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { NOT_A_FEED, feedDate, feedDuration, parseFeed, webUrl } from "./feeds";

const dir = join(dirname(fileURLToPath(import.meta.url)), "testing", "feeds") + "/";
const FIXTURES = ["rss.xml", "atom.xml", "podcast.xml", "loose.xml"];
type Oracle = Record<string, { title: string; image: string | null; entries: {
  title: string; url: string | null; guid: string | null; summary: string | null; published: string | null;
  enclosure: { url: string; type: string; length: number | null } | null; duration: string | null }[] }>;
const oracle = JSON.parse(execFileSync("/usr/bin/python3", [`${dir}oracle.py`, ...FIXTURES.map((f) => dir + f)], { encoding: "utf8" })) as Oracle;
const web = (u: string | null) => (u && /^https?:\/\//.test(u) ? u : null);

// Where this reader answers otherwise on purpose: fixture, entry, field, ours.
const CHOSEN: [string, number, string, unknown][] = [
  // An Atom title of type "html" is read to its text; feedparser keeps the HTML.
  ["atom.xml", 0, "title", "Lichen & rocks"],
  // 2026-02-30 does not exist; feedparser rolls it over to March 2.
  ["atom.xml", 1, "published", null],
];

describe("feeds read as feedparser reads them", () => {
  it.each(FIXTURES)("%s", (name) => {
    const ours = parseFeed(readFileSync(dir + name, "utf8"), null);
    const theirs = oracle[name];
    expect(ours.title).toBe(theirs.title);
    if (theirs.image) expect(ours.imageUrl).toBe(theirs.image);
    expect(ours.entries).toHaveLength(theirs.entries.length);
    ours.entries.forEach((e, i) => {
      const t = theirs.entries[i];
      const want: Record<string, unknown> = {
        title: t.title, url: web(t.url), guid: t.guid, summary: t.summary,
        published: t.published, enclosure: t.enclosure, duration: feedDuration(t.duration),
      };
      for (const [f, n, field, value] of CHOSEN) if (f === name && n === i) want[field] = value;
      expect({
        title: e.title, url: e.url, guid: e.guid, summary: e.summary,
        published: e.publishedAt?.slice(0, 19) ?? null, enclosure: e.enclosure, duration: e.duration,
      }, `${name} entry ${i}`).toEqual(want);
    });
  });

  it("decodes references once: an escaped \"&lt;\" in a title stays as written", () => {
    const rss = parseFeed(readFileSync(dir + "rss.xml", "utf8"));
    expect(rss.entries[0].title).toBe("Moss &lt;3 winter");
    expect(rss.entries[1].title).toBe("Em — dash — twice");
    expect(rss.description).toBe("Dispatches — from the woods");
  });

  it("reads a podcast's show and episodes", () => {
    const p = parseFeed(readFileSync(dir + "podcast.xml", "utf8"));
    expect(p).toMatchObject({ format: "rss", author: "Ada Marsh", imageUrl: "https://owls.example/cover.jpg", siteUrl: "https://owls.example/" });
    expect(p.entries.map((e) => e.duration)).toEqual([3723, 2710]);
  });

  it("resolves relative links against the feed's address and keeps only web links", () => {
    const f = parseFeed(`<rss><channel><title>t</title>
      <item><title>a</title><link>/post/1</link><enclosure url="javascript:alert(1)" type="audio/mpeg"/></item>
      <item><title>b</title><link>data:text/html,x</link></item></channel></rss>`, "https://site.example/feed.xml");
    expect(f.entries.map((e) => [e.url, e.enclosure])).toEqual([["https://site.example/post/1", null], [null, null]]);
  });

  it.each([
    ["an HTML page", "<!doctype html><html><body>hi</body></html>"],
    ["broken XML", "<rss><channel><title>x</title>"],
    ["another XML document", "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>"],
  ])("refuses %s", (_what, text) => {
    expect(() => parseFeed(text)).toThrow(NOT_A_FEED);
  });
});

describe("feed dates", () => {
  it.each([
    ["Tue, 10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00.000Z"],
    ["10 Jun 03 04:00 +0130", "2003-06-10T02:30:00.000Z"],
    ["Sat, 12 Dec 2026 23:05:09 PDT", "2026-12-13T06:05:09.000Z"],
    ["2026-12-13T07:15:00+01:00", "2026-12-13T06:15:00.000Z"],
    ["2026-12-13T07:15:00.5Z", "2026-12-13T07:15:00.500Z"],
    ["2026-12-13", "2026-12-13T00:00:00.000Z"],
    ["Mon, 31 Feb 2026 10:00:00 GMT", null],
    ["Mon, 10 Jun 2003 04:00:00 XYZ", null],
    ["yesterday", null],
    ["", null],
  ])("%s", (raw, want) => {
    expect(feedDate(raw)).toBe(want);
  });
});

describe("web addresses", () => {
  // The short way for addresses already written as parsed must answer what
  // the URL parser answers.
  it.each([
    "https://example.com/a/b?c=d&e=f#g", "http://news.example/x_(1)", "https://Example.com/a", "https://example.com",
    "https://example.com/a/../b", "https://example.com/./a", "https://example.com:443/a", "https://127.1/a", "https://ex ample.com/",
    "https://example.com/%zz", "https://example.com/%41", "https://example.com/a b", "https://example.com/\u00e9", "https://ex.com/a#b#c",
    "https://user:pw@example.com/", "https://example.com/a?b=[1]", "https://xn--caf-dma.example/", "https://a.b-c.example/p;q=1",
  ])("%s", (raw) => {
    let want: string | null = null;
    try { want = new URL(raw).href; } catch { want = null; }
    expect(webUrl(raw)).toBe(want);
  });
});
