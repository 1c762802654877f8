// The assistant's reading of a Doc and its edits. The Doc is read as the
// editor reads the stored Doc, one line per block (what version history
// compares), headings marked; an edit names a block by that line number and
// is written as the screen writes it (core/workspace/assistantEdit), checked
// against the editor's schema first. Text the assistant writes is plain:
// a line per block, "#", "##" or "###" and a space making a heading.
import type { JSONContent } from "@tiptap/core";
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { docLines, parseDoc, readStored, serializeDoc, type DocState } from "./storedForm";
import { checkField, type PageSetup } from "./pageSetup";

const DOC: StoredKind<DocState> = { parse: parseDoc, serialize: serializeDoc, unreadable: "the Doc's content cannot be read, so it is left as it is" };

export interface DocTextEdit { text: string; line?: number }
export interface DocLineEdit { line: number; text?: string; level?: number }
// The page setup fields the assistant sets; the rest stay as they are.
const LAYOUT_FIELDS = ["pageSize", "orientation", "marginTop", "marginBottom", "marginLeft", "marginRight", "headerText", "pageNumFormat"] as const;
export type DocLayoutEdit = Partial<Pick<PageSetup, (typeof LAYOUT_FIELDS)[number]>>;

// A line of docLines: the block it is, where it sits, and the top-level
// block it belongs to (a list's or a table's line belongs to its list).
interface Line { node: JSONContent; top: number; atTop: boolean }

function linesOf(doc: JSONContent): Line[] {
  const out: Line[] = [];
  const walk = (n: JSONContent, top: number, depth: number) => {
    const kids = n.content ?? [];
    const leaf = n.type === "pageBreak" || n.type === "horizontalRule" || n.type === "image" ||
      (kids.length > 0 && kids.every((k) => k.type === "text" || k.type === "hardBreak" || k.type === "image")) ||
      (!kids.length && (n.type === "paragraph" || n.type === "heading"));
    if (leaf) return void out.push({ node: n, top, atTop: depth === 1 });
    kids.forEach((k, i) => walk(k, depth === 0 ? i : top, depth + 1));
  };
  walk(doc, 0, 0);
  return out;
}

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

export function docsHost(s: WorkspaceServices) {
  function lineOf(doc: JSONContent, n: number): Line {
    const lines = linesOf(doc);
    const line = Number.isInteger(n) && n >= 1 ? lines[n - 1] : undefined;
    if (!line) throw new Error(`there is no line ${n}; the Doc has lines 1 to ${lines.length}`);
    return line;
  }
  function topOnly(line: Line, n: number, what: string) {
    if (!line.atTop) throw new Error(`line ${n} is inside a list or a table, where ${what}; change its text instead`);
  }
  const edit = <R>(fileId: string, change: (doc: JSONContent, state: DocState) => R) =>
    editStored(s, fileId, DOC, (state) => {
      const doc = clone(state.doc);
      const result = change(doc, state);
      return { doc: checked({ ...state, doc }), result };
    });
  function newBlocks(text: string) {
    const blocks = blocksOf(text);
    if (!blocks.length) throw new Error("the text is empty");
    return blocks;
  }

  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Doc is gone");
      const r = readStored(opened.file.content);
      if ("error" in r) throw new Error("the Doc's content cannot be read");
      return { text: docLines(r.state.doc) };
    },
    // Blocks at the end (in place of the empty line a new Doc has).
    append: (fileId: string, e: DocTextEdit) => edit(fileId, (doc) => {
      const blocks = newBlocks(e.text);
      if (isEmptyDoc(doc)) doc.content = [];
      const from = linesOf(doc).length + 1;
      doc.content = [...(doc.content ?? []), ...blocks];
      return { from, count: blocks.length };
    }),
    // Blocks before the top-level block the line belongs to.
    insert: (fileId: string, e: DocTextEdit) => edit(fileId, (doc) => {
      const line = lineOf(doc, e.line ?? 0);
      const blocks = newBlocks(e.text);
      const from = linesOf({ type: "doc", content: (doc.content ?? []).slice(0, line.top) }).length + 1;
      doc.content!.splice(line.top, 0, ...blocks);
      return { from, count: blocks.length };
    }),
    // One line's words in place of its own; the block keeps its kind.
    replace: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => {
      const line = lineOf(doc, e.line);
      const text = (e.text ?? "").replace(/\s*\r?\n\s*/g, " ").trim();
      if (line.node.type !== "paragraph" && line.node.type !== "heading") throw new Error(`line ${e.line} is not text`);
      const before = docLines({ type: "doc", content: [line.node] });
      if (text) line.node.content = [{ type: "text", text }];
      else delete line.node.content;
      return { line: e.line, before };
    }),
    remove: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => {
      const line = lineOf(doc, e.line);
      topOnly(line, e.line, "a block is not removed alone");
      const before = docLines({ type: "doc", content: [line.node] });
      doc.content!.splice(line.top, 1);
      if (!doc.content!.length) doc.content = [{ type: "paragraph" }];
      return { line: e.line, before };
    }),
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
    // Level 1 to 3 makes the line a heading, 0 a paragraph.
    setHeading: (fileId: string, e: DocLineEdit) => edit(fileId, (doc) => {
      const line = lineOf(doc, e.line);
      topOnly(line, e.line, "a heading cannot stand");
      if (line.node.type !== "paragraph" && line.node.type !== "heading") throw new Error(`line ${e.line} is not text`);
      const level = e.level ?? 0;
      const was = line.node.type === "heading" ? Number(line.node.attrs?.level ?? 1) : 0;
      if (level === 0) {
        line.node.type = "paragraph";
        const { level: _level, ...rest } = line.node.attrs ?? {};
        line.node.attrs = rest;
      } else {
        line.node.type = "heading";
        line.node.attrs = { ...(line.node.attrs ?? {}), level };
      }
      return { line: e.line, level, was };
    }),
  };
}
