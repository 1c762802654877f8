// Unlinked mentions: the first case-insensitive occurrence of a note's
// title or alias in another text that stands between characters that are
// not letters, digits or "_", outside everything that already links or is
// code: wiki links, block references, Markdown links and images, HTML tags,
// URLs, "www." addresses, tags and mentions.
//
// The spans no mention may overlap are made once per text (the index keeps
// them beside the text), and the terms once per query, so a query over many
// notes is one lookup per term and note plus a binary search at each
// occurrence.
import { codeSpans, overlaps, type Span } from "./code";
import { findTags, findMentions } from "./tags";

const LINKED = [
  /\[\[[^\]\n]*\]\]/g, /\(\([^)\n]*\)\)/g, /!?\[[^\]\n]*\]\([^)\n]*\)/g, /<[^>\n]+>/g,
  /\b[a-zA-Z][a-zA-Z0-9+.-]*:\/\/\S+/g, /\bwww\.\S+/g, /\{\{[^}\n]*\}\}/g,
];
const WORDISH = /[\p{L}\p{N}_]/u;

// Code and everything that links, as sorted spans that do not overlap
// (overlapping ones are joined), ready for `overlaps`.
export function linkedSpans(text: string, code: readonly Span[] = codeSpans(text)): Span[] {
  const spans: [number, number][] = code.map(([f, t]) => [f, t]);
  for (const re of LINKED) for (const m of text.matchAll(re)) spans.push([m.index, m.index + m[0].length]);
  for (const t of findTags(text)) spans.push([t.from, t.to]);
  for (const t of findMentions(text)) spans.push([t.from, t.to]);
  spans.sort((a, b) => a[0] - b[0]);
  const out: [number, number][] = [];
  for (const s of spans) {
    const last = out[out.length - 1];
    if (last && s[0] < last[1]) last[1] = Math.max(last[1], s[1]);
    else out.push(s);
  }
  return out;
}

export interface Mention {
  from: number;
  to: number;
  term: string;
  text: string;
}

const boundary = (text: string, at: number) => at < 0 || at >= text.length || !WORDISH.test(text[at]);

// The terms of one query, lower-cased once. A term whose lower case has
// another length would point at the wrong characters, so it is left out.
export function mentionMatcher(terms: readonly string[]): (text: string, lower: string, linked: readonly Span[]) => Mention | null {
  const needles = terms.map((term) => ({ term, needle: term.toLowerCase() }))
    .filter((n) => n.needle.trim() && n.needle.length === n.term.length);
  return (text, lower, linked) => {
    let best: Mention | null = null;
    for (const { term, needle } of needles) {
      let at = lower.indexOf(needle);
      while (at >= 0 && (best === null || at < best.from)) {
        const end = at + needle.length;
        if (boundary(text, at - 1) && boundary(text, end) && !overlaps(linked, at, end)) {
          best = { from: at, to: end, term, text: text.slice(at, end) };
          break;
        }
        at = lower.indexOf(needle, at + 1);
      }
    }
    return best;
  };
}

// Terms are tried together: the earliest occurrence of any wins.
export function firstUnlinkedMention(text: string, terms: readonly string[], lower = text.toLowerCase(),
  linked: readonly Span[] = linkedSpans(text)): Mention | null {
  return mentionMatcher(terms)(text, lower, linked);
}

// The wiki link that replaces the occurrence.
export function linkForMention(mention: Mention, title: string): string {
  return mention.text.toLowerCase() === title.toLowerCase() ? `[[${title}]]` : `[[${title}|${mention.text}]]`;
}
