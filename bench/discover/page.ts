// The feed reader over 100 feeds of 200 items each (RSS, Atom and podcast
// feeds in turn, summaries in HTML), in the page: parseFeed against the
// page's DOMParser alone on the same texts. The two take turns; the figure
// is the median of the rounds' ratios.
import { parseFeed } from "../../web/src/core/workspace/feeds";

const FEEDS = 100;
const ITEMS = 200;

function rss(n: number, podcast: boolean): string {
  const items = Array.from({ length: ITEMS }, (_, i) => `<item><title>Story ${i} of feed ${n} &amp; more</title>
<link>https://feed${n}.example/${i}</link><guid isPermaLink="false">f${n}-${i}</guid>
<description>&lt;p&gt;A &lt;b&gt;short&lt;/b&gt; summary of story ${i} &amp;mdash; with a &lt;a href="https://x.example/"&gt;link&lt;/a&gt;.&lt;/p&gt;</description>
<pubDate>${new Date(Date.UTC(2026, 11, 13) - i * 3_600_000).toUTCString()}</pubDate>
${podcast ? `<enclosure url="https://cdn${n}.example/${i}.mp3" type="audio/mpeg" length="${1000 + i}"/><itunes:duration>${i % 60}:${String(i % 60).padStart(2, "0")}</itunes:duration>` : ""}</item>`).join("\n");
  return `<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Feed ${n}</title><link>https://feed${n}.example/</link><description>Feed number ${n}</description>${items}</channel></rss>`;
}

function atom(n: number): string {
  const entries = Array.from({ length: ITEMS }, (_, i) => `<entry><title type="text">Entry ${i} of feed ${n}</title>
<link rel="alternate" href="https://feed${n}.example/${i}"/><id>urn:f${n}:${i}</id>
<published>${new Date(Date.UTC(2026, 11, 13) - i * 3_600_000).toISOString()}</published>
<summary type="html">&lt;p&gt;Entry ${i} &amp;hellip; in &lt;em&gt;HTML&lt;/em&gt;&lt;/p&gt;</summary></entry>`).join("\n");
  return `<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom"><title>Feed ${n}</title>
<link href="https://feed${n}.example/"/><id>urn:f${n}</id>${entries}</feed>`;
}

const texts = Array.from({ length: FEEDS }, (_, n) => (n % 3 === 0 ? atom(n) : rss(n, n % 3 === 1)));

function timed(f: () => void): number {
  const t = performance.now();
  f();
  return performance.now() - t;
}

declare global { interface Window { runDiscoverBench(rounds: number): { ours: number[]; bare: number[]; items: number } } }

window.runDiscoverBench = (rounds: number) => {
  let items = 0;
  const parser = new DOMParser();
  const ours: number[] = [];
  const bare: number[] = [];
  // Warm both paths first.
  for (const t of texts.slice(0, 5)) { parseFeed(t); parser.parseFromString(t, "application/xml"); }
  for (let r = 0; r < rounds; r++) {
    const a = () => { items = 0; for (const t of texts) items += parseFeed(t).entries.length; };
    const b = () => { for (const t of texts) parser.parseFromString(t, "application/xml").documentElement.childElementCount; };
    if (r % 2 === 0) { ours.push(timed(a)); bare.push(timed(b)); } else { bare.push(timed(b)); ours.push(timed(a)); }
  }
  return { ours, bare, items };
};
