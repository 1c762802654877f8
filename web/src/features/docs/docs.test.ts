// @vitest-environment jsdom
// A Doc's stored forms, its page setup's defaults and refusals, page sizes,
// and two writers' edits brought together.
import { describe, expect, it } from "vitest";
import { DEFAULT_PAGE_SETUP, pageBox, pageNumberText, readPageSetup } from "./pageSetup";
import { ENVELOPE_ROOT_REFUSED, NOT_A_DOC, SCHEMA_REFUSED, docLines, readStored, serializeDoc, type DocState } from "./storedForm";
import { mergeBlocks, reconcileDocs } from "./reconcile";
import { docxFileName, liftPageBreaks } from "./docx";
import { paginate, type Block, type Line } from "./pagination";

const para = (text: string) => ({ type: "paragraph", content: [{ type: "text", text }] });
const doc = (...texts: string[]) => ({ type: "doc", content: texts.map(para) });

describe("page setup", () => {
  it.each([
    [{ marginTop: 0.2 }, "Stored Docs page setup marginTop must be a finite number between 0.25 and 3"],
    [{ marginRight: 3.01 }, "Stored Docs page setup marginRight must be a finite number between 0.25 and 3"],
    [{ marginLeft: "1" }, "Stored Docs page setup marginLeft must be a finite number between 0.25 and 3"],
    [{ pageSize: "a5" }, "Stored Docs page setup pageSize has an unsupported value"],
    [{ orientation: 1 }, "Stored Docs page setup orientation has an unsupported value"],
    [{ pageNumFormat: "roman" }, "Stored Docs page setup pageNumFormat has an unsupported value"],
    [{ headerEnabled: "yes" }, "Stored Docs page setup headerEnabled must be a boolean"],
    [{ headerText: 3 }, "Stored Docs page setup headerText must be a string"],
    [[], "Stored Docs page setup must be an object"],
  ])("%j is refused", (stored, error) => {
    expect(readPageSetup(stored)).toEqual({ error });
  });

  it("takes the defaults for what is missing and keeps the ends of the margin scale", () => {
    expect(readPageSetup(undefined)).toEqual({ setup: DEFAULT_PAGE_SETUP });
    const r = readPageSetup({ pageSize: "a4", marginBottom: 0.25, marginLeft: 3, footerAlign: "right" });
    expect(r).toEqual({ setup: { ...DEFAULT_PAGE_SETUP, pageSize: "a4", marginBottom: 0.25, marginLeft: 3, footerAlign: "right" } });
    expect(DEFAULT_PAGE_SETUP.marginTop).toBe(1);
  });

  it.each([
    ["letter", "portrait", 816, 1056, 612, 792],
    ["a4", "portrait", 794, 1123, 595.5, 842.25],
    ["a4", "landscape", 1123, 794, 842.25, 595.5],
    ["legal", "landscape", 1344, 816, 1008, 612],
  ] as const)("%s %s is %i × %i px, %f × %f pt", (pageSize, orientation, w, h, wp, hp) => {
    const b = pageBox({ ...DEFAULT_PAGE_SETUP, pageSize, orientation, marginTop: 0.5 });
    expect([b.widthPx, b.heightPx, b.widthPt, b.heightPt]).toEqual([w, h, wp, hp]);
    expect(b.contentHeightPx).toBe(h - 48 - 96);
  });

  it("numbers pages in the chosen format", () => {
    expect([pageNumberText("number", 2, 5), pageNumberText("pageOfTotal", 2, 5), pageNumberText("none", 2, 5)]).toEqual(["2", "Page 2 of 5", ""]);
  });
});

describe("stored forms", () => {
  const envelope = (extra: object) => JSON.stringify({ type: "docs-envelope", doc: doc("Hi"), ...extra });

  it.each([
    ["", "new", ""],
    [envelope({ pageSetup: { orientation: "landscape" }, palette: { "#aabbcc": 2, "#AABBCC": 1, red: 3, "#112233": -1 } }), "envelope", "Hi"],
    [JSON.stringify(doc("Plain", "Two")), "tiptap", "Plain\nTwo"],
    ["<h2>Title</h2><p>Body <strong>bold</strong></p>", "html", "## Title\nBody bold"],
    ["just words", "html", "just words"],
    ["[1, 2]", "html", "[1, 2]"],
  ])("%j opens as %s", (content, form, lines) => {
    const r = readStored(content);
    if ("error" in r) throw new Error(r.error);
    expect(r.form).toBe(form);
    expect(docLines(r.state.doc)).toBe(lines);
  });

  it("keeps the envelope's page setup and only palette entries it can read", () => {
    const r = readStored(envelope({ pageSetup: { orientation: "landscape" }, palette: { "#aabbcc": 2, "#AABBCC": 1, red: 3, "#112233": -1, "#000000": 0 } }));
    if ("error" in r) throw new Error(r.error);
    expect(r.state.pageSetup).toEqual({ ...DEFAULT_PAGE_SETUP, orientation: "landscape" });
    expect(Object.entries(r.state.palette)).toEqual([["#aabbcc", 2], ["#000000", 0]]);
  });

  it.each([
    [JSON.stringify({ type: "docs-envelope", doc: { type: "paragraph" } }), ENVELOPE_ROOT_REFUSED],
    [JSON.stringify({ type: "docs-envelope" }), ENVELOPE_ROOT_REFUSED],
    [envelope({ pageSetup: { marginTop: 0.2 } }), "Stored Docs page setup marginTop must be a finite number between 0.25 and 3"],
    // A newer writer's format, or another kind's JSON: never read as HTML.
    [JSON.stringify({ type: "docs-envelope-v2", body: "x" }), NOT_A_DOC],
    [JSON.stringify({ pages: [] }), NOT_A_DOC],
    [JSON.stringify({ type: "doc", content: [{ type: "chart", attrs: {} }] }), SCHEMA_REFUSED],
    [JSON.stringify({ type: "doc", content: [{ type: "text", text: "loose" }] }), SCHEMA_REFUSED],
  ])("%s is refused", (content, error) => {
    expect(readStored(content)).toEqual({ error });
  });

  it("writes the envelope, which reads back the same", () => {
    const r = readStored("<p>one</p><div class=\"fg-manual-page-break\"></div><p data-keep-together>two</p>");
    if ("error" in r) throw new Error(r.error);
    const text = serializeDoc(r.state);
    expect(JSON.parse(text).type).toBe("docs-envelope");
    expect(r.state.doc.content?.map((b) => b.type)).toEqual(["paragraph", "pageBreak", "paragraph"]);
    expect(r.state.doc.content?.[2].attrs?.keepTogether).toBe(true);
    const again = readStored(text);
    expect("error" in again ? again : again.state).toEqual(r.state);
  });
});

describe("reconcile", () => {
  it.each([
    ["an edit on each side of an unchanged block", ["a", "b", "c"], ["A", "b", "c"], ["a", "b", "C"], ["A", "b", "C"]],
    ["an insert here and a delete there", ["a", "b", "c"], ["a", "x", "b", "c"], ["a", "b"], ["a", "x", "b"]],
    ["the same edit on both sides", ["a", "b"], ["a", "B"], ["a", "B"], ["a", "B"]],
    ["one block edited both ways keeps both", ["a", "b", "c"], ["a", "mine", "c"], ["a", "theirs", "c"], ["a", "mine", "theirs", "c"]],
    ["a block removed there beside an insert here is kept", ["a"], ["a", "b"], [], ["a", "b"]],
  ])("%s", (_, base, local, remote, want) => {
    expect(mergeBlocks(base, local, remote, (x) => x)).toEqual(want);
  });

  it("merges page setup by field and the palette by colour", () => {
    const s = (doc: object, pageSetup: object, palette: object) => ({ doc, pageSetup: { ...DEFAULT_PAGE_SETUP, ...pageSetup }, palette }) as DocState;
    const base = s(doc("a"), {}, { "#000000": 1 });
    const local = s(doc("a", "b"), { orientation: "landscape" }, { "#000000": 1, "#ff0000": 1 });
    const remote = s(doc("z", "a"), { marginTop: 2, orientation: "portrait" }, {});
    const merged = reconcileDocs(base, local, remote);
    expect(docLines(merged.doc)).toBe("z\na\nb");
    expect([merged.pageSetup.orientation, merged.pageSetup.marginTop]).toEqual(["landscape", 2]);
    expect(merged.palette).toEqual({ "#ff0000": 1 });
  });
});

describe("DOCX file name", () => {
  it.each([
    ["Budget: Q3?", "Budget Q3.docx"],
    ["Résumé 東京 2024", "Résumé 東京 2024.docx"],
    ["Отчёт №5", "Отчёт 5.docx"],
    ["   ", "document.docx"],
    ["?!*", "document.docx"],
  ])("%j is saved as %j", (title, name) => {
    expect(docxFileName(title)).toBe(name);
  });
});

describe("pagination", () => {
  const b = (pos: number, height: number, kind: Block["kind"] = "block", children?: Block[]): Block => ({ pos, height, kind, children });
  it.each([
    ["blocks that fit share a page", [b(0, 40), b(10, 50)], [], 10],
    ["a block that does not fit starts the next page", [b(0, 60), b(10, 50)], [[10, 40]], 50],
    ["a keep-together block moves whole", [b(0, 70), b(10, 50, "whole")], [[10, 30]], 50],
    ["a block taller than a page on an empty page stays", [b(0, 150)], [], 0],
    ["a tall list breaks between its items", [b(0, 60), b(10, 90, "block", [b(11, 30), b(20, 30), b(30, 30)])], [[20, 10]], 40],
    ["a manual break ends its page, an empty tail is a page", [b(0, 20), b(5, 4, "break"), b(6, 20), b(9, 4, "break")], [[6, 76], [10, 76]], 100],
  ] as const)("%s", (_, blocks, breaks, lastFiller) => {
    const layout = paginate(blocks as unknown as Block[], 100);
    expect(layout.breaks.map((x) => [x.pos, x.filler])).toEqual(breaks);
    expect(layout.lastFiller).toBe(lastFiller);
  });
});

describe("paragraphs over a page end", () => {
  // A paragraph at `pos` of `n` lines `lh` high, each line starting 4 positions on.
  const para = (pos: number, n: number, lh: number, margin = 0): Block => {
    const lines: Line[] = Array.from({ length: n }, (_, i) => ({ pos: pos + 1 + 4 * i, top: i * lh, bottom: (i + 1) * lh }));
    return { pos, height: n * lh + margin, kind: "block", lines: () => lines };
  };
  const b = (pos: number, height: number): Block => ({ pos, height, kind: "block" });
  it.each([
    ["is cut between the lines that fit and the rest", [b(0, 60), para(10, 4, 20)], [[19, 0]], 60],
    ["keeps its bottom margin with the part on the next page", [b(0, 60), para(10, 4, 20, 10)], [[19, 0]], 50],
    ["leaves two lines or none at a page's foot", [b(0, 75), para(10, 4, 20)], [[10, 25]], 20],
    ["carries two lines or none to the next page", [b(0, 30), para(10, 4, 20)], [[19, 30]], 60],
    ["is cut on every page it runs over", [para(0, 10, 25)], [[17, 0], [33, 0]], 50],
    ["of fewer than four lines moves whole", [b(0, 60), para(10, 3, 20)], [[10, 40]], 40],
  ] as const)("%s", (_, blocks, breaks, lastFiller) => {
    const layout = paginate(blocks as unknown as Block[], 100);
    expect(layout.breaks.map((x) => [x.pos, x.filler])).toEqual(breaks);
    expect(layout.lastFiller).toBe(lastFiller);
  });
  it("does not read the lines of a paragraph that fits", () => {
    let read = 0;
    paginate([{ pos: 0, height: 50, kind: "block", lines: () => { read++; return []; } }], 100);
    expect(read).toBe(0);
  });
});

describe("DOCX page breaks", () => {
  const hr = '<hr class="fg-manual-page-break">';
  it.each([
    ["a break alone in its paragraph", `<p>One</p><p>${hr}</p><p>Two</p>`, `<p>One</p>${hr}<p>Two</p>`],
    ["a break at the start of a paragraph", `<p>One</p><p>${hr}Two</p>`, `<p>One</p>${hr}<p>Two</p>`],
    ["a break inside a paragraph", `<p>One <strong>b</strong>${hr}Two</p>`, `<p>One <strong>b</strong></p>${hr}<p>Two</p>`],
  ])("%s comes out between paragraphs", (_, html, want) => {
    expect(liftPageBreaks(html)).toBe(want);
  });
});
