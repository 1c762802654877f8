// The Canvas document: pages, layers that run across every page, and
// elements, each on one page and in one layer. Drawing order is the layers'
// order, then the elements' order within a layer. Every edit answers a new
// document and new element objects for what it changed, which the renderer
// relies on (ui/drawing/elements.ts).
import type { DrawElement, DrawStyle, Sloppiness, TextSize } from "../../ui/drawing/elements";
import { TEXT_SIZES, isInk, isLinear } from "../../ui/drawing/elements";
import { parseVectorPath, formatVectorPath, type Point } from "../../ui/drawing/path";
import { bindGap, outlinePoint, shapeCentre, type OutlineShape } from "../../ui/drawing/binding";
import type { Paper } from "../../ui/drawing/paper";
import { CANVAS_TYPES, HEX_COLOUR, type CanvasType } from "./types";

export interface CanvasPage {
  id: string;
  name: string;
}
export interface CanvasLayer {
  id: string;
  name: string;
  hidden: boolean;
  locked: boolean;
}
export interface CanvasElement extends DrawElement {
  pageId: string;
  layerId: string;
}
export interface CanvasDoc {
  version: 1;
  canvasType: string;
  width: number;
  height: number;
  background: string;
  paper: Paper;
  grid: number;
  pages: CanvasPage[];
  layers: CanvasLayer[];
  elements: CanvasElement[];
}

export const TEXT = {
  lastPage: "A Canvas keeps at least one page.",
  lastLayer: "A Canvas keeps at least one layer.",
  unreadable: "This Canvas could not be read, so it is shown read-only and nothing is written over it.",
} as const;

// "Its 3 elements across all pages will be deleted too."
export const layerElementsText = (n: number) => `Its ${n} element${n === 1 ? "" : "s"} across all pages will be deleted too.`;

export type Read = { kind: "new" } | { kind: "doc"; doc: CanvasDoc } | { kind: "unreadable"; message: string };

const PAPERS: readonly Paper[] = ["none", "lined", "grid", "dot-grid", "isometric", "cornell"];
const KINDS = ["rectangle", "ellipse", "diamond", "line", "arrow", "pen", "highlighter", "text", "image", "embed"];

function check(ok: unknown, what: string): asserts ok {
  if (!ok) throw new Error(`canvas: ${what}`);
}
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readElement(v: unknown, pages: Set<string>, layers: Set<string>): CanvasElement {
  check(isObj(v) && typeof v.id === "string" && KINDS.includes(v.kind as string), "an element of no known kind");
  check(pages.has(v.pageId as string) && layers.has(v.layerId as string), `element ${v.id} is on no page or layer of the canvas`);
  check(finite(v.x) && finite(v.y) && finite(v.w) && finite(v.h), `element ${v.id} has no position`);
  check(isObj(v.style) && typeof v.style.stroke === "string" && finite(v.style.strokeWidth), `element ${v.id} has no style`);
  const el = v as unknown as CanvasElement;
  // Ink and lines must read as points: a damaged path fails here, with the
  // path's own message, rather than being drawn as something else.
  if (isInk(el.kind) || isLinear(el.kind)) parseVectorPath(typeof el.path === "string" ? el.path : "");
  return el;
}

export function readCanvas(content: string): Read {
  if (content.trim() === "") return { kind: "new" };
  try {
    const v = JSON.parse(content) as unknown;
    check(isObj(v) && v.version === 1, "not a canvas document");
    check(Array.isArray(v.pages) && v.pages.length > 0 && Array.isArray(v.layers) && v.layers.length > 0, "a canvas needs a page and a layer");
    check(Array.isArray(v.elements), "no elements");
    check(PAPERS.includes(v.paper as Paper) && typeof v.background === "string" && HEX_COLOUR.test(v.background), "unknown paper");
    check(finite(v.width) && finite(v.height) && finite(v.grid), "no size");
    const pages = new Set((v.pages as CanvasPage[]).map((p) => p.id));
    const layers = new Set((v.layers as CanvasLayer[]).map((l) => l.id));
    const elements = (v.elements as unknown[]).map((e) => readElement(e, pages, layers));
    return { kind: "doc", doc: { ...(v as unknown as CanvasDoc), elements } };
  } catch (e) {
    return { kind: "unreadable", message: e instanceof Error ? e.message : String(e) };
  }
}

export const parseCanvas = (content: string): CanvasDoc | undefined => {
  const r = readCanvas(content);
  return r.kind === "doc" ? r.doc : r.kind === "new" ? newCanvas(CANVAS_TYPES[0], () => "base") : undefined;
};
export const serializeCanvas = (doc: CanvasDoc) => JSON.stringify(doc);

export function newCanvas(type: CanvasType, newId: () => string): CanvasDoc {
  return {
    version: 1, canvasType: type.id, width: type.width, height: type.height, background: type.background, paper: type.paper, grid: type.grid,
    pages: [{ id: `page-${newId()}`, name: "Page 1" }],
    layers: [{ id: `layer-${newId()}`, name: "Layer 1", hidden: false, locked: false }],
    elements: [],
  };
}

export function defaultStyle(sloppiness: Sloppiness, stroke = "#1f2328"): DrawStyle {
  return { stroke, strokeWidth: 2, fill: null, dash: "solid", corners: "sharp", sloppiness };
}

// Pages ----------------------------------------------------------------

const nextName = (prefix: string, names: readonly string[]) => {
  let n = names.length + 1;
  while (names.includes(`${prefix} ${n}`)) n++;
  return `${prefix} ${n}`;
};

export function addPage(doc: CanvasDoc, id: string): CanvasDoc {
  return { ...doc, pages: [...doc.pages, { id, name: nextName("Page", doc.pages.map((p) => p.name)) }] };
}

export type Outcome = { ok: true; doc: CanvasDoc } | { ok: false; message: string };

// A page goes with its elements; the last page stays.
export function deletePage(doc: CanvasDoc, pageId: string): Outcome {
  if (doc.pages.length <= 1) return { ok: false, message: TEXT.lastPage };
  return { ok: true, doc: { ...doc, pages: doc.pages.filter((p) => p.id !== pageId), elements: doc.elements.filter((e) => e.pageId !== pageId) } };
}

export function renamePage(doc: CanvasDoc, pageId: string, name: string): CanvasDoc {
  const n = name.trim();
  return n ? { ...doc, pages: doc.pages.map((p) => (p.id === pageId ? { ...p, name: n } : p)) } : doc;
}

// Layers ---------------------------------------------------------------

export function addLayer(doc: CanvasDoc, id: string): CanvasDoc {
  return { ...doc, layers: [...doc.layers, { id, name: nextName("Layer", doc.layers.map((l) => l.name)), hidden: false, locked: false }] };
}

// What deleting a layer takes with it, counted over every page.
export function layerDeletion(doc: CanvasDoc, layerId: string): { elements: number; pages: number } {
  const on = doc.elements.filter((e) => e.layerId === layerId);
  return { elements: on.length, pages: new Set(on.map((e) => e.pageId)).size };
}

export function deleteLayer(doc: CanvasDoc, layerId: string): Outcome {
  if (doc.layers.length <= 1) return { ok: false, message: TEXT.lastLayer };
  return { ok: true, doc: { ...doc, layers: doc.layers.filter((l) => l.id !== layerId), elements: doc.elements.filter((e) => e.layerId !== layerId) } };
}

export function patchLayer(doc: CanvasDoc, layerId: string, patch: Partial<Omit<CanvasLayer, "id">>): CanvasDoc {
  return { ...doc, layers: doc.layers.map((l) => (l.id === layerId ? { ...l, ...patch } : l)) };
}

export function moveLayer(doc: CanvasDoc, layerId: string, by: -1 | 1): CanvasDoc {
  const i = doc.layers.findIndex((l) => l.id === layerId);
  const j = i + by;
  if (i < 0 || j < 0 || j >= doc.layers.length) return doc;
  const layers = [...doc.layers];
  [layers[i], layers[j]] = [layers[j], layers[i]];
  return { ...doc, layers };
}

// Elements -------------------------------------------------------------

// The page's elements in drawing order, hidden layers left out.
export function pageElements(doc: CanvasDoc, pageId: string, withHidden = false): CanvasElement[] {
  const out: CanvasElement[] = [];
  for (const layer of doc.layers) {
    if (layer.hidden && !withHidden) continue;
    for (const e of doc.elements) if (e.pageId === pageId && e.layerId === layer.id) out.push(e);
  }
  return out;
}

export const layerOf = (doc: CanvasDoc, el: CanvasElement) => doc.layers.find((l) => l.id === el.layerId);
export const editableElement = (doc: CanvasDoc, el: CanvasElement) => {
  const l = layerOf(doc, el);
  return !!l && !l.hidden && !l.locked;
};

export function addElements(doc: CanvasDoc, els: readonly CanvasElement[]): CanvasDoc {
  return { ...doc, elements: [...doc.elements, ...els] };
}

export function updateElements(doc: CanvasDoc, ids: ReadonlySet<string>, f: (e: CanvasElement) => CanvasElement): CanvasDoc {
  return { ...doc, elements: doc.elements.map((e) => (ids.has(e.id) ? f(e) : e)) };
}

export function removeElements(doc: CanvasDoc, ids: ReadonlySet<string>): CanvasDoc {
  return {
    ...doc,
    elements: doc.elements.filter((e) => !ids.has(e.id)).map((e) =>
      (e.startBinding && ids.has(e.startBinding)) || (e.endBinding && ids.has(e.endBinding))
        ? { ...e, startBinding: e.startBinding && ids.has(e.startBinding) ? null : e.startBinding, endBinding: e.endBinding && ids.has(e.endBinding) ? null : e.endBinding }
        : e),
  };
}

export type ZMove = "forward" | "backward" | "front" | "back";

// Moves the chosen elements among the others of their page and layer: one
// step past the next element there, or to either end.
export function reorder(doc: CanvasDoc, ids: ReadonlySet<string>, move: ZMove): CanvasDoc {
  const els = [...doc.elements];
  const group = (e: CanvasElement) => `${e.pageId}\u0000${e.layerId}`;
  const groups = new Set(els.filter((e) => ids.has(e.id)).map(group));
  for (const g of groups) {
    const slots = els.map((e, i) => (group(e) === g ? i : -1)).filter((i) => i >= 0);
    const members = slots.map((i) => els[i]);
    let order: CanvasElement[];
    if (move === "front" || move === "back") {
      const chosen = members.filter((e) => ids.has(e.id));
      const rest = members.filter((e) => !ids.has(e.id));
      order = move === "front" ? [...rest, ...chosen] : [...chosen, ...rest];
    } else {
      order = [...members];
      const step = move === "forward" ? 1 : -1;
      const idx = order.map((e, i) => (ids.has(e.id) ? i : -1)).filter((i) => i >= 0);
      if (step === 1) idx.reverse();
      for (const i of idx) {
        const j = i + step;
        if (j < 0 || j >= order.length || ids.has(order[j].id)) continue;
        [order[i], order[j]] = [order[j], order[i]];
      }
    }
    slots.forEach((slot, k) => (els[slot] = order[k]));
  }
  return { ...doc, elements: els };
}

export function duplicate(doc: CanvasDoc, ids: ReadonlySet<string>, newId: () => string, offset = 16): { doc: CanvasDoc; ids: Set<string> } {
  const copies = doc.elements.filter((e) => ids.has(e.id)).map((e) => ({ ...e, id: `el-${newId()}`, x: e.x + offset, y: e.y + offset, seed: seedFrom(newId()), startBinding: null, endBinding: null }));
  return { doc: addElements(doc, copies), ids: new Set(copies.map((c) => c.id)) };
}

// Grouped elements are picked, moved and ordered together.
export function group(doc: CanvasDoc, ids: ReadonlySet<string>, groupId: string): CanvasDoc {
  return ids.size < 2 ? doc : updateElements(doc, ids, (e) => ({ ...e, groupId }));
}
export function ungroup(doc: CanvasDoc, ids: ReadonlySet<string>): CanvasDoc {
  return updateElements(doc, ids, (e) => (e.groupId ? { ...e, groupId: null } : e));
}
// The chosen elements with the rest of their groups.
export function withGroups(doc: CanvasDoc, ids: ReadonlySet<string>): Set<string> {
  const groups = new Set(doc.elements.filter((e) => ids.has(e.id) && e.groupId).map((e) => e.groupId));
  return new Set(doc.elements.filter((e) => ids.has(e.id) || (e.groupId && groups.has(e.groupId))).map((e) => e.id));
}

export function seedFrom(s: string): number {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return (h >>> 0) % 2147483646 + 1;
}

// Geometry ------------------------------------------------------------

export interface Box { x: number; y: number; w: number; h: number }

export function bounds(el: CanvasElement): Box {
  if (isInk(el.kind) || isLinear(el.kind)) {
    const pts = parseVectorPath(el.path ?? "");
    if (!pts.length) return { x: el.x, y: el.y, w: 0, h: 0 };
    const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
    const pad = isInk(el.kind) ? el.style.strokeWidth * (el.kind === "highlighter" ? 3 : 1.5) : el.style.strokeWidth;
    const x0 = Math.min(...xs) - pad, y0 = Math.min(...ys) - pad;
    return { x: el.x + x0, y: el.y + y0, w: Math.max(...xs) + pad - x0, h: Math.max(...ys) + pad - y0 };
  }
  return { x: Math.min(el.x, el.x + el.w), y: Math.min(el.y, el.y + el.h), w: Math.abs(el.w), h: Math.abs(el.h) };
}

// A text's box where it cannot be measured on a canvas: the width of its
// longest line at about 0.6 em a character, a line's height 1.25 em.
export function estimateTextBox(text: string, size: TextSize = "medium"): { w: number; h: number } {
  const px = TEXT_SIZES[size].px;
  const lines = text.split("\n");
  return { w: Math.max(...lines.map((l) => [...l].length * px * 0.6), 8), h: lines.length * px * 1.25 };
}

export const intersects = (a: Box, b: Box) => a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;

function nearSegment(p: Point, a: Point, b: Point, r: number) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const len = dx * dx + dy * dy;
  const t = len ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len)) : 0;
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy)) <= r;
}

// Whether a point (world coordinates) touches the element, within `slack`.
export function hits(el: CanvasElement, x: number, y: number, slack: number): boolean {
  if (isInk(el.kind) || isLinear(el.kind)) {
    const pts = parseVectorPath(el.path ?? "");
    const p: Point = [x - el.x, y - el.y];
    const r = slack + el.style.strokeWidth * (el.kind === "highlighter" ? 2.5 : 1);
    if (pts.length === 1) return Math.hypot(p[0] - pts[0][0], p[1] - pts[0][1]) <= r;
    for (let i = 1; i < pts.length; i++) if (nearSegment(p, pts[i - 1], pts[i], r)) return true;
    return false;
  }
  const b = bounds(el);
  return x >= b.x - slack && x <= b.x + b.w + slack && y >= b.y - slack && y <= b.y + b.h + slack;
}

// The topmost element under the point that can be edited.
export function elementAt(doc: CanvasDoc, pageId: string, x: number, y: number, slack: number): CanvasElement | undefined {
  const els = pageElements(doc, pageId);
  for (let i = els.length - 1; i >= 0; i--) if (editableElement(doc, els[i]) && hits(els[i], x, y, slack)) return els[i];
  return undefined;
}

export function unionBox(boxes: readonly Box[]): Box | null {
  if (!boxes.length) return null;
  const x0 = Math.min(...boxes.map((b) => b.x)), y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.w)), y1 = Math.max(...boxes.map((b) => b.y + b.h));
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// A bound end of an arrow meets its shape at the outline (ui/drawing/
// binding.ts), aimed from the point next to it, or from the other shape's
// centre when a straight arrow is bound at both ends.
export function placeBoundEnds(doc: CanvasDoc, arrow: CanvasElement): CanvasElement {
  if (arrow.kind !== "arrow" || (!arrow.startBinding && !arrow.endBinding)) return arrow;
  const pts = parseVectorPath(arrow.path ?? "");
  if (pts.length < 2) return arrow;
  const shape = (id: string | null | undefined) => {
    const e = id ? doc.elements.find((x) => x.id === id) : undefined;
    return e && !isLinear(e.kind) && !isInk(e.kind) ? e : undefined;
  };
  const outline = (e: CanvasElement): OutlineShape => ({ ...bounds(e), kind: e.kind, corners: e.style.corners });
  const a = shape(arrow.startBinding), b = shape(arrow.endBinding);
  if (!a && !b) return arrow;
  const abs = pts.map((p) => [p[0] + arrow.x, p[1] + arrow.y] as Point);
  const last = abs.length - 1;
  const straight = abs.length === 2;
  const startFrom = straight && b ? shapeCentre(outline(b)) : abs[1];
  const endFrom = straight && a ? shapeCentre(outline(a)) : abs[last - 1];
  const gap = (e: CanvasElement) => bindGap(e.kind === "text" ? 0 : e.style.strokeWidth, arrow.style.strokeWidth);
  if (a) abs[0] = outlinePoint(outline(a), startFrom, gap(a));
  if (b) abs[last] = outlinePoint(outline(b), endFrom, gap(b));
  // Kept relative to its first point, as drawn arrows are.
  const [ox, oy] = abs[0];
  return { ...arrow, x: ox, y: oy, w: abs[last][0] - ox, h: abs[last][1] - oy, path: formatVectorPath(abs.map((p) => [p[0] - ox, p[1] - oy] as Point)) };
}

// An arrow whose ends are bound follows the shapes it is bound to.
export function followBindings(doc: CanvasDoc, moved: ReadonlySet<string>): CanvasDoc {
  const follows = doc.elements.filter((e) => e.kind === "arrow" && ((e.startBinding && moved.has(e.startBinding)) || (e.endBinding && moved.has(e.endBinding))));
  return updateElements(doc, new Set(follows.map((e) => e.id)), (e) => placeBoundEnds(doc, e));
}

// The Files the Canvas shows, once each, never itself.
export function embeddedFileIds(doc: CanvasDoc, selfId: string): string[] {
  const out: string[] = [];
  for (const e of doc.elements) if (e.kind === "embed" && e.fileId && e.fileId !== selfId && !out.includes(e.fileId)) out.push(e.fileId);
  return out;
}

// Merging: this screen's edits (from the document it opened) on top of the
// stored one, element by element; a side's page, layer or settings change
// wins where only that side made it.
export function reconcileCanvas(base: CanvasDoc, local: CanvasDoc, remote: CanvasDoc): CanvasDoc {
  const merge = <T extends { id: string }>(b: readonly T[], l: readonly T[], r: readonly T[]): T[] => {
    const bm = new Map(b.map((x) => [x.id, JSON.stringify(x)]));
    const lm = new Map(l.map((x) => [x.id, x]));
    const out: T[] = [];
    for (const x of r) {
      const mine = lm.get(x.id);
      if (!mine) {
        // Removed here, unchanged there: gone.
        if (bm.has(x.id) && bm.get(x.id) === JSON.stringify(x)) continue;
        out.push(x);
      } else out.push(JSON.stringify(mine) !== bm.get(x.id) ? mine : x);
    }
    const seen = new Set(r.map((x) => x.id));
    for (const x of l) if (!seen.has(x.id) && !bm.has(x.id)) out.push(x);
    return out;
  };
  const field = <K extends keyof CanvasDoc>(k: K) => (JSON.stringify(local[k]) !== JSON.stringify(base[k]) ? local[k] : remote[k]);
  return {
    version: 1, canvasType: field("canvasType"), width: field("width"), height: field("height"), background: field("background"),
    paper: field("paper"), grid: field("grid"),
    pages: merge(base.pages, local.pages, remote.pages),
    layers: merge(base.layers, local.layers, remote.layers),
    elements: merge(base.elements, local.elements, remote.elements),
  };
}

// Merged documents may name pages or layers neither side still has.
export function settle(doc: CanvasDoc): CanvasDoc {
  const pages = new Set(doc.pages.map((p) => p.id)), layers = new Set(doc.layers.map((l) => l.id));
  return { ...doc, elements: doc.elements.filter((e) => pages.has(e.pageId) && layers.has(e.layerId)) };
}
