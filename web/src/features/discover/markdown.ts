// What a story becomes in the workspace: a note of its own, or a bookmark
// appended to the day's journal page. Story texts come from outside: they
// are written as text (the marks that would make links, images, code or
// HTML escaped) and only http(s) addresses become links or images.
import type { Story } from "../../core/workspace/discovery";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

export function escapeText(s: string): string {
  const line = s.replace(/\s+/g, " ").trim().replace(/[\\`*_[\]<>!&#|~]/g, (c) => `\\${c}`);
  // A leading "-", "+" or "1." would start a list.
  return line.replace(/^([-+])/, "\\$1").replace(/^(\d+)([.)])/, "$1\\$2");
}

// The address as a Markdown link target, or null for anything but http(s).
export function linkTarget(raw: string | null | undefined): string | null {
  if (!raw) return null;
  let u: URL;
  try { u = new URL(raw); } catch { return null; }
  if (u.protocol !== "http:" && u.protocol !== "https:") return null;
  return u.href.replace(/[()<>\s]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

// "www.example.com/a" reads "example.com".
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return url.replace(/^[a-z]+:\/\//i, "").split("/")[0].replace(/^www\./, "");
  }
}

export function longDate(d: Date): string {
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

const sourceLink = (s: { name: string; url: string }) => {
  const target = linkTarget(s.url);
  return target ? `[${escapeText(s.name || hostOf(s.url))}](${target})` : null;
};

export function storyNoteBody(story: Story, savedOn: Date): string {
  const parts = [`# ${escapeText(story.title)}`];
  if (story.summary.trim()) parts.push(escapeText(story.summary));
  const image = linkTarget(story.imageUrl);
  if (image) parts.push(`![](${image})`);
  const url = linkTarget(story.url);
  if (url) parts.push(`**Source:** [${escapeText(hostOf(story.url))}](${url})`);
  if (story.sources.length > 1) {
    const others = story.sources.slice(1).map(sourceLink).filter((l): l is string => !!l).map((l) => `- ${l}`);
    if (others.length) parts.push(["**Also on:**", ...others].join("\n"));
  }
  parts.push(`---\n*Saved from Discover on ${longDate(savedOn)}*`);
  return `${parts.join("\n\n")}\n`;
}

export function bookmarkBlock(story: Story): string {
  const parts = [`### ${escapeText(story.title)}`];
  if (story.summary.trim()) parts.push(escapeText(story.summary));
  const url = linkTarget(story.url);
  if (url) parts.push(`[Read more →](${url})`);
  const via = story.sources.map(sourceLink).filter((l): l is string => !!l);
  if (via.length) parts.push(`*via ${via.join(" · ")}*`);
  return parts.join("\n\n");
}

// The page with the bookmark at its end, after a rule when it has text.
export function withBookmark(page: string, block: string): string {
  const kept = page.replace(/\s+$/, "");
  return kept ? `${kept}\n\n---\n\n${block}\n` : `${block}\n`;
}
