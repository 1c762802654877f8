// The Markdown a story saved from Discover must have, written out here from
// the record the page keeps (its texts already decoded there), for the
// Chromium and window suites alike.
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const esc = (s) => s.replace(/\s+/g, " ").trim().replace(/[\\`*_[\]<>!&#|~]/g, (c) => `\\${c}`);
const target = (u) => new URL(u).href.replace(/[()<>\s]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
export function expectedNote(story, on) {
  const parts = [`# ${esc(story.title)}`];
  if (story.summary) parts.push(esc(story.summary));
  if (story.imageUrl) parts.push(`![](${target(story.imageUrl)})`);
  parts.push(`**Source:** [${esc(new URL(story.url).hostname.replace(/^www\./, ""))}](${target(story.url)})`);
  if (story.sources.length > 1) parts.push(["**Also on:**", ...story.sources.slice(1).map((s) => `- [${esc(s.name)}](${target(s.url)})`)].join("\n"));
  parts.push(`---\n*Saved from Discover on ${MONTHS[on.getMonth()]} ${on.getDate()}, ${on.getFullYear()}*`);
  return `${parts.join("\n\n")}\n`;
}
export function expectedBookmark(story) {
  const parts = [`### ${esc(story.title)}`];
  if (story.summary) parts.push(esc(story.summary));
  parts.push(`[Read more →](${target(story.url)})`);
  parts.push(`*via ${story.sources.map((s) => `[${esc(s.name)}](${target(s.url)})`).join(" · ")}*`);
  return parts.join("\n\n");
}
