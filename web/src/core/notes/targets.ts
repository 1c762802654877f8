// Where the note screen's address points inside a text: the line of a
// linked task ("highlight"), the mention or tag nearest to an offset
// ("anchor" with "ref" and "refKind"), and the lines of a block with the
// blocks under it ("#block=").
import { blocks, type Block } from "./blocks";
import { findMentions, findTags } from "./tags";
import { findTaskLines } from "./taskLines";

export interface Range {
  from: number;
  to: number;
}

export function taskLineRange(text: string, taskId: string): Range | null {
  const line = findTaskLines(text).find((t) => t.taskId === taskId);
  if (!line) return null;
  const end = text.indexOf("\n", line.from);
  return { from: line.from, to: end < 0 ? text.length : end };
}

// A mention when the kind is "mention", else the tag in either written
// form; names compared ignoring case; the occurrence nearest to the offset.
export function nearestReference(text: string, ref: string, kind: string | null, offset: number): Range | null {
  const name = ref.toLowerCase();
  const found = (kind === "mention" ? findMentions(text) : findTags(text)).filter((t) => t.name.toLowerCase() === name);
  let best: Range | null = null;
  for (const t of found) if (!best || Math.abs(t.from - offset) < Math.abs(best.from - offset)) best = { from: t.from, to: t.to };
  return best;
}

const LIST_ITEM = /^[ \t]*(?:[-*+]|\d+[.)])[ \t]/;
const HEADING = /^(#{1,6})[ \t]/;

// The block with the given id and everything under it: for a list item the
// lines indented deeper that follow, for a heading the text up to the next
// heading of its level or higher, else the block itself.
export function blockSubtree(text: string, blockId: string, list: readonly Block[] = blocks(text)): Range | null {
  const id = blockId.toLowerCase();
  const at = list.findIndex((b) => b.id === id);
  return at < 0 ? null : subtreeAt(text, list, at);
}

// The same for the block at an index of the list.
export function subtreeAt(text: string, list: readonly Block[], at: number): Range {
  const block = list[at];
  const first = text.slice(block.from, text.indexOf("\n", block.from) < 0 ? text.length : text.indexOf("\n", block.from));
  let to = block.to;
  const heading = HEADING.exec(first);
  for (let i = at + 1; i < list.length; i++) {
    const b = list[i];
    const line = text.slice(b.from, text.indexOf("\n", b.from) < 0 ? text.length : text.indexOf("\n", b.from));
    const h = HEADING.exec(line);
    if (heading) {
      if (h && h[1].length <= heading[1].length) break;
    } else if (!LIST_ITEM.test(first) || b.indent <= block.indent) break;
    to = b.to;
  }
  return { from: block.from, to };
}
