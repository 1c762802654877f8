// What the assistant writes into a Doc is what the editor's own commands
// write: the same link, table, text formats and alignment, made once by the
// assistant's Docs service over a store in memory (the engine's part, the
// words of its answer, is the other suite's) and once by the editor's
// toolbar commands on the same Doc, compared as stored. The editor is given
// a page of its own once the store has written (the store's engine loads
// under Node's own globals).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { populateGlobal } from "vitest/runtime";
import { JSDOM } from "jsdom";
import { Editor, type JSONContent } from "@tiptap/core";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { docExtensions } from "./extensions";
import { parseDoc, serializeDoc } from "./storedForm";
import { docsHost } from "./oruHost";

const workspace = testWorkspace();
let s: WorkspaceServices;
let editor: Editor | null = null;
let page: { dom: JSDOM; restore: () => void } | null = null;
beforeEach(async () => {
  ({ s } = await workspace.open());
});
afterEach(() => {
  editor?.destroy();
  editor = null;
  page?.restore();
  page?.dom.window.close();
  page = null;
});
function editorOn(content: JSONContent): Editor {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { pretendToBeVisual: true, url: "http://localhost/" });
  const { keys, originals } = populateGlobal(globalThis, dom.window, { bindFunctions: true });
  page = {
    dom,
    restore: () => {
      for (const k of keys) delete (globalThis as Record<string, unknown>)[k];
      for (const [k, v] of originals) (globalThis as Record<string | symbol, unknown>)[k] = v;
    },
  };
  return (editor = new Editor({ element: document.createElement("div"), extensions: docExtensions(), content }));
}
const text = (t: string, marks?: JSONContent["marks"]) => ({ type: "text", text: t, ...(marks ? { marks } : {}) });
const doc: JSONContent = {
  type: "doc",
  content: [
    { type: "heading", attrs: { level: 1 }, content: [text("Fern report")] },
    { type: "paragraph", content: [text("Ferns like "), text("shade", [{ type: "bold" }]), text(" and "), text("rain", [{ type: "link", attrs: { href: "https://rain.example/" } }]), text(".")] },
    { type: "paragraph", content: [text("Water weekly.")] },
  ],
};
// Positions in the fixture: line 2's paragraph starts at 13, its words at 14.
const LINE2 = 14;

describe("the assistant's Doc edits and the editor's commands", () => {
  it.each<{ name: string; tool: [keyof ReturnType<typeof docsHost>, Record<string, unknown>]; editor: (e: Editor) => boolean; part?: (d: JSONContent) => unknown }>([
    {
      name: "a link on words",
      tool: ["insertLink", { line: 2, text: "shade", url: "https://ferns.example/shade" }],
      editor: (e) => e.chain().setTextSelection({ from: LINE2 + 11, to: LINE2 + 16 }).setLink({ href: "https://ferns.example/shade" }).run(),
    },
    {
      name: "bold and italic over a line, its bold run kept",
      tool: ["formatBlocks", { from: 2, bold: true, italic: true }],
      editor: (e) => e.chain().setTextSelection({ from: LINE2, to: LINE2 + 26 }).setBold().setItalic().run(),
    },
    {
      name: "formats cleared, links included",
      tool: ["formatBlocks", { from: 2, clear: true }],
      editor: (e) => e.chain().setTextSelection({ from: LINE2, to: LINE2 + 26 }).unsetAllMarks().run(),
    },
    {
      name: "strike and subscript on words",
      tool: ["formatBlocks", { from: 2, text: "rain", strike: true, subscript: true }],
      editor: (e) => e.chain().setTextSelection({ from: LINE2 + 21, to: LINE2 + 25 }).setStrike().setSubscript().run(),
    },
    {
      name: "inline code on words, which drops their bold",
      tool: ["formatBlocks", { from: 2, text: "like shade", code: true }],
      editor: (e) => e.chain().setTextSelection({ from: LINE2 + 6, to: LINE2 + 16 }).setCode().run(),
    },
    {
      name: "a heading and a paragraph aligned",
      tool: ["formatBlocks", { from: 1, to: 2, align: "right" }],
      editor: (e) => e.chain().setTextSelection({ from: 2, to: LINE2 + 2 }).setTextAlign("right").run(),
    },
    {
      name: "an empty table, as the toolbar's insertion makes one",
      tool: ["tableCreate", { line: 3, rows: [["", "", ""], ["", "", ""], ["", "", ""]] }],
      editor: (e) => e.chain().setTextSelection(LINE2 - 1 + 27).insertTable({ rows: 3, cols: 3, withHeaderRow: false }).run(),
      part: (d) => d.content!.find((b) => b.type === "table"),
    },
  ])("$name", async ({ tool: [name, args], editor: command, part = (d) => d }) => {
    const id = String((await s.files.create({ title: "Report", format: "docs", content: serializeDoc(parseDoc(JSON.stringify(doc))!), profileId: "human" })).id);
    await (docsHost(s)[name] as (id: string, e: unknown) => Promise<unknown>)(id, args);
    const wrote = parseDoc((await s.files.open(id))!.file.content)!.doc;
    const e = editorOn(parseDoc(JSON.stringify(doc))!.doc);
    expect(command(e)).toBe(true);
    const made = parseDoc(serializeDoc({ ...parseDoc(JSON.stringify(doc))!, doc: e.getJSON() }))!.doc;
    expect(part(wrote)).toEqual(part(made));
  });
});
