// A note's blocks as the assistant sees and changes them: numbered in order
// with their label, id and depth, and the three edits it makes on them
// (an id for a reference, folding, moving a list item with what is under it).
import { blockLabel, blocks, withBlockId, type Block } from "./blocks";
import { parseProperty } from "./properties";
import { subtreeAt } from "./targets";

export interface BlockRow {
  number: number;
  label: string;
  id: string | null;
  depth: number;
  collapsed: boolean;
  listItem: boolean;
}

const LIST_ITEM = /^[ \t]*(?:[-*+]|\d+[.)])[ \t]/;
const isCollapsedLine = (line: string) => {
  const p = parseProperty(line);
  return p !== null && p.key.toLowerCase() === "collapsed";
};

export function blockRows(text: string): BlockRow[] {
  const list = blocks(text);
  const depth = (b: Block): number => (b.parent === null ? 0 : 1 + depth(list[b.parent]));
  return list.map((b, i) => ({
    number: i + 1, label: blockLabel(b), id: b.id, depth: depth(b),
    collapsed: b.text.split("\n").some((l) => isCollapsedLine(l) && parseProperty(l)!.value.toLowerCase() === "true"),
    listItem: LIST_ITEM.test(b.text),
  }));
}

// The block of a 1-based number, or a reason the model reads.
export function blockNumbered(text: string, n: number): { list: Block[]; at: number } {
  const list = blocks(text);
  if (!Number.isInteger(n) || n < 1 || n > list.length)
    throw new Error(list.length ? `there is no block ${n}; the note has ${list.length}` : "the note has no blocks");
  return { list, at: n - 1 };
}

// The block's id, given one when it has none.
export function referencedBlock(text: string, n: number, newId: () => string): { text: string; id: string; label: string } {
  const { list, at } = blockNumbered(text, n);
  const b = list[at];
  if (b.id) return { text, id: b.id, label: blockLabel(b) };
  const id = newId().toLowerCase();
  return { text: withBlockId(text, b, id), id, label: blockLabel(b) };
}

// Folded blocks carry "collapsed:: true"; unfolding removes the line.
export function collapsedBlock(text: string, n: number, on: boolean): { text: string; label: string } {
  const { list, at } = blockNumbered(text, n);
  const b = list[at];
  const own = text.slice(b.from, b.to).split("\n");
  const kept = own.filter((l) => !isCollapsedLine(l));
  if (on) kept.push(`${/^[ \t]*/.exec(own[0])![0]}collapsed:: true`);
  return { text: text.slice(0, b.from) + kept.join("\n") + text.slice(b.to), label: blockLabel(b) };
}

// Moves a list item and the items under it before or after another list
// item and what is under that one. Other blocks stay: moving a paragraph
// or a heading would join it to its new neighbours.
export function movedListItem(text: string, n: number, target: number, place: "before" | "after"): { text: string; label: string } {
  const { list, at } = blockNumbered(text, n);
  const to = blockNumbered(text, target).at;
  if (!LIST_ITEM.test(list[at].text) || !LIST_ITEM.test(list[to].text)) throw new Error("only list items move, before or after another list item");
  const source = subtreeAt(text, list, at);
  const dest = subtreeAt(text, list, to);
  if (dest.from >= source.from && dest.to <= source.to) throw new Error("a block cannot move into what is under it");
  const moving = text.slice(source.from, source.to);
  const cut = text.slice(0, source.from) + text.slice(text[source.to] === "\n" ? source.to + 1 : source.to);
  const removed = text.length - cut.length;
  const shift = (x: number) => (x > source.from ? x - removed : x);
  const label = blockLabel(list[at]);
  if (place === "before") {
    const p = shift(dest.from);
    return { text: cut.slice(0, p) + moving + "\n" + cut.slice(p), label };
  }
  const p = shift(dest.to);
  return { text: cut.slice(0, p) + "\n" + moving + cut.slice(p), label };
}
