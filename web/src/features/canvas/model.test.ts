import { describe, expect, it } from "vitest";
import { formatVectorPath, parseVectorPath, VECTOR_PATH_ERROR } from "../../ui/drawing/path";
import {
  TEXT, addLayer, addPage, deleteLayer, deletePage, layerDeletion, layerElementsText, newCanvas, pageElements, readCanvas, reconcileCanvas,
  reorder, serializeCanvas, settle, group, ungroup, withGroups, followBindings, placeBoundEnds, updateElements, type CanvasDoc, type CanvasElement,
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

describe("arrows bound to shapes", () => {
  // A at 0,0 100×50, B at 300,0 100×50; strokes 2, so a bound end stops 6 px out.
  function bound(arrow: Partial<CanvasElement>, extra: CanvasElement[] = []) {
    const d = newCanvas(CANVAS_TYPES[0], () => "a");
    const p = d.pages[0].id, l = d.layers[0].id;
    const shapes = [el("A", p, l, { w: 100, h: 50 }), el("B", p, l, { x: 300, w: 100, h: 50, kind: "ellipse" }), ...extra.map((e) => ({ ...e, pageId: p, layerId: l }))];
    const a = el("arrow", p, l, { kind: "arrow", x: 50, y: 25, w: 300, h: 0, path: "0,0 300,0", startBinding: "A", endBinding: "B", ...arrow });
    return { ...d, elements: [...shapes, a] };
  }
  const ends = (d: CanvasDoc) => {
    const a = d.elements.find((e) => e.id === "arrow")!;
    return parseVectorPath(a.path!).map((q) => [Math.round((q[0] + a.x) * 100) / 100, Math.round((q[1] + a.y) * 100) / 100]);
  };
  // Stored points keep two decimals.
  const near = (got: number[][], want: number[][]) => {
    expect(got.length).toBe(want.length);
    got.forEach((p, i) => p.forEach((v, k) => expect(Math.abs(v - want[i][k])).toBeLessThanOrEqual(0.011)));
  };
  const place = (d: CanvasDoc) => ({ ...d, elements: d.elements.map((e) => (e.id === "arrow" ? placeBoundEnds(d, e) : e)) });

  it.each<[string, Partial<CanvasElement>, number[][]]>([
    ["both ends stop outside the shapes, centre to centre", {}, [[106, 25], [294, 25]]],
    ["a free end stays where it was drawn", { endBinding: null, path: "0,0 450,100" }, [[105.86, 37.41], [500, 125]]],
    ["a bent arrow aims each end at the point next to it", { path: "0,0 100,-200 300,0" }, [[65.18, -5.37], [150, -175], [323.4, -1.6]]],
    ["a binding to a shape that is gone is left alone", { startBinding: "gone", path: "0,0 300,0" }, [[50, 25], [294, 25]]],
    ["an arrow bound to ink is left as drawn", { startBinding: "ink", endBinding: null }, [[50, 25], [350, 25]]],
  ])("%s", (_, arrow, want) => {
    const ink = el("ink", "", "", { kind: "pen", path: "0,0 10,10" });
    near(ends(place(bound(arrow, [ink]))), want);
  });

  it("moving a shape moves the bound ends with it, still at the outline", () => {
    const d = place(bound({}));
    const moved = followBindings(updateElements(d, new Set(["B"]), (e) => ({ ...e, y: e.y + 200 })), new Set(["B"]));
    // B's centre is now 350,225; each end aims at the other shape's centre.
    near(ends(moved), [[92.49, 53.33], [315.01, 201.67]]);
    // Untouched arrows keep their object.
    expect(followBindings(d, new Set(["nothing"])).elements.at(-1)).toBe(d.elements.at(-1));
  });
});
