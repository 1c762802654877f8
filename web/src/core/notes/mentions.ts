// Unlinked mentions: the first case-insensitive occurrence of a note's
// title or alias in another text that stands between characters that are
// not letters, digits or "_", outside everything that already links or is
// code: wiki links, block references, Markdown links and images, HTML tags,
// URLs, "www." addresses, tags and mentions.
import { codeSpans, overlaps, type Span } from "./code";
import { findTags, findMentions } from "./tags";

const LINKED = [
  /\[\[[^\]\n]*\]\]/g, /\(\([^)\n]*\)\)/g, /!?\[[^\]\n]*\]\([^)\n]*\)/g, /<[^>\n]+>/g,
  /\b[a-zA-Z][a-zA-Z0-9+.-]*:\/\/\S+/g, /\bwww\.\S+/g, /\{\{[^}\n]*\}\}/g,
];
const WORDISH = /[\p{L}\p{N}_]/u;

// The spans of one line that no mention may overlap (links, tags and
// mentions never cross a line), as offsets into the whole text.
function linkedSpansOfLine(text: string, at: number): Span[] {
  const from = text.lastIndexOf("\n", at - 1) + 1;
  let to = text.indexOf("\n", at);
  if (to < 0) to = text.length;
  const line = text.slice(from, to);
  const spans: Span[] = [];
  for (const re of LINKED) for (const m of line.matchAll(re)) spans.push([from + m.index, from + m.index + m[0].length]);
  for (const t of findTags(line)) spans.push([from + t.from, from + t.to]);
  for (const t of findMentions(line)) spans.push([from + t.from, from + t.to]);
  return spans;
}

export interface Mention {
  from: number;
  to: number;
  term: string;
  text: string;
}

const boundary = (text: string, at: number) => at < 0 || at >= text.length || !WORDISH.test(text[at]);

// Terms are tried together: the earliest occurrence of any wins. lower is
// the text lower-cased and code its code spans, made once by the caller
// (an index keeps them).
export function firstUnlinkedMention(text: string, terms: readonly string[], lower = text.toLowerCase(),
  code: readonly Span[] | null = null): Mention | null {
  let best: Mention | null = null;
  for (const term of terms) {
    const needle = term.toLowerCase();
    if (!needle.trim() || needle.length !== term.length) continue;
    let at = lower.indexOf(needle);
    while (at >= 0 && (best === null || at < best.from)) {
      const end = at + needle.length;
      if (boundary(text, at - 1) && boundary(text, end)) {
        code ??= codeSpans(text);
        if (!overlaps(code, at, end) && !linkedSpansOfLine(text, at).some(([f, t]) => f < end && t > at)) {
          best = { from: at, to: end, term, text: text.slice(at, end) };
          break;
        }
      }
      at = lower.indexOf(needle, at + 1);
    }
  }
  return best;
}

// The wiki link that replaces the occurrence.
export function linkForMention(mention: Mention, title: string): string {
  return mention.text.toLowerCase() === title.toLowerCase() ? `[[${title}]]` : `[[${title}|${mention.text}]]`;
}
