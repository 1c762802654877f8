// @vitest-environment jsdom
// The Page editor's own rules, whatever the edit: duplicate, paste, moves,
// the paragraph after a final atom, and the link editor's refusals.
import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { pageExtensions } from "./extensions";
import { ATOM } from "./model";
import { LINK_TEXT, applyLink, openLinkTarget } from "./LinkEditor";

const atom = (id: string, kind: string, block: Record<string, unknown> = {}) => ({ type: ATOM, attrs: { id, kind, block } });
const para = (text?: string) => (text ? { type: "paragraph", content: [{ type: "text", text }] } : { type: "paragraph" });

describe("the editor's rules", () => {
  let ed: Editor | null = null;
  let refused = 0;
  afterEach(() => { ed?.destroy(); ed = null; refused = 0; });
  let n = 0;
  const make = (...content: object[]) => {
    ed = new Editor({
      element: document.createElement("div"),
      extensions: pageExtensions({ newId: () => `new-${++n}`, refused: () => { refused++; }, host: { mount: () => ({ update() {}, destroy() {} }) } }),
      content: { type: "doc", content },
    });
    return ed;
  };
  const ids = (e: Editor) => (e.getJSON().content ?? []).map((c) => (c.type === ATOM ? `${c.attrs!.kind}:${c.attrs!.id}` : c.type));
  const posOf = (e: Editor, id: string) => { let at = -1; e.state.doc.forEach((c, o) => { if (c.attrs.id === id) at = o; }); return at; };

  it("duplicating a header does nothing; a text block's copy gets a new id", () => {
    const e = make(atom("h", "header", { name: "A" }), atom("t", "text", { content: "x" }), para());
    expect(e.commands.duplicateBlockAt(posOf(e, "h"))).toBe(false);
    expect(e.commands.duplicateBlockAt(posOf(e, "t"))).toBe(true);
    expect(ids(e)).toEqual(["header:h", "text:t", `text:new-${n}`, "paragraph"]);
  });

  it("a pasted second header is refused whole; a pasted copy of a block gets a new id", () => {
    const e = make(atom("h", "header", { name: "A" }), atom("t", "text", { content: "x" }), para());
    e.commands.setTextSelection(e.state.doc.content.size - 1);
    e.commands.insertContent([atom("h2", "header", { name: "B" }), atom("t", "text")]);
    expect(refused).toBe(1);
    expect(ids(e)).toEqual(["header:h", "text:t", "paragraph"]);
    e.commands.insertContent(atom("t", "text", { content: "copy" }));
    expect(ids(e)[2]).toMatch(/^text:new-/);
  });

  it("an atom that ends the page gets a paragraph after it; Alt-Arrow moves the current block", () => {
    const e = make(para("one"), para("two"));
    e.commands.setTextSelection(2);
    e.commands.moveBlock(1);
    expect(e.getText({ blockSeparator: "|" })).toBe("two|one");
    e.commands.setTextSelection(e.state.doc.content.size - 1);
    e.commands.insertContent(atom("d", "divider"));
    expect(ids(e).slice(-2)).toEqual(["divider:d", "paragraph"]);
  });

  it("the link editor refuses a closed or changed editor and script addresses", () => {
    const e = make(para("site"));
    e.commands.setTextSelection({ from: 1, to: 5 });
    const t = openLinkTarget(e);
    expect(applyLink(t, "javascript:alert(1)", () => e)).toBe(LINK_TEXT.failed);
    expect(applyLink(t, "https://rye.example", () => e)).toBeNull();
    expect(e.getJSON().content![0].content![0].marks).toEqual([expect.objectContaining({ type: "link", attrs: expect.objectContaining({ href: "https://rye.example" }) })]);
    const stale = openLinkTarget(e);
    e.commands.insertContent("!");
    expect(applyLink(stale, "https://x.org", () => e)).toBe(LINK_TEXT.changed);
    expect(applyLink(openLinkTarget(e), "https://x.org", () => null)).toBe(LINK_TEXT.gone);
  });
});
