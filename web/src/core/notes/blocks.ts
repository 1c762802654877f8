// Blocks of a note, their identifiers ("id:: <uuid>"), references to them
// ("((uuid))") and embeds ("{{embed ((uuid))}}", "{{embed [[Title]]}}").
//
// A block is a list item with the lines under it that are neither list
// items nor blank, a heading line, or a paragraph (a run of non-blank lines
// that are not list items or headings). Property lines belong to the block
// above them. A block's parent is the nearest block above it with less
// indentation, and for a block at the left margin the heading above it.
import { codeSpans, isFenceLine, lines, overlaps, type Span } from "./code";
import { parseProperty } from "./properties";

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const UUID_SOURCE = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const BLOCK_REF = new RegExp(`\\(\\((${UUID_SOURCE})\\)\\)`, "g");
const EMBED = new RegExp(`\\{\\{embed\\s+(?:\\(\\((${UUID_SOURCE})\\)\\)|\\[\\[([^[\\]|\\n]+?)(?:\\|[^[\\]\\n]*)?\\]\\])\\s*\\}\\}`, "g");

export interface Block {
  // The block's own text: its first line to the end of its last line.
  from: number;
  to: number;
  indent: number;
  text: string;
  id: string | null;
  parent: number | null;
  heading: number;
}

const LIST_ITEM = /^([ \t]*)(?:[-*+]|\d+[.)])[ \t]+/;
const HEADING = /^(#{1,6})[ \t]/;
const width = (s: string) => s.replace(/\t/g, "    ").length;

export function blocks(text: string): Block[] {
  const out: Block[] = [];
  let current: Block | null = null;
  let inFence = false;
  const close = () => {
    if (current) out.push(current);
    current = null;
  };
  const open = (from: number, to: number, indent: number, heading: number, line: string) => {
    close();
    current = { from, to, indent, text: line, id: null, parent: null, heading };
  };
  for (const line of lines(text)) {
    const end = line.from + line.text.length;
    const fence = isFenceLine(line.text);
    if (inFence || fence) {
      if (fence) inFence = !inFence;
      if (current) extend(current, text, end);
      else open(line.from, end, width(/^[ \t]*/.exec(line.text)![0]), 0, line.text);
      continue;
    }
    if (!line.text.trim()) {
      close();
      continue;
    }
    const property = parseProperty(line.text);
    if (property && current) {
      if (property.key.toLowerCase() === "id" && UUID.test(property.value)) (current as Block).id = property.value.toLowerCase();
      extend(current, text, end);
      continue;
    }
    const item = LIST_ITEM.exec(line.text);
    const heading = HEADING.exec(line.text);
    if (item) open(line.from, end, width(item[1]), 0, line.text);
    else if (heading) open(line.from, end, 0, heading[1].length, line.text);
    else if (current && !(current as Block).heading) extend(current, text, end);
    else open(line.from, end, width(/^[ \t]*/.exec(line.text)![0]), 0, line.text);
  }
  close();
  linkParents(out);
  return out;
}

function extend(block: Block, text: string, end: number) {
  block.to = end;
  block.text = text.slice(block.from, end);
}

function linkParents(list: Block[]) {
  const headings: number[] = [];
  for (let i = 0; i < list.length; i++) {
    const b = list[i];
    if (b.heading) {
      while (headings.length && list[headings[headings.length - 1]].heading >= b.heading) headings.pop();
      b.parent = headings.length ? headings[headings.length - 1] : null;
      headings.push(i);
      continue;
    }
    let parent: number | null = null;
    for (let j = i - 1; j >= 0; j--) {
      if (list[j].heading) break;
      if (list[j].indent < b.indent) { parent = j; break; }
    }
    b.parent = parent ?? (headings.length ? headings[headings.length - 1] : null);
  }
}

// The block that holds an offset: the last block starting at or before it.
export function blockAt(list: readonly Block[], offset: number): number {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].from <= offset) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

// A block's shown text: its first line without list marks, properties
// and heading marks.
export function blockLabel(block: Block): string {
  // Most blocks are one line without properties: no splitting for those.
  const text = block.text.includes("\n") || block.text.includes("::")
    ? block.text.split("\n").filter((l) => !parseProperty(l)).join(" ") : block.text;
  return text
    .replace(LIST_ITEM, "")
    .replace(HEADING, "")
    .trim();
}

// Gives the block an identifier: a new line with the block's own
// indentation, "id:: " and the id, at the end of the block's text.
export function withBlockId(text: string, block: Block, id: string): string {
  const indent = /^[ \t]*/.exec(text.slice(block.from, block.to))![0];
  return text.slice(0, block.to) + `\n${indent}id:: ${id}` + text.slice(block.to);
}

export interface BlockRef {
  from: number;
  to: number;
  id: string;
}

export function findBlockRefs(text: string, code: readonly Span[] = codeSpans(text)): BlockRef[] {
  const out: BlockRef[] = [];
  for (const m of text.matchAll(BLOCK_REF)) {
    if (!overlaps(code, m.index, m.index + m[0].length)) out.push({ from: m.index, to: m.index + m[0].length, id: m[1].toLowerCase() });
  }
  return out;
}

export interface Embed {
  from: number;
  to: number;
  blockId: string | null;
  title: string | null;
}

export function findEmbeds(text: string, code: readonly Span[] = codeSpans(text)): Embed[] {
  const out: Embed[] = [];
  for (const m of text.matchAll(EMBED)) {
    if (overlaps(code, m.index, m.index + m[0].length)) continue;
    out.push({ from: m.index, to: m.index + m[0].length, blockId: m[1]?.toLowerCase() ?? null, title: m[2]?.trim() ?? null });
  }
  return out;
}

// The text as plain text: references outside code become their block's
// text (empty when unknown), an embed of a wiki link the bare link.
export function resolveReferences(text: string, blockText: (id: string) => string | undefined): string {
  const code = codeSpans(text);
  const edits: { from: number; to: number; insert: string }[] = [];
  const embeds = findEmbeds(text, code);
  for (const e of embeds)
    edits.push({ from: e.from, to: e.to, insert: e.title !== null ? `[[${e.title}]]` : blockText(e.blockId!) ?? "" });
  for (const r of findBlockRefs(text, code)) {
    if (embeds.some((e) => r.from >= e.from && r.to <= e.to)) continue;
    edits.push({ from: r.from, to: r.to, insert: blockText(r.id) ?? "" });
  }
  edits.sort((a, b) => a.from - b.from);
  let out = "";
  let at = 0;
  for (const e of edits) {
    out += text.slice(at, e.from) + e.insert;
    at = e.to;
  }
  return out + text.slice(at);
}
