// Outline editing: a list item carries the lines indented under it (its
// subtree) when it folds, moves up or down past a sibling, or is indented
// and outdented. Each change is one transaction kept apart in the history
// (one undo step, never joined with the typing around it), and the
// selection moves with the text it was in.
import { EditorSelection, type EditorState, type SelectionRange, type StateCommand, type Text } from "@codemirror/state";
import { isolateHistory } from "@codemirror/commands";
import { getIndentUnit, indentString } from "@codemirror/language";
import { zoomField } from "./focusing";

const LIST_ITEM = /^[ \t]*(?:[-*+]|\d+[.)])[ \t]/;

export const isListItem = (text: string) => LIST_ITEM.test(text);
export const indentOf = (text: string) => /^[ \t]*/.exec(text)![0].replace(/\t/g, "    ").length;
const blank = (text: string) => text.trim() === "";

// The last line of the subtree of the item on line `n`: the last non-blank
// line before the next non-blank line indented no deeper than the item.
export function subtreeEnd(doc: Text, n: number): number {
  const indent = indentOf(doc.line(n).text);
  let end = n;
  for (let k = n + 1; k <= doc.lines; k++) {
    const text = doc.line(k).text;
    if (blank(text)) continue;
    if (indentOf(text) <= indent) break;
    end = k;
  }
  return end;
}

// The lines a command works on: from the item that holds the selection's
// first line to the end of the subtrees of every item selected. Null when
// the selection does not start in a list item, or reaches out to lines
// less indented than that item (the command then leaves the text alone).
function unitOf(state: EditorState): { first: number; last: number; indent: number } | null {
  const doc = state.doc;
  const { from, to } = state.selection.main;
  const startLine = doc.lineAt(from).number;
  // A line inside an item's subtree (a continuation or a deeper line that
  // is not a bullet) belongs to the nearest item above that holds it; no
  // item holds a line past a line at the margin.
  let first: number | null = null;
  for (let k = startLine; k >= 1; k--) {
    const text = doc.line(k).text;
    if (isListItem(text) && (k === startLine || subtreeEnd(doc, k) >= startLine)) {
      first = k;
      break;
    }
    if (!blank(text) && indentOf(text) === 0) break;
  }
  if (first === null) return null;
  const indent = indentOf(doc.line(first).text);
  // A selection ending at the very start of a line does not take that line.
  const endLine = to > from && doc.lineAt(to).from === to ? doc.lineAt(to).number - 1 : doc.lineAt(to).number;
  let last = subtreeEnd(doc, first);
  for (let k = first + 1; k <= Math.max(endLine, first); k++) {
    const text = doc.line(k).text;
    if (blank(text)) continue;
    if (indentOf(text) < indent) return null;
    if (isListItem(text)) last = Math.max(last, subtreeEnd(doc, k));
    last = Math.max(last, k);
  }
  return { first, last, indent };
}

// The sibling item before line `first` at `indent`: its first line, or null
// when the nearest line above at that indentation or less is not one.
function siblingBefore(doc: Text, first: number, indent: number): number | null {
  for (let k = first - 1; k >= 1; k--) {
    const text = doc.line(k).text;
    if (blank(text) || indentOf(text) > indent) continue;
    return indentOf(text) === indent && isListItem(text) ? k : null;
  }
  return null;
}

function siblingAfter(doc: Text, last: number, indent: number): number | null {
  for (let k = last + 1; k <= doc.lines; k++) {
    const text = doc.line(k).text;
    if (blank(text)) continue;
    return indentOf(text) === indent && isListItem(text) ? k : null;
  }
  return null;
}

// While zoomed onto a block, nothing moves across the zoom's edges.
function insideZoom(state: EditorState, from: number, to: number): boolean {
  const zoom = state.field(zoomField, false);
  return !zoom || (from >= state.doc.lineAt(zoom.from).from && to <= state.doc.lineAt(Math.min(zoom.to, state.doc.length)).to);
}

// Swaps two runs of whole lines, `upper` (lines a..b) above `lower` (c..d),
// keeping what lies between them (blank lines) in place.
function swap(state: EditorState, a: number, b: number, c: number, d: number, moving: "upper" | "lower") {
  const doc = state.doc;
  const upperFrom = doc.line(a).from, upperTo = doc.line(b).to;
  const lowerFrom = doc.line(c).from, lowerTo = doc.line(d).to;
  const upper = doc.sliceString(upperFrom, upperTo);
  const lower = doc.sliceString(lowerFrom, lowerTo);
  const between = doc.sliceString(upperTo, lowerFrom);
  // After the swap the lower run starts where the upper did, and the upper
  // run ends where the lower did.
  const lowerShift = upperFrom - lowerFrom;
  const upperShift = lowerTo - upperTo;
  const map = (pos: number) => (pos >= lowerFrom && pos <= lowerTo ? pos + lowerShift : pos >= upperFrom && pos <= upperTo ? pos + upperShift : pos);
  const ranges = state.selection.ranges.map((r: SelectionRange) => EditorSelection.range(map(r.anchor), map(r.head)));
  return state.update({
    changes: { from: upperFrom, to: lowerTo, insert: lower + between + upper },
    selection: EditorSelection.create(ranges, state.selection.mainIndex),
    scrollIntoView: true,
    userEvent: moving === "upper" ? "move.line.down" : "move.line.up",
    annotations: isolateHistory.of("full"),
  });
}

// Swaps the block with its sibling above or below. At the top or bottom of
// its level the block stays: the plain line move would tear it from its
// parent.
function moveBlock(up: boolean): StateCommand {
  return ({ state, dispatch }) => {
    if (state.readOnly) return false;
    const unit = unitOf(state);
    if (!unit) return false;
    const doc = state.doc;
    const other = up ? siblingBefore(doc, unit.first, unit.indent) : siblingAfter(doc, unit.last, unit.indent);
    if (other === null) return true;
    const [a, b, c, d] = up ? [other, subtreeEnd(doc, other), unit.first, unit.last] : [unit.first, unit.last, other, subtreeEnd(doc, other)];
    if (!insideZoom(state, doc.line(a).from, doc.line(d).to)) return true;
    dispatch(swap(state, a, b, c, d, up ? "lower" : "upper"));
    return true;
  };
}

export const moveBlockUp = moveBlock(true);
export const moveBlockDown = moveBlock(false);

// Adds or removes one indentation unit on every non-blank line of the
// block and its subtree. An item indents only under a sibling above it (it
// becomes that item's last child) and outdents only when indented.
function reindent(state: EditorState, dispatch: (tr: ReturnType<EditorState["update"]>) => void, deeper: boolean): boolean {
  if (state.readOnly) return false;
  const unit = unitOf(state);
  if (!unit) return false;
  if (deeper && siblingBefore(state.doc, unit.first, unit.indent) === null) return true;
  if (!deeper && unit.indent === 0) return true;
  const doc = state.doc;
  const unitWidth = getIndentUnit(state);
  const changes = [];
  for (let k = unit.first; k <= unit.last; k++) {
    const line = doc.line(k);
    if (blank(line.text)) continue;
    if (deeper) {
      changes.push({ from: line.from, insert: indentString(state, unitWidth) });
      continue;
    }
    // One tab, or up to one unit of spaces.
    const lead = /^[ \t]*/.exec(line.text)![0];
    let cut = 0;
    if (lead[0] === "\t") cut = 1;
    else while (cut < lead.length && cut < unitWidth && lead[cut] === " ") cut++;
    if (cut) changes.push({ from: line.from, to: line.from + cut });
  }
  const set = state.changes(changes);
  dispatch(state.update({ changes: set, selection: state.selection.map(set, 1), scrollIntoView: true,
    userEvent: deeper ? "input.indent" : "delete.dedent", annotations: isolateHistory.of("full") }));
  return true;
}

export const indentBlock: StateCommand = ({ state, dispatch }) => reindent(state, dispatch, true);
export const outdentBlock: StateCommand = ({ state, dispatch }) => reindent(state, dispatch, false);

// Alt+Up and Alt+Down move the block, Tab and Shift+Tab indent and outdent
// it; outside a list item these keys keep their usual meaning.
export const outlineKeys = [
  { key: "Alt-ArrowUp", run: moveBlockUp },
  { key: "Alt-ArrowDown", run: moveBlockDown },
  { key: "Tab", run: indentBlock },
  { key: "Shift-Tab", run: outdentBlock },
];
