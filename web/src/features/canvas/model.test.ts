import { describe, expect, it } from "vitest";
import { formatVectorPath, parseVectorPath, VECTOR_PATH_ERROR } from "../../ui/drawing/path";
import {
  TEXT, addLayer, addPage, deleteLayer, deletePage, layerDeletion, layerElementsText, newCanvas, pageElements, readCanvas, reconcileCanvas,
  reorder, serializeCanvas, settle, group, ungroup, withGroups, type CanvasDoc, type CanvasElement,
} from "./model";
import { CANVAS_TYPES } from "./types";
import { actionFor } from "./tools";

let n = 0;
const id = () => String(++n);
const style = { stroke: "#000000", strokeWidth: 2, fill: null, dash: "solid", corners: "sharp", sloppiness: 1 } as const;
const el = (id: string, pageId: string, layerId: string, extra: Partial<CanvasElement> = {}): CanvasElement =>
  ({ id, kind: "rectangle", pageId, layerId, x: 0, y: 0, w: 10, h: 10, style, seed: 1, ...extra });

// Three pages, two layers; layer B has an element on every page.
function board(): CanvasDoc {
  let d = newCanvas(CANVAS_TYPES[0], () => "a");
  d = addPage(addPage(d, "page-b"), "page-c");
  d = addLayer(d, "layer-b");
  const [p1, p2, p3] = d.pages.map((p) => p.id);
  const [l1] = d.layers.map((l) => l.id);
  return { ...d, elements: [el("e1", p1, l1), el("e2", p1, "layer-b"), el("e3", p2, "layer-b"), el("e4", p3, "layer-b"), el("e5", p3, l1)] };
}

describe("pages and layers", () => {
  it.each([
    ["a layer on three pages", (d: CanvasDoc) => layerDeletion(d, "layer-b"), { elements: 3, pages: 3 }],
    ["a layer on two pages", (d: CanvasDoc) => layerDeletion(d, d.layers[0].id), { elements: 2, pages: 2 }],
  ])("counts what deleting %s takes", (_, f, want) => expect(f(board())).toEqual(want));

  it("deleting a layer removes its elements on every page, and nothing else", () => {
    const r = deleteLayer(board(), "layer-b");
    expect(r.ok && r.doc.elements.map((e) => e.id)).toEqual(["e1", "e5"]);
    expect(r.ok && r.doc.layers.map((l) => l.id)).toEqual([board().layers[0].id]);
  });

  it.each([
    ["the only layer", (d: CanvasDoc) => deleteLayer(d, d.layers[0].id), TEXT.lastLayer],
    ["the only page", (d: CanvasDoc) => deletePage(d, d.pages[0].id), TEXT.lastPage],
  ])("refuses deleting %s", (_, f, message) => {
    const d = newCanvas(CANVAS_TYPES[0], id);
    expect(f({ ...d, elements: [el("x", d.pages[0].id, d.layers[0].id)] })).toEqual({ ok: false, message });
  });

  it("deleting a page takes its elements", () => {
    const d = board();
    const r = deletePage(d, d.pages[2].id);
    expect(r.ok && r.doc.elements.map((e) => e.id)).toEqual(["e1", "e2", "e3"]);
  });

  it.each([[1, "Its 1 element across all pages will be deleted too."], [3, "Its 3 elements across all pages will be deleted too."]])(
    "says how many elements go (%i)", (count, text) => expect(layerElementsText(count)).toBe(text));

  it("draws layer by layer and leaves hidden layers out", () => {
    const d = board();
    const p1 = d.pages[0].id;
    expect(pageElements(d, p1).map((e) => e.id)).toEqual(["e1", "e2"]);
    const hidden = { ...d, layers: d.layers.map((l) => (l.id === "layer-b" ? { ...l, hidden: true } : l)) };
    expect(pageElements(hidden, p1).map((e) => e.id)).toEqual(["e1"]);
  });
});

describe("z-order", () => {
  const row = (): CanvasDoc => {
    const d = newCanvas(CANVAS_TYPES[0], () => "z");
    const [p, l] = [d.pages[0].id, d.layers[0].id];
    return { ...d, elements: ["a", "b", "c", "d"].map((i) => el(i, p, l)) };
  };
  it.each([
    ["forward", ["b"], "acbd"],
    ["forward", ["d"], "abcd"],
    ["backward", ["c"], "acbd"],
    ["front", ["a", "c"], "bdac"],
    ["back", ["b", "d"], "bdac"],
    ["forward", ["a", "b"], "cabd"],
  ] as const)("%s %j gives %s", (move, ids, want) => {
    expect(reorder(row(), new Set(ids), move).elements.map((e) => e.id).join("")).toBe(want);
  });
  it("moves within a layer only", () => {
    const d = board();
    const r = reorder(d, new Set(["e1"]), "front");
    expect(pageElements(r, d.pages[0].id).map((e) => e.id)).toEqual(["e1", "e2"]);
  });
});

describe("groups", () => {
  it("picks a grouped element with the rest of its group, and ungrouping lets it go", () => {
    const g = group(board(), new Set(["e1", "e3"]), "g1");
    expect([...withGroups(g, new Set(["e1"]))].sort()).toEqual(["e1", "e3"]);
    expect([...withGroups(ungroup(g, new Set(["e1", "e3"])), new Set(["e1"]))]).toEqual(["e1"]);
    expect(group(board(), new Set(["e1"]), "g2")).toEqual(board());
  });
});

describe("stored canvases", () => {
  it("reads what it writes, and an empty File as a new Canvas", () => {
    const d = board();
    expect(readCanvas(serializeCanvas(d))).toEqual({ kind: "doc", doc: d });
    expect(readCanvas("")).toEqual({ kind: "new" });
  });
  it.each([
    ["not JSON", "{", /JSON|Unexpected|Expected/],
    ["no layers", JSON.stringify({ ...board(), layers: [] }), /a page and a layer/],
    ["an element off the pages", JSON.stringify({ ...board(), elements: [el("x", "nowhere", "layer-b")] }), /on no page or layer/],
    ["a damaged ink path", JSON.stringify({ ...board(), elements: [el("x", board().pages[0].id, "layer-b", { kind: "pen", path: "1,2 3,x" })] }), /^vector path: expected a number$/],
  ])("keeps %s unread, with the reason", (_, content, reason) => {
    const r = readCanvas(content);
    expect(r.kind).toBe("unreadable");
    expect(r.kind === "unreadable" && r.message).toMatch(reason);
  });
  it.each(["1,2 3", "1,2,3,4", "1,,2", "NaN,1", "1e999,2", "0x10,2"])("refuses the vector path %j", (path) => {
    expect(() => parseVectorPath(path)).toThrow(VECTOR_PATH_ERROR);
  });
  it("rounds points to hundredths and keeps pressure", () => {
    expect(parseVectorPath(formatVectorPath([[1.234, -5.678], [2, 3, 0.5]]))).toEqual([[1.23, -5.68], [2, 3, 0.5]]);
  });
});

describe("merging with a Canvas saved elsewhere", () => {
  it("keeps both sides' new elements and each side's own edit", () => {
    const base = board();
    const local = { ...base, elements: [...base.elements.map((e) => (e.id === "e1" ? { ...e, x: 50 } : e)), el("mine", base.pages[0].id, "layer-b")] };
    const remote = { ...base, paper: "grid" as const, elements: [...base.elements.filter((e) => e.id !== "e5"), el("theirs", base.pages[1].id, "layer-b")] };
    const m = settle(reconcileCanvas(base, local, remote));
    expect(m.paper).toBe("grid");
    expect(m.elements.map((e) => e.id).sort()).toEqual(["e1", "e2", "e3", "e4", "mine", "theirs"]);
    expect(m.elements.find((e) => e.id === "e1")!.x).toBe(50);
  });
  it("drops elements of a layer the other side deleted", () => {
    const base = board();
    const local = { ...base, elements: [...base.elements, el("late", base.pages[0].id, "layer-b")] };
    const remote = (deleteLayer(base, "layer-b") as { doc: CanvasDoc }).doc;
    expect(settle(reconcileCanvas(base, local, remote)).elements.map((e) => e.id)).toEqual(["e1", "e5"]);
  });
});

describe("keys", () => {
  const key = (key: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }> = {}, code?: string) =>
    actionFor({ key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    [key("}", { ctrlKey: true, shiftKey: true }, "BracketRight"), "front"],
    [key("{", { ctrlKey: true, shiftKey: true }, "BracketLeft"), "back"],
    [key("]", { ctrlKey: true }, "BracketRight"), "forward"],
    [key("[", { metaKey: true }, "BracketLeft"), "backward"],
    // Shift+Alt+C types another letter on some layouts: the key's place counts.
    [key("Ç", { shiftKey: true, altKey: true }, "KeyC"), "copyPng"],
    [key("Z", { ctrlKey: true, shiftKey: true }), "redo"],
    [key("z", { ctrlKey: true }), "undo"],
    [key("Delete"), "delete"],
    [key("c", { ctrlKey: true }), null],
  ])("%s", (got, want) => expect(got).toBe(want));
});
