// The title a note's content gives it.
import { splitFrontMatter } from "./frontMatter";
import { resolveReferences } from "./blocks";
import { findTags } from "./tags";

export const UNTITLED = "Untitled";

const WIKI = /\[\[([^[\]|\n]+?)(?:\|([^[\]\n]*))?\]\]/g;
const TRAILING_LINKS = /(?:[ \t]*\[\[[^[\]\n]*\]\])+[ \t]*$/;

// Links and tags are what a note points at, not its name: tags are left
// out, wiki links after the name are dropped and those inside it keep their
// text ("# Plan [[Other]] #idea" is "Plan"). A line of links and tags alone
// keeps their text.
function withoutLinkMarkup(line: string): string {
  const tags = findTags(line);
  let s = line;
  for (const t of [...tags].reverse()) s = s.slice(0, t.from) + s.slice(t.to);
  const named = s.replace(TRAILING_LINKS, "");
  const text = (named.trim() ? named : s).replace(WIKI, (_w, target: string, shown?: string) => shown ?? target);
  if (text.trim()) return text.replace(/[ \t]{2,}/g, " ");
  return line.replace(WIKI, (_w, target: string, shown?: string) => shown ?? target).replace(/#\[([^\]]*)\]|#/g, "$1");
}

function plainLine(line: string): string {
  let s = withoutLinkMarkup(line).trim();
  s = s.replace(/^#{1,6}(?:[ \t]+|$)/, "");
  s = s.replace(/^(?:>[ \t]?)+/, "");
  s = s.replace(/^(?:[-*+]|\d+[.)])[ \t]+/, "");
  s = s.replace(/^\[[ xX]\][ \t]*/, "");
  s = s.replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1");
  s = s.replace(/(\*{1,3}|_{1,3})(\S(?:.*?\S)?)\1/g, "$2");
  s = s.replace(/~~(.+?)~~/g, "$1");
  s = s.replace(/`+([^`]*)`+/g, "$1");
  // A rule line ("***", "---") is markup alone.
  return /^[*_~`=\-\s]*$/.test(s) ? "" : s.trim();
}

// The title is on one of the first lines: a long note is read from its
// first 8 KiB (up to a line end) unless a front matter block or an HTML
// comment runs past them.
const PREFIX = 8192;
function head(content: string): string {
  if (content.length <= PREFIX) return content;
  const end = content.indexOf("\n", PREFIX);
  if (end < 0) return content;
  const prefix = content.slice(0, end);
  const opened = prefix.lastIndexOf("<!--");
  if (opened >= 0 && prefix.indexOf("-->", opened) < 0) return content;
  if (/^---[ \t]*\r?\n/.test(prefix) && !/\n---[ \t]*(?:\r?\n|$)/.test(prefix)) return content;
  return prefix;
}

export function deriveTitle(content: string): string {
  if (!content.trim()) return UNTITLED;
  const title = titleOf(head(content));
  return title === UNTITLED && content.length > PREFIX ? titleOf(content) : title;
}

function titleOf(content: string): string {
  const body = resolveReferences(splitFrontMatter(content).body, () => "").replace(/<!--[\s\S]*?-->/g, "");
  for (const line of body.split("\n")) {
    if (!line.trim()) continue;
    const title = plainLine(line);
    if (title) return title;
  }
  return UNTITLED;
}
