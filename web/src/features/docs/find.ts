// Matches of a search in the document, per text block (a match may run
// across marks but not across blocks), and the line that counts them.
import type { Node as PMNode } from "@tiptap/pm/model";

export interface Match { from: number; to: number }

export function findMatches(doc: PMNode, query: string, caseSensitive = false): Match[] {
  if (!query) return [];
  const needle = caseSensitive ? query : query.toLowerCase();
  const out: Match[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let text = "";
    const at: number[] = [];
    node.forEach((child, offset) => {
      const s = child.isText ? child.text ?? "" : "\uFFFC";
      for (let i = 0; i < s.length; i++) at.push(pos + 1 + offset + i);
      text += s;
    });
    const hay = caseSensitive ? text : text.toLowerCase();
    for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
      out.push({ from: at[i], to: at[i + needle.length - 1] + 1 });
    }
    return false;
  });
  return out;
}

export const matchLine = (current: number, total: number) => (total === 0 ? "No results" : `${current + 1} of ${total}`);
