// Marks for what the note conventions find in the visible text: wiki links,
// tags, mentions, block references, and the hidden "id::"/"collapsed::"
// lines, which are shown faint (they are edited as text).
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { findBlockRefs } from "../../../core/notes/blocks";
import { codeSpans } from "../../../core/notes/code";
import { isHiddenPropertyLine } from "../../../core/notes/properties";
import { findMentions, findTags } from "../../../core/notes/tags";
import { findWikiLinks } from "../../../core/notes/wikiLinks";

const wiki = Decoration.mark({ class: "cm-fg-wikilink" });
const tag = Decoration.mark({ class: "cm-fg-tag" });
const mention = Decoration.mark({ class: "cm-fg-mention" });
const ref = Decoration.mark({ class: "cm-fg-blockref" });
const hidden = Decoration.line({ class: "cm-fg-hidden-property" });

function build(view: EditorView): DecorationSet {
  const marks: { from: number; to: number; deco: Decoration }[] = [];
  for (const { from, to } of view.visibleRanges) {
    // Whole lines, so a link is never cut at the range's edge.
    const start = view.state.doc.lineAt(from).from;
    const end = view.state.doc.lineAt(to).to;
    const text = view.state.doc.sliceString(start, end);
    const code = codeSpans(text);
    for (const l of findWikiLinks(text, code)) marks.push({ from: start + l.from, to: start + l.to, deco: wiki });
    for (const t of findTags(text)) marks.push({ from: start + t.from, to: start + t.to, deco: tag });
    for (const m of findMentions(text)) marks.push({ from: start + m.from, to: start + m.to, deco: mention });
    for (const r of findBlockRefs(text, code)) marks.push({ from: start + r.from, to: start + r.to, deco: ref });
    let at = start;
    for (const line of text.split("\n")) {
      if (isHiddenPropertyLine(line)) marks.push({ from: at, to: at, deco: hidden });
      at += line.length + 1;
    }
  }
  marks.sort((a, b) => a.from - b.from || a.deco.startSide - b.deco.startSide || a.to - b.to);
  const builder = new RangeSetBuilder<Decoration>();
  for (const m of marks) builder.add(m.from, m.to, m.deco);
  return builder.finish();
}

export const conventionMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = build(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

// The wiki link under a document position, if any.
export function wikiLinkAt(view: EditorView, pos: number): string | null {
  const line = view.state.doc.lineAt(pos);
  for (const l of findWikiLinks(line.text)) if (pos >= line.from + l.from && pos <= line.from + l.to) return l.target;
  return null;
}

export function tagAt(view: EditorView, pos: number): string | null {
  const line = view.state.doc.lineAt(pos);
  for (const t of findTags(line.text)) if (pos >= line.from + t.from && pos <= line.from + t.to) return t.name;
  return null;
}
