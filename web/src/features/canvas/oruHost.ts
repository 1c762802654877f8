// The assistant's reading of a Canvas from its stored document: each page
// with its elements numbered in drawing order (the layers' order, then the
// elements'), each by its kind, its words, where it stands and its layer;
// an arrow or a line bound to shapes names them. And its drawing, written
// as the screen writes it (core/workspace/assistantEdit): a Mermaid
// flowchart drawn by the render engine as the Canvas's own shapes, labels
// and bound arrows, and elements added, changed and removed by those
// numbers through the Canvas model's own edits.
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { initRender, render } from "../../core/render";
import {
  bounds, defaultStyle, estimateTextBox, followBindings, layerOf, pageElements, parseCanvas, placeBoundEnds, readCanvas, removeElements, seedFrom, serializeCanvas,
  unionBox, updateElements, withGroups, type CanvasDoc, type CanvasElement, type CanvasPage,
} from "./model";
import { formatVectorPath, parseVectorPath } from "../../ui/drawing/path";
import { isInk, isLinear, type ShapeKind } from "../../ui/drawing/elements";
import { HEX_COLOUR } from "./types";
import { defaultSloppiness } from "./keys";

const CANVAS: StoredKind<CanvasDoc> = { parse: parseCanvas, serialize: serializeCanvas, unreadable: "the Canvas's content cannot be read, so it is left as it is" };

export interface CanvasDiagramEdit { source: string; page?: string }
interface Placed { text?: string; x?: number; y?: number; w?: number; h?: number; stroke?: string; fill?: string }
export interface CanvasAdd extends Placed { kind: "rectangle" | "ellipse" | "diamond" | "text" | "arrow" | "line"; from?: number; to?: number }
export interface CanvasChange extends Placed { element: number }
export interface CanvasEdit { page?: string; add?: CanvasAdd[]; change?: CanvasChange[]; remove?: number[] }

// A shape's size where none is given: the screen's for a click without a drag.
const SHAPE = { w: 120, h: 80 };
// Room left between what the page holds and what is added without a place.
const GAP = 40;
const LABEL_LINE = 20;
const SHAPES: readonly string[] = ["rectangle", "ellipse", "diamond"];

function pageNamed(doc: CanvasDoc, name?: string): CanvasPage {
  const page = name === undefined ? doc.pages[0] : doc.pages.find((p) => p.name.trim().toLowerCase() === name.trim().toLowerCase());
  if (!page) throw new Error(`there is no page "${name}"; the pages are ${doc.pages.map((p) => `"${p.name}"`).join(", ")}`);
  return page;
}
// What the assistant draws goes on the first layer the user sees and can
// edit, never on a hidden one.
function drawingLayer(doc: CanvasDoc) {
  const layer = doc.layers.find((l) => !l.locked && !l.hidden);
  if (!layer) throw new Error("every layer of the Canvas is locked or hidden");
  return layer;
}

export function canvasHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Canvas is gone");
      const r = readCanvas(opened.file.content);
      if (r.kind === "unreadable") throw new Error("the Canvas's content cannot be read");
      if (r.kind === "new") return [];
      const doc = r.doc;
      const clean = (t: string | undefined) => t?.trim().replace(/\s+/g, " ") ?? "";
      // A shape's words: its own, or those of the label grouped with it.
      const wordsOf = (el: CanvasElement, all: CanvasElement[]) =>
        clean(el.text) || (el.groupId && el.kind !== "text" ? clean(all.find((x) => x.kind === "text" && x.groupId === el.groupId)?.text) : "");
      const named = (id: string | null | undefined, all: CanvasElement[]) => {
        const el = id ? all.find((e) => e.id === id) : undefined;
        if (!el) return undefined;
        const words = wordsOf(el, all);
        return `${el.kind}${words ? ` "${words}"` : ""}`;
      };
      return doc.pages.map((page) => {
        const all = pageElements(doc, page.id, true);
        return {
          name: page.name,
          elements: all.map((el) => {
            const layer = doc.layers.find((l) => l.id === el.layerId);
            const from = named(el.startBinding, all);
            const to = named(el.endBinding, all);
            // A label names the shape it is grouped with, by its number.
            const holder = el.kind === "text" && el.groupId ? all.findIndex((x) => SHAPES.includes(x.kind) && x.groupId === el.groupId) : -1;
            return {
              kind: el.kind, text: el.kind === "text" ? clean(el.text) : wordsOf(el, all), ...(holder >= 0 ? { labelOf: holder + 1 } : {}),
              x: Math.round(el.x), y: Math.round(el.y), w: Math.round(el.w), h: Math.round(el.h),
              layer: layer?.name ?? "", hidden: !!layer?.hidden,
              ...(from ? { from } : {}), ...(to ? { to } : {}),
            };
          }),
        };
      });
    },
    // On the first page unless another is named by its name, on its first
    // layer that is shown and not locked (one the user sees and can edit),
    // below what the page holds.
    async diagram(fileId: string, e: CanvasDiagramEdit) {
      if (!(await initRender())) throw new Error("the drawing engine is not ready");
      return editStored(s, fileId, CANVAS, (doc) => {
        const page = pageNamed(doc, e.page);
        const layer = drawingLayer(doc);
        const drawn = render.canvasDiagram(doc as never, { source: e.source }, { pageId: page.id, layerId: layer.id }, {});
        if (!drawn.ok) {
          const d = drawn.diagnostics[0];
          throw new Error(d ? `the diagram cannot be read: line ${d.line}: ${d.message}` : `the diagram cannot be drawn: ${drawn.message}`);
        }
        const read = readCanvas(drawn.value);
        if (read.kind !== "doc") throw new Error("the drawing does not fit the Canvas, so it is left as it is");
        const before = new Set(doc.elements.map((x) => x.id));
        const added = read.doc.elements.filter((x) => !before.has(x.id));
        return {
          doc: read.doc,
          result: { page: page.name, shapes: added.filter((x) => x.kind !== "text" && x.kind !== "arrow" && x.kind !== "line").length, arrows: added.filter((x) => x.kind === "arrow" || x.kind === "line").length },
        };
      });
    },
    // Elements added, changed and removed on one page, named by the numbers
    // canvas_read gives them (an added one by the number after the page's
    // last, in the order given), as the screen edits them: a shape's words
    // are the label grouped with it, a grouped shape moves and goes with its
    // label, arrows bound to a shape follow it, and nothing on a hidden or
    // locked layer is touched. Every change is checked before any is made.
    async edit(fileId: string, e: CanvasEdit) {
      if (!e.add?.length && !e.change?.length && !e.remove?.length) throw new Error("nothing to add, change or remove was given");
      return editStored(s, fileId, CANVAS, (doc) => canvasEdit(doc, e));
    },
  };
}

let counter = 0;
const freshId = (prefix: string, taken: ReadonlySet<string>) => {
  let id: string;
  do id = `${prefix}-${Date.now().toString(36)}${(counter++).toString(36)}${Math.random().toString(36).slice(2, 7)}`;
  while (taken.has(id));
  return id;
};

function colour(v: string | undefined, what: string): string | undefined {
  if (v === undefined) return undefined;
  if (!HEX_COLOUR.test(v.trim())) throw new Error(`${what} "${v}" is not a colour as #rrggbb`);
  return v.trim().toLowerCase();
}
const fillOf = (v: string | undefined) => (v === undefined ? undefined : v.trim().toLowerCase() === "none" ? null : colour(v, "the fill"));
const an = (kind: string) => `${/^[aeiou]/.test(kind) ? "an" : "a"} ${kind}`;
const FILLED = "only a rectangle, ellipse or diamond takes a fill";
const finiteOr = (v: number | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function canvasEdit(doc: CanvasDoc, e: CanvasEdit) {
  const page = pageNamed(doc, e.page);
  const listed = pageElements(doc, page.id, true);
  const taken = new Set(doc.elements.map((x) => x.id));
  const element = (n: number) => {
    const el = Number.isInteger(n) && n >= 1 ? listed[n - 1] : undefined;
    if (!el) throw new Error(listed.length ? `there is no element ${n}; page "${page.name}" has elements 1 to ${listed.length}` : `there is no element ${n}; page "${page.name}" has none`);
    const layer = layerOf(doc, el);
    if (layer?.hidden || layer?.locked) throw new Error(`element ${n} is on the ${layer.locked ? "locked" : "hidden"} layer "${layer.name}"`);
    return el;
  };
  // The label grouped with a shape, as the render engine's diagrams and
  // canvas_read have it, and the shape a label is grouped with.
  const labelOf = (d: CanvasDoc, el: CanvasElement) =>
    el.groupId ? d.elements.find((x) => x.kind === "text" && x.groupId === el.groupId && x.id !== el.id) : undefined;
  const shapeOf = (d: CanvasDoc, el: CanvasElement) =>
    el.groupId ? d.elements.find((x) => SHAPES.includes(x.kind) && x.groupId === el.groupId) : undefined;
  const labelBox = (shape: { x: number; y: number; w: number; h: number }, text: string) => {
    const h = text.split("\n").length * LABEL_LINE;
    return { x: shape.x, y: shape.y + shape.h / 2 - h / 2, w: shape.w, h };
  };
  const style = (stroke?: string, fill?: string | null) => ({ ...defaultStyle(defaultSloppiness(), stroke ?? "#1f2328"), ...(fill !== undefined ? { fill } : {}) });
  const made = (kind: CanvasElement["kind"], box: { x: number; y: number; w: number; h: number }, more: Partial<CanvasElement> = {}): CanvasElement => {
    const id = freshId("el", taken);
    taken.add(id);
    return { id, kind, ...box, style: style(), seed: seedFrom(id), pageId: page.id, layerId: drawingLayer(doc).id, ...more };
  };
  const label = (shape: CanvasElement, text: string, groupId: string): CanvasElement =>
    made("text", labelBox(shape, text), { text, textSize: "small", align: "center", groupId, layerId: shape.layerId });

  // Removed: each with its group, as the screen deletes a grouped shape.
  const removing = new Set<string>();
  for (const n of e.remove ?? []) for (const id of withGroups(doc, new Set([element(n).id]))) removing.add(id);

  let next = doc;
  let changed = 0;
  const seen = new Set<number>();
  for (const c of e.change ?? []) {
    const el = element(c.element);
    if (seen.has(c.element)) throw new Error(`element ${c.element} is changed twice`);
    seen.add(c.element);
    if (removing.has(el.id)) throw new Error(`element ${c.element} is both changed and removed`);
    const now = next.elements.find((x) => x.id === el.id)!;
    const kind = now.kind;
    const shape = SHAPES.includes(kind);
    const stroke = colour(c.stroke, "the stroke");
    const fill = fillOf(c.fill);
    if (fill !== undefined && !shape) throw new Error(`element ${c.element} is ${an(kind)}; ${FILLED}`);
    if (c.text !== undefined && kind !== "text" && !shape) throw new Error(`element ${c.element} is ${an(kind)}, which has no words`);
    if (kind === "text" && c.text !== undefined && !c.text.trim()) throw new Error(`element ${c.element} would have no words; remove it instead`);
    const bound = isLinear(kind) && (now.startBinding || now.endBinding);
    const moves = c.x !== undefined || c.y !== undefined;
    const sizes = c.w !== undefined || c.h !== undefined;
    if (bound && (moves || sizes)) throw new Error(`element ${c.element} is ${an(kind)} bound to what it joins, and follows them`);
    if (isInk(kind) && sizes) throw new Error(`element ${c.element} is a ${kind} stroke, which is moved but not resized`);
    if (isLinear(kind) && sizes && parseVectorPath(now.path ?? "").length !== 2) throw new Error(`element ${c.element} is a ${kind} of several segments, which is moved but not resized`);
    if (sizes && kind !== "arrow" && kind !== "line" && (finiteOr(c.w, 1) <= 0 || finiteOr(c.h, 1) <= 0)) throw new Error(`element ${c.element} needs a width and height above 0`);
    changed++;
    // Size and style first, on the element itself.
    let self: CanvasElement = { ...now, style: { ...now.style, ...(stroke ? { stroke } : {}), ...(fill !== undefined ? { fill } : {}) } };
    if (sizes) {
      const w = finiteOr(c.w, now.w), h = finiteOr(c.h, now.h);
      self = isLinear(kind) ? { ...self, w, h, path: formatVectorPath([[0, 0], [w, h]]) } : { ...self, w, h };
    }
    if (kind === "text" && c.text !== undefined) {
      // A shape's label stays centred in it; a text of its own takes the
      // size of its words.
      const holder = shapeOf(next, now);
      self = { ...self, text: c.text, ...(holder ? labelBox(holder, c.text) : estimateTextBox(c.text, now.textSize)) };
    }
    // A shape's words are its label: changed, made, or removed when emptied.
    const own = shape ? labelOf(next, now) : undefined;
    const words = c.text ?? own?.text;
    let added: CanvasElement | undefined;
    if (shape && !own && words?.trim()) {
      if (!self.groupId) self = { ...self, groupId: freshId("group", new Set(next.elements.map((x) => x.groupId ?? ""))) };
      added = label(self, words, self.groupId!);
    }
    // Words kept on the shape itself are not drawn; its label now says them.
    if (shape && c.text !== undefined && self.text !== undefined) self = { ...self, text: undefined };
    next = updateElements(next, new Set([el.id]), () => self);
    if (added) next = { ...next, elements: [...next.elements, added] };
    if (own && words?.trim() && (c.text !== undefined || sizes)) next = updateElements(next, new Set([own.id]), (l) => ({ ...l, text: words, ...labelBox(self, words) }));
    else if (own && c.text !== undefined && !c.text.trim()) next = removeElements(next, new Set([own.id]));
    if (moves) {
      const dx = finiteOr(c.x, self.x) - self.x, dy = finiteOr(c.y, self.y) - self.y;
      const group = withGroups(next, new Set([el.id]));
      next = updateElements(next, group, (x) => ({ ...x, x: x.x + dx, y: x.y + dy }));
      next = followBindings(next, group);
    } else if (sizes) next = followBindings(next, new Set([el.id]));
  }

  // Added: shapes and texts where given, else in a row below what the page
  // holds; arrows between elements by their numbers, or where given.
  let cursor: { x: number; y: number } | undefined;
  // Below everything the page will hold, the first time it is needed.
  const spot = () => {
    if (cursor) return cursor;
    const box = unionBox(pageElements(next, page.id, true).filter((x) => !removing.has(x.id)).map(bounds));
    return (cursor = box ? { x: box.x, y: box.y + box.h + GAP } : { x: GAP, y: GAP });
  };
  const addedIds: string[] = [];
  const ends = (n: number | undefined, which: string) => {
    if (n === undefined) return undefined;
    const id = n <= listed.length ? element(n).id : addedIds[n - listed.length - 1];
    if (!id) throw new Error(`the ${which} of an arrow, ${n}, is no element of the page nor one added before it`);
    const el = next.elements.find((x) => x.id === id);
    if (!el || removing.has(id)) throw new Error(`the ${which} of an arrow, element ${n}, is removed`);
    if (isLinear(el.kind) || isInk(el.kind)) throw new Error(`the ${which} of an arrow, element ${n}, is ${an(el.kind)}; an arrow joins shapes, texts, images or cards`);
    return el;
  };
  for (const a of e.add ?? []) {
    const stroke = colour(a.stroke, "the stroke");
    const fill = fillOf(a.fill);
    let el: CanvasElement;
    if (a.kind === "arrow" || a.kind === "line") {
      if (fill !== undefined) throw new Error(`${an(a.kind)} has no fill; ${FILLED}`);
      if (a.text !== undefined) throw new Error(`${an(a.kind)} has no words; add a text beside it`);
      const from = a.kind === "arrow" ? ends(a.from, "start") : undefined;
      const to = a.kind === "arrow" ? ends(a.to, "end") : undefined;
      if (a.kind === "line" && (a.from !== undefined || a.to !== undefined)) throw new Error("only an arrow is bound to what it joins; a line is drawn from x and y");
      if (from && to) {
        if (from.id === to.id) throw new Error("an arrow joins two different elements");
        const centre = (x: CanvasElement) => { const b = bounds(x); return [b.x + b.w / 2, b.y + b.h / 2] as const; };
        const [sx, sy] = centre(from), [ex, ey] = centre(to);
        el = made("arrow", { x: sx, y: sy, w: ex - sx, h: ey - sy }, { path: formatVectorPath([[0, 0], [ex - sx, ey - sy]]), startBinding: from.id, endBinding: to.id });
        el = placeBoundEnds(next, el);
      } else {
        if (from || to) throw new Error("an arrow takes both from and to, or neither and x and y");
        if (a.x === undefined || a.y === undefined) throw new Error(`${an(a.kind)} needs its start as x and y, and its end as w and h from there`);
        const w = finiteOr(a.w, SHAPE.w), h = finiteOr(a.h, 0);
        el = made(a.kind, { x: a.x, y: a.y, w, h }, { path: formatVectorPath([[0, 0], [w, h]]) });
      }
    } else if (a.kind === "text") {
      if (!a.text?.trim()) throw new Error("a text needs its words");
      if (fill !== undefined) throw new Error(`a text has no fill; ${FILLED}`);
      const size = estimateTextBox(a.text);
      const at = a.x === undefined || a.y === undefined ? spot() : { x: a.x, y: a.y };
      el = made("text", { x: finiteOr(a.x, at.x), y: finiteOr(a.y, at.y), ...size }, { text: a.text, textSize: "medium", align: "left" });
    } else {
      const w = finiteOr(a.w, SHAPE.w), h = finiteOr(a.h, SHAPE.h);
      if (w <= 0 || h <= 0) throw new Error(`${an(a.kind)} needs a width and height above 0`);
      const at = a.x === undefined || a.y === undefined ? spot() : { x: a.x, y: a.y };
      el = made(a.kind as ShapeKind, { x: finiteOr(a.x, at.x), y: finiteOr(a.y, at.y), w, h });
    }
    el = { ...el, style: { ...el.style, ...(stroke ? { stroke } : {}), ...(fill !== undefined ? { fill } : {}) } };
    const placed = [el];
    if (SHAPES.includes(el.kind) && a.text?.trim()) {
      const groupId = freshId("group", new Set(next.elements.map((x) => x.groupId ?? "")));
      el = { ...el, groupId };
      placed.splice(0, 1, el, label(el, a.text, groupId));
    } else if (SHAPES.includes(el.kind) && a.text !== undefined) throw new Error("a shape's words cannot be empty; leave text out for none");
    // The next one without a place goes to the right of this one.
    if ((a.x === undefined || a.y === undefined) && el.kind !== "arrow" && el.kind !== "line") cursor = { x: el.x + el.w + GAP, y: el.y };
    next = { ...next, elements: [...next.elements, ...placed] };
    addedIds.push(el.id);
  }
  next = removeElements(next, removing);
  return { doc: next, result: { page: page.name, added: addedIds.length, changed, removed: removing.size } };
}
