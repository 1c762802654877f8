import { describe, expect, it, vi } from "vitest";
import type { RenderModule } from "@ferngrove/render-wasm/module";
import { colLetterToIndexLocal, indexToColLetterLocal } from "./columns";
import { diagramFailure, diagramMessage } from "./diagram";
import { initRender, render } from "./index";
import { createRender, fallbackWarning, NOT_READY } from "./render";

type R = ReturnType<typeof createRender>;
type Row = readonly [string, (r: R) => unknown, unknown];
type Refusal = readonly [string, (r: R) => unknown];

const absent = () => {
  const warn = vi.fn();
  return { r: createRender({ get: () => undefined }, warn), warn };
};

describe("render wrappers before the engine loads", () => {
  it.each([
    ["tiptapToHtml", (r) => r.tiptapToHtml({ type: "doc" }), ""],
    ["tiptapToText", (r) => r.tiptapToText("{}"), ""],
    ["pageToHtml", (r) => r.pageToHtml("{}"), ""],
    ["pageToHtml", (r) => r.richBlockToHtml({ kind: "text" }), ""],
    ["canvasSearchText", (r) => r.canvasSearchText("{}"), ""],
    ["deckToText", (r) => r.deckToText("{}"), ""],
    ["sheetComputeAll", (r) => r.sheetComputeAll("{}"), undefined],
    ["evalFormulaOnce", (r) => r.evalFormulaOnce("1", "[]", "{}"), undefined],
    ["validateFormula", (r) => r.validateFormula("1", "[]"), undefined],
    ["extractFormulaRefSpans", (r) => r.extractFormulaRefSpans("[A]"), []],
    ["formulaCallAt", (r) => r.formulaCallAt("SUM("), undefined],
    ["findFunctions", (r) => r.findFunctions("S"), []],
    ["searchFunctions", (r) => r.searchFunctions("sum"), []],
    ["functionReference", (r) => r.functionReference(), []],
    ["columnTypeReference", (r) => r.columnTypeReference(), []],
    ["errorReference", (r) => r.errorReference(), []],
    ["mermaidDrawnKinds", (r) => r.mermaidDrawnKinds(), []],
    ["shiftFormulaRefs", (r) => r.shiftFormulaRefs("A1 + [B]", 1, 1), "A1 + [B]"],
    ["sheetFormatNumber", (r) => r.sheetFormatNumber(1234.5, { decimals: 2 }), "1234.5"],
    ["sheetParseTypedNumber", (r) => r.sheetParseTypedNumber("12", null), undefined],
    ["slideFreeRect", (r) => r.slideFreeRect("{}", "[]", 10, 10, 0), undefined],
  ] satisfies Row[])("%s falls back, warning once", (op, run, want) => {
    const { r, warn } = absent();
    expect(run(r)).toEqual(want);
    run(r);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(fallbackWarning(op));
  });

  it("the warning's text", () => {
    expect(fallbackWarning("tiptapToHtml")).toBe(
      "[@ferngrove/render] tiptapToHtml called before the kernel loaded (or wasm unavailable) — returning empty. Did you await initRender()?");
  });

  it.each([
    ["sheetCsvImportPlan", (r) => r.sheetCsvImportPlan(new Uint8Array())],
    ["sheetXlsxImportPlan", (r) => r.sheetXlsxImportPlan(new Uint8Array())],
    ["sheetImportPlanToContent", (r) => r.sheetImportPlanToContent("{}")],
    ["sheetToCsv", (r) => r.sheetToCsv("{}", "p", "values")],
    ["sheetToXlsx", (r) => r.sheetToXlsx("{}", "values")],
    ["pageProject", (r) => r.pageProject("{}")],
    ["pageMigrateToYjs", (r) => r.pageMigrateToYjs("{}")],
    ["pageThemeDefinition", (r) => r.pageThemeDefinition("{}")],
    ["pageAddBlock", (r) => r.pageAddBlock("{}", "{}", 0)],
    ["themeSemanticTokens", (r) => r.themeSemanticTokens("{}")],
    ["themeTokensFromSeed", (r) => r.themeTokensFromSeed("#336699", "dark", "normal")],
  ] satisfies Refusal[])("%s refuses with the not-ready text after the warning", (op, run) => {
    const { r, warn } = absent();
    expect(() => run(r)).toThrow(NOT_READY);
    expect(warn).toHaveBeenCalledWith(fallbackWarning(op));
  });

  it("diagrams answer a failure value, never an exception", () => {
    const { r } = absent();
    expect(r.mermaidSvg("graph TD; A-->B")).toEqual({ ok: false, code: "diagram_failed", message: NOT_READY, diagnostics: [] });
  });

  it("themeDefinitionWarnings is optional: none from an engine without it", () => {
    expect(absent().r.themeDefinitionWarnings({})).toEqual([]);
  });
});

describe("column letters without the engine", () => {
  it.each([[1, "A"], [26, "Z"], [27, "AA"], [52, "AZ"], [702, "ZZ"], [703, "AAA"]])("%d is %s", (i, l) => {
    expect(indexToColLetterLocal(i)).toBe(l);
    expect(colLetterToIndexLocal(l)).toBe(i);
    expect(colLetterToIndexLocal(l.toLowerCase())).toBe(i);
    expect(absent().r.indexToColLetter(i)).toBe(l);
  });
  it.each([[0], [-1], [1.5], [NaN]])("index %d gives nothing", (i) => expect(indexToColLetterLocal(i)).toBeUndefined());
  it.each([[""], ["A1"], [" A"]])("letters %j give nothing", (l) => expect(colLetterToIndexLocal(l)).toBeUndefined());
});

describe("render wrappers over the engine", () => {
  it("the page's instance loads the engine, and agrees with the local column letters", async () => {
    expect(await initRender()).toBe(true);
    for (const i of [1, 26, 27, 702, 703, 18278, 2 ** 40]) expect(render.indexToColLetter(i)).toBe(indexToColLetterLocal(i));
    for (const l of ["a", "Z", "AA", "xfd", "ZZZZZZ"]) expect(render.colLetterToIndex(l)).toBe(colLetterToIndexLocal(l));
    expect(render.sheetFormatNumber(1.005, { decimals: 2 })).toBe("1.01");
    expect(render.evalFormulaOnce("[Price] * [Qty]", [{ id: "p", name: "Price" }, { id: "q", name: "Qty" }],
      { cells: { p: 4, q: 2.5 } })).toEqual({ value: 10 });
  });

  it("a diagram drawn onto a canvas comes back as the canvas, a source it cannot read as a failure value", async () => {
    expect(await initRender()).toBe(true);
    const canvas = { version: 1, pages: [{ id: "p" }], layers: [{ id: "l", locked: false }], elements: [] };
    const drawn = render.canvasDiagram(canvas, { source: "flowchart LR\nA[Idea] --> B[Plan]" }, {});
    expect(drawn.ok && JSON.parse(drawn.value).elements.map((e: { kind: string }) => e.kind)).toEqual(["arrow", "rectangle", "text", "rectangle", "text"]);
    const refused = render.canvasDiagram(canvas, { source: "flowchart LR\nA -->" }, {});
    expect(refused.ok ? "" : diagramMessage(refused, true)).toBe("Line 2: An edge needs a node after it — Finish the edge with a node: A --> B.");
    const locked = render.canvasDiagram({ ...canvas, layers: [{ id: "l", locked: true }] }, { source: "graph TD\nA" }, {});
    expect(locked).toEqual({ ok: false, code: "diagram_failed", message: "canvas diagram: every layer is locked", diagnostics: [] });
  });

  it("a page migrates to a Yjs document holding its blocks as y-prosemirror keeps them", async () => {
    expect(await initRender()).toBe(true);
    const doc = {
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Plan 🌱" }] },
        { type: "paragraph", content: [
          { type: "text", text: "Buy " },
          { type: "text", text: "paint", marks: [{ type: "bold" }, { type: "link", attrs: { href: "https://example.org/a?b=1", target: "_blank" } }] },
          { type: "text", text: " and brushes: 😀 ok", marks: [{ type: "italic" }] },
          { type: "hardBreak" },
          { type: "text", text: "next line" },
        ] },
        { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "nested" }] },
          { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph" }] }] }] }] },
        { type: "pageBlock", attrs: { id: "b1", kind: "tasks", block: { tagIds: ["t1", "t2"], showCompleted: true, limit: 3 } } },
        { type: "pageBlock", attrs: { id: "b2", kind: "faq", block: { items: [{ question: "Why?", answer: "Because." }] } } },
        { type: "paragraph" },
      ],
    };
    const page = JSON.parse(render.pageValidate({ version: 1, editor: "inline", doc }) as string);
    // The page keeps the marks and attributes this case is about.
    expect(page.doc.content[1].content[1].marks).toEqual([{ type: "bold" }, { type: "link", attrs: { href: "https://example.org/a?b=1", target: "_blank" } }]);
    expect(page.doc.content[3].attrs.block.tagIds).toEqual(["t1", "t2"]);
    const update = render.pageMigrateToYjs(page);
    expect(update).toBeInstanceOf(Uint8Array);
    const Y = await import("yjs");
    // y-prosemirror's reading of a fragment back into ProseMirror JSON.
    type PM = { type: string; attrs?: Record<string, unknown>; content?: PM[]; text?: string; marks?: { type: string; attrs?: Record<string, unknown> }[] };
    const read = (el: InstanceType<typeof Y.XmlElement> | InstanceType<typeof Y.XmlFragment>): PM[] => el.toArray().flatMap((child): PM[] => {
      if (child instanceof Y.XmlText) {
        return (child.toDelta() as { insert: string; attributes?: Record<string, Record<string, unknown>> }[]).map((op) => {
          const marks = Object.entries(op.attributes ?? {}).map(([type, attrs]) => (Object.keys(attrs).length ? { type, attrs } : { type }));
          return { type: "text", text: op.insert, ...(marks.length ? { marks } : {}) };
        });
      }
      const e = child as InstanceType<typeof Y.XmlElement>;
      const attrs = e.getAttributes();
      const content = read(e);
      return [{ type: e.nodeName, ...(Object.keys(attrs).length ? { attrs } : {}), ...(content.length ? { content } : {}) }];
    });
    const ydoc = new Y.Doc();
    Y.applyUpdate(ydoc, update);
    expect(read(ydoc.getXmlFragment("prosemirror"))).toEqual(page.doc.content);
    // The same page gives the same update, applied once however often it arrives.
    expect(render.pageMigrateToYjs(page)).toEqual(update);
    Y.applyUpdate(ydoc, render.pageMigrateToYjs(page));
    expect(read(ydoc.getXmlFragment("prosemirror"))).toEqual(page.doc.content);
    // A second person's edit on top merges into the first one's document.
    const other = new Y.Doc();
    Y.applyUpdate(other, update);
    const heading = other.getXmlFragment("prosemirror").get(0) as InstanceType<typeof Y.XmlElement>;
    (heading.get(0) as InstanceType<typeof Y.XmlText>).insert(0, "Our ");
    Y.applyUpdate(ydoc, Y.encodeStateAsUpdate(other, Y.encodeStateVector(ydoc)));
    expect(read(ydoc.getXmlFragment("prosemirror"))[0].content).toEqual([{ type: "text", text: "Our Plan 🌱" }]);
    // An empty page is an empty fragment; one the page rules refuse is refused.
    const empty = new Y.Doc();
    Y.applyUpdate(empty, render.pageMigrateToYjs({ version: 1, editor: "inline", doc: { type: "doc", content: [] } }));
    expect(read(empty.getXmlFragment("prosemirror")).map((n) => n.type)).toEqual(JSON.parse(render.pageValidate({ version: 1, editor: "inline", doc: { type: "doc", content: [] } }) as string).doc.content.map((n: PM) => n.type));
    expect(() => render.pageMigrateToYjs({ version: 1, editor: "inline", doc: { type: "doc", content: [{ type: "pageBlock", attrs: { id: "x", kind: "header" } }, { type: "pageBlock", attrs: { id: "y", kind: "header" } }] } }))
      .toThrow(/page_block_limit: header/);
  });

  it("references are read once and kept", () => {
    const calls = vi.fn(() => JSON.stringify([{ name: "SUM" }]));
    const r = createRender({ get: () => ({ functionReference: calls }) as unknown as RenderModule });
    expect(r.functionReference()).toEqual([{ name: "SUM" }]);
    expect(r.functionReference()).toBe(r.functionReference());
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it("a rich block is the page's HTML between the first <main> and the last </main>", () => {
    const pageToHtml = vi.fn(() => "<html><main><p>a</p><main>x</main></main></html>");
    const r = createRender({ get: () => ({ pageToHtml }) as unknown as RenderModule });
    expect(r.richBlockToHtml({ kind: "text" })).toBe("<p>a</p><main>x</main>");
    expect(pageToHtml).toHaveBeenCalledWith(JSON.stringify({ blocks: [{ kind: "text" }] }), "");
    pageToHtml.mockReturnValue("<p>no main</p>");
    expect(r.richBlockToHtml({ kind: "text" })).toBe("");
  });
});

describe("diagram results", () => {
  const failure = (line: number, hint?: string) => JSON.stringify({
    code: "mermaid_parse", message: "Parse error",
    diagnostics: [{ severity: "warning", line: 9, message: "odd" }, { severity: "error", line, message: "Unknown arrow", hint }],
  });
  it.each([
    [failure(3, "use -->"), false, "Line 3: Unknown arrow"],
    [failure(3, "use -->"), true, "Line 3: Unknown arrow — use -->"],
    [failure(0), true, "Unknown arrow"],
    ["engine crashed", false, "engine crashed"],
  ])("%s shows %j", (text, hint, shown) => {
    expect(diagramMessage(diagramFailure(text), hint)).toBe(shown);
  });
  it("text that is not a failure object is diagram_failed", () => {
    expect(diagramFailure("{\"x\":1}")).toEqual({ ok: false, code: "diagram_failed", message: "{\"x\":1}", diagnostics: [] });
  });
});
