// The assistant's reading of a Doc and its edits. The Doc is read as the
// editor reads the stored Doc, one line per block (what version history
// compares), headings marked; an edit names a block by that line number and
// is written as the screen writes it (core/workspace/assistantEdit), checked
// against the editor's schema first. Text the assistant writes is plain:
// a line per block, "#", "##" or "###" and a space making a heading.
import type { JSONContent } from "@tiptap/core";
import { Node as PMNode, type Schema } from "@tiptap/pm/model";
import { Transform } from "@tiptap/pm/transform";
import { TableMap } from "@tiptap/pm/tables";
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { docLines, docSchema, parseDoc, readStored, serializeDoc, type DocState } from "./storedForm";
import { checkField, type PageSetup } from "./pageSetup";

const DOC: StoredKind<DocState> = { parse: parseDoc, serialize: serializeDoc, unreadable: "the Doc's content cannot be read, so it is left as it is" };

export interface DocTextEdit { text: string; line?: number }
export interface DocLineEdit { line: number; text?: string; level?: number }
export interface DocLinkEdit { line: number; url: string; text?: string }
export interface DocTableEdit { line?: number; rows: string[][]; header?: boolean }
export interface DocCellEdit { line: number; row: number; column: number; text: string }
export interface DocBlockEdit { action: "append" | "insert" | "replace" | "delete" | "heading"; line?: number; text?: string; level?: number }
export type DocFormatEdit = { from: number; to?: number; text?: string; clear?: boolean; align?: (typeof ALIGNS)[number] } & Partial<Record<MarkName, boolean>>;
// The page setup fields the assistant sets; the rest stay as they are.
const LAYOUT_FIELDS = ["pageSize", "orientation", "marginTop", "marginBottom", "marginLeft", "marginRight", "headerText", "pageNumFormat"] as const;
export type DocLayoutEdit = Partial<Pick<PageSetup, (typeof LAYOUT_FIELDS)[number]>>;

// A line of docLines: the block it is, where it sits, and the top-level
// block it belongs to (a list's or a table's line belongs to its list).
interface Line { node: JSONContent; top: number; atTop: boolean }

// Whether a block is one line of docLines: a page break, a rule, an image,
// a block of inline content, or an empty paragraph or heading.
const isLine = (type: string, kids: readonly string[]) =>
  type === "pageBreak" || type === "horizontalRule" || type === "image" ||
  (kids.length > 0 && kids.every((k) => k === "text" || k === "hardBreak" || k === "image")) ||
  (!kids.length && (type === "paragraph" || type === "heading"));

function linesOf(doc: JSONContent): Line[] {
  const out: Line[] = [];
  const walk = (n: JSONContent, top: number, depth: number) => {
    const kids = n.content ?? [];
    if (isLine(n.type ?? "", kids.map((k) => k.type ?? ""))) return void out.push({ node: n, top, atTop: depth === 1 });
    kids.forEach((k, i) => walk(k, depth === 0 ? i : top, depth + 1));
  };
  walk(doc, 0, 0);
  return out;
}

// The same lines in the editor's own document model, where links, marks
// and table cells are written as the editor writes them: each with the
// position it starts at and its top-level block.
interface ModelLine { node: PMNode; pos: number; top: number }

function modelLines(doc: PMNode): ModelLine[] {
  const out: ModelLine[] = [];
  const walk = (n: PMNode, start: number, top: number, depth: number) =>
    n.forEach((k, offset, i) => {
      const kids: string[] = [];
      k.forEach((c) => void kids.push(c.type.name));
      const at = depth === 0 ? i : top;
      if (isLine(k.type.name, kids)) out.push({ node: k, pos: start + offset, top: at });
      else walk(k, start + offset + 1, at, depth + 1);
    });
  walk(doc, 0, 0, 0);
  return out;
}

// A line's words as docLines shows them (a line break is a space), each
// character at the position it is written at.
function wordsAt(line: ModelLine): { text: string; at: number[] } {
  let text = "";
  const at: number[] = [];
  line.node.forEach((k, offset) => {
    const piece = k.isText ? k.text! : k.type.name === "hardBreak" ? " " : "\uFFFC";
    for (let i = 0; i < piece.length; i++) at.push(line.pos + 1 + offset + (k.isText ? i : 0));
    text += piece;
  });
  at.push(line.pos + 1 + line.node.content.size);
  return { text, at };
}

// Link addresses the assistant may write: absolute web and mail addresses
// (the schemes the Doc's links take), never script or data addresses nor
// an address hiding its host behind credentials.
const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);
export function checkedLink(address: string): string {
  const href = address.trim();
  if (!href) throw new Error("the address is empty");
  if (href.length > 2048) throw new Error("the address is longer than 2048 characters");
  if (/[\s\u0000-\u001f\u007f]/.test(href)) throw new Error("the address holds spaces or control characters");
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    throw new Error(`${JSON.stringify(href)} is not a full address (such as https://example.org/page)`);
  }
  if (!LINK_SCHEMES.has(url.protocol)) throw new Error(`a link goes to an https, http or mailto address, not ${url.protocol}`);
  if (url.username || url.password) throw new Error("a link's address may not hold a user name or password");
  return href;
}

const MARKS = ["bold", "italic", "underline", "strike", "code", "superscript", "subscript"] as const;
type MarkName = (typeof MARKS)[number];
const ALIGNS = ["left", "center", "right", "justify"] as const;

function blocksOf(text: string): JSONContent[] {
  return text.split(/\r?\n/).map((l) => l.trimEnd()).filter((l) => l.trim() !== "").map((l) => {
    const h = /^(#{1,3}) +(.*)$/.exec(l);
    const words = (h ? h[2] : l).trim();
    const content = words ? [{ type: "text", text: words }] : undefined;
    return h ? { type: "heading", attrs: { level: h[1].length }, ...(content ? { content } : {}) } : { type: "paragraph", ...(content ? { content } : {}) };
  });
}

const isEmptyDoc = (doc: JSONContent) => {
  const c = doc.content ?? [];
  return c.length === 1 && c[0].type === "paragraph" && !(c[0].content ?? []).length;
};

function checked(state: DocState): DocState {
  const again = readStored(serializeDoc(state));
  if ("error" in again) throw new Error("the change does not fit the Doc, so it is left as it is");
  return again.state;
}

const clone = (d: JSONContent): JSONContent => structuredClone(d);

const lineOf = <L>(lines: L[], n: number): L => {
  const line = Number.isInteger(n) && n >= 1 ? lines[n - 1] : undefined;
  if (!line) throw new Error(`there is no line ${n}; the Doc has lines 1 to ${lines.length}`);
  return line;
};
function topOnly(line: Line, n: number, what: string) {
  if (!line.atTop) throw new Error(`line ${n} is inside a list or a table, where ${what}; change its text instead`);
}
function newBlocks(text: string) {
  const blocks = blocksOf(text);
  if (!blocks.length) throw new Error("the text is empty");
  return blocks;
}
const oneLine = (text: string | undefined) => (text ?? "").replace(/\s*\r?\n\s*/g, " ").trim();
const lineText = (node: JSONContent) => docLines({ type: "doc", content: [node] });

// The block edits, each on the document as read: a batch names every line
// as it was read, so the lines are found first and the edits then made
// where no earlier one moves them.
function appendTo(doc: JSONContent, text: string) {
  const blocks = newBlocks(text);
  // A new Doc's one empty line gives way to what is written.
  if (isEmptyDoc(doc)) doc.content = [];
  const from = linesOf(doc).length + 1;
  doc.content = [...(doc.content ?? []), ...blocks];
  return { from, count: blocks.length };
}
// Blocks before the top-level block the line belongs to.
function insertBefore(doc: JSONContent, line: Line, text: string) {
  const blocks = newBlocks(text);
  const from = linesOf({ type: "doc", content: (doc.content ?? []).slice(0, line.top) }).length + 1;
  doc.content!.splice(line.top, 0, ...blocks);
  return { from, count: blocks.length };
}
// One line's words in place of its own; the block keeps its kind.
function replaceWords(line: Line, n: number, words: string | undefined) {
  const text = oneLine(words);
  if (line.node.type !== "paragraph" && line.node.type !== "heading") throw new Error(`line ${n} is not text`);
  const before = lineText(line.node);
  if (text) line.node.content = [{ type: "text", text }];
  else delete line.node.content;
  return { line: n, before };
}
function removeBlock(doc: JSONContent, line: Line, n: number) {
  topOnly(line, n, "a block is not removed alone");
  const before = lineText(line.node);
  doc.content!.splice(line.top, 1);
  return { line: n, before };
}
// Level 1 to 3 makes the line a heading, 0 a paragraph.
function setLevel(line: Line, n: number, level: number) {
  topOnly(line, n, "a heading cannot stand");
  if (line.node.type !== "paragraph" && line.node.type !== "heading") throw new Error(`line ${n} is not text`);
  const was = line.node.type === "heading" ? Number(line.node.attrs?.level ?? 1) : 0;
  if (level === 0) {
    line.node.type = "paragraph";
    const { level: _level, ...rest } = line.node.attrs ?? {};
    line.node.attrs = rest;
  } else {
    line.node.type = "heading";
    line.node.attrs = { ...(line.node.attrs ?? {}), level };
  }
  return { line: n, level, was };
}

const IN_PLACE = new Set(["replace", "heading"]);
// Edits of one line that cannot both be made: a block deleted and changed,
// or changed the same way twice.
const clash = (a: string, b: string) => a === b ? a !== "insert" : (a === "delete" || b === "delete") && a !== "insert" && b !== "insert";

function editBatch(doc: JSONContent, edits: DocBlockEdit[]) {
  if (!edits.length) throw new Error("there are no edits");
  const lines = linesOf(doc);
  const named = new Map<number, { action: string; at: number }[]>();
  const found = edits.map((e, i) => {
    const at = `edit ${i + 1} (${e.action})`;
    const need = (ok: boolean, what: string) => { if (!ok) throw new Error(`${at} needs ${what}`); };
    if (e.action !== "append") need(e.line !== undefined, "a line");
    if (e.action === "append" || e.action === "insert") need(e.text !== undefined, "text");
    if (e.action === "replace") need(e.text !== undefined, "text, empty to clear the line");
    if (e.action === "heading") need(e.level !== undefined, "a level");
    if (e.action === "append") return { e, i, line: undefined };
    const n = e.line!;
    for (const other of named.get(n) ?? [])
      if (clash(other.action, e.action)) throw new Error(`edits ${other.at + 1} and ${i + 1} both change line ${n}; make one of them`);
    named.set(n, [...(named.get(n) ?? []), { action: e.action, at: i }]);
    try {
      return { e, i, line: lineOf(lines, n) };
    } catch (err) {
      throw new Error(`${at}: ${(err as Error).message}`);
    }
  });
  const done: Record<string, unknown>[] = new Array(edits.length);
  const step = (f: (typeof found)[number], make: () => Record<string, unknown>) => {
    try {
      done[f.i] = { action: f.e.action, line: f.e.line ?? null, ...make() };
    } catch (err) {
      throw new Error(`edit ${f.i + 1} (${f.e.action}): ${(err as Error).message}`);
    }
  };
  // Words and kinds first (nothing moves), then the blocks removed and put
  // in from the last line up (a removal before an insertion at one line,
  // insertions at one line in the order given), the text at the end last.
  for (const f of found) if (IN_PLACE.has(f.e.action))
    step(f, () => f.e.action === "replace" ? replaceWords(f.line!, f.e.line!, f.e.text) : setLevel(f.line!, f.e.line!, f.e.level!));
  const moving = found.filter((f) => f.e.action === "delete" || f.e.action === "insert")
    .sort((a, b) => b.line!.top - a.line!.top || (a.e.action === b.e.action ? b.i - a.i : a.e.action === "delete" ? -1 : 1));
  for (const f of moving) step(f, () => f.e.action === "delete" ? removeBlock(doc, f.line!, f.e.line!) : insertBefore(doc, f.line!, f.e.text!));
  for (const f of found) if (f.e.action === "append") step(f, () => appendTo(doc, f.e.text!));
  return { edits: done };
}

export function docsHost(s: WorkspaceServices) {
  const edit = <R>(fileId: string, change: (doc: JSONContent, state: DocState) => R) =>
    editStored(s, fileId, DOC, (state) => {
      const doc = clone(state.doc);
      const result = change(doc, state);
      // The editor's schema wants a block: a Doc emptied keeps one empty line.
      if (!doc.content?.length) doc.content = [{ type: "paragraph" }];
      return { doc: checked({ ...state, doc }), result };
    });
  // An edit made in the editor's document model, as its commands make it.
  const editModel = <R>(fileId: string, change: (tr: Transform, schema: Schema) => R) =>
    editStored(s, fileId, DOC, (state) => {
      const schema = docSchema();
      const tr = new Transform(PMNode.fromJSON(schema, state.doc));
      const result = change(tr, schema);
      return { doc: checked({ ...state, doc: tr.doc.toJSON() as JSONContent }), result };
    });
  const textLine = (doc: PMNode, n: number) => {
    const line = lineOf(modelLines(doc), n);
    if (!line.node.isTextblock) throw new Error(`line ${n} is not text`);
    return line;
  };
  // The first place the words stand on a line, or the whole line.
  function span(line: ModelLine, n: number, words: string | undefined): { from: number; to: number; text: string } | null {
    const { text, at } = wordsAt(line);
    if (words === undefined || words.trim() === "") {
      if (!text.trim()) throw new Error(`line ${n} is empty`);
      return { from: at[0], to: at[text.length], text };
    }
    const i = text.indexOf(words);
    return i < 0 ? null : { from: at[i], to: at[i + words.length], text: words };
  }
  const everyText = (doc: PMNode, from: number, to: number, has: (n: PMNode) => boolean) => {
    let all = true;
    doc.nodesBetween(from, to, (n) => { if (n.isText && !has(n)) all = false; });
    return all;
  };

  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Doc is gone");
      const r = readStored(opened.file.content);
      if ("error" in r) throw new Error("the Doc's content cannot be read");
      // Where its tables are, so that a cell can be named.
      const doc = PMNode.fromJSON(docSchema(), r.state.doc);
      const lines = modelLines(doc);
      const tables: { from: number; to: number; rows: number; columns: number }[] = [];
      doc.forEach((block, _offset, i) => {
        if (block.type.spec.tableRole !== "table") return;
        const first = lines.findIndex((l) => l.top === i);
        const last = lines.length - 1 - [...lines].reverse().findIndex((l) => l.top === i);
        const map = TableMap.get(block);
        tables.push({ from: first + 1, to: last + 1, rows: map.height, columns: map.width });
      });
      return { text: docLines(r.state.doc), tables };
    },
    append: (fileId: string, e: DocTextEdit) => edit(fileId, (doc) => appendTo(doc, e.text)),
    insert: (fileId: string, e: DocTextEdit) => edit(fileId, (doc) => insertBefore(doc, lineOf(linesOf(doc), e.line ?? 0), e.text)),
    replace: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => replaceWords(lineOf(linesOf(doc), e.line), e.line, e.text)),
    remove: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => removeBlock(doc, lineOf(linesOf(doc), e.line), e.line)),
    setHeading: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => setLevel(lineOf(linesOf(doc), e.line), e.line, e.level ?? 0)),
    // Several block edits as one change, every line as it was read.
    editBlocks: (fileId: string, e: { edits: DocBlockEdit[] }) => edit(fileId, (doc) => editBatch(doc, e.edits ?? [])),
    // Page size, orientation, margins (inches), the header's text and the
    // page numbers, each checked as a stored page setup is.
    setLayout: (fileId: string, e: DocLayoutEdit) => editStored(s, fileId, DOC, (state) => {
      const setup: Record<string, unknown> = { ...state.pageSetup };
      const fields: { field: string; value: unknown }[] = [];
      for (const f of LAYOUT_FIELDS) {
        if (e[f] === undefined) continue;
        const refused = checkField(f, e[f]);
        if (refused) throw new Error(refused.replace("Stored Docs page setup ", ""));
        setup[f] = e[f];
        fields.push({ field: f, value: e[f] });
      }
      if (!fields.length) throw new Error("nothing to change: give a page size, an orientation, margins, a header or page numbers");
      return { doc: checked({ ...state, pageSetup: setup as unknown as PageSetup }), result: { fields } };
    }),
    // Words on a line made a link (the first place they stand), or added
    // at the line's end as one when they are not on it.
    insertLink: (fileId: string, e: DocLinkEdit) => {
      const href = checkedLink(e.url);
      return editModel(fileId, (tr, schema) => {
        const line = textLine(tr.doc, e.line);
        const link = schema.marks.link;
        if (!line.node.type.allowsMarkType(link)) throw new Error(`line ${e.line} is code, where a link cannot stand`);
        const mark = link.create({ href });
        const found = span(line, e.line, e.text);
        if (found) {
          const before = new Set<string>();
          tr.doc.nodesBetween(found.from, found.to, (n) => void n.marks.forEach((m) => { if (m.type === link) before.add(String(m.attrs.href)); }));
          tr.addMark(found.from, found.to, mark);
          if (!everyText(tr.doc, found.from, found.to, (n) => link.isInSet(n.marks)?.attrs.href === href))
            throw new Error(`the words on line ${e.line} are inline code, which cannot carry a link`);
          return { line: e.line, text: found.text, url: href, added: false, was: [...before] };
        }
        const words = oneLine(e.text);
        const { text, at } = wordsAt(line);
        const gap = text && !/\s$/.test(text) ? " " : "";
        tr.insert(at[text.length], schema.text(gap + words, []));
        const end = at[text.length] + gap.length;
        tr.addMark(end, end + words.length, mark);
        return { line: e.line, text: words, url: href, added: true, was: [] };
      });
    },
    // A table of the rows given (the widest row sets the columns), before
    // the top-level block a line belongs to or at the end.
    tableCreate: (fileId: string, e: DocTableEdit) => editModel(fileId, (tr, schema) => {
      const rows = e.rows ?? [];
      const columns = Math.max(0, ...rows.map((r) => r.length));
      if (!rows.length || !columns) throw new Error("the table has no rows or no columns");
      const { table: tableType, tableRow, tableCell, tableHeader, paragraph } = schema.nodes;
      const cell = (type: typeof tableCell, words: string | undefined) => {
        const text = oneLine(words);
        return type.createChecked(null, paragraph.create(null, text ? schema.text(text) : null));
      };
      const table = tableType.createChecked(null, rows.map((r, i) =>
        tableRow.createChecked(null, Array.from({ length: columns }, (_, c) => cell(e.header && i === 0 ? tableHeader : tableCell, r[c])))));
      const doc = tr.doc, lines = modelLines(doc);
      const top = e.line === undefined ? doc.childCount : lineOf(lines, e.line).top;
      let pos = 0;
      for (let i = 0; i < top; i++) pos += doc.child(i).nodeSize;
      // At the end the editor keeps an empty line after a table to write on,
      // and a new Doc's one empty line gives way to it.
      const atEnd = top === doc.childCount, emptied = atEnd && isEmptyDoc(doc.toJSON() as JSONContent);
      if (atEnd) tr.replaceWith(emptied ? 0 : pos, pos, [table, paragraph.create()]);
      else tr.insert(pos, table);
      const at = emptied ? 0 : top;
      return { from: modelLines(tr.doc).findIndex((l) => l.top === at) + 1, rows: rows.length, columns, header: !!e.header };
    }),
    // One cell's words in place of what it held.
    tableSetCell: (fileId: string, e: DocCellEdit) => editModel(fileId, (tr, schema) => {
      const line = lineOf(modelLines(tr.doc), e.line);
      const $at = tr.doc.resolve(line.pos);
      let depth = $at.depth;
      while (depth > 0 && $at.node(depth).type.spec.tableRole !== "table") depth--;
      if (!depth) throw new Error(`line ${e.line} is not in a table`);
      const table = $at.node(depth);
      const start = $at.start(depth);
      const map = TableMap.get(table);
      if (!(e.row >= 1 && e.row <= map.height && e.column >= 1 && e.column <= map.width))
        throw new Error(`the table has ${map.height} ${map.height === 1 ? "row" : "rows"} and ${map.width} ${map.width === 1 ? "column" : "columns"}`);
      const cellPos = start + map.map[(e.row - 1) * map.width + (e.column - 1)];
      const cell = tr.doc.nodeAt(cellPos)!;
      const before = docLines(cell.toJSON() as JSONContent).split("\n").filter((l) => l !== "").join(" / ");
      const text = oneLine(e.text);
      tr.replaceWith(cellPos + 1, cellPos + cell.nodeSize - 1, schema.nodes.paragraph.create(null, text ? schema.text(text) : null));
      return { line: e.line, row: e.row, column: e.column, before };
    }),
    // Text formats set or taken off and alignment, over lines or over the
    // first place some words stand on one line.
    formatBlocks: (fileId: string, e: DocFormatEdit) => editModel(fileId, (tr, schema) => {
      const to = e.to ?? e.from;
      const adds = MARKS.filter((m) => e[m] === true), drops = MARKS.filter((m) => e[m] === false);
      if (!adds.length && !drops.length && !e.clear && !e.align) throw new Error("nothing to change: give a format to set or take off, clear or an alignment");
      if (to < e.from) throw new Error(`the last line (${to}) comes before the first (${e.from})`);
      if (e.text !== undefined && to !== e.from) throw new Error("words are named on one line only");
      const lines = modelLines(tr.doc);
      lineOf(lines, e.from);
      lineOf(lines, to);
      const where = to === e.from ? `line ${e.from}` : `lines ${e.from} to ${to}`;
      const marking = adds.length > 0 || drops.length > 0 || !!e.clear;
      const ranges: { from: number; to: number }[] = [];
      let texts = 0, aligned = 0;
      for (const line of lines.slice(e.from - 1, to)) {
        if (!line.node.isTextblock) continue;
        const range = line.node.content.size ? span(line, e.from, e.text) : null;
        if (e.text !== undefined && !range) throw new Error(`the words ${JSON.stringify(e.text)} are not on line ${e.from}`);
        if (range) texts++;
        // A code block takes no formats, as in the editor.
        if (range && marking && line.node.type.allowsMarkType(schema.marks.bold)) {
          ranges.push(range);
          if (e.clear) for (const m of Object.values(schema.marks)) tr.removeMark(range.from, range.to, m);
          for (const m of drops) tr.removeMark(range.from, range.to, schema.marks[m]);
          for (const m of adds) tr.addMark(range.from, range.to, schema.marks[m].create());
        }
        if (e.align && "textAlign" in line.node.attrs) {
          tr.setNodeMarkup(line.pos, undefined, { ...line.node.attrs, textAlign: e.align });
          aligned++;
        }
      }
      if (!texts && !aligned) throw new Error(`${where} ${to === e.from ? "holds" : "hold"} no text to format`);
      if (marking && !ranges.length) throw new Error(`no text on ${where} takes text formats`);
      if (e.align && !aligned) throw new Error(`no paragraph or heading on ${where} to align`);
      // Inline code takes no other format: a format that took nowhere is said.
      for (const m of adds)
        if (!ranges.some((r) => !everyText(tr.doc, r.from, r.to, (n) => !schema.marks[m].isInSet(n.marks))))
          throw new Error(`${where} ${to === e.from ? "holds" : "hold"} only inline code, which takes no other format`);
      const changes = [...(e.clear ? ["cleared"] : []), ...adds, ...drops.map((m) => `not ${m}`), ...(e.align ? [`aligned ${e.align}`] : [])];
      return { from: e.from, to, text: e.text ?? null, changes };
    }),
  };
}
