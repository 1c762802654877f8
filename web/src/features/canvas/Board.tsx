// The drawing surface: one <canvas> showing the current page, and the
// pointer work of every tool. The screen owns the document; the board
// answers each finished gesture as a new document.
import { Show, createEffect, createSignal, onCleanup, onMount } from "solid-js";
import { Drawing, type DrawHost } from "../../ui/drawing/render";
import { drawPaper } from "../../ui/drawing/paper";
import { formatVectorPath, type Point } from "../../ui/drawing/path";
import { isInk, isLinear, type DrawStyle } from "../../ui/drawing/elements";
import {
  bounds, elementAt, estimateTextBox, editableElement, followBindings, hits, intersects, pageElements, placeBoundEnds, removeElements, seedFrom, updateElements, withGroups,
  type Box, type CanvasDoc, type CanvasElement,
} from "./model";
import type { Tool } from "./tools";

export interface Camera {
  x: number;
  y: number;
  zoom: number;
}

export interface BoardProps {
  doc: () => CanvasDoc;
  pageId: () => string;
  layerId: () => string;
  tool: () => Tool;
  style: () => DrawStyle;
  text: () => Pick<CanvasElement, "textSize" | "align" | "bold" | "italic">;
  selection: () => ReadonlySet<string>;
  select: (ids: ReadonlySet<string>) => void;
  camera: () => Camera;
  setCamera: (c: Camera) => void;
  readOnly: () => boolean;
  refuse: () => void;
  change: (doc: CanvasDoc) => void;
  newId: () => string;
  host: () => DrawHost;
  // Bumped when something the host draws (an image, a preview) arrived.
  redrawTick: () => number;
  panning: () => boolean;
  ref?: (el: HTMLCanvasElement) => void;
}

type Gesture =
  | { kind: "pan"; sx: number; sy: number; camera: Camera }
  | { kind: "move"; sx: number; sy: number; ids: Set<string>; start: CanvasDoc; moved: boolean }
  | { kind: "marquee"; sx: number; sy: number; x: number; y: number }
  | { kind: "ink"; points: Point[] }
  | { kind: "shape"; sx: number; sy: number; x: number; y: number }
  | { kind: "erase"; removed: Set<string> };

const SHAPES = new Set(["rectangle", "ellipse", "diamond", "line", "arrow"]);

export function Board(props: BoardProps) {
  let canvas!: HTMLCanvasElement;
  let wrap!: HTMLDivElement;
  const drawing = new Drawing();
  const [gesture, setGesture] = createSignal<Gesture | null>(null);
  const [editing, setEditing] = createSignal<{ id: string | null; x: number; y: number; value: string } | null>(null);
  const [size, setSize] = createSignal({ w: 800, h: 600 });
  let frame = 0;

  const toWorld = (e: { clientX: number; clientY: number }) => {
    const r = canvas.getBoundingClientRect();
    const c = props.camera();
    return { x: c.x + (e.clientX - r.left) / c.zoom, y: c.y + (e.clientY - r.top) / c.zoom };
  };

  function draft(): CanvasElement | null {
    const g = gesture();
    if (!g) return null;
    const base = { id: "draft", pageId: props.pageId(), layerId: props.layerId(), style: props.style(), seed: 7 };
    if (g.kind === "ink") return { ...base, kind: props.tool() as "pen", x: 0, y: 0, w: 0, h: 0, path: formatVectorPath(g.points) };
    if (g.kind === "shape") return shapeFrom(g, base);
    return null;
  }

  function shapeFrom(g: { sx: number; sy: number; x: number; y: number }, base: Omit<CanvasElement, "kind" | "x" | "y" | "w" | "h">): CanvasElement {
    const kind = props.tool() as CanvasElement["kind"];
    if (isLinear(kind)) return { ...base, kind, x: g.sx, y: g.sy, w: g.x - g.sx, h: g.y - g.sy, path: formatVectorPath([[0, 0], [g.x - g.sx, g.y - g.sy]]) };
    return { ...base, kind, x: Math.min(g.sx, g.x), y: Math.min(g.sy, g.y), w: Math.abs(g.x - g.sx), h: Math.abs(g.y - g.sy) };
  }

  function paint() {
    frame = 0;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const dpr = window.devicePixelRatio || 1;
    const { w, h } = size();
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    const doc = props.doc();
    const c = props.camera();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(dpr * c.zoom, 0, 0, dpr * c.zoom, -c.x * c.zoom * dpr, -c.y * c.zoom * dpr);
    drawPaper(ctx, doc, { x: c.x, y: c.y, w: w / c.zoom, h: h / c.zoom, zoom: c.zoom });
    const host = props.host();
    drawing.draw(ctx, pageElements(doc, props.pageId()), host);
    const d = draft();
    if (d) drawing.drawElement(ctx, d, host);
    // Selection frames, a constant width on screen.
    const sel = props.selection();
    ctx.lineWidth = 1.5 / c.zoom;
    ctx.strokeStyle = "#4c6ef5";
    ctx.setLineDash([5 / c.zoom, 4 / c.zoom]);
    for (const el of doc.elements) {
      if (!sel.has(el.id) || el.pageId !== props.pageId()) continue;
      const b = bounds(el);
      const pad = 4 / c.zoom;
      ctx.strokeRect(b.x - pad, b.y - pad, b.w + pad * 2, b.h + pad * 2);
    }
    const g = gesture();
    if (g?.kind === "marquee") {
      ctx.setLineDash([]);
      ctx.fillStyle = "rgba(76, 110, 245, 0.08)";
      ctx.fillRect(Math.min(g.sx, g.x), Math.min(g.sy, g.y), Math.abs(g.x - g.sx), Math.abs(g.y - g.sy));
      ctx.strokeRect(Math.min(g.sx, g.x), Math.min(g.sy, g.y), Math.abs(g.x - g.sx), Math.abs(g.y - g.sy));
    }
    ctx.setLineDash([]);
    // Where a bounded paper ends.
    if (doc.width > 0 && doc.height > 0) {
      ctx.strokeStyle = "rgba(120, 130, 140, 0.6)";
      ctx.lineWidth = 1 / c.zoom;
      ctx.strokeRect(0, 0, doc.width, doc.height);
    }
  }
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(paint);
  };
  createEffect(() => {
    props.doc();
    props.pageId();
    props.camera();
    props.selection();
    props.redrawTick();
    props.host();
    gesture();
    size();
    schedule();
  });

  const drawingTool = () => !["hand", "select"].includes(props.tool());

  function down(e: PointerEvent) {
    if (e.button !== 0 && e.button !== 1) return;
    canvas.focus();
    const p = toWorld(e);
    const tool = props.tool();
    if (e.button === 1 || tool === "hand" || props.panning()) {
      canvas.setPointerCapture(e.pointerId);
      return setGesture({ kind: "pan", sx: e.clientX, sy: e.clientY, camera: props.camera() });
    }
    if (props.readOnly() && tool !== "select") return props.refuse();
    const doc = props.doc();
    const layer = doc.layers.find((l) => l.id === props.layerId());
    if (tool === "select") {
      const hit = elementAt(doc, props.pageId(), p.x, p.y, 4 / props.camera().zoom);
      canvas.setPointerCapture(e.pointerId);
      if (!hit) {
        if (!e.shiftKey) props.select(new Set<string>());
        return setGesture({ kind: "marquee", sx: p.x, sy: p.y, x: p.x, y: p.y });
      }
      let sel = new Set(props.selection());
      const picked = withGroups(doc, new Set([hit.id]));
      if (e.shiftKey) picked.forEach((id) => (sel.has(hit.id) ? sel.delete(id) : sel.add(id)));
      else if (!sel.has(hit.id)) sel = picked;
      props.select(sel);
      if (props.readOnly()) return;
      return setGesture({ kind: "move", sx: p.x, sy: p.y, ids: sel, start: doc, moved: false });
    }
    if (!layer || layer.locked || layer.hidden) return;
    if (tool === "text") {
      e.preventDefault();
      return setEditing({ id: null, x: p.x, y: p.y, value: "" });
    }
    canvas.setPointerCapture(e.pointerId);
    if (tool === "pen" || tool === "highlighter") return setGesture({ kind: "ink", points: [[p.x, p.y, e.pointerType === "pen" ? e.pressure : undefined]] });
    if (tool === "eraser") {
      setGesture({ kind: "erase", removed: new Set() });
      return erase(p);
    }
    if (SHAPES.has(tool)) setGesture({ kind: "shape", sx: p.x, sy: p.y, x: p.x, y: p.y });
  }

  function erase(p: { x: number; y: number }) {
    const g = gesture();
    if (g?.kind !== "erase") return;
    const doc = props.doc();
    const slack = 6 / props.camera().zoom;
    const gone = pageElements(doc, props.pageId()).filter((el) => editableElement(doc, el) && hits(el, p.x, p.y, slack)).map((el) => el.id);
    if (!gone.length) return;
    gone.forEach((id) => g.removed.add(id));
    props.change(removeElements(doc, new Set(gone)));
  }

  function move(e: PointerEvent) {
    const g = gesture();
    if (!g) return;
    if (g.kind === "pan") {
      const z = g.camera.zoom;
      return props.setCamera({ ...g.camera, x: g.camera.x - (e.clientX - g.sx) / z, y: g.camera.y - (e.clientY - g.sy) / z });
    }
    const p = toWorld(e);
    if (g.kind === "ink") {
      const events = typeof e.getCoalescedEvents === "function" ? e.getCoalescedEvents() : [];
      const more = (events.length ? events : [e]).map((ev) => {
        const q = toWorld(ev);
        return [q.x, q.y, ev.pointerType === "pen" ? ev.pressure : undefined] as Point;
      });
      return setGesture({ ...g, points: [...g.points, ...more] });
    }
    if (g.kind === "shape" || g.kind === "marquee") return setGesture({ ...g, x: p.x, y: p.y });
    if (g.kind === "erase") return erase(p);
    if (g.kind === "move") {
      const dx = p.x - g.sx, dy = p.y - g.sy;
      if (!g.moved && Math.hypot(dx, dy) * props.camera().zoom < 2) return;
      const ids = new Set([...g.ids].filter((id) => {
        const el = g.start.elements.find((x) => x.id === id);
        return el && editableElement(g.start, el);
      }));
      const moved = updateElements(g.start, ids, (el) => ({ ...el, x: el.x + dx, y: el.y + dy }));
      g.moved = true;
      props.change(followBindings(moved, ids));
    }
  }

  function up(e: PointerEvent) {
    const g = gesture();
    setGesture(null);
    if (!g) return;
    const doc = props.doc();
    const id = () => `el-${props.newId()}`;
    const base = () => {
      const i = id();
      return { id: i, pageId: props.pageId(), layerId: props.layerId(), style: props.style(), seed: seedFrom(i) };
    };
    if (g.kind === "ink") {
      const ox = g.points[0][0], oy = g.points[0][1];
      const rel = g.points.map((p) => [p[0] - ox, p[1] - oy, p[2]] as Point).map((p) => (p[2] === undefined ? [p[0], p[1]] as Point : p));
      const el: CanvasElement = { ...base(), kind: props.tool() as "pen", x: ox, y: oy, w: 0, h: 0, path: formatVectorPath(rel) };
      const b = bounds(el);
      props.change({ ...doc, elements: [...doc.elements, { ...el, w: b.w, h: b.h }] });
    } else if (g.kind === "shape") {
      const el = shapeFrom({ ...g, ...toWorld(e) }, base());
      // A click without a drag makes a shape of a useful size.
      const tiny = Math.hypot(el.w, el.h) * props.camera().zoom < 4;
      let made = tiny && !isLinear(el.kind) ? { ...el, w: 120, h: 80 } : el;
      if (tiny && isLinear(el.kind)) made = { ...el, w: 120, h: 0, path: formatVectorPath([[0, 0], [120, 0]]) };
      if (made.kind === "arrow") {
        const start = elementAt(doc, props.pageId(), made.x, made.y, 2);
        const end = elementAt(doc, props.pageId(), made.x + made.w, made.y + made.h, 2);
        made = placeBoundEnds(doc, { ...made, startBinding: start && !isLinear(start.kind) && !isInk(start.kind) ? start.id : null, endBinding: end && !isLinear(end.kind) && !isInk(end.kind) ? end.id : null });
      }
      props.change({ ...doc, elements: [...doc.elements, made] });
      props.select(new Set([made.id]));
    } else if (g.kind === "marquee") {
      const box: Box = { x: Math.min(g.sx, g.x), y: Math.min(g.sy, g.y), w: Math.abs(g.x - g.sx), h: Math.abs(g.y - g.sy) };
      if (box.w < 1 && box.h < 1) return;
      const inside = pageElements(doc, props.pageId()).filter((el) => editableElement(doc, el) && intersects(bounds(el), box)).map((el) => el.id);
      props.select(withGroups(doc, new Set([...props.selection(), ...inside])));
    }
  }

  function dblclick(e: MouseEvent) {
    const p = toWorld(e);
    const hit = elementAt(props.doc(), props.pageId(), p.x, p.y, 4 / props.camera().zoom);
    if (hit?.kind !== "text") return;
    if (props.readOnly()) return props.refuse();
    setEditing({ id: hit.id, x: hit.x, y: hit.y, value: hit.text ?? "" });
  }

  function commitText() {
    const t = editing();
    setEditing(null);
    if (!t) return;
    const doc = props.doc();
    if (t.id) {
      const ids = new Set([t.id]);
      return props.change(t.value.trim() ? updateElements(doc, ids, (el) => ({ ...el, text: t.value, ...measure(t.value, el) })) : removeElements(doc, ids));
    }
    if (!t.value.trim()) return;
    const i = `el-${props.newId()}`;
    const el: CanvasElement = { id: i, kind: "text", pageId: props.pageId(), layerId: props.layerId(), x: t.x, y: t.y, w: 0, h: 0,
      style: props.style(), seed: seedFrom(i), text: t.value, ...props.text() };
    props.change({ ...doc, elements: [...doc.elements, { ...el, ...measure(t.value, el) }] });
  }

  function measure(text: string, el: CanvasElement) {
    const ctx = canvas.getContext("2d");
    const px = { small: 16, medium: 24, large: 36, xlarge: 56 }[el.textSize ?? "medium"];
    if (!ctx) return estimateTextBox(text, el.textSize);
    ctx.font = `${el.italic ? "italic " : ""}${el.bold ? "bold " : ""}${px}px system-ui, sans-serif`;
    const lines = text.split("\n");
    return { w: Math.max(...lines.map((l) => ctx.measureText(l).width), 8), h: lines.length * px * 1.25 };
  }

  function wheel(e: WheelEvent) {
    e.preventDefault();
    const c = props.camera();
    if (e.ctrlKey || e.metaKey) {
      const p = toWorld(e);
      const zoom = Math.min(8, Math.max(0.1, c.zoom * Math.exp(-e.deltaY * 0.0015)));
      const r = canvas.getBoundingClientRect();
      return props.setCamera({ zoom, x: p.x - (e.clientX - r.left) / zoom, y: p.y - (e.clientY - r.top) / zoom });
    }
    props.setCamera({ ...c, x: c.x + e.deltaX / c.zoom, y: c.y + e.deltaY / c.zoom });
  }

  onMount(() => {
    props.ref?.(canvas);
    const ro = new ResizeObserver(() => setSize({ w: wrap.clientWidth, h: wrap.clientHeight }));
    ro.observe(wrap);
    setSize({ w: wrap.clientWidth, h: wrap.clientHeight });
    canvas.addEventListener("wheel", wheel, { passive: false });
    onCleanup(() => {
      ro.disconnect();
      canvas.removeEventListener("wheel", wheel);
      if (frame) cancelAnimationFrame(frame);
    });
  });

  const cursor = () => (props.panning() || props.tool() === "hand" ? (gesture()?.kind === "pan" ? "grabbing" : "grab")
    : props.tool() === "select" ? "default" : props.tool() === "text" ? "text" : drawingTool() ? "crosshair" : "default");

  const editorStyle = () => {
    const t = editing()!;
    const c = props.camera();
    const px = { small: 16, medium: 24, large: 36, xlarge: 56 }[props.text().textSize ?? "medium"];
    return { left: `${(t.x - c.x) * c.zoom}px`, top: `${(t.y - c.y) * c.zoom}px`, "font-size": `${px * c.zoom}px`, color: props.style().stroke };
  };

  return (
    <div class="canvas-board" ref={wrap}>
      <canvas ref={canvas} class="canvas-surface" tabIndex={0} role="img" aria-label="Canvas page" data-elements={pageElements(props.doc(), props.pageId()).length}
        style={{ width: `${size().w}px`, height: `${size().h}px`, cursor: cursor() }}
        onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={() => setGesture(null)} onDblClick={dblclick} />
      <Show when={editing()}>
        <textarea class="canvas-text-editor" aria-label="Text" style={editorStyle()} value={editing()!.value} ref={(el) => queueMicrotask(() => el.focus())}
          onInput={(e) => setEditing({ ...editing()!, value: e.currentTarget.value })} onBlur={commitText}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape" || (e.key === "Enter" && (e.ctrlKey || e.metaKey))) { e.preventDefault(); e.currentTarget.blur(); }
          }} />
      </Show>
    </div>
  );
}
