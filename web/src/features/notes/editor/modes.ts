// Editor modes: typewriter (the cursor's line stays in the middle), focus
// (lines other than the cursor's are dimmed), outline (lists fold by their
// indentation, with a fold gutter, and bullets move, indent and outdent with
// the lines under them).
import { Compartment, Prec, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { foldGutter, foldKeymap, foldService } from "@codemirror/language";
import { keymap } from "@codemirror/view";
import { isListItem, outlineKeys, subtreeEnd } from "./outline";

export const typewriterMode = new Compartment();
export const focusMode = new Compartment();
export const outlineMode = new Compartment();

const typewriter = EditorView.updateListener.of((u) => {
  if (!u.selectionSet && !u.docChanged) return;
  const head = u.state.selection.main.head;
  // After this update is drawn: scrolling inside an update is refused.
  queueMicrotask(() => u.view.dispatch({ effects: EditorView.scrollIntoView(head, { y: "center" }) }));
});

const dim = Decoration.line({ class: "cm-fg-dimmed" });
const focusDimmer = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.selectionSet || u.viewportChanged) this.decorations = this.build(u.view);
    }
    build(view: EditorView): DecorationSet {
      const active = view.state.doc.lineAt(view.state.selection.main.head).number;
      const ranges = [];
      for (const { from, to } of view.visibleRanges) {
        for (let pos = from; pos <= to;) {
          const line = view.state.doc.lineAt(pos);
          if (line.number !== active) ranges.push(dim.range(line.from));
          pos = line.to + 1;
        }
      }
      return Decoration.set(ranges, true);
    }
  },
  { decorations: (v) => v.decorations },
);

// A list item folds the lines below it that are indented deeper.
const listFolding = foldService.of((state, lineStart) => {
  const line = state.doc.lineAt(lineStart);
  if (!isListItem(line.text)) return null;
  const end = state.doc.line(subtreeEnd(state.doc, line.number)).to;
  return end > line.to ? { from: line.to, to: end } : null;
});

export const modeExtensions = {
  typewriter: (on: boolean): Extension => (on ? typewriter : []),
  focus: (on: boolean): Extension => (on ? focusDimmer : []),
  outline: (on: boolean): Extension => (on ? [listFolding, foldGutter(), keymap.of(foldKeymap), Prec.high(keymap.of(outlineKeys))] : []),
};
