// Drawing the graph on a canvas: the background, the edges, the nodes and
// their labels, from the layout's places and the view's state. Lines and
// discs of one look are drawn as one path each, so a frame of thousands of
// nodes is a few dozen fills and strokes.
import { edgeColor, nodeColor, type Graph } from "./model";

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 5;

export interface ViewState {
  panX: number;
  panY: number;
  zoom: number;
  selected: string | null;
  hovered: string | null;
}

export interface Scene {
  graph: Graph;
  // x and y of node i at 2i and 2i + 1, in the order of graph.nodes.
  positions: Float64Array;
  // The nodes the filters keep; null keeps all.
  visible: Set<string> | null;
  hiddenEdgeTypes: ReadonlySet<string>;
  background: string;
  text: string;
}

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
export const nodeRadius = (degree: number, zoom: number) => Math.max(3, Math.min(12, 2 + 0.8 * degree)) / zoom;

// The node under a point of the canvas (CSS pixels), the nearest one within
// max(1.5 r, 8 / zoom) of its centre.
export function nodeAt(scene: Scene, view: ViewState, width: number, height: number, px: number, py: number): string | null {
  const wx = (px - width / 2 - view.panX) / view.zoom;
  const wy = (py - height / 2 - view.panY) / view.zoom;
  let best: string | null = null;
  let bestD = Infinity;
  scene.graph.nodes.forEach((n, i) => {
    const d = Math.hypot(scene.positions[2 * i] - wx, scene.positions[2 * i + 1] - wy);
    const reach = Math.max(1.5 * nodeRadius(n.degree, view.zoom), 8 / view.zoom);
    if (d <= reach && d < bestD) {
      best = n.key;
      bestD = d;
    }
  });
  return best;
}

export function neighbours(graph: Graph, key: string | null): Set<string> {
  const out = new Set<string>();
  if (!key) return out;
  for (const e of graph.edges) {
    if (e.source === key) out.add(e.target);
    else if (e.target === key) out.add(e.source);
  }
  return out;
}

// Paths grouped by their look and drawn in the order the looks first
// appear. Each group is cut into paths of a few hundred pieces: the
// rasterizer handles many short paths faster than one path of thousands.
const PIECES_PER_PATH = 200;
class Batches {
  // By a number the caller makes from the look (no text built per piece).
  private groups = new Map<number, { style: string; alpha: number; width: number; paths: Path2D[]; count: number }>();
  path(look: number, style: string, alpha: number, width = 0): Path2D {
    let g = this.groups.get(look);
    if (!g) this.groups.set(look, (g = { style, alpha, width, paths: [], count: 0 }));
    if (g.count++ % PIECES_PER_PATH === 0) g.paths.push(new Path2D());
    return g.paths[g.paths.length - 1];
  }
  stroke(ctx: CanvasRenderingContext2D) {
    for (const g of this.groups.values()) {
      ctx.globalAlpha = g.alpha;
      ctx.strokeStyle = g.style;
      ctx.lineWidth = g.width;
      for (const p of g.paths) ctx.stroke(p);
    }
  }
  fill(ctx: CanvasRenderingContext2D) {
    for (const g of this.groups.values()) {
      ctx.globalAlpha = g.alpha;
      ctx.fillStyle = g.style;
      for (const p of g.paths) ctx.fill(p);
    }
  }
}

// A small number per type, for the looks of the batches.
const typeNumbers = new Map<string, number>();
const typeNumber = (type: string) => {
  let n = typeNumbers.get(type);
  if (n === undefined) typeNumbers.set(type, (n = typeNumbers.size));
  return n;
};

export function drawScene(ctx: CanvasRenderingContext2D, scene: Scene, view: ViewState, width: number, height: number, dpr: number): void {
  const { graph, positions, visible } = scene;
  const zoom = view.zoom;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = scene.background || "#0f0f0f";
  ctx.fillRect(0, 0, width * dpr, height * dpr);
  ctx.setTransform(dpr * zoom, 0, 0, dpr * zoom, dpr * (width / 2 + view.panX), dpr * (height / 2 + view.panY));

  const index = new Map<string, number>();
  graph.nodes.forEach((n, i) => index.set(n.key, i));
  const kept = (key: string) => visible === null || visible.has(key);
  const selected = view.selected !== null && index.has(view.selected) ? view.selected : null;
  const near = neighbours(graph, selected);
  // What lies outside the canvas is not drawn (labels may reach 60 pixels out).
  const margin = 60 / zoom;
  const left = (-width / 2 - view.panX) / zoom - margin;
  const right = (width / 2 - view.panX) / zoom + margin;
  const top = (-height / 2 - view.panY) / zoom - margin;
  const bottom = (height / 2 - view.panY) / zoom + margin;
  const outside = (x: number, y: number) => x < left || x > right || y < top || y > bottom;

  const lines = new Batches();
  for (const e of graph.edges) {
    if (scene.hiddenEdgeTypes.has(e.edgeType)) continue;
    const a = index.get(e.source);
    const b = index.get(e.target);
    if (a === undefined || b === undefined) continue;
    const ax = positions[2 * a], ay = positions[2 * a + 1], bx = positions[2 * b], by = positions[2 * b + 1];
    if ((ax < left && bx < left) || (ax > right && bx > right) || (ay < top && by < top) || (ay > bottom && by > bottom)) continue;
    const ka = kept(e.source);
    const kb = kept(e.target);
    if (!ka && !kb) continue;
    const mine = selected !== null && (e.source === selected || e.target === selected);
    const look = !ka || !kb ? 0 : mine ? 1 : selected !== null ? 2 : 3;
    const alpha = [0.05, 0.7, 0.06, 0.35][look];
    const path = lines.path(typeNumber(e.edgeType) * 4 + look, edgeColor(e.edgeType), alpha, (mine ? 1.5 : 0.8) / zoom);
    path.moveTo(ax, ay);
    path.lineTo(bx, by);
  }
  lines.stroke(ctx);

  const discs = new Batches();
  const labels: { x: number; y: number; text: string; bold: boolean }[] = [];
  let ring: { x: number; y: number; r: number; color: string } | null = null;
  graph.nodes.forEach((n, i) => {
    const x = positions[2 * i];
    const y = positions[2 * i + 1];
    if (outside(x, y)) return;
    const r = nodeRadius(n.degree, zoom);
    const isSelected = n.key === selected;
    const isHovered = n.key === view.hovered;
    const color = nodeColor(n.ref.type);
    const type = typeNumber(n.ref.type) * 4;
    if (!kept(n.key) && !isSelected && !isHovered) {
      const path = discs.path(type, color, 0.08);
      path.moveTo(x + 0.6 * r, y);
      path.arc(x, y, 0.6 * r, 0, 2 * Math.PI);
      return;
    }
    const dimmed = !kept(n.key) || (selected !== null && !isSelected && !near.has(n.key));
    const look = isSelected || isHovered ? 1 : dimmed ? 2 : 3;
    const shown = isSelected ? 1.8 * r : isHovered ? 1.5 * r : r;
    const path = discs.path(type + look, color, [0, 1, 0.15, 0.85][look]);
    path.moveTo(x + shown, y);
    path.arc(x, y, shown, 0, 2 * Math.PI);
    if (isSelected) ring = { x, y, r: 2.2 * r, color };
    if (dimmed && !isSelected && !isHovered) return;
    const labelled = isSelected || isHovered || near.has(n.key) || (selected === null && zoom > 0.6 && n.degree >= graph.labelThreshold);
    if (labelled) labels.push({ x, y: y - (r + 3 / zoom), text: n.label, bold: isSelected });
  });
  discs.fill(ctx);
  if (ring) {
    const { x, y, r, color } = ring;
    ctx.globalAlpha = 0.4;
    ctx.strokeStyle = color;
    ctx.lineWidth = 1.5 / zoom;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.stroke();
  }

  ctx.globalAlpha = 1;
  ctx.fillStyle = scene.text || "#e5e5e5";
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  const plain = `${Math.max(8, 9 / zoom)}px system-ui, sans-serif`;
  const bold = `bold ${Math.max(8, 11 / zoom)}px system-ui, sans-serif`;
  for (const font of [plain, bold]) {
    ctx.font = font;
    for (const l of labels) if ((font === bold) === l.bold) ctx.fillText(l.text, l.x, l.y);
  }
}
