// Wiki links: "[[Title]]" or "[[Title|shown text]]", outside code.
import { codeSpans, overlaps, type Span } from "./code";

export interface WikiLink {
  from: number;
  to: number;
  target: string;
  shown: string | null;
}

const WIKI = /\[\[([^[\]|\n]+?)(?:\|([^[\]\n]*))?\]\]/g;

export function findWikiLinks(text: string, code: readonly Span[] = codeSpans(text)): WikiLink[] {
  const out: WikiLink[] = [];
  for (const m of text.matchAll(WIKI)) {
    const from = m.index;
    const to = from + m[0].length;
    if (overlaps(code, from, to)) continue;
    const target = m[1].trim();
    if (!target) continue;
    out.push({ from, to, target, shown: m[2] === undefined ? null : m[2] });
  }
  return out;
}

export function wikiLink(title: string, shown?: string): string {
  return shown === undefined || shown === title ? `[[${title}]]` : `[[${title}|${shown}]]`;
}

// A value written as a wiki link, unwrapped ("[[Plan]]" gives "Plan").
export function unwrapWikiLink(value: string): string {
  const m = /^\[\[([^[\]|]+)(?:\|[^[\]]*)?\]\]$/.exec(value.trim());
  return m ? m[1].trim() : value.trim();
}
