// Passage anchors in a text that keeps changing: a comment names the text
// it was made on and where it was; the passage is found again as the
// occurrence of that text nearest to where it was, or is gone.
import type { CommentAnchor } from "../../core/workspace/comments";

// The engine keeps at most 1,000 bytes of a quote; a selection's first
// 300 characters fit whatever they are.
const QUOTE_CHARS = 300;

export function passageAnchor(text: string, from: number, to: number): CommentAnchor {
  if (to <= from) return { kind: "file" };
  let quote = text.slice(from, Math.min(to, from + QUOTE_CHARS));
  // Never end on half of a surrogate pair.
  if (/[\uD800-\uDBFF]$/.test(quote)) quote = quote.slice(0, -1);
  if (!quote.trim()) return { kind: "file" };
  return { kind: "passage", from, to: from + quote.length, quote };
}

export function locatePassage(text: string, anchor: CommentAnchor): { from: number; to: number } | null {
  if (anchor.kind !== "passage") return null;
  let best = -1;
  for (let i = text.indexOf(anchor.quote); i >= 0; i = text.indexOf(anchor.quote, i + 1)) {
    if (best < 0 || Math.abs(i - anchor.from) < Math.abs(best - anchor.from)) best = i;
  }
  return best < 0 ? null : { from: best, to: best + anchor.quote.length };
}

const short = (s: string) => {
  const line = s.replace(/\s+/g, " ").trim();
  return line.length > 60 ? `${line.slice(0, 59)}…` : line;
};

// "Whole document" (or the editor's word for the File), the quoted passage,
// or "{quote} · passage removed" once its text is gone.
export function passageLabel(anchor: CommentAnchor, text: string, whole: string): string {
  if (anchor.kind !== "passage") return whole;
  const q = `“${short(anchor.quote)}”`;
  return locatePassage(text, anchor) ? q : `${q} · passage removed`;
}
