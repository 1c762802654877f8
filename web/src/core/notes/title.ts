// The title a note's content gives it.
import { splitFrontMatter } from "./frontMatter";
import { resolveReferences } from "./blocks";

export const UNTITLED = "Untitled";

function plainLine(line: string): string {
  let s = line.trim();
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

export function deriveTitle(content: string): string {
  if (!content.trim()) return UNTITLED;
  const body = resolveReferences(splitFrontMatter(content).body, () => "").replace(/<!--[\s\S]*?-->/g, "");
  for (const line of body.split("\n")) {
    if (!line.trim()) continue;
    const title = plainLine(line);
    if (title) return title;
  }
  return UNTITLED;
}
