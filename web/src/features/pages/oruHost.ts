// The assistant's reading of a Page: its blocks in order as the stored page
// holds them, each with its kind's label and the words it shows. And its
// edits of the Page's text: text or headings added, a text block's words
// replaced, a block removed, each by the block's number as the reading
// numbers them, written as the screen writes it (core/workspace/assistantEdit);
// a configured block (Inventory, Button …) is set up on the Page's screen.
import type { JSONContent } from "@tiptap/core";
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { ATOM, isEmptyBody, parsePage, serializePage, type PageState } from "./model";
import { blockType } from "./blocks";

const PAGE: StoredKind<PageState> = { parse: parsePage, serialize: serializePage, unreadable: "the Page's content cannot be read, so it is left as it is" };

export interface PageBlockEdit { block?: number; text?: string; after?: number }

// The blocks as the reading lists them, each with its place in the page.
function listed(doc: JSONContent): { node: JSONContent; at: number }[] {
  return (doc.content ?? []).flatMap((node, at) => (node.type === ATOM || wordsOf(node).trim() ? [{ node, at }] : []));
}

function textBlocks(text: string): JSONContent[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean).map((l) => {
    const h = /^(#{1,3}) +(.*)$/.exec(l);
    return h ? { type: "heading", attrs: { level: h[1].length }, content: [{ type: "text", text: h[2].trim() }] } : { type: "paragraph", content: [{ type: "text", text: l }] };
  }).filter((n) => n.content[0].text);
}

const wordsOf = (n: JSONContent): string => (n.type === "text" ? n.text ?? "" : n.type === "hardBreak" ? " " : (n.content ?? []).map(wordsOf).join(""));

// The first texts a configured block carries (its title, heading, name …).
function blockWords(block: unknown): string {
  if (!block || typeof block !== "object") return "";
  const b = block as Record<string, unknown>;
  for (const k of ["name", "title", "heading", "label", "content", "text", "alt"]) if (typeof b[k] === "string" && b[k]) return (b[k] as string).trim();
  return "";
}

export function pagesHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Page is gone");
      const page = parsePage(opened.file.content);
      if (!page) throw new Error("the Page's content cannot be read");
      return (page.doc.content ?? []).flatMap((n) => {
        if (n.type === ATOM) {
          const kind = String(n.attrs?.kind ?? "");
          return [{ label: blockType(kind)?.label ?? kind, text: blockWords(n.attrs?.block) }];
        }
        const text = wordsOf(n).trim();
        if (!text) return [];
        return [{ label: n.type === "heading" ? `Heading ${Number(n.attrs?.level ?? 1)}` : "Text", text }];
      });
    },
    // Text or headings after the block named (at the start with 0, at the
    // end without it): a line per block, "#", "##" or "###" and a space
    // making a heading.
    add: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const blocks = textBlocks(e.text ?? "");
      if (!blocks.length) throw new Error("the text is empty");
      const content = [...(page.doc.content ?? [])];
      const list = listed(page.doc);
      let at = content.length;
      if (e.after !== undefined) {
        if (e.after !== 0 && !list[e.after - 1]) throw new Error(`there is no block ${e.after}; the Page has blocks 1 to ${list.length}`);
        at = e.after === 0 ? 0 : list[e.after - 1].at + 1;
      } else {
        // In place of the empty lines the page ends with.
        while (at > 0 && content[at - 1].type === "paragraph" && !wordsOf(content[at - 1]).trim()) at--;
      }
      content.splice(at, 0, ...blocks);
      const from = listed({ type: "doc", content: content.slice(0, at) }).length + 1;
      return { doc: { ...page, doc: { ...page.doc, content } }, result: { from, count: blocks.length } };
    }),
    // A text block's or a heading's words; a configured block is not text.
    update: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const list = listed(page.doc);
      const hit = list[(e.block ?? 0) - 1];
      if (!hit) throw new Error(`there is no block ${e.block}; the Page has blocks 1 to ${list.length}`);
      if (hit.node.type !== "paragraph" && hit.node.type !== "heading")
        throw new Error(`block ${e.block} is ${hit.node.type === ATOM ? "a configured block, set up on the Page's screen" : "not text"}`);
      const text = (e.text ?? "").replace(/\s*\r?\n\s*/g, " ").trim();
      if (!text) throw new Error("the text is empty; remove the block instead");
      const content = [...(page.doc.content ?? [])];
      content[hit.at] = { ...hit.node, content: [{ type: "text", text }] };
      return { doc: { ...page, doc: { ...page.doc, content } }, result: { block: e.block, before: wordsOf(hit.node).trim() } };
    }),
    remove: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const list = listed(page.doc);
      const hit = list[(e.block ?? 0) - 1];
      if (!hit) throw new Error(`there is no block ${e.block}; the Page has blocks 1 to ${list.length}`);
      const content = (page.doc.content ?? []).filter((_, i) => i !== hit.at);
      const doc = { ...page.doc, content: content.length ? content : [{ type: "paragraph" }] };
      // As the screen refuses a change that empties the page.
      if (isEmptyBody(doc)) throw new Error("it is the Page's last block, and a Page is not emptied");
      const label = hit.node.type === ATOM ? blockType(String(hit.node.attrs?.kind ?? ""))?.label ?? String(hit.node.attrs?.kind ?? "") : hit.node.type === "heading" ? "Heading" : "Text";
      return { doc: { ...page, doc }, result: { block: e.block, kind: label, before: hit.node.type === ATOM ? blockWords(hit.node.attrs?.block) : wordsOf(hit.node).trim() } };
    }),
  };
}