// What the DOCX writer puts in the Word document's body for each kind of
// block: read back from the packed file's document.xml and numbering.xml.
import { describe, expect, it } from "vitest";
import * as docx from "docx";
import { unzipSync, strFromU8 } from "fflate";
import type { JSONContent } from "@tiptap/core";
import { buildDocx } from "./docx";
import { DEFAULT_PAGE_SETUP } from "./pageSetup";

const text = (t: string, marks?: JSONContent["marks"]): JSONContent => ({ type: "text", text: t, ...(marks ? { marks } : {}) });
const para = (t: string, attrs?: Record<string, unknown>): JSONContent => ({ type: "paragraph", ...(attrs ? { attrs } : {}), content: [text(t)] });
const item = (t: string): JSONContent => ({ type: "listItem", content: [para(t)] });

async function written(content: JSONContent[]): Promise<{ body: string; numbering: string }> {
  const file = await buildDocx(docx, { type: "doc", content }, { ...DEFAULT_PAGE_SETUP }, async () => null);
  const parts = unzipSync(new Uint8Array(await docx.Packer.toArrayBuffer(file)));
  return { body: strFromU8(parts["word/document.xml"]), numbering: strFromU8(parts["word/numbering.xml"]) };
}

// The XML of the paragraph whose text is `t`.
const paragraphOf = (body: string, t: string) => body.split("<w:p>").concat(body.split("<w:p ")).find((p) => p.includes(`>${t}</w:t>`)) ?? "";

describe("the DOCX writer", () => {
  it.each([
    ["a heading", { type: "heading", attrs: { level: 2 }, content: [text("Plan")] }, "Plan", ['<w:pStyle w:val="Heading2"/>']],
    ["an aligned paragraph", para("Centred", { textAlign: "center" }), "Centred", ['<w:jc w:val="center"/>']],
    ["a paragraph kept together", para("Whole", { keepTogether: true }), "Whole", ["<w:keepLines/>"]],
    ["a quote", { type: "blockquote", content: [para("Quoted")] }, "Quoted", ['<w:ind w:left="720"/>', "<w:i/>"]],
    ["marks", { type: "paragraph", content: [text("Strong", [{ type: "bold" }, { type: "superscript" }])] }, "Strong", ["<w:b/>", '<w:vertAlign w:val="superscript"/>']],
    ["a bulleted item", { type: "bulletList", content: [item("Point")] }, "Point", ["<w:numPr>", '<w:ilvl w:val="0"/>']],
    ["a nested numbered item", { type: "orderedList", content: [{ type: "listItem", content: [para("One"), { type: "orderedList", content: [item("One.a")] }] }] },
      "One.a", ["<w:numPr>", '<w:ilvl w:val="1"/>']],
  ] as [string, JSONContent, string, string[]][])("writes %s", async (_what, block, t, expected) => {
    const { body } = await written([block]);
    const p = paragraphOf(body, t);
    for (const x of expected) expect(p, x).toContain(x);
  });

  it("writes plain paragraphs without properties of their own, and numbered levels only when a list is numbered", async () => {
    const plain = await written([para("Just text"), { type: "bulletList", content: [item("Point")] }]);
    const p = paragraphOf(plain.body, "Just text");
    expect(p).toContain("<w:r>");
    expect(p).not.toMatch(/<w:(jc|ind|keepLines|i|b)\b/);
    expect(plain.numbering).not.toContain('w:val="%1."');
    const numbered = await written([{ type: "orderedList", content: [item("First")] }]);
    expect(numbered.numbering).toContain('w:val="%1."');
  });
});
