import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState, type StateCommand, type Transaction } from "@codemirror/state";
import { history, undo } from "@codemirror/commands";
import { indentBlock, moveBlockDown, moveBlockUp, outdentBlock } from "./outline";
import { flashField, setZoom, zoomField } from "./focusing";

// "|" marks the cursor; "[" and "]" a selection from anchor to head.
function stateOf(marked: string): EditorState {
  const cursor = marked.indexOf("|");
  const doc = marked.replace(/[|[\]]/g, "");
  const selection = cursor >= 0 ? EditorSelection.cursor(cursor)
    : EditorSelection.range(marked.indexOf("["), marked.indexOf("]") - 1);
  return EditorState.create({ doc, selection, extensions: [history(), zoomField, flashField] });
}

function marked(state: EditorState): string {
  const { from, to, empty } = state.selection.main;
  const doc = state.doc.toString();
  return empty ? doc.slice(0, from) + "|" + doc.slice(from) : doc.slice(0, from) + "[" + doc.slice(from, to) + "]" + doc.slice(to);
}

function run(command: StateCommand, state: EditorState): { state: EditorState; handled: boolean; transactions: Transaction[] } {
  const transactions: Transaction[] = [];
  let next = state;
  const handled = command({ state, dispatch: (tr) => { transactions.push(tr); next = tr.state; } });
  return { state: next, handled, transactions };
}

const tree = "- a\n  - a1\n    - a11\n- b|\n  - b1\n- c\n";

describe("outline moves and indents", () => {
  it.each([
    ["up past a sibling with its subtree", moveBlockUp, tree, "- b|\n  - b1\n- a\n  - a1\n    - a11\n- c\n"],
    ["down past a sibling", moveBlockDown, tree, "- a\n  - a1\n    - a11\n- c\n- b|\n  - b1\n"],
    ["a child among its siblings", moveBlockUp, "- p\n  - x\n  - y|\n    z\n- q\n", "- p\n  - y|\n    z\n  - x\n- q\n"],
    ["from a continuation line, carrying the whole item", moveBlockDown, "- a\n  no|te\n- b\n", "- b\n- a\n  no|te\n"],
    ["keeping the blank lines between siblings in place", moveBlockUp, "- a\n\n- b|\n", "- b|\n\n- a\n"],
    ["keeping a selection inside the moved block", moveBlockUp, "- a\n- [b\n  - b]1\n", "- [b\n  - b]1\n- a\n"],
    ["a numbered item", moveBlockDown, "1. o|ne\n2. two\n", "2. two\n1. o|ne\n"],
    ["indents the subtree under the sibling above", indentBlock, "- a\n- b|\n  - b1\n- c\n", "- a\n  - b|\n    - b1\n- c\n"],
    ["outdents the subtree", outdentBlock, "- a\n  - b|\n    - b1\n", "- a\n- b|\n  - b1\n"],
    ["outdents a tab-indented item by its tab", outdentBlock, "- a\n\t- b|\n\t\t- b1\n", "- a\n- b|\n\t- b1\n"],
    ["indenting leaves blank lines inside the subtree blank", indentBlock, "- a\n- b|\n\n  - b1\n", "- a\n  - b|\n\n    - b1\n"],
  ])("%s", (_name, command, before, after) => {
    const r = run(command, stateOf(before));
    expect(r.handled).toBe(true);
    expect(marked(r.state)).toBe(after);
    expect(r.transactions).toHaveLength(1);
  });

  it.each([
    ["the first child does not leave its parent", moveBlockUp, "- p\n  - x|\n  - y\n"],
    ["the last child does not leave its parent", moveBlockDown, "- p\n  - x\n  - y|\n- q\n"],
    ["an item does not cross a paragraph", moveBlockUp, "Intro\n- a|\n"],
    ["an item does not cross a heading", moveBlockDown, "- a|\n# Next\n- b\n"],
    ["the first item does not indent", indentBlock, "- a|\n- b\n"],
    ["an item at the margin does not outdent", outdentBlock, "- a|\n  - a1\n"],
  ])("stays: %s", (_name, command, before) => {
    const r = run(command, stateOf(before));
    expect(r.handled).toBe(true);
    expect(r.transactions).toHaveLength(0);
  });

  it.each([
    ["a paragraph", "Just |text\nmore\n"],
    ["a selection reaching a less indented line", "- p\n  - [x\n- q]\n"],
  ])("leaves the keys to the plain editor in %s", (_name, before) => {
    expect(run(moveBlockUp, stateOf(before)).handled).toBe(false);
    expect(run(indentBlock, stateOf(before)).handled).toBe(false);
  });

  it("is undone in one step, selection included", () => {
    const start = stateOf(tree);
    const moved = run(moveBlockUp, start).state;
    let undone = moved;
    undo({ state: moved, dispatch: (tr) => { undone = tr.state; } });
    expect(marked(undone)).toBe(tree);
  });

  it("is not joined with typing right after it", () => {
    const moved = run(moveBlockUp, stateOf(tree)).state;
    const typed = moved.update({ changes: { from: moved.selection.main.head, insert: "!" }, userEvent: "input.type" }).state;
    let undone = typed;
    undo({ state: typed, dispatch: (tr) => { undone = tr.state; } });
    expect(undone.doc.toString()).toBe(moved.doc.toString());
  });

  it("does not move across the edge of a zoom", () => {
    const state = stateOf("- a\n- b|\n  - b1\n  - b2\n");
    const zoomed = state.update({ effects: setZoom.of({ from: state.doc.line(2).from, to: state.doc.length }) }).state;
    expect(run(moveBlockUp, zoomed).transactions).toHaveLength(0);
    // Inside the zoom the children still move.
    const child = zoomed.update({ selection: { anchor: zoomed.doc.line(4).from } }).state;
    expect(run(moveBlockUp, child).state.doc.toString()).toBe("- a\n- b\n  - b2\n  - b1\n");
  });
});

describe("outline indenting", () => {
  it("keeps a cursor at the start of the line before the bullet", () => {
    expect(marked(run(indentBlock, stateOf("- a\n|- b\n")).state)).toBe("- a\n  |- b\n");
  });

  it("refuses in a read-only editor", () => {
    const state = EditorState.create({ doc: tree.replace("|", ""), extensions: [EditorState.readOnly.of(true)] });
    expect(run(moveBlockUp, state).handled).toBe(false);
  });
});
