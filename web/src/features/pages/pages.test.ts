// Pages: the block table and the "/" menu, the limits and the hex rule as
// the render engine keeps them, the stored form and the save rules.
import { beforeAll, describe, expect, it } from "vitest";
import { initRender, render } from "../../core/render";
import { BLOCK_TYPES, TEXT, canDuplicate, flagText, menuEntries, refusalText } from "./blocks";
import { ATOM, TEXT as PAGE_TEXT, parsePage, reconcilePages, reconcileShared, saveRefusal, serializePage, type PageState } from "./model";

beforeAll(async () => { expect(await initRender()).toBe(true); });

const atom = (id: string, kind: string, block: Record<string, unknown> = {}) => ({ type: ATOM, attrs: { id, kind, block } });
const para = (text?: string) => (text ? { type: "paragraph", content: [{ type: "text", text }] } : { type: "paragraph" });
const page = (...content: object[]) => ({ version: 1, editor: "inline", doc: { type: "doc", content } });
const refusal = (run: () => unknown) => {
  try { run(); } catch (e) { return refusalText((e as Error).message); }
  return null;
};

describe("blocks", () => {
  it("sixteen kinds, one header, schedule and theme each", () => {
    expect(BLOCK_TYPES.map((t) => t.kind)).toEqual(["header", "text", "inventory", "schedule", "links", "gallery", "faq", "image",
      "action", "divider", "tasks", "notes", "file", "stream", "form", "theme"]);
    expect(BLOCK_TYPES.filter((t) => t.max === 1).map((t) => t.kind)).toEqual(["header", "schedule", "theme"]);
    expect(BLOCK_TYPES.filter((t) => canDuplicate(t.kind)).length).toBe(13);
  });

  it.each([
    ["inventory", { categories: [{ name: "Bread", items: [] }] }, "Inventory — add items in Configure"],
    ["header", {}, "Header — add a name in Configure"],
    ["action", { url: "https://x.org" }, "Button — set the button label in Configure"],
    ["stream", {}, "Run Script — choose a script in Configure"],
    ["notes", {}, null],
    ["header", { tagline: "Fresh bread daily" }, null],
  ])("a %s block %j is flagged %j", (kind, block, flag) => {
    const p = JSON.parse(render.pageProject(page(atom("b", kind, block)))) as { blocks: { missing: string | null }[] };
    const step = p.blocks[0].missing;
    expect(step ? flagText(kind, step) : null).toBe(flag);
  });

  it.each([
    ["", 28, "Text"],
    ["head", 5, "Heading 1"],
    ["check", 1, "To-do list"],
    ["zz", 0, undefined],
  ])("the menu for %j has %d entries, %s first", (query, n, first) => {
    const list = menuEntries(query, {});
    expect(list.length).toBe(n);
    expect(list[0]?.label).toBe(first);
  });

  it("the menu leaves out a one-per-page block the page has", () => {
    const labels = menuEntries("", { header: 1, theme: 1, text: 5 }).map((e) => e.label);
    expect(labels).not.toContain("Header");
    expect(labels).not.toContain("Theme");
    expect(labels).toContain("Schedule");
    expect(labels).toContain("Text");
  });
});

describe("limits in the engine", () => {
  it.each(["header", "schedule", "theme"])("a second %s is refused", (kind) => {
    const once = render.pageAddBlock(page(), { kind }, -1);
    expect(refusal(() => render.pageAddBlock(once, { kind }, -1))).toBe(TEXT.limit(kind));
    expect(TEXT.limit("header")).toBe("A Page holds one Header block. This page has one already.");
  });

  it("blocks are added before the trailing paragraph, moved and removed by id", () => {
    let p = render.pageCompose({}, [para("Hello"), { id: "t", kind: "tasks" }], null, null);
    p = render.pageAddBlock(p, { id: "d", kind: "divider" }, -1);
    const kinds = (text: string) => (JSON.parse(text) as ReturnType<typeof page>).doc.content.map((n) => ("attrs" in n ? (n as { attrs: { id: string } }).attrs.id : (n as { type: string }).type));
    expect(kinds(p)).toEqual(["paragraph", "t", "d", "paragraph"]);
    expect(kinds(render.pageMoveBlock(p, "d", -2))).toEqual(["d", "paragraph", "t", "paragraph"]);
    expect(kinds(render.pageRemoveBlock(p, "t"))).toEqual(["paragraph", "d", "paragraph"]);
    expect(() => render.pageRemoveBlock(p, "x")).toThrow("page_block_not_found: x");
  });
});

describe("the hex rule", () => {
  const themed = (colours: Record<string, string>) => JSON.parse(render.pageSetTheme(page(), colours)) as ReturnType<typeof page>;
  const kept = (colours: Record<string, string>) => (themed(colours).doc.content[0] as { attrs: { block: Record<string, string> } }).attrs.block;

  it.each([
    ["#abc", "#aabbcc"], ["#ABCDEF", "#abcdef"], ["#abcf", "#aabbcc"], ["#2d5a27ff", "#2d5a27"],
  ])("primary %s is kept as %s", (given, want) => expect(kept({ primary: given }).primary).toBe(want));

  it.each(["#abc8", "#2d5a2780"])("a translucent accent %s is kept, a translucent primary refused", (c) => {
    expect(kept({ accent: c }).accent).toBe(c.length === 5 ? "#aabbcc88" : c);
    expect(refusal(() => themed({ primary: c }))).toBe(TEXT.notOpaque);
  });

  it.each(["#12345", "#1234567", "2d5a27", "#ggg", "", "rgb(0,0,0)"])("%j is refused with the page's text", (c) => {
    expect(refusal(() => themed({ accent: c }))).toBe("Colors must be hex values like #2d5a27.");
  });

  it("the definition a page theme makes passes the theme check and names --fg- tokens", () => {
    const def = JSON.parse(render.pageThemeDefinition(themed({ palette: "dark", primary: "#8b9cf7" }))) as { group: string; colors: Record<string, string> };
    expect(def.group).toBe("dark");
    expect(def.colors.accentPrimary).toBe("#8b9cf7");
    expect(JSON.parse(render.themeDefinitionValidate(def))).toEqual(def);
  });
});

describe("stored form and save rules", () => {
  it.each([
    ["", true],
    ['{"version":1,"editor":"inline","doc":{"type":"doc","content":[]}}', true],
    ['{"blocks":[{"id":"a","kind":"divider"}]}', true],
    ["not json", false],
    ['{"version":2,"doc":{"type":"doc"}}', false],
    ['{"doc":{"type":"paragraph"}}', false],
    ["[1,2]", false],
  ])("%j reads as a page: %s", (text, ok) => expect(parsePage(text) !== undefined).toBe(ok));

  it("keeps fields it does not edit", () => {
    const p = parsePage('{"version":1,"editor":"inline","demo":true,"doc":{"type":"doc","content":[]}}')!;
    expect(JSON.parse(serializePage(p))).toEqual({ version: 1, editor: "inline", demo: true, doc: { type: "doc", content: [] } });
  });

  const state = (...content: object[]): PageState => ({ doc: { type: "doc", content }, extra: {} });
  const readable = (p: PageState) => { try { render.pageValidate({ doc: p.doc }); return true; } catch { return false; } };
  it.each([
    [state(para("Hi")), state(para("Hi")), null],
    [state(para()), state(para("Hi")), PAGE_TEXT.emptied],
    [state(para()), state(para()), null],
    [state(atom("a", "banner")), state(para("Hi")), PAGE_TEXT.unreadableChange],
  ])("save refusal %#", (next, stored, want) => expect(saveRefusal(next, stored, readable)).toBe(want));

  it("two sides' edits of different blocks are both kept", () => {
    const base = state(para("Intro"), atom("h", "header", { name: "A" }), atom("t", "text", { content: "x" }));
    const local = state(para("Intro, longer"), atom("h", "header", { name: "A" }), atom("t", "text", { content: "x" }));
    const remote = state(para("Intro"), atom("h", "header", { name: "B" }), atom("t", "text", { content: "x" }), atom("n", "divider"));
    expect(reconcilePages(base, local, remote).doc.content).toEqual([para("Intro, longer"), atom("h", "header", { name: "B" }),
      atom("t", "text", { content: "x" }), atom("n", "divider")]);
  });
});

describe("a shared Page's stored copy", () => {
  const state = (...content: object[]): PageState => ({ doc: { type: "doc", content } as PageState["doc"], extra: {} });
  const base = state(para("Open daily"));
  const live = state(para("Open daily"), atom("b1", "tasks"));
  it.each([
    ["follows the live document when the stored copy is as it was", base, live, false],
    ["and when the stored copy already holds the live document", live, live, false],
    ["but is not written over edits made to it elsewhere", state(para("Closed on Sundays")), state(para("Closed on Sundays")), true],
  ] as [string, PageState, PageState, boolean][])("%s", (_what, remote, expected, kept) => {
    const r = reconcileShared(base, live, remote);
    expect(r.keptElsewhere).toBe(kept);
    expect(r.state).toEqual(expected);
  });
});
