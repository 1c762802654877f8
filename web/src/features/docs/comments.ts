// Comments anchored to passages of a Doc: the selection's text and position
// in the editor's document, found again as the nearest text that still
// reads the same.
import type { Editor } from "@tiptap/core";
import type { CommentAnchor } from "../../core/workspace/comments";
import { passageAnchor } from "../../ui/comments/anchors";

export const WHOLE_DOCUMENT = "Whole document";

export function selectionAnchor(ed: Editor | null): CommentAnchor {
  if (!ed) return { kind: "file" };
  const { from, to } = ed.state.selection;
  if (to <= from) return { kind: "file" };
  const quote = ed.state.doc.textBetween(from, to, "\n");
  const a = passageAnchor(quote, 0, quote.length);
  return a.kind === "passage" ? { ...a, from, to } : a;
}

// The quote's nearest occurrence inside one text block, as editor positions.
export function locateInDoc(ed: Editor, anchor: CommentAnchor): { from: number; to: number } | null {
  if (anchor.kind !== "passage") return null;
  let best: number | null = null;
  ed.state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const text = node.textContent;
    for (let i = text.indexOf(anchor.quote); i >= 0; i = text.indexOf(anchor.quote, i + 1)) {
      const at = pos + 1 + i;
      if (best === null || Math.abs(at - anchor.from) < Math.abs(best - anchor.from)) best = at;
    }
    return false;
  });
  return best === null ? null : { from: best, to: best + anchor.quote.length };
}

export function describeDocComment(ed: Editor | null, anchor: CommentAnchor): string {
  if (anchor.kind !== "passage") return WHOLE_DOCUMENT;
  const line = anchor.quote.replace(/\s+/g, " ").trim();
  const q = `“${line.length > 60 ? `${line.slice(0, 59)}…` : line}”`;
  const text = ed ? ed.state.doc.textBetween(0, ed.state.doc.content.size, "\n") : "";
  return text.includes(anchor.quote) ? q : `${q} · passage removed`;
}
