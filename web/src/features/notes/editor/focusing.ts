// Pointing at a part of the note: a flash of a range for 2 s (the line of
// a linked task, a mention or tag the address names), and the zoom of
// outline mode onto one block, which hides every line outside it.
import { StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

export const FLASH_MS = 2000;

const setFlash = StateEffect.define<{ from: number; to: number } | null>();
const flashMark = Decoration.mark({ class: "cm-fg-flash" });
export const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) if (e.is(setFlash)) deco = e.value && e.value.to > e.value.from ? Decoration.set([flashMark.range(e.value.from, e.value.to)]) : Decoration.none;
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Selects the range, scrolls it into view and flashes it.
export function flashRange(view: EditorView, range: { from: number; to: number }): void {
  const len = view.state.doc.length;
  const from = Math.min(range.from, len);
  const to = Math.min(range.to, len);
  view.dispatch({ selection: { anchor: from, head: to }, effects: [setFlash.of({ from, to }), EditorView.scrollIntoView(from, { y: "center" })] });
  setTimeout(() => {
    if (view.dom.isConnected) view.dispatch({ effects: setFlash.of(null) });
  }, FLASH_MS);
}

export const setZoom = StateEffect.define<{ from: number; to: number } | null>();
const hiddenLines = Decoration.replace({ block: true });
export const zoomField = StateField.define<{ from: number; to: number } | null>({
  create: () => null,
  update(zoom, tr) {
    if (zoom && tr.docChanged) zoom = { from: tr.changes.mapPos(zoom.from, -1), to: tr.changes.mapPos(zoom.to, 1) };
    for (const e of tr.effects) if (e.is(setZoom)) zoom = e.value;
    return zoom;
  },
});

function hidden(state: EditorState): DecorationSet {
  const zoom = state.field(zoomField);
  if (!zoom) return Decoration.none;
  const doc = state.doc;
  const first = doc.lineAt(zoom.from);
  const last = doc.lineAt(Math.min(zoom.to, doc.length));
  const out = [];
  if (first.number > 1) out.push(hiddenLines.range(0, doc.line(first.number - 1).to));
  if (last.number < doc.lines) out.push(hiddenLines.range(doc.line(last.number + 1).from, doc.length));
  return Decoration.set(out);
}

export const focusingExtensions: Extension = [
  flashField,
  zoomField,
  EditorView.decorations.compute([zoomField, "doc"], (state) => hidden(state)),
  EditorView.atomicRanges.of((view) => hidden(view.state)),
];

export function zoomTo(view: EditorView, range: { from: number; to: number } | null): void {
  view.dispatch({ effects: setZoom.of(range), ...(range ? { selection: { anchor: range.from } } : {}) });
}
