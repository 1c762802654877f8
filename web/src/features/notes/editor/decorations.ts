// Marks for what the note conventions find in the visible text: wiki links,
// tags, mentions, block references, and the hidden "id::"/"collapsed::"
// lines, which are shown faint (they are edited as text).
import { RangeSetBuilder, type ChangeSet, type Range, type Text } from "@codemirror/state";
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { findBlockRefs } from "../../../core/notes/blocks";
import { codeSpans, isFenceLine } from "../../../core/notes/code";
import { isHiddenPropertyLine } from "../../../core/notes/properties";
import { findMentions, findTags } from "../../../core/notes/tags";
import { findWikiLinks } from "../../../core/notes/wikiLinks";

const wiki = Decoration.mark({ class: "cm-fg-wikilink" });
const tag = Decoration.mark({ class: "cm-fg-tag" });
const mention = Decoration.mark({ class: "cm-fg-mention" });
const ref = Decoration.mark({ class: "cm-fg-blockref" });
const hidden = Decoration.line({ class: "cm-fg-hidden-property" });

// The marks of whole lines from `start` to `end`, sorted.
function marksIn(doc: Text, start: number, end: number): Range<Decoration>[] {
  const marks: Range<Decoration>[] = [];
  const text = doc.sliceString(start, end);
  const code = codeSpans(text);
  for (const l of findWikiLinks(text, code)) marks.push(wiki.range(start + l.from, start + l.to));
  for (const t of findTags(text)) marks.push(tag.range(start + t.from, start + t.to));
  for (const m of findMentions(text)) marks.push(mention.range(start + m.from, start + m.to));
  for (const r of findBlockRefs(text, code)) marks.push(ref.range(start + r.from, start + r.to));
  let at = start;
  for (const line of text.split("\n")) {
    if (isHiddenPropertyLine(line)) marks.push(hidden.range(at));
    at += line.length + 1;
  }
  return marks.sort((a, b) => a.from - b.from || a.value.startSide - b.value.startSide || a.to - b.to);
}

// The marks of the shown ranges, read in whole lines, so a link is never
// cut at a range's edge.
export function marksOf(doc: Text, ranges: readonly { from: number; to: number }[]): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  for (const { from, to } of ranges) for (const m of marksIn(doc, doc.lineAt(from).from, doc.lineAt(to).to)) builder.add(m.from, m.to, m.value);
  return builder.finish();
}

const touchesFence = (doc: Text, from: number, to: number) => {
  for (let pos = doc.lineAt(from).from; pos <= to;) {
    const line = doc.lineAt(pos);
    if (isFenceLine(line.text)) return true;
    pos = line.to + 1;
  }
  return false;
};

// After an edit only the lines it touched are read again: every mark lies
// within one line, except that a code fence decides about the lines after
// it, so an edit on a fence line (before or after) reads every shown line.
export function remarked(deco: DecorationSet, before: Text, changes: ChangeSet, after: Text, ranges: readonly { from: number; to: number }[]): DecorationSet {
  let full = false;
  const touched: [number, number][] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    if (touchesFence(before, fromA, toA) || touchesFence(after, fromB, toB)) full = true;
    touched.push([after.lineAt(fromB).from, after.lineAt(toB).to]);
  });
  if (full || touched.length > 16) return marksOf(after, ranges);
  let next = deco.map(changes);
  for (const [start, end] of touched)
    next = next.update({ filterFrom: start, filterTo: end, filter: (from, to) => to < start || from > end, add: marksIn(after, start, end) });
  return next;
}

export const conventionMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = marksOf(view.state.doc, view.visibleRanges);
    }
    update(u: ViewUpdate) {
      if (u.viewportChanged) this.decorations = marksOf(u.state.doc, u.view.visibleRanges);
      else if (u.docChanged) this.decorations = remarked(this.decorations, u.startState.doc, u.changes, u.state.doc, u.view.visibleRanges);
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
